// The flow put together over a gateway model: the model's own stop and launch paths
// reach the sessions and the review through its operations, and the flow goes with
// the model.
#include <gtest/gtest.h>

#include "async/MainThread.h"
#include "app/reports/FailureReportReviewFlow.h"
#include "app/reports/failure_flow_fixture.h"
#include "app/reports/failure_run_records.h"
#include "app/reports/review_test_support.h"
#include "support/TestSupport.h"

namespace kelmar::app::reports {
namespace {

using gateway::RuntimeGatewayState;
using testing::ReviewFixture;

// The store, defaults and clock are the fixture's own, so the flow and the test see the same
// reports, mutes and time. The evaluation of a failure is replaced by a note of whether it was to
// be presented. That note goes through a plain pointer, so the vector has to outlive the flow.
FailureReportReviewFlow::Services flowServices(ReviewFixture& f, std::vector<bool>* evaluations) {
  FailureReportReviewFlow::Services s;
  s.review.store = f.store();
  s.review.defaults = &f.gateway().defaults();
  s.review.clock = &f.gateway().clock();
  testing::immediateSessions(s.sessions, f);
  s.reports.evaluateLatestCompatibilityFailure = [evaluations](PendingCompatibilityFailureEvaluationRequest request) {
    evaluations->push_back(request.presentWhenReady);
  };
  // The client needs a URL to be built at all; a loopback one is enough, because no test here
  // starts an upload.
  s.uploadClient = std::make_shared<diagnosticsupload::DiagnosticsUploadClient>(*net::URL::parse("http://127.0.0.1:9/"),
                                                                                 nullptr);
  return s;
}

// A failure found in the live session reaches the launch-failure advisories: the
// creation's hook is the advisories' own, which look up the game's pending recipe
// candidates.
TEST(ReviewFlowTest, ALiveFailureReachesTheLaunchFailureAdvisories) {
  using namespace std::chrono_literals;
  ReviewFixture f;
  std::vector<bool> evaluations;
  auto services = flowServices(f, &evaluations);
  std::vector<bool> lookedUp;
  // Runs the work and then its completion in the same call, in the order a real background run
  // would keep, so no thread has to be waited for.
  services.advisories.runInBackground = [](std::function<void()> work, std::function<void()> done) {
    work();
    done();
  };
  services.advisories.automaticNWJSLaunchEnabled = [] { return false; };
  services.creation.clock = &f.gateway().clock();
  services.creation.defaults = &f.gateway().defaults();
  services.creation.loadWineMetalGLRecoveryAttempts = [] { return std::vector<graphics::installers::WineMetalGLRecoveryAttempt>{}; };
  // Notes each lookup and answers that there is no pending candidate. The test needs to know only
  // that the advisories were reached.
  services.advisories.pendingAdvisorySnapshot = [&lookedUp](bool automatic) {
    lookedUp.push_back(automatic);
    return std::optional<compatibility::CompatibilityRecipeViewModel::PendingAdvisorySnapshot>();
  };
  auto& flow = FailureReportReviewFlow::install(f.model(), std::move(services));
  const auto now = f.gateway().clock().now();
  // The session begins ten minutes back so that the run below, from five to four minutes ago,
  // falls inside it.
  f.model().operations().beginSteamDiagnosticsSession(now - 10min);
  const auto session = flow.sessions().steamDiagnosticsSession();
  ASSERT_TRUE(session);
  // The scan is identified by both the diagnostics session and this recipe session, so both have
  // to be open before the decision is asked for.
  const std::string recipe = f.model().beginCompatibilityRecipeSteamSession();
  // Steam is still running, which makes this a failure in a live session and not one found after a
  // stop.
  f.model().set(&RuntimeGatewayState::steamState, core::SteamGatewaySteamState::running);
  const RunRecords records = {testing::gameRun(61, now - 5min, now - 4min)};
  flow.creation().decide({records, records, *session, FailureScanIdentity{session->id, recipe}, now, false});
  // The lookup may arrive through the main thread's queue, so the queue is run until it does.
  // After ten seconds the wait ends, and the comparison below fails on an empty list where the
  // test would otherwise hang.
  kelmar::testing::testMainThread().runUntil([&] { return !lookedUp.empty(); }, std::chrono::seconds(10));
  EXPECT_EQ(lookedUp, std::vector<bool>{false});
}

TEST(ReviewFlowTest, TheModelsStopPresentsTheEndedSessionsReport) {
  ReviewFixture f;
  std::vector<bool> evaluations;
  auto& flow = FailureReportReviewFlow::install(f.model(), flowServices(f, &evaluations));
  auto& operations = f.model().operations();
  // Installing the flow has to fill in the model's operations. They are checked before use, since
  // calling an empty function would throw.
  ASSERT_TRUE(operations.handleNWJSRuntimeLaunchFailure);
  ASSERT_TRUE(operations.handleGameProcessesEnded);

  operations.beginSteamDiagnosticsSession(f.gateway().clock().now());
  const auto session = flow.sessions().steamDiagnosticsSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->origin, SteamDiagnosticsSession::Origin::userLaunch);
  // Added only now because the report must carry the ID of the session that has just begun.
  const Report report = f.addReport({session->id, 620});

  // The final true asks for presentation and must arrive unchanged at the evaluation. Exactly one
  // entry there also shows that one stop leads to one evaluation.
  const auto ended = operations.endSteamDiagnosticsSessionIfActive(f.gateway().clock().now(), std::nullopt,
                                                                   std::nullopt, true);
  ASSERT_EQ(ended, session->id);
  EXPECT_EQ(evaluations, std::vector<bool>{true});
  // The evaluation is only noted here and creates nothing, so what the panel shows is the report
  // already in the store, found by the ended session's ID.
  operations.presentPendingFailureReportIfAvailable(ended);
  EXPECT_TRUE(f.model().state().failureReportPromptPresented());
  ASSERT_TRUE(flow.review().pendingFailureReport());
  EXPECT_EQ(flow.review().pendingFailureReport()->id, report.id);

  operations.reloadPendingFailureReport(false);
  EXPECT_EQ(flow.review().pendingFailureReports().size(), 1u);
}

// The whole way from Steam's stop to the panel: the run history after the stop holds a
// crash of the ended session, the creation builds its report, and the review, which the
// panel reads, shows that very report and says that it changed. The creation once kept a
// presentation of its own, so the panel never heard of the report it had selected.
TEST(ReviewFlowTest, TheReportTheStopCreatesIsTheOneTheReviewShows) {
  using namespace std::chrono_literals;
  ReviewFixture f;
  std::vector<bool> unused;
  FailureReportReviewFlow::Services s = flowServices(f, &unused);
  // Drops the noted evaluation that flowServices put in, so the vector passed to it stays empty
  // and the real creation runs.
  s.reports = {};  // the flow's own creation
  const auto start = f.gateway().clock().now();
  // The run lasts from 2 s to 5 s after the session's start, and the clock moves on 10 s before
  // the stop, so the crash lies inside the ended session.
  const RunRecords records = {testing::gameRun(620, start + 2s, start + 5s)};
  // The sessions and the creation each refresh the run history through a function of their own;
  // both have to return this run, or one side would find no crash.
  s.sessions.refreshRunHistory = [records](const auto&, auto) { return records; };
  auto& c = s.creation;
  c.clock = &f.gateway().clock();
  c.defaults = &f.gateway().defaults();
  c.store = f.store();
  // Waiting is skipped and background work runs in place, so what remains to be run is only what
  // gets queued on the main thread.
  c.delay = [](async::Seconds, std::function<void()> next) { next(); };
  c.runInBackground = [](std::function<void()> job) { job(); };
  c.refreshRecords = [records](const auto&, auto) { return records; };
  // With no launches and no recovery attempts, nothing can hold the crash back as a fallback or as
  // already answered.
  c.loadBackendLaunches = [] { return std::vector<graphics::plans::GraphicsBackendLaunchRecord>{}; };
  c.loadWineMetalGLRecoveryAttempts = [] { return std::vector<graphics::installers::WineMetalGLRecoveryAttempt>{}; };
  c.backendPlan = [](uint64_t) { return std::optional<graphics::plans::GraphicsBackendPlan>(); };
  c.linkedLaunchSnapshots = [](uint64_t) { return std::map<std::string, launch::LaunchSnapshot>{}; };
  c.resolveBackendPlan = [](const auto&, const std::optional<graphics::plans::GraphicsBackendPlan>& fallback,
                            const auto&) { return fallback; };
  int packages = 0;
  c.buildPackage = [&](const FailureReportPackageInputs&) {
    // The counter gives each package a folder of its own and, at the end, shows that the stop
    // built exactly one.
    return testing::standInPackage(f.packagesRoot() / ("KelmarDiagnostics-" + std::to_string(++packages)));
  };
  c.removePackage = [](const std::filesystem::path&) {};
  auto& flow = FailureReportReviewFlow::install(f.model(), std::move(s));
  int changes = 0;
  // Registered before the stop so that it hears of the creation, and kept in a variable so that
  // the observation lasts until the checks.
  const auto observation = flow.review().observe([&] { ++changes; });

  auto& operations = f.model().operations();
  operations.beginSteamDiagnosticsSession(start);
  f.gateway().clock().advance(10s);
  const auto ended = operations.endSteamDiagnosticsSessionIfActive(f.gateway().clock().now(), std::nullopt,
                                                                   std::nullopt, true);
  ASSERT_TRUE(ended);
  // A task may queue another while it runs, so the queue is drained again until a pass finds
  // nothing.
  while (kelmar::testing::testMainThread().drain() > 0) {
  }

  EXPECT_EQ(packages, 1);
  ASSERT_TRUE(flow.creation().pendingFailureReport()) << "no report was created";
  ASSERT_TRUE(flow.review().pendingFailureReport()) << "the review does not show the created report";
  // The creation and the review are asked separately, and the same ID shows that they share one
  // selection.
  EXPECT_EQ(flow.review().pendingFailureReport()->id, flow.creation().pendingFailureReport()->id);
  ASSERT_TRUE(flow.review().pendingFailureReport()->game);
  EXPECT_EQ(flow.review().pendingFailureReport()->game->steamAppID, 620u);
  EXPECT_EQ(flow.review().pendingFailureReports().size(), 1u);
  EXPECT_TRUE(f.model().state().failureReportPromptPresented());
  EXPECT_GT(changes, 0) << "the review's observers never heard of it";
}

TEST(ReviewFlowTest, TheFlowGoesWithItsModel) {
  ReviewFixture f;
  std::vector<bool> evaluations;
  // A marker given to the model stands for whatever the model keeps: it expires only when its last
  // owner lets go.
  std::weak_ptr<int> gone;
  {
    auto& flow = FailureReportReviewFlow::install(f.model(), flowServices(f, &evaluations));
    // A live session is open when the model goes, so the flow is released in the middle of its
    // work and not while idle.
    flow.sessions().beginSteamDiagnosticsSession(SteamDiagnosticsSession::Origin::userLaunch, f.gateway().clock().now());
    auto marker = std::make_shared<int>(0);
    gone = marker;
    // Once the block ends, the model's share is the only one left, so the marker's end proves the
    // release. The flow reference ends with the block too, as it must not be used after the model
    // is replaced.
    f.model().keepFeature(marker);
  }
  f.gateway().make();  // the model and all it keeps are released
  EXPECT_TRUE(gone.expired());
}

}  // namespace
}  // namespace kelmar::app::reports
