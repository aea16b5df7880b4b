// Pending report creation over a real store and real package folders: one build at a
// time with the newest request held, the refusals, the adoption of a pending report of
// the same failure, and the package removed whenever its report is not kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/reports/failure_flow_fixture.h"
#include "support/LogLines.h"

namespace kelmar::app::reports {
namespace {

using namespace std::chrono_literals;
using testing::FailureFlowFixture;
using core::SteamGatewaySteamState;
using Phase = diagnostics::FailureReportPhase;

// creating() reads the gateway's flag and preparing() the review's phase. A build raises both, and
// they are cleared in different places, so tests of builds that end early check the two
// separately.
class PendingFailureReportCreation : public ::testing::Test {
 protected:
  FailureFlowFixture f;
  PendingFailureReportFlow& flow() { return *f.flow; }
  bool creating() { return f.state().isCreatingPendingFailureReport(); }
  bool preparing() { return std::holds_alternative<Phase::Preparing>(flow().reportPresentation().phase.value); }
};

TEST_F(PendingFailureReportCreation, BuildsOnePackageAndKeepsTheReportAsPending) {
  const auto session = f.beginSession(f.now());
  // Steam has to be stopped for the prompt expected at the end; while it runs, the report is kept
  // but no prompt is presented.
  f.setSteamState(SteamGatewaySteamState::stopped);
  flow().createPendingFailureReportIfNeeded(f.runRequest(440, session, f.now()));
  // Both hold before anything is drained: the request marks the build within the call, and the
  // rest of the work waits in the queue.
  EXPECT_TRUE(creating());
  EXPECT_TRUE(preparing());
  f.drain();
  EXPECT_FALSE(creating());
  ASSERT_EQ(f.storedApps(), std::vector<uint64_t>{440});
  ASSERT_TRUE(flow().pendingFailureReport());
  EXPECT_EQ(flow().pendingFailureReport()->game->steamAppID, 440u);
  // Package folders are numbered from 1 in the order of the builds, not by app ID.
  EXPECT_TRUE(std::filesystem::exists(f.packageFolder(1)));
  EXPECT_EQ(flow().pendingFailureReports().size(), 1u);
  EXPECT_EQ(f.state().diagnosticsReportStateVersion(), 1);
  EXPECT_TRUE(f.state().failureReportPromptPresented());
  EXPECT_EQ(f.state().homeReportSessionID(), flow().pendingFailureReport()->steamSessionID);
}

// A game's name from outside reaches the report's titles on one line and with its
// direction override replaced, in the report shown and in the one stored.
TEST_F(PendingFailureReportCreation, TheReportsTitlesShowTheGamesNameOnOneLineWithoutDirectionOverrides) {
  const auto session = f.beginSession(f.now());
  f.setSteamState(SteamGatewaySteamState::stopped);
  auto request = f.runRequest(440, session, f.now());
  ASSERT_TRUE(request.compatibilityRun);
  request.compatibilityRun->gameName = "Evil \u202Eexe.txt\nSecond line";
  flow().createPendingFailureReportIfNeeded(std::move(request));
  f.drain();
  ASSERT_TRUE(flow().pendingFailureReport());
  const auto stored = f.store->loadPendingReports();
  ASSERT_EQ(stored.size(), 1u);
  const std::string shown = "Evil \uFFFDexe.txt Second line";
  // The report held in memory and the one read back from the store are checked alike, so cleaning
  // the name only for display would fail here.
  for (const auto& report : {*flow().pendingFailureReport(), stored.front()}) {
    ASSERT_TRUE(report.game);
    EXPECT_EQ(report.game->title, shown);
    // rfind with position 0 matches only at the start, so this asks that the title begin with the
    // cleaned name.
    EXPECT_EQ(report.title.rfind(shown, 0), 0u) << report.title;
    EXPECT_EQ(report.title.find('\n'), std::string::npos);
    EXPECT_EQ(report.title.find("\u202E"), std::string::npos);
  }
}

// Request 1 starts building, 2 is held and 3 takes its place, so two packages are built and app 2
// never gets one. The run times lie a minute apart to make three different failures.
TEST_F(PendingFailureReportCreation, RequestsDuringABuildWaitAndOnlyTheNewestRuns) {
  const auto session = f.beginSession(f.now());
  flow().createPendingFailureReportIfNeeded(f.runRequest(1, session, f.now()));
  flow().createPendingFailureReportIfNeeded(f.runRequest(2, session, f.now() + 1min));
  flow().createPendingFailureReportIfNeeded(f.runRequest(3, session, f.now() + 2min));
  ASSERT_TRUE(flow().deferredPendingFailureReportRequest());
  f.drain();
  EXPECT_EQ(f.packageInputs.size(), 2u);
  auto apps = f.storedApps();
  // Only the set of stored apps matters here, so the store's order is taken out of the comparison.
  std::sort(apps.begin(), apps.end());
  EXPECT_EQ(apps, (std::vector<uint64_t>{1, 3}));
  EXPECT_FALSE(flow().deferredPendingFailureReportRequest());
  EXPECT_FALSE(creating());
}

TEST_F(PendingFailureReportCreation, TheDrainDropsAHeldRequestOfAnEndedSessionAndRunsOneWithout) {
  const auto first = f.beginSession(f.now());
  flow().createPendingFailureReportIfNeeded(f.runRequest(1, first, f.now()));
  flow().createPendingFailureReportIfNeeded(f.runRequest(2, first, f.now() + 1min));
  // The session changes after both calls and before the drain. Request 1 is already building and
  // keeps its report; request 2 is checked again when its turn comes and is dropped.
  f.beginSession(f.now() + 1h);  // another Steam session has begun
  f.drain();
  EXPECT_EQ(f.storedApps(), std::vector<uint64_t>{1});

  // Without a Steam session, or without requiring it, a held request always runs.
  auto unbound = f.runRequest(3, std::nullopt, f.now());
  auto notRequired = f.runRequest(4, first, f.now());
  // The request stays bound to the first session, which has long been replaced, so only this
  // cleared flag can let it through.
  notRequired.requiresSteamStoppedForPresentation = false;
  for (auto* held : {&unbound, &notRequired}) {
    flow().createPendingFailureReportIfNeeded(f.runRequest(9, std::nullopt, f.now() + 3h));
    flow().createPendingFailureReportIfNeeded(*held);
    // Another session begins before the drain, so the held request comes up under a session that
    // is not its own.
    f.beginSession(f.now() + 2h);
    f.drain();
  }
  auto apps = f.storedApps();
  // App 9 is stored as well, so the test looks for the two held apps and does not compare the
  // whole list.
  EXPECT_NE(std::find(apps.begin(), apps.end(), 3u), apps.end());
  EXPECT_NE(std::find(apps.begin(), apps.end(), 4u), apps.end());
}

TEST_F(PendingFailureReportCreation, SettledKeysBuildNothing) {
  const auto session = f.beginSession(f.now());
  struct Case {
    const char* name;
    uint64_t appID;
    std::function<void(const std::string& reportID)> settle;
  };
  // Each row settles a different app, so the key settled by the first cannot refuse the second.
  const std::vector<Case> cases = {
      {"uploaded", 7, [&](const std::string& id) { f.store->markPendingReportUploaded(id, "remote-1", f.now(), false); }},
      {"ignored", 17, [&](const std::string& id) { f.store->deletePendingReport(id, true, false); }},
  };
  for (const auto& c : cases) {
    const auto request = f.runRequest(c.appID, session, f.now());
    // A real report is built first, so that settling it records the key the store itself derived
    // for this request.
    flow().createPendingFailureReportIfNeeded(request);
    f.drain();
    ASSERT_TRUE(flow().pendingFailureReport()) << c.name;
    c.settle(flow().pendingFailureReport()->id);
    // The count is taken after the first build and differs between rows; the same request again
    // must leave it where it is.
    const size_t built = f.packageInputs.size();
    flow().createPendingFailureReportIfNeeded(request);
    f.drain();
    EXPECT_EQ(f.packageInputs.size(), built) << c.name;
    EXPECT_FALSE(creating()) << c.name;
  }
}

TEST_F(PendingFailureReportCreation, APendingReportOfTheSameFailureIsAdoptedWhileTheReviewRests) {
  const auto session = f.beginSession(f.now());
  const auto request = f.runRequest(8, session, f.now());
  flow().createPendingFailureReportIfNeeded(request);
  f.drain();
  const auto stored = f.store->loadPendingReports().front();
  // Dismissing ends only the review; the report stays pending in the store and can be adopted.
  ASSERT_TRUE(flow().reportPresentation().dismiss(std::nullopt));

  flow().createPendingFailureReportIfNeeded(request);
  // Nothing is drained before these checks, so adoption happens within the call and without a
  // build.
  EXPECT_FALSE(creating());
  ASSERT_TRUE(flow().pendingFailureReport());
  EXPECT_EQ(flow().pendingFailureReport()->id, stored.id);
  // The build published version 1 and the adoption version 2. The repeated request during the
  // upload must leave it at 2.
  EXPECT_EQ(f.state().diagnosticsReportStateVersion(), 2);
  EXPECT_EQ(f.packageInputs.size(), 1u);

  // With an upload under way nothing changes.
  ASSERT_TRUE(flow().reportPresentation().beginUpload(stored.id, 0));
  flow().createPendingFailureReportIfNeeded(request);
  EXPECT_EQ(f.state().diagnosticsReportStateVersion(), 2);
  EXPECT_EQ(f.packageInputs.size(), 1u);
}

TEST_F(PendingFailureReportCreation, AfterSteamRestartsTheSameRunIsAdoptedNotReportedAgain) {
  // The crash time is fixed once and used in both requests, so they describe the same run under
  // two sessions.
  const Date crashedAt = f.now();
  const auto first = f.beginSession(crashedAt - 1min);
  flow().createPendingFailureReportIfNeeded(f.runRequest(14, first, crashedAt));
  f.drain();
  const auto stored = f.store->loadPendingReports();
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_TRUE(flow().reportPresentation().dismiss(std::nullopt));

  const auto second = f.beginSession(crashedAt + 1h);
  flow().createPendingFailureReportIfNeeded(f.runRequest(14, second, crashedAt));
  f.drain();
  EXPECT_EQ(f.packageInputs.size(), 1u);
  // The stored reports are compared whole, so adoption may not rewrite the report, for instance
  // with the second session's ID.
  EXPECT_EQ(f.store->loadPendingReports(), stored);
  ASSERT_TRUE(flow().pendingFailureReport());
  EXPECT_EQ(flow().pendingFailureReport()->id, stored.front().id);
}

TEST_F(PendingFailureReportCreation, AnUnreadableStoreIsLoggedOnceAndBuildsNoPackage) {
  // The broken document is in place before the request, so the check for a settled or pending
  // report is what fails, ahead of any package work.
  kelmar::testing::writeFile(f.storeURL(), "{ this is not the document");
  kelmar::testing::LogLines log;
  const auto session = f.beginSession(f.now());
  flow().createPendingFailureReportIfNeeded(f.runRequest(9, session, f.now()));
  f.drain();
  EXPECT_TRUE(f.packageInputs.empty());
  EXPECT_FALSE(creating());
  EXPECT_EQ(log.count(PendingFailureReportFlow::kStoreCheckOperation), 1u);
}

// Each request has its own app and time, so none can be taken for a report already pending. The
// flag is read right after each call, as these refusals happen before any work is queued.
TEST_F(PendingFailureReportCreation, RefusalsBeforeTheBuild) {
  const auto session = f.beginSession(f.now());
  // A report under review without leave to replace it.
  auto report = f.runRequest(10, session, f.now());
  flow().createPendingFailureReportIfNeeded(report);
  f.drain();
  auto blocked = f.runRequest(11, session, f.now() + 1min);
  blocked.allowReplacingDisplayedReport = false;
  flow().createPendingFailureReportIfNeeded(blocked);
  EXPECT_FALSE(creating());
  // A review that cannot begin preparing: an upload was just accepted.
  const auto id = flow().pendingFailureReport()->id;
  // A review reaches the accepted phase only through an upload, hence the two steps. From that
  // phase it cannot go back to preparing.
  ASSERT_TRUE(flow().reportPresentation().beginUpload(id, 0));
  ASSERT_TRUE(flow().reportPresentation().accept(id, "remote"));
  flow().createPendingFailureReportIfNeeded(f.runRequest(12, session, f.now() + 2min));
  EXPECT_FALSE(creating());
  // A request whose Steam session is no longer the current one.
  f.beginSession(f.now() + 1h);
  // Settling the accepted upload takes away the previous reason for refusal, so only the replaced
  // session is left to stop request 13.
  flow().reportPresentation().settleAccepted(true);
  flow().createPendingFailureReportIfNeeded(f.runRequest(13, session, f.now() + 3min));
  EXPECT_FALSE(creating());
  f.drain();
  // Still one package after the drain: the refused requests were not held for later either.
  EXPECT_EQ(f.packageInputs.size(), 1u);
}

TEST_F(PendingFailureReportCreation, APackageWhoseReportIsNotKeptIsRemoved) {
  const auto session = f.beginSession(f.now());
  // A Steam start that timed out has no key known before the build: the second report
  // of it is refused by the store as a duplicate.
  PendingFailureReportCreationRequest timeout;
  timeout.steamSession = session;
  timeout.failureMessage = "Steam did not become ready";
  timeout.failureKind = kelmar::reports::SteamSessionFailureKind::steamLaunchTimeout;
  timeout.allowReplacingDisplayedReport = true;
  flow().createPendingFailureReportIfNeeded(timeout);
  f.drain();
  ASSERT_EQ(f.store->loadPendingReports().size(), 1u);
  // The published list is kept for comparison, because the refused duplicate must not change what
  // is shown.
  const auto published = flow().pendingFailureReports();
  flow().createPendingFailureReportIfNeeded(timeout);
  f.drain();
  // The count reaches 2, so the duplicate did get a package built; its folder is then gone while
  // the first report's folder remains.
  EXPECT_EQ(f.packageInputs.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(f.packageFolder(1)));
  EXPECT_FALSE(std::filesystem::exists(f.packageFolder(2)));
  EXPECT_EQ(flow().pendingFailureReports(), published);

  // Nothing strong enough to report: no report, no package left.
  PendingFailureReportCreationRequest weak;
  // This request has a session but no run, message or failure kind. That is found out only once
  // the package exists, so the build has to remove folder 3 itself.
  weak.steamSession = session;
  weak.allowReplacingDisplayedReport = true;
  flow().createPendingFailureReportIfNeeded(weak);
  f.drain();
  EXPECT_EQ(f.packageInputs.size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(f.packageFolder(3)));
  EXPECT_FALSE(creating());
  EXPECT_FALSE(preparing());
}

// A failed build has to release the flag and the phase before the held request can start. App 20
// leaves no report, and app 21 goes through in the same drain.
TEST_F(PendingFailureReportCreation, AFailedPackageEndsTheBuildAndRunsTheHeldRequest) {
  const auto session = f.beginSession(f.now());
  f.failingPackages = {20};
  flow().createPendingFailureReportIfNeeded(f.runRequest(20, session, f.now()));
  flow().createPendingFailureReportIfNeeded(f.runRequest(21, session, f.now() + 1min));
  f.drain();
  EXPECT_FALSE(creating());
  EXPECT_FALSE(preparing());
  EXPECT_FALSE(flow().deferredPendingFailureReportRequest());
  EXPECT_EQ(f.storedApps(), std::vector<uint64_t>{21});
}

TEST_F(PendingFailureReportCreation, ACancelledTaskEndsThePreparingPhaseOnceAndRunsTheHeldRequest) {
  struct Case {
    const char* name;
    int dropped;  // 1: the plan's resolution, 2: the package build
  };
  for (const Case& c : {Case{"plan", 1}, Case{"package", 2}}) {
    // Each case needs its own fixture, since the dropped job is picked by its place in the count
    // of background jobs.
    FailureFlowFixture g;
    // A dropped job stands for a cancelled task: no result arrives, so the build must end without
    // one. Its number is set before the first request so that the count begins with that request's
    // jobs.
    g.droppedBackgroundJob = c.dropped;
    const auto session = g.beginSession(g.now());
    g.flow->createPendingFailureReportIfNeeded(g.runRequest(50, session, g.now()));
    g.flow->createPendingFailureReportIfNeeded(g.runRequest(51, session, g.now() + 1min));
    g.drain();
    EXPECT_FALSE(g.state().isCreatingPendingFailureReport()) << c.name;
    EXPECT_FALSE(std::holds_alternative<Phase::Preparing>(g.flow->reportPresentation().phase.value)) << c.name;
    EXPECT_FALSE(g.flow->deferredPendingFailureReportRequest()) << c.name;
    // Request 50 is lost at either step, and 51 must still be built without a new request.
    EXPECT_EQ(g.storedApps(), std::vector<uint64_t>{51}) << c.name;
    EXPECT_EQ(g.packageInputs.size(), 1u) << c.name;  // only the held request's
  }
}

// Steam is running, so the report is stored and published, which raises the version to 1, and only
// the prompt is held back.
TEST_F(PendingFailureReportCreation, ThePromptWaitsForSteamToStop) {
  const auto session = f.beginSession(f.now());
  f.setSteamState(SteamGatewaySteamState::running);
  flow().createPendingFailureReportIfNeeded(f.runRequest(30, session, f.now()));
  f.drain();
  EXPECT_EQ(f.storedApps(), std::vector<uint64_t>{30});
  EXPECT_FALSE(f.state().failureReportPromptPresented());
  EXPECT_EQ(f.state().diagnosticsReportStateVersion(), 1);
}

}  // namespace
}  // namespace kelmar::app::reports
