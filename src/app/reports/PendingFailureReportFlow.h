#pragma once
// The failure report flow's detection and creation side, over the gateway model's state:
// while Steam runs it polls the run history every 5 s, lets the in-session WineMetalGL
// recovery act first, and turns the newest failed run into in-session advisories or,
// once the diagnostics session is over, into a request for one de-duplicated pending
// report, built one at a time with one further request held back.
//
// Main thread only. Feature files: PendingFailureReportCreation.cpp (the entry, the
// building task, the finish and the drain), ReportRequestCurrency.cpp (currency,
// selection, publication), FailureDecision.cpp (the decision and the evaluation),
// FailureReportPolling.cpp (the poll and the check). Every task holds the flow weakly
// and ends without effect once it is gone; the owner drops the flow before the model.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/compatibility/CompatibilityRecipeAdvisoryState.h"
#include "app/compatibility/RuntimeGatewayWineMetalGLRecovery.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/reports/PendingFailureReportRequest.h"
#include "app/reports/PublishedFailureReports.h"
#include "async/Clock.h"
#include "async/MainThread.h"
#include "diagnostics/DiagnosticsClassification.h"
#include "diagnostics/FailureReportPresentation.h"
#include "graphics/installers/WineMetalGLRecovery.h"
#include "graphics/plans/GraphicsBackendLaunchRecord.h"
#include "platform/NotificationCenter.h"
#include "reports/DiagnosticsFailureReport.h"
#include "reports/DiagnosticsFailureReportStore.h"

namespace kelmar::platform {
class UserDefaults;
}

namespace kelmar::app::reports {

struct CheckRun;
using Date = std::chrono::system_clock::time_point;
using Report = kelmar::reports::DiagnosticsFailureReport;
using ReportPresentation = diagnostics::FailureReportPresentation<Report>;
using RunRecords = std::vector<history::LocalCompatibilityRunRecord>;
using RunSession = history::LocalCompatibilityRunSession;
using FailureScanIdentity = compatibility::CompatibilityRecipeFailureScanIdentity;

// What the diagnostic package is built from: the model's values copied when the
// creation started, and the request's evidence.
struct FailureReportPackageInputs {
  host::ExternalSteamRuntimeReport externalReport;
  std::optional<baseline::SteamBaselineRuntime> steamBaselineRuntime;
  core::SteamGatewaySteamState steamState = core::SteamGatewaySteamState::stopped;
  ui::SteamGatewayRuntimeOperation runtimeOperation;
  std::optional<std::string> failureMessage;
  std::optional<steam::SteamLaunchWatchdogEvidence> launchWatchdogEvidence;
  std::optional<steam::SteamLaunchHandoffEvidence> launchHandoffEvidence;
  std::optional<diagnostics::SteamDiagnosticsSession> steamSession;
  std::optional<history::DiagnosticsCompatibilityRunSnapshot> compatibilityRun;
  std::optional<diagnostics::DiagnosticsGameLogScope> gameLogScope;
  std::optional<graphics::plans::GraphicsBackendPlan> backendPlan;
  Date now{};
};

class PendingFailureReportFlow : public std::enable_shared_from_this<PendingFailureReportFlow> {
 public:
  static constexpr async::Seconds kPollInterval{5};
  static constexpr const char* kStoreCheckOperation = "Check diagnostics failure report store";
  static constexpr const char* kRefreshOperation = "Refresh compatibility records for failure detection";

  // The outside world; every empty member takes the application's own.
  struct Environment {
    async::Clock* clock = nullptr;                   // SystemClock::shared()
    platform::UserDefaults* defaults = nullptr;      // UserDefaults::standard()
    // Calls `next` on the main thread after the delay. Default: the main thread's timer.
    std::function<void(async::Seconds, std::function<void()> next)> delay;
    // Runs blocking work away from the main thread. Default: the shared pool, utility.
    std::function<void(std::function<void()>)> runInBackground;
    // Blocking: the run history rebuilt from Steam's logs; throws. Default:
    // LocalCompatibilityStore::refreshFromSteamLogs over the application's files, with
    // the store as its alias store.
    std::function<RunRecords(const std::optional<baseline::SteamBaselineRuntime>&, Date now)> refreshRecords;
    // Blocking: backend-launches.json, read afresh.
    std::function<std::vector<graphics::plans::GraphicsBackendLaunchRecord>()> loadBackendLaunches;
    // winemetalgl-recovery.json; unreadable gives none.
    std::function<std::vector<graphics::installers::WineMetalGLRecoveryAttempt>()> loadWineMetalGLRecoveryAttempts;
    // The stored plan of a game, if any.
    std::function<std::optional<graphics::plans::GraphicsBackendPlan>(uint64_t appID)> backendPlan;
    // Blocking: the game's name as the Library shows it: the installed game's (its Steam
    // manifest's), else its stored plan's; none when neither knows the game.
    std::function<std::optional<std::string>(uint64_t appID)> libraryGameName;
    // Play-session id to its one linked launch snapshot, for a game.
    std::function<std::map<std::string, launch::LaunchSnapshot>(uint64_t appID)> linkedLaunchSnapshots;
    // Blocking: the run's game plan refreshed for diagnostics, else the fallback.
    std::function<std::optional<graphics::plans::GraphicsBackendPlan>(
        const history::DiagnosticsCompatibilityRunSnapshot& run,
        const std::optional<graphics::plans::GraphicsBackendPlan>& fallback,
        const std::optional<baseline::SteamBaselineRuntime>& runtime)>
        resolveBackendPlan;
    // Blocking: writes one redacted package folder and answers its result; throws when
    // it cannot. Without one no package, and so no report, is ever made.
    std::function<diagnostics::DiagnosticsPackageResult(const FailureReportPackageInputs&)> buildPackage;
    std::shared_ptr<kelmar::reports::DiagnosticsFailureReportStore> store;
    // Removes a package folder whose report was not kept; failures ignored.
    std::function<void(const std::filesystem::path&)> removePackage;
    // The in-session recovery pass; `done` on the main thread, told whether Steam was
    // asked to start the game again. Default: the model's.
    std::function<void(RunRecords, compatibility::SteamSession, std::string recipeSessionID,
                       std::function<void(bool requested)> done)>
        runWineMetalGLRecovery;
    // The launch-failure advisories of a failure in the live session.
    std::function<void(uint64_t appID, const FailureScanIdentity&, const RunSession& failedRun)>
        presentLaunchFailureAdvisories;
    // After each change of the flow's own published state.
    std::function<void()> onChange;
    // The current Steam diagnostics session, as the sessions publish it (the active one,
    // or after a stop the ended one). Default: the one given to setSteamDiagnosticsSession.
    std::function<std::optional<diagnostics::SteamDiagnosticsSession>()> steamDiagnosticsSession;
    // The published reports this flow selects into, shared with the review that shows
    // them. Default: the flow's own.
    std::shared_ptr<PublishedFailureReports> published;
  };

  // Makes the flow and installs it into the model's failure-poll and check hooks; the
  // caller keeps it for the model's life and drops it first.
  static std::shared_ptr<PendingFailureReportFlow> install(gateway::RuntimeGatewayModel& model, Environment environment);
  PendingFailureReportFlow(gateway::RuntimeGatewayModel& model, Environment environment);
  ~PendingFailureReportFlow();

  // Published state of the flow.
  std::optional<diagnostics::SteamDiagnosticsSession> steamDiagnosticsSession() const;
  // Only without an injected session source (tests).
  void setSteamDiagnosticsSession(std::optional<diagnostics::SteamDiagnosticsSession> session);
  // The creation and the evaluation, bound to this flow weakly: what the sessions, the
  // NW.js failures and the user's run report call.
  PendingFailureReportEntryPoints entryPoints();
  const ReportPresentation& reportPresentation() const { return environment_.published->presentation; }
  ReportPresentation& reportPresentation() { return environment_.published->presentation; }
  const std::optional<Report>& pendingFailureReport() const { return reportPresentation().selected; }
  const std::vector<Report>& pendingFailureReports() const { return environment_.published->reports; }
  const std::optional<CurrentSteamSessionFailureSignal>& currentSteamSessionFailureSignal() const { return signal_; }
  void clearCurrentSteamSessionFailureSignal();
  const std::optional<PendingFailureReportRequest>& deferredPendingFailureReportRequest() const { return deferred_; }

  // Polling and the check (FailureReportPolling.cpp).
  void updateCompatibilityFailurePolling(core::SteamGatewaySteamState state);
  void cancelCompatibilityFailurePolling();
  bool isPolling() const;
  // One check; `done` runs on the main thread when it has finished.
  void checkLatestCompatibilityFailureForPendingReport(bool presentWhenReady, std::function<void()> done = {});

  // The decision and the evaluation (FailureDecision.cpp).
  struct DecisionInputs {
    RunRecords records;
    RunRecords reportableRecords;
    diagnostics::SteamDiagnosticsSession steamSession;
    FailureScanIdentity identity;
    Date startedAt{};
    bool presentWhenReady = false;
  };
  void decide(const DecisionInputs& inputs);
  void evaluateLatestCompatibilityFailureForPendingReport(const RunRecords& records,
                                                          const diagnostics::SteamDiagnosticsSession& steamSession,
                                                          bool presentWhenReady, bool allowReplacingDisplayedReport);
  bool pendingFailureReportMatches(const diagnostics::SteamDiagnosticsSession& session) const;
  // Opens the review on the pending report of a session that Steam has stopped, when a
  // check made it without offering it (it ran while Steam was stopping) and the review
  // has not shown it yet: a report closed with "Later" stays closed.
  void offerPendingReportOfStoppedSession(const diagnostics::SteamDiagnosticsSession& session);

  // Currency, selection and publication (ReportRequestCurrency.cpp).
  bool isPendingFailureReportRequestCurrent(const std::optional<diagnostics::SteamDiagnosticsSession>& steamSession,
                                            bool requiresCurrentSteamSession) const;
  bool isPendingFailureReportRequestCurrent(const PendingFailureReportCreationRequest& request) const;
  bool isCreatingPendingFailureReportNow() const;
  void deferPendingFailureReportRequest(PendingFailureReportRequest request);
  bool shouldSelectPendingFailureReport(const Report& report, const PendingFailureReportCreationRequest& request) const;
  bool shouldPresentPendingFailureReport(const PendingFailureReportCreationRequest& request) const;
  void publishFailureReports(const Report& selecting, const PendingFailureReportCreationRequest& request,
                             const std::optional<std::vector<Report>>& reports);
  void setHomeReportSession(const diagnostics::SteamDiagnosticsSession& session);
  void setHomeReportSession(const Report& report);
  std::optional<Report> homePendingSessionScopedReport() const;

  // Creation (PendingFailureReportCreation.cpp). The request's requiresCurrentSteamSession
  // is computed here.
  void createPendingFailureReportIfNeeded(PendingFailureReportCreationRequest request);
  void finishPendingFailureReportCreation(const std::optional<Report>& report,
                                          const PendingFailureReportCreationRequest& request);
  void drainDeferredPendingFailureReportRequest();

 private:
  struct Creation;
  void adoptExistingPendingReport(const Report& report, const PendingFailureReportCreationRequest& request);
  void startCreation(PendingFailureReportCreationRequest request);
  void buildPackage(std::shared_ptr<Creation> creation);
  void finishCreation(std::shared_ptr<Creation> creation, std::optional<diagnostics::DiagnosticsPackageResult> package);
  void recordCurrentSteamSessionFailureSignal(const diagnostics::SteamDiagnosticsSession& session, const RunSession& run);
  void presentInputSourceRetryNotice(const DecisionInputs& inputs, const std::string& recipeSessionID);
  bool isLive(const diagnostics::SteamDiagnosticsSession& session) const;
  bool isCurrentScan(const FailureScanIdentity& identity, bool requiresRecipeSession) const;
  std::optional<RunSession> latestFailure(const RunRecords& records, const diagnostics::SteamDiagnosticsSession& session) const;
  void schedulePoll(std::stop_token stop);
  void afterRefresh(std::shared_ptr<CheckRun> run, std::optional<RunRecords> refreshed);
  void continueCheck(std::shared_ptr<CheckRun> run);
  void clearFailureSignalAnsweredByRecovery(const CheckRun& run);
  // Runs `work` in the background and `then` with its value on the main thread, while
  // the flow lives.
  template <class Work, class Then>
  void inBackground(Work work, Then then);
  Date now() const;
  void changed();

  gateway::RuntimeGatewayModel& model_;
  Environment environment_;
  std::optional<diagnostics::SteamDiagnosticsSession> steamDiagnosticsSession_;
  std::optional<CurrentSteamSessionFailureSignal> signal_;
  std::optional<PendingFailureReportRequest> deferred_;
  platform::NotificationCenter::Token accountObservation_;
  bool wasSignedIn_ = false;
  // The report the review prompt last opened on, whoever opened it.
  std::optional<std::string> shownReportID_;
};

template <class Work, class Then>
void PendingFailureReportFlow::inBackground(Work work, Then then) {
  std::weak_ptr<PendingFailureReportFlow> weak = weak_from_this();
  environment_.runInBackground([weak, work = std::move(work), then = std::move(then)]() mutable {
    auto value = std::make_shared<decltype(work())>(work());
    async::mainThread().post([weak, value, then = std::move(then)]() mutable {
      if (auto self = weak.lock()) then(*self, std::move(*value));
    });
  });
}

}  // namespace kelmar::app::reports
