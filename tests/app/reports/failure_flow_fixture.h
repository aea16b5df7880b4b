/*
 * Gives a test one object that owns the flow and everything the flow asks for. The constructor
 * makes the store and calls install(), which fills the flow's environment with closures over the
 * fixture's members. A test sets those members to choose the answers, calls the flow, drains the
 * main thread and then reads the counters and lists the closures filled. Members are read when a
 * closure is called, so answers can be changed after installing. The closures hold this, so the
 * fixture must stay in place while the flow lives.
 */
#pragma once
// The failure report flow installed over the gateway fixture: a real pending report
// store and real package folders in a temporary folder, the poll's timer in the test's
// hands, background work run at once (its results still come back through the main
// thread), and the run history, recovery and advisories answered by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/MainThread.h"
#include "app/gateway/gateway_fixture.h"
#include "app/reports/PendingFailureReportFlow.h"
#include "app/reports/failure_run_records.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "support/TestSupport.h"

namespace kelmar::app::reports::testing {

using gateway::RuntimeGatewayState;
using namespace std::chrono_literals;

// A package folder of one file, as the builder answers it.
inline diagnostics::DiagnosticsPackageResult standInPackage(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  kelmar::testing::writeFile(folder / "summary.txt", "package");
  diagnostics::DiagnosticsPackageResult result;
  result.packageURL = folder;
  result.includedLogCount = 1;
  return result;
}

class FailureFlowFixture {
 public:
  FailureFlowFixture() {
    store = std::make_shared<kelmar::reports::DiagnosticsFailureReportStore>(storeURL(), packagesRoot());
    std::filesystem::create_directories(packagesRoot());
    install();
  }
  // Lets go of the flow while the members its closures use are all still alive.
  ~FailureFlowFixture() { flow.reset(); }

  // Can be called again to put a new flow over the same store, model and answers. The earlier flow
  // is released first; counters, lists and timers already queued are kept.
  void install() {
    flow.reset();
    PendingFailureReportFlow::Environment e;
    e.clock = &gateway.clock();
    e.defaults = &gateway.defaults();
    // Nothing waits here. delays keeps every requested wait, while fireTimer removes entries from
    // timers, so after the first firing the two no longer match by index.
    e.delay = [this](async::Seconds delay, std::function<void()> next) {
      delays.push_back(delay.count());
      timers.push_back(std::move(next));
    };
    e.runInBackground = [this](std::function<void()> job) {
      // Counted before the comparison, so numbering starts at 1 and the default of 0 drops
      // nothing. With 2, the first job runs, the second is dropped and the third runs again.
      if (++backgroundJobs == droppedBackgroundJob) return;  // cancelled: destroyed unrun
      job();
    };
    e.refreshRecords = [this](const std::optional<baseline::SteamBaselineRuntime>&, Date) {
      // Counted before the throw, so a failed refresh is included.
      ++refreshes;
      if (refreshThrows) throw std::runtime_error("gameprocess_log.txt unreadable");
      return records;
    };
    e.loadBackendLaunches = [] { return std::vector<graphics::plans::GraphicsBackendLaunchRecord>{}; };
    e.loadWineMetalGLRecoveryAttempts = [this] { return recoveryAttempts; };
    e.backendPlan = [](uint64_t) { return std::optional<graphics::plans::GraphicsBackendPlan>(); };
    e.linkedLaunchSnapshots = [this](uint64_t) { return linkedLaunches; };
    // Hands the fallback back unchanged, so a plan in the package inputs is the one the flow
    // itself passed in.
    e.resolveBackendPlan = [](const history::DiagnosticsCompatibilityRunSnapshot&,
                              const std::optional<graphics::plans::GraphicsBackendPlan>& fallback,
                              const std::optional<baseline::SteamBaselineRuntime>&) { return fallback; };
    e.buildPackage = [this](const FailureReportPackageInputs& inputs) {
      // Recorded before the failure check, so a failed build counts too and uses up a folder
      // number: if the first build fails, the next package is KelmarDiagnostics-2.
      packageInputs.push_back(inputs);
      // Inputs without a run cannot be made to fail this way, since the choice goes by the run's
      // app id.
      if (inputs.compatibilityRun && failingPackages.count(inputs.compatibilityRun->steamAppID))
        throw std::runtime_error("disk full");
      return standInPackage(packagesRoot() / ("KelmarDiagnostics-" + std::to_string(packageInputs.size())));
    };
    e.store = store;
    e.runWineMetalGLRecovery = [this](RunRecords, compatibility::SteamSession, std::string,
                                      std::function<void(bool)> done) {
      ++recoveries;
      // Answers before the call returns, so the flow gets the outcome inside its own call and not
      // in a later turn of the main thread.
      done(recoveryRequests);
    };
    e.presentLaunchFailureAdvisories = [this](uint64_t appID, const FailureScanIdentity&, const RunSession&) {
      launchFailureAdvisories.push_back(appID);
    };
    flow = PendingFailureReportFlow::install(model(), std::move(e));
  }

  gateway::RuntimeGatewayModel& model() { return gateway.model(); }
  const RuntimeGatewayState& state() { return gateway.state(); }
  std::filesystem::path storeURL() const { return temp.path() / "pending-failure-reports.json"; }
  std::filesystem::path packagesRoot() const { return temp.path() / "packages"; }
  // n counts from 1 and is the number of the build, failed ones included.
  std::filesystem::path packageFolder(size_t n) const {
    return packagesRoot() / ("KelmarDiagnostics-" + std::to_string(n));
  }
  Date now() { return gateway.clock().now(); }

  // Runs everything posted to the main thread, and what that posts in turn.
  void drain() {
    // Goes on until a pass runs nothing; work that keeps posting itself again would never let this
    // return.
    while (kelmar::testing::testMainThread().drain() > 0) {
    }
  }
  // Fires the poll's pending timer.
  void fireTimer() {
    // On failure this leaves fireTimer only, and the calling test carries on.
    ASSERT_FALSE(timers.empty());
    auto next = std::move(timers.front());
    // Removed before it is called, because the call may queue the next timer through delay.
    timers.pop_front();
    next();
  }

  // The flow and the caller each have the session from here on; an ended one made with ending()
  // must be given to the flow again to become its current session.
  diagnostics::SteamDiagnosticsSession beginSession(Date at) {
    auto session = diagnostics::SteamDiagnosticsSession::started(diagnostics::SteamDiagnosticsSession::Origin::userLaunch, at);
    flow->setSteamDiagnosticsSession(session);
    return session;
  }
  void setSteamState(core::SteamGatewaySteamState steamState) { model().set(&RuntimeGatewayState::steamState, steamState); }
  void signIn() {
    account::KelmarAccountProfile profile("user-1", "Player", "player@example.com", account::KelmarAccountProvider::email,
                                          true);
    model().set(&RuntimeGatewayState::accountSnapshot, account::KelmarAccountSnapshot::signedIn(profile));
  }

  // A creation request for the crash of `appID` in `session`.
  PendingFailureReportCreationRequest runRequest(uint64_t appID, const std::optional<diagnostics::SteamDiagnosticsSession>& session,
                                                 Date start) {
    // A single run of five seconds gives one session, so front() is valid.
    const auto sessions = history::LocalCompatibilityRunSessionGrouper::sessions({gameRun(appID, start, start + 5s)});
    PendingFailureReportCreationRequest request;
    request.steamSession = session;
    request.compatibilityRun = history::DiagnosticsCompatibilityRunSnapshot::of(sessions.front());
    request.presentWhenReady = true;
    request.requiresSteamStoppedForPresentation = true;
    request.allowReplacingDisplayedReport = true;
    return request;
  }
  // Reads the store afresh on each call. Reports without a game are passed over, so the result can
  // be shorter than the list of stored reports.
  std::vector<uint64_t> storedApps() {
    std::vector<uint64_t> apps;
    for (const auto& report : store->loadPendingReports())
      if (report.game) apps.push_back(report.game->steamAppID);
    return apps;
  }

  // Declared first and so destroyed last: the flow's environment points to this gateway's clock
  // and defaults.
  gateway::testing::GatewayFixture gateway;
  kelmar::testing::TempDir temp;
  std::shared_ptr<kelmar::reports::DiagnosticsFailureReportStore> store;
  // The background job of this number (counted from 1) is dropped unrun.
  int droppedBackgroundJob = 0;
  // Whether the stand-in recovery pass asks Steam for a retry, and the recovery store.
  bool recoveryRequests = false;
  std::vector<graphics::installers::WineMetalGLRecoveryAttempt> recoveryAttempts;
  int backgroundJobs = 0;
  std::deque<std::function<void()>> timers;
  std::vector<double> delays;
  RunRecords records;
  // Keyed by run id. The same map is answered whatever app id is asked for, so a test can offer
  // the flow another game's launch.
  std::map<std::string, launch::LaunchSnapshot> linkedLaunches;
  bool refreshThrows = false;
  std::set<uint64_t> failingPackages;
  int refreshes = 0;
  int recoveries = 0;
  std::vector<FailureReportPackageInputs> packageInputs;
  std::vector<uint64_t> launchFailureAdvisories;
  std::shared_ptr<PendingFailureReportFlow> flow;
};

}  // namespace kelmar::app::reports::testing
