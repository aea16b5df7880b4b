// The Diagnostics page's and the review sheet's models: loads that finish out of order,
// what the page's controls do, and the sheet's keys and opt-out.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>
#include <vector>

#include "platform/UserDefaults.h"
#include "reports/DiagnosticsFailureReport.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/diagnostics/DiagnosticsScreenModel.h"
#include "ui/diagnostics/FailureReportReviewModel.h"

namespace kelmar::testing {
namespace {

namespace Upload = reports::DiagnosticsFailureReportUploadState;
using ui::diagnostics::DiagnosticsLocalSnapshot;
using ui::diagnostics::DiagnosticsWineCall;
using ui::diagnostics::ReportLogLine;

// Background jobs held until the test runs them, in the order it chooses.
struct HeldJobs {
  // Jobs are appended in request order and stay in the list after running, so an index names a
  // request and size() counts the requests made so far.
  std::vector<std::function<void()>> jobs;
  std::function<void(std::function<void()>)> runner() {
    // The lambda keeps a pointer to this object, so a HeldJobs must stay where it is and outlive
    // any use of the runner. The tests declare it before the model, which is therefore destroyed
    // first.
    return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
  }
};

// The single call carries the given name as its id, so a test can tell from calls.front().id which
// read produced what the model now shows.
DiagnosticsLocalSnapshot snapshotNamed(const std::string& name) {
  DiagnosticsLocalSnapshot snapshot;
  snapshot.isLoading = false;
  DiagnosticsWineCall call;
  call.id = name;
  call.title = name;
  snapshot.calls.push_back(call);
  return snapshot;
}

TEST(DiagnosticsScreenModel, TheNewestReloadWinsWhateverOrderTheReadsFinish) {
  QmlHarness harness;
  HeldJobs held;
  std::vector<std::string> names = {"older", "newer"};
  // The reader looks this index up when a job runs, not when the reload is requested. The test
  // therefore sets it before each job, tying job 1 to "newer" and job 0 to "older".
  std::size_t next = 0;
  ui::DiagnosticsScreenModel model;
  model.setSeams({held.runner(), [&] { return snapshotNamed(names[next++]); }, "/nonexistent", nullptr, nullptr, nullptr});
  model.appeared();
  model.checkAgain();
  // One request comes from appeared() and one from checkAgain(). The ASSERT ends the test here if
  // either is absent, before the indexing below could run past the vector.
  ASSERT_EQ(held.jobs.size(), 2u);
  // The second request's read finishes first.
  next = 1;
  held.jobs[1]();
  ASSERT_TRUE(harness.waitFor([&] { return !model.snapshot().calls.empty(); }));
  next = 0;
  held.jobs[0]();
  // Gives the late "older" result time to reach the model; checking at once could pass merely
  // because nothing had been delivered yet.
  harness.processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(model.snapshot().calls.front().id, "newer");
}

TEST(DiagnosticsScreenModel, RevealGoesToTheFileTheLatestLogOrTheFolder) {
  QmlHarness harness;
  std::vector<std::filesystem::path> revealed;
  // Starts non-empty so that copying an empty list can be told apart from no copy at all.
  std::string copied = "previous";
  HeldJobs held;
  ui::DiagnosticsScreenModel model;
  model.setSeams({held.runner(), [] { return DiagnosticsLocalSnapshot{std::nullopt, {}, false}; }, "/logs",
                  [&](const std::filesystem::path& path) {
                    revealed.push_back(path);
                    return true;
                  },
                  [&](const std::string& text) { copied = text; }, nullptr});
  // With no path given and no log known from a snapshot, the reveal falls back to the "/logs"
  // folder handed to setSeams.
  model.revealLog("");
  model.setSnapshotForTesting(DiagnosticsLocalSnapshot{std::filesystem::path("/logs/new.log"), {}, false});
  model.revealLog("");
  // An explicit path wins over the snapshot's latest log: new.log is still the latest here, yet
  // old.log is revealed.
  model.revealLog("/logs/old.log");
  EXPECT_EQ(revealed, (std::vector<std::filesystem::path>{"/logs", "/logs/new.log", "/logs/old.log"}));
  model.copyLogLines();
  EXPECT_EQ(copied, "");  // an empty list clears what was there
}

TEST(DiagnosticsScreenModel, DayHeadingsCompareOnlyNeighbours) {
  QmlHarness harness;
  HeldJobs held;
  ui::DiagnosticsScreenModel model;
  model.setSeams({held.runner(), nullptr, "/logs", nullptr, nullptr, nullptr});
  const auto today = std::chrono::system_clock::now();
  // Seventy-two hours lands on another calendar day whatever time the test runs, while a, b and d
  // share one instant and so one day.
  const auto earlier = today - std::chrono::hours(72);
  DiagnosticsLocalSnapshot snapshot;
  snapshot.isLoading = false;
  for (const auto& [id, date] : std::vector<std::pair<std::string, std::chrono::system_clock::time_point>>{
           {"a", today}, {"b", today}, {"c", earlier}, {"d", today}}) {
    DiagnosticsWineCall call;
    call.id = id;
    call.date = date;
    snapshot.calls.push_back(call);
  }
  model.setSnapshotForTesting(snapshot);
  std::vector<bool> headed;
  for (const auto& call : model.view().value("slot").toMap().value("calls").toList()) {
    headed.push_back(!call.toMap().value("heading").toString().isEmpty());
  }
  // a is first and gets a heading, b shares a's day and gets none, c changes day, and d differs
  // from c. So d is headed again although today's heading has already appeared above a.
  EXPECT_EQ(headed, (std::vector<bool>{true, false, true, true}));
}

TEST(DiagnosticsScreenModel, MaintenanceRowsFollowTheBusyFlags) {
  QmlHarness harness;
  ui::DiagnosticsScreenModel model;
  ui::DiagnosticsScreenInputs inputs;
  inputs.isRemovingSteamRuntime = true;
  inputs.runtimeMutationIsActive = true;
  model.setInputs(inputs);
  auto rows = model.view().value("maintenance").toList();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].toMap().value("buttonTitle").toString(), QString::fromUtf8("Resetting\u2026"));
  EXPECT_TRUE(rows[0].toMap().value("isBusy").toBool());
  EXPECT_TRUE(rows[1].toMap().value("isDisabled").toBool());
  EXPECT_TRUE(model.view().value("header").toMap().value("checkAgainDisabled").toBool());

  // Fresh inputs clear both earlier flags, so what follows comes from runtimeOperationIsActive
  // alone: the first row is disabled but keeps its idle title and does not count as busy.
  inputs = {};
  inputs.runtimeOperationIsActive = true;
  model.setInputs(inputs);
  rows = model.view().value("maintenance").toList();
  EXPECT_EQ(rows[0].toMap().value("buttonTitle").toString(), QString::fromUtf8("Reset\u2026"));
  EXPECT_EQ(rows[1].toMap().value("buttonTitle").toString(), QString::fromUtf8("Remove\u2026"));
  EXPECT_TRUE(rows[0].toMap().value("isDisabled").toBool());
  EXPECT_FALSE(rows[0].toMap().value("isBusy").toBool());

  // Without a retry offered, "Try again" does nothing.
  QSignalSpy retry(&model, &ui::DiagnosticsScreenModel::retryComponentUpdateRequested);
  model.retryUpdate();
  EXPECT_EQ(retry.count(), 0);
}

reports::DiagnosticsFailureReport reportWithID(std::string id, std::string package) {
  reports::DiagnosticsFailureReport report;
  report.id = std::move(id);
  report.packagePath = std::move(package);
  report.summary = "Summary";
  reports::DiagnosticsFailureReportGame game;
  // This number ends the defaults key that the opt-out test reads, so the two must change
  // together.
  game.steamAppID = 570;
  game.title = "Dota";
  game.source = reports::DiagnosticsFailureReportGame::Source::steamRun;
  report.game = game;
  return report;
}

TEST(FailureReportReviewModel, APackageLoadFinishingAfterTheReportChangedIsIgnored) {
  QmlHarness harness;
  HeldJobs held;
  ui::FailureReportReviewModel model;
  // The message carries the package path, which lets the test see whose read filled the rows.
  model.setSeams({held.runner(), [](const std::filesystem::path& package) {
                    return std::vector<ReportLogLine>{{"package-0-0-1", "", "from " + package.string()}};
                  }});
  model.setReport(reportWithID("A", "/packages/a"));
  model.toggleExpandedLog();
  model.setReport(reportWithID("B", "/packages/b"));
  // Each report queued one read and expanding the log added none, so index 0 belongs to A and
  // index 1 to B.
  ASSERT_EQ(held.jobs.size(), 2u);
  EXPECT_TRUE(model.packageLogRows().empty());
  held.jobs[1]();  // B's read finishes first
  ASSERT_TRUE(harness.waitFor([&] { return !model.packageLogRows().empty(); }));
  held.jobs[0]();  // then A's, slow, after the sheet moved on
  harness.processEventsFor(std::chrono::milliseconds(20));
  ASSERT_EQ(model.packageLogRows().size(), 1u);
  EXPECT_EQ(model.packageLogRows().front().message, "from /packages/b");
  EXPECT_TRUE(model.view().value("expandedLog").toBool()) << "the expansion survives a new report";
  // A new upload state keeps the rows; the same report ID reads nothing again.
  model.setUploadState(Upload::Failed{"Offline."});
  model.setReport(reportWithID("B", "/packages/b"));
  // Jobs that have run remain in the list, so a count still at 2 shows that neither call above
  // queued another read.
  EXPECT_EQ(held.jobs.size(), 2u);
  EXPECT_EQ(model.packageLogRows().size(), 1u);
}

TEST(FailureReportReviewModel, KeysCallTheirCallbackOncePerPress) {
  QmlHarness harness;
  HeldJobs held;
  ui::FailureReportReviewModel model;
  // A null reader is enough here because the held jobs are not run.
  model.setSeams({held.runner(), nullptr});
  model.setReport(reportWithID("A", "/packages/a"));
  QSignalSpy upload(&model, &ui::FailureReportReviewModel::uploadRequested);
  QSignalSpy later(&model, &ui::FailureReportReviewModel::laterRequested);
  QSignalSpy done(&model, &ui::FailureReportReviewModel::doneRequested);
  model.pressReturn();
  EXPECT_EQ(upload.count(), 0);
  model.setReturnSendsReport(true);
  model.pressReturn();
  EXPECT_EQ(upload.count(), 1);
  model.pressEscape();
  EXPECT_EQ(later.count(), 1);
  model.setUploadState(Upload::Uploading{2});
  model.pressReturn();
  model.pressEscape();
  model.press("later");  // disabled while sending
  // The idle state already gave one upload and one later. A key or button that got through while
  // sending would raise the sum to 3.
  EXPECT_EQ(upload.count() + later.count(), 2);
  model.setUploadState(Upload::Accepted{"A", "R"});
  model.pressReturn();
  model.pressEscape();
  EXPECT_EQ(done.count(), 2);
}

TEST(FailureReportReviewModel, TheOptOutWritesThePerGameKey) {
  QmlHarness harness;
  TempDir temp;
  platform::UserDefaults defaults{temp / "defaults.json"};
  // The standard defaults now point at a local object backed by a temporary file. The pointer must
  // be cleared before that object dies, so the checks in between are EXPECTs: a failing ASSERT
  // would return early and leave it dangling.
  platform::UserDefaults::setStandardForTesting(&defaults);
  {
    HeldJobs held;
    ui::FailureReportReviewModel model;
    model.setSeams({held.runner(), nullptr});
    model.setReport(reportWithID("A", "/packages/a"));
    EXPECT_TRUE(model.view().value("showsOptOut").toBool());
    EXPECT_FALSE(model.view().value("optOutChecked").toBool());
    model.setAutoPromptMuted(true);
    EXPECT_EQ(defaults.boolean("kelmar.failureReportAutoPromptMuted.570"), true);
  }
  {
    // The first model is gone and this report has another ID but the same game, so a checked box
    // can only come from the stored per-game value.
    HeldJobs held;
    ui::FailureReportReviewModel again;
    again.setSeams({held.runner(), nullptr});
    again.setReport(reportWithID("C", "/packages/c"));
    EXPECT_TRUE(again.view().value("optOutChecked").toBool());
    again.setAutoPromptMuted(false);
    EXPECT_EQ(defaults.boolean("kelmar.failureReportAutoPromptMuted.570"), false);
  }
  platform::UserDefaults::setStandardForTesting(nullptr);
}

}  // namespace
}  // namespace kelmar::testing
