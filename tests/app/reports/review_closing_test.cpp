// Reviewing and closing pending failure reports over a real store in a temporary
// folder: which report is selected, later and done, the discard with its duplicates of
// the Home session, a discard the store refuses, and revealing the package.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/reports/review_test_support.h"

namespace kelmar::app::reports {
namespace {

using ::kelmar::reports::DiagnosticsFailureReportTrigger;
using diagnostics::FailureReportPhase;
using gateway::RuntimeGatewayState;
using testing::ReportSpec;
using testing::ReviewFixture;
using testing::StandInWorkspace;

// Two sessions that differ only in the last digit, so that whatever tells them apart has to
// compare the whole ID.
const std::string kSessionA = "6D1B2A7E-0000-4000-8000-00000000000A";
const std::string kSessionB = "6D1B2A7E-0000-4000-8000-00000000000B";

bool promptPresented(ReviewFixture& f) { return f.model().state().failureReportPromptPresented(); }
// Read before and after an action to tell whether the model was told of a change in the reports.
int version(ReviewFixture& f) { return f.model().state().diagnosticsReportStateVersion(); }

// Closing with "later" touches the panel alone. The report, its selection and the pending list
// have to survive, even after a refused upload.
TEST(ReviewClosingTest, LaterHidesThePanelAndKeepsAFailedReportPendingAndSelected) {
  ReviewFixture f;
  const Report report = f.addReport({kSessionA, 620});
  auto review = f.makeReview();
  review->reviewPendingFailureReport();
  ASSERT_TRUE(promptPresented(f));
  // Puts the report into the failed state, since closing from there is the case under test: a
  // failure must not count as being finished with the report.
  review->changePresentation([&](ReportPresentation& p) { p.refuseUpload(report.id, "nope"); });
  // The whole list is kept for comparison, so a change inside a report would be noticed and not
  // just a missing one.
  const auto before = review->pendingFailureReports();

  EXPECT_TRUE(review->closeFailureReport(report.id, FailureReportCloseIntent::later));

  EXPECT_FALSE(promptPresented(f));
  ASSERT_TRUE(review->pendingFailureReport());
  EXPECT_EQ(review->pendingFailureReport()->id, report.id);
  EXPECT_EQ(review->pendingFailureReports(), before);
  // Asks the store as well, because the review's own list could look right while the report had
  // been deleted underneath.
  EXPECT_EQ(f.pendingIDs(), std::vector<std::string>{report.id});
}

TEST(ReviewClosingTest, DoneDiscardsTheReportWithItsHomeDuplicatesAndSelectsTheNext) {
  ReviewFixture f;
  // The two reports of session A are about the same game but have different triggers, so they are
  // separate entries in the store and yet duplicates for the discard. The last number orders them
  // in time: 3 is the newest.
  const Report older = f.addReport({kSessionA, 620, DiagnosticsFailureReportTrigger::steamLaunchTimeout, 1});
  const Report other = f.addReport({kSessionB, 570, DiagnosticsFailureReportTrigger::steamLaunchTimeout, 2});
  const Report newest = f.addReport({kSessionA, 620, DiagnosticsFailureReportTrigger::gameExitedUnexpectedly, 3});
  // Must be set before the review is asked for the latest session report, which it looks for among
  // the reports of this session.
  f.model().set(&RuntimeGatewayState::homeReportSessionID, std::optional<std::string>(kSessionA));
  auto review = f.makeReview();
  review->reviewLatestSteamSessionReport();
  ASSERT_TRUE(review->pendingFailureReport());
  ASSERT_EQ(review->pendingFailureReport()->id, newest.id);
  // Two reports are about to go, yet the version may rise by one only: the discard is announced
  // once as a whole.
  const int versionBefore = version(f);

  EXPECT_TRUE(review->closeFailureReport(newest.id, FailureReportCloseIntent::done));

  // Both reports of session A are gone from the store, and their package folders from disk. The
  // report of session B keeps its entry and its folder.
  EXPECT_EQ(f.pendingIDs(), std::vector<std::string>{other.id});
  EXPECT_FALSE(std::filesystem::exists(newest.packageURL()));
  EXPECT_FALSE(std::filesystem::exists(older.packageURL()));
  EXPECT_TRUE(std::filesystem::exists(other.packageURL()));
  // The remaining report becomes the selection, but the panel stays closed, so finishing one
  // report doesn't push the next one at the user.
  ASSERT_TRUE(review->pendingFailureReport());
  EXPECT_EQ(review->pendingFailureReport()->id, other.id);
  EXPECT_EQ(version(f), versionBefore + 1);
  EXPECT_FALSE(promptPresented(f));
  // Discarded, not ignored: the same failure may be reported again.
  EXPECT_FALSE(f.store()->isIgnored(newest.dedupeKey));
}

// A duplicate needs the same session and the same game; the trigger makes no difference. Two
// reports without a session never count as duplicates, even for one game, because nothing shows
// that they belong together.
TEST(ReviewClosingTest, ADiscardTakesOnlyTheReportsOfItsSessionAndGroup) {
  const struct {
    const char* name;
    std::optional<std::string> discardedSession;
    std::optional<std::uint64_t> discardedApp;
    DiagnosticsFailureReportTrigger discardedTrigger;
    std::optional<std::string> otherSession;
    std::optional<std::uint64_t> otherApp;
    DiagnosticsFailureReportTrigger otherTrigger;
    bool otherStays;
  } cases[] = {
      {"two games of one session", kSessionA, 620, DiagnosticsFailureReportTrigger::steamLaunchTimeout, kSessionA, 570,
       DiagnosticsFailureReportTrigger::steamLaunchTimeout, true},
      {"one game of one session", kSessionA, 620, DiagnosticsFailureReportTrigger::steamLaunchTimeout, kSessionA, 620,
       DiagnosticsFailureReportTrigger::launchInterrupted, false},
      // The store keeps one report without a game per document, so a Steam-level report
      // meets only game reports of its session.
      {"Steam-level and game report", kSessionA, std::nullopt, DiagnosticsFailureReportTrigger::steamLaunchTimeout,
       kSessionA, 620, DiagnosticsFailureReportTrigger::steamLaunchTimeout, true},
      {"same game, other session", kSessionA, 620, DiagnosticsFailureReportTrigger::steamLaunchTimeout, kSessionB, 620,
       DiagnosticsFailureReportTrigger::steamLaunchTimeout, true},
      {"no session", std::nullopt, 620, DiagnosticsFailureReportTrigger::steamLaunchTimeout, std::nullopt, 620,
       DiagnosticsFailureReportTrigger::steamLaunchTimeout, true},
  };
  for (const auto& c : cases) {
    // A fresh store for each case, so that what one discard leaves behind can't be counted in the
    // next.
    ReviewFixture f;
    const Report kept = f.addReport({c.otherSession, c.otherApp, c.otherTrigger, 1});
    const Report discarded = f.addReport({c.discardedSession, c.discardedApp, c.discardedTrigger, 2});
    auto review = f.makeReview();
    // Loads the store's list into the review without opening the panel, so the discard works with
    // both reports known.
    review->reloadPendingFailureReport(false);
    // Selects the report by hand and not through the review's own choice, as a close is accepted
    // only for the selected report.
    ASSERT_TRUE(review->changePresentation([&](ReportPresentation& p) { return p.select(discarded); })) << c.name;

    EXPECT_TRUE(review->closeFailureReport(discarded.id, FailureReportCloseIntent::done)) << c.name;

    // The discarded report must be gone in each case; only the fate of the other one varies.
    const auto expected = c.otherStays ? std::vector<std::string>{kept.id} : std::vector<std::string>{};
    EXPECT_EQ(f.pendingIDs(), expected) << c.name;
  }
}

// The store is asked first, and the panel, selection and version change only if it agrees.
// Otherwise the user would see a report vanish that comes back at the next reload.
TEST(ReviewClosingTest, ADiscardTheStoreRefusesKeepsThePanelTheSelectionAndTheReport) {
  ReviewFixture f;
  const Report report = f.addReport({kSessionA, 620});
  FailureReportReview::Services services;
  int attempts = 0;
  // Replaces only the deletion, with the error of a read-only file system. The counter shows that
  // the store was really asked, and how often.
  services.deletePendingReport = [&](const std::string&) {
    ++attempts;
    throw PosixError(EROFS, "Save pending failure reports");
  };
  auto review = f.makeReview(std::move(services));
  review->reviewPendingFailureReport();
  // Taken after the panel has opened, so the comparison below covers the refused discard alone.
  const int versionBefore = version(f);

  EXPECT_FALSE(review->closeFailureReport(report.id, FailureReportCloseIntent::done));

  // One close means one attempt: the failure is shown to the user and not retried behind their
  // back.
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(promptPresented(f));
  ASSERT_TRUE(review->pendingFailureReport());
  EXPECT_EQ(review->pendingFailureReport()->id, report.id);
  // The failed phase carries the report's ID along with the text, so the message belongs to this
  // report and not to whichever is selected later.
  EXPECT_EQ(review->reportPresentation().phase,
            (FailureReportPhase{FailureReportPhase::Failed{report.id, "Kelmar couldn't remove this report. Try again."}}));
  EXPECT_EQ(f.pendingIDs(), std::vector<std::string>{report.id});
  EXPECT_EQ(review->pendingFailureReports().size(), 1u);
  EXPECT_EQ(version(f), versionBefore);
  // The user may try again once the store takes it.
  EXPECT_FALSE(review->closeFailureReport(report.id, FailureReportCloseIntent::done));
  // The second attempt reaches the store again, so the failed phase left by the first doesn't
  // block closing.
  EXPECT_EQ(attempts, 2);
}

TEST(ReviewClosingTest, CloseIsRefusedForAnotherReportOrWhileBusy) {
  ReviewFixture f;
  const Report report = f.addReport({kSessionA, 620});
  auto review = f.makeReview();
  review->reviewPendingFailureReport();
  // The ID must be that of the selected report. A close that arrives for another one, even just to
  // hide the panel, changes nothing.
  EXPECT_FALSE(review->closeFailureReport("00000000-0000-4000-8000-000000000000", FailureReportCloseIntent::later));

  // An upload and a preparation both still work on the report, so neither intent may close it
  // under them.
  const std::function<void(ReportPresentation&)> busyPhases[] = {
      [&](ReportPresentation& p) { p.beginUpload(report.id, 0); },
      [](ReportPresentation& p) { p.beginPreparing(); },
  };
  for (const auto& busy : busyPhases) {
    // Puts the presentation back to the selected report in its initial phase, because the previous
    // pass left it busy and the next phase has to start from a clean state.
    review->changePresentation([&](ReportPresentation& p) { p = ReportPresentation{report, {}}; });
    review->changePresentation(busy);
    for (auto intent : {FailureReportCloseIntent::later, FailureReportCloseIntent::done}) {
      EXPECT_FALSE(review->closeFailureReport(report.id, intent));
    }
    EXPECT_TRUE(promptPresented(f));
    // Checked after both intents, so this also shows that a refused "done" deleted nothing.
    EXPECT_EQ(f.pendingIDs(), std::vector<std::string>{report.id});
  }
}

TEST(ReviewClosingTest, ReloadKeepsTheSelectedValueOrFallsBackToTheHomeReport) {
  ReviewFixture f;
  // This report is newer than the Home one, 5 against 1, so choosing the other one below shows
  // that the Home session outranks age when nothing is selected.
  const Report first = f.addReport({kSessionB, 570, DiagnosticsFailureReportTrigger::steamLaunchTimeout, 5});
  const Report home = f.addReport({kSessionA, 620, DiagnosticsFailureReportTrigger::steamLaunchTimeout, 1});
  f.model().set(&RuntimeGatewayState::homeReportSessionID, std::optional<std::string>(kSessionA));
  auto review = f.makeReview();

  review->reloadPendingFailureReport(false);
  ASSERT_TRUE(review->pendingFailureReport());
  EXPECT_EQ(review->pendingFailureReport()->id, home.id);

  // The selected value stays as it was, a failure text is dropped.
  Report edited = first;
  // The title now differs from the stored copy. If the reload took the store's value in place of
  // the selected one, the comparison would fail.
  edited.title = "Edited on screen";
  review->changePresentation([&](ReportPresentation& p) { p.select(edited); });
  // Gives the reload a failure text to drop; the selection itself has to stay.
  review->changePresentation([&](ReportPresentation& p) { p.refuseUpload(first.id, "failed"); });
  // Passing true also opens the panel, but the model must not note it as opened by the user.
  review->reloadPendingFailureReport(true);
  EXPECT_EQ(review->pendingFailureReport(), edited);
  EXPECT_EQ(review->reportPresentation().phase, FailureReportPhase{});
  EXPECT_TRUE(promptPresented(f));
  EXPECT_FALSE(f.model().state().failureReportPromptOpenedByUser);

  // An uploading report stays selected even when the store no longer lists it.
  review->changePresentation([&](ReportPresentation& p) { p.beginUpload(first.id, 0); });
  // Deletes straight from the store, past the review, so the review learns of it only at the
  // reload. Dropping the selection then would leave the running upload without its report.
  f.store()->deletePendingReport(first.id, false, false);
  review->reloadPendingFailureReport(false);
  EXPECT_EQ(review->pendingFailureReport(), edited);
}

TEST(ReviewClosingTest, AutomaticPresentationNeedsAStoppedSteamAndAnUnmutedGame) {
  ReviewFixture f;
  const Report muted = f.addReport({kSessionA, 620});
  // Mutes game 620 before the review exists. It is the only report at first, so the call below
  // finds nothing that it may present.
  f.gateway().defaults().set(Report::autoPromptMutedKey(620), true);
  auto review = f.makeReview();
  diagnostics::SteamDiagnosticsSession session;
  session.id = kSessionA;

  review->presentPendingFailureReportIfAvailable(session);
  EXPECT_FALSE(promptPresented(f));

  // Adds a report that isn't muted, so from here on only Steam's state and the session argument
  // can keep the panel shut.
  const Report shown = f.addReport({kSessionA, 570, DiagnosticsFailureReportTrigger::steamLaunchTimeout, 1});
  f.model().set(&RuntimeGatewayState::steamState, gateway::SteamGatewaySteamState::running);
  review->presentPendingFailureReportIfAvailable(session);
  EXPECT_FALSE(promptPresented(f));

  f.model().set(&RuntimeGatewayState::steamState, gateway::SteamGatewaySteamState::stopped);
  // Steam has stopped and a report is waiting, but without a session there is no telling whose
  // report to show, so the panel stays closed.
  review->presentPendingFailureReportIfAvailable(std::nullopt);
  EXPECT_FALSE(promptPresented(f));
  review->presentPendingFailureReportIfAvailable(session);
  EXPECT_TRUE(promptPresented(f));
  ASSERT_TRUE(review->pendingFailureReport());
  // Game 570 is shown and the muted 620 passed over, although both belong to the session. The
  // presentation also makes that session the Home one.
  EXPECT_EQ(review->pendingFailureReport()->id, shown.id);
  EXPECT_EQ(f.model().state().homeReportSessionID(), kSessionA);
  (void)muted;
}

TEST(ReviewClosingTest, ReviewWithNothingPendingLeavesThePanelClosed) {
  ReviewFixture f;
  auto review = f.makeReview();
  // Both ways into the review are tried on an empty store; neither may open a panel with nothing
  // to show.
  review->reviewPendingFailureReport();
  review->reviewLatestSteamSessionReport();
  EXPECT_FALSE(promptPresented(f));
  EXPECT_FALSE(review->pendingFailureReport());
}

TEST(ReviewClosingTest, RevealShowsTheSelectedReportsPackageFolder) {
  auto workspace = std::make_shared<StandInWorkspace>();
  platform::Workspace::setSharedForTesting(workspace);
  {
    // The inner block destroys the review and the fixture before the shared workspace is reset
    // below.
    ReviewFixture f;
    const Report report = f.addReport({kSessionA, 620});
    auto review = f.makeReview();
    review->revealPendingFailureReportPackage();  // nothing selected: nothing asked
    review->reviewPendingFailureReport();
    review->revealPendingFailureReportPackage();
    // Waits for the reveal before comparing. Two calls were made but one path is expected, since
    // the first call had no selection.
    EXPECT_EQ(workspace->waitForReveals(1), std::vector<std::filesystem::path>{report.packageURL()});
  }
  platform::Workspace::setSharedForTesting(nullptr);
}

}  // namespace
}  // namespace kelmar::app::reports
