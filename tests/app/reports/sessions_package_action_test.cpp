// The support package action over the gateway model: one build at a time, the request
// built from the model's state and the package session, the current user's redactor,
// the folder shown in the file manager, and a failed or dropped build.
#include <gtest/gtest.h>

#include <stdexcept>

#include "async/MainThread.h"
#include "app/reports/DiagnosticsPackageAction.h"
#include "app/reports/SteamDiagnosticsSessions.h"
#include "app/reports/review_test_support.h"
#include "base/Error.h"
#include "platform/StandardFolders.h"

namespace kelmar::app::reports {
namespace {

using gateway::RuntimeGatewayState;
using testing::StandInWorkspace;

// Queues each build in jobs until runJobs(), so a test can look at the state while a build is
// still pending. The action and the sessions share one gateway model.
class PackageFixture {
 public:
  PackageFixture() {
    platform::Workspace::setSharedForTesting(workspace);
    SteamDiagnosticsSessions::Services s;
    s.clock = &gateway.clock();
    s.steamPrefixURL = gateway.bottle();
    s.stopRequestServices = [] {};
    // Runs the work at once and never calls the completion.
    s.runInBackground = [](std::function<void()> work, std::function<void()>) { work(); };
    sessions = std::make_unique<SteamDiagnosticsSessions>(gateway.model(), std::move(s));
    // Comes after sessions is set, because the action asks it for the package's session.
    action = make({});
  }
  ~PackageFixture() {
    action.reset();
    platform::Workspace::setSharedForTesting(nullptr);
  }

  std::unique_ptr<DiagnosticsPackageAction> make(DiagnosticsPackageAction::Services services) {
    // A test may supply its own build or background runner; the session source and the clock are
    // always the fixture's.
    if (!services.buildPackage) {
      services.buildPackage = [this](const DiagnosticsPackageRequest& request) {
        // Recorded before the error is thrown, so a failed build leaves its request to look at.
        requests.push_back(request);
        if (buildError) std::rethrow_exception(buildError);
        // Numbered by requests so far: the first build gives KelmarDiagnostics-1. The folder
        // itself is not created.
        return packages / ("KelmarDiagnostics-" + std::to_string(requests.size()));
      };
    }
    services.sessionForPackage = [this] { return sessions->diagnosticsSessionForPackage(); };
    services.clock = &gateway.clock();
    if (!services.runInBackground) services.runInBackground = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    return std::make_unique<DiagnosticsPackageAction>(gateway.model(), std::move(services));
  }

  void runJobs() {
    // Moved out first, so a job queued meanwhile waits for the next call.
    auto pending = std::move(jobs);
    jobs.clear();
    for (auto& job : pending) job();
    // Destroys the jobs before draining, so that anything posted as they go is handled in this
    // call too.
    pending.clear();
    // Repeats until a pass finds nothing, since a drained task may post another.
    while (kelmar::testing::testMainThread().drain() > 0) {
    }
  }

  const RuntimeGatewayState& state() { return gateway.state(); }

  // Declared before packages, whose initial value is taken from it.
  kelmar::testing::TempDir temp;
  std::filesystem::path packages = temp.path() / "packages";
  std::shared_ptr<StandInWorkspace> workspace = std::make_shared<StandInWorkspace>();
  gateway::testing::GatewayFixture gateway;
  std::unique_ptr<SteamDiagnosticsSessions> sessions;
  std::unique_ptr<DiagnosticsPackageAction> action;
  std::vector<std::function<void()>> jobs;
  std::vector<DiagnosticsPackageRequest> requests;
  std::exception_ptr buildError;
};

TEST(DiagnosticsPackageActionTest, ASecondRequestWhileBuildingIsIgnoredAndTheFolderIsShown) {
  PackageFixture f;
  f.action->createDiagnosticsPackage();
  // The first call has already marked the state as creating, although its job has not run.
  f.action->createDiagnosticsPackage();
  EXPECT_EQ(f.jobs.size(), 1u);
  EXPECT_TRUE(f.state().isCreatingDiagnosticsPackage());

  f.runJobs();
  EXPECT_EQ(f.requests.size(), 1u);
  EXPECT_FALSE(f.state().isCreatingDiagnosticsPackage());
  EXPECT_EQ(f.state().lastDiagnosticsPackageURL(), f.packages / "KelmarDiagnostics-1");
  EXPECT_EQ(f.workspace->waitForReveals(1), std::vector<std::filesystem::path>{f.packages / "KelmarDiagnostics-1"});
}

TEST(DiagnosticsPackageActionTest, ARunningSteamWithoutASessionGetsOneAndNoWatchdogEvidence) {
  PackageFixture f;
  f.gateway.model().set(&RuntimeGatewayState::steamState, gateway::SteamGatewaySteamState::running);
  // Evidence is present in the state, so its absence from the request below is the action's choice
  // for a running Steam.
  f.gateway.model().set(&RuntimeGatewayState::steamLaunchWatchdogEvidence,
                        std::optional<steam::SteamLaunchWatchdogEvidence>(steam::SteamLaunchWatchdogEvidence{}));
  f.action->createDiagnosticsPackage();
  f.runJobs();
  ASSERT_EQ(f.requests.size(), 1u);
  const auto& request = f.requests[0];
  ASSERT_TRUE(request.steamSession);
  EXPECT_EQ(request.steamSession->origin, SteamDiagnosticsSession::Origin::adoptedRunningSteam);
  // The adopted session is also kept as the current one, not made for this request alone.
  EXPECT_EQ(request.steamSession, f.sessions->steamDiagnosticsSession());
  EXPECT_FALSE(request.launchWatchdogEvidence);
  EXPECT_EQ(request.steamState, gateway::SteamGatewaySteamState::running);
  EXPECT_EQ(request.now, f.gateway.clock().now());
}

TEST(DiagnosticsPackageActionTest, TheDefaultRedactorTakesTheCurrentUsersHomeAndName) {
  PackageFixture f;
  // Destroys the old action before its replacement is built; a plain assignment would build the
  // new one first.
  f.action.reset();
  f.action = f.make({});  // no redactor given: the current user's
  f.action->createDiagnosticsPackage();
  f.runJobs();
  ASSERT_EQ(f.requests.size(), 1u);
  const std::string home = platform::StandardFolders::homeDirectory().string();
  const std::string text = "opened " + home + "/games/log.txt as " + platform::StandardFolders::userName();
  const auto redacted = f.requests[0].redactor.redact(text).text;
  EXPECT_EQ(redacted.find(home), std::string::npos) << redacted;
  // The home path is checked directly above; the user name is covered by comparing with the
  // current user's redactor.
  EXPECT_EQ(redacted, diagnostics::DiagnosticsRedactor::forCurrentUser().redact(text).text);
}

TEST(DiagnosticsPackageActionTest, AShownFailureTravelsInAndAFailedBuildShowsItsOwn) {
  PackageFixture f;
  f.action->createDiagnosticsPackage();
  f.runJobs();  // a first package to reveal later
  f.gateway.model().set(&RuntimeGatewayState::failure,
                        std::optional<ui::GatewayFailure>(ui::GatewayFailure::make("Steam did not start")));
  f.buildError = std::make_exception_ptr(PosixError(ENOSPC, "Write diagnostics package"));

  f.action->createDiagnosticsPackage();
  // Starting a build clears the shown failure at once, yet its message still reaches the request,
  // as checked below.
  EXPECT_FALSE(f.state().failure());
  f.runJobs();

  ASSERT_EQ(f.requests.size(), 2u);
  EXPECT_EQ(f.requests[1].failureMessage, "Steam did not start");
  EXPECT_FALSE(f.state().isCreatingDiagnosticsPackage());
  ASSERT_TRUE(f.state().failure());
  // The text after the prefix is the description of the very exception the build threw.
  EXPECT_EQ(f.state().failure()->message, "Could not create support report: " + localizedDescription(f.buildError));
  EXPECT_FALSE(f.state().failure()->retryRebuildsEnvironment);
  EXPECT_FALSE(f.state().failure()->offersKeptEnvironmentRebuild);
  EXPECT_TRUE(f.state().failureDetailsPresented());
  // The earlier package is still the one shown.
  EXPECT_EQ(f.state().lastDiagnosticsPackageURL(), f.packages / "KelmarDiagnostics-1");
  f.action->revealDiagnosticsPackage();
  // One reveal from the first build and one from the button; the failed build added none.
  EXPECT_EQ(f.workspace->waitForReveals(2), (std::vector<std::filesystem::path>(2, f.packages / "KelmarDiagnostics-1")));
}

TEST(DiagnosticsPackageActionTest, RevealBeforeAnyPackageDoesNothing) {
  PackageFixture f;
  f.action->revealDiagnosticsPackage();
  // A real build gives the wait something to end on. Had the first reveal recorded anything, the
  // list would hold two entries.
  f.action->createDiagnosticsPackage();
  f.runJobs();
  EXPECT_EQ(f.workspace->waitForReveals(1).size(), 1u);  // only the build's own
}

TEST(DiagnosticsPackageActionTest, ABuildWhoseJobNeverRanStillEnds) {
  PackageFixture f;
  f.action.reset();
  DiagnosticsPackageAction::Services services;
  // Destroys the job without calling it, so the action has to notice the drop by itself.
  services.runInBackground = [](std::function<void()> job) { job = nullptr; };
  f.action = f.make(std::move(services));
  f.action->createDiagnosticsPackage();
  // The fixture's queue is empty here; the call serves to drain the main thread, where the build's
  // end arrives.
  f.runJobs();
  EXPECT_FALSE(f.state().isCreatingDiagnosticsPackage());
  EXPECT_TRUE(f.state().failureDetailsPresented());
  // The builder was never reached, so the failure comes from the dropped job and not from a build.
  EXPECT_TRUE(f.requests.empty());
}

}  // namespace
}  // namespace kelmar::app::reports
