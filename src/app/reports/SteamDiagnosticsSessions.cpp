/*
 * Keeps the one Steam diagnostics session of a gateway model, from its begin or adoption to its
 * end, and starts the report work that follows a stop. Ending a session freezes its evidence into
 * a shared work item, closes the WineMetalGL recovery on a worker, refreshes the run history on a
 * worker, and then hands either a creation or an evaluation request to the report hooks. Session
 * state is touched on the main thread, while workers get copies or the work item. Callbacks that
 * come back later test `alive_` before they use the object, and installInto exposes the methods as
 * the model's operations.
 */
#include "app/reports/SteamDiagnosticsSessions.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <tuple>
#include <utility>

#include "app/compatibility/RuntimeGatewayWineMetalGLRecovery.h"
#include "async/WorkerPool.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "core/MSyncMode.h"
#include "diagnosticsources/DiagnosticsSteamSessionSnapshot.h"
#include "diagnosticsources/SteamNetworkEnvironmentDetector.h"
#include "historyrefresh/LocalCompatibilityRefresh.h"
#include "host/Preset.h"
#include "launch/D3D12On7GuardService.h"
#include "launch/InputSourceLaunchService.h"
#include "launch/preparation/LaunchPrepareService.h"
#include "nwjs/NWJSRuntimeLaunchService.h"
#include "steam/HighResolutionMode.h"
#include "reports/DiagnosticsFailureReportStore.h"

namespace kelmar::app::reports {

using gateway::RuntimeGatewayState;
using Date = std::chrono::system_clock::time_point;
using FailureKind = ::kelmar::reports::SteamSessionFailureKind;

// `done` is posted after `work` has returned, so it can read what `work` wrote without a lock.
// runAfterStop relies on this order for its records. If `work` throws, the post is not reached.
void runOnUtilityWorker(std::function<void()> work, std::function<void()> done) {
  async::WorkerPool::shared().detach(async::Priority::utility, [work = std::move(work), done = std::move(done)] {
    work();
    async::mainThread().post(done);
  });
}

// What the after-stop work carries, fixed at the end call.
struct SteamDiagnosticsSessions::AfterStop {
  SteamDiagnosticsSession ended;
  Date at;
  std::optional<std::string> failureMessage;
  std::optional<FailureKind> failureKind;
  bool presentReportAfterStop = false;
  std::optional<steam::SteamLaunchWatchdogEvidence> watchdog;
  std::optional<steam::SteamLaunchHandoffEvidence> handoff;
  std::optional<baseline::SteamBaselineRuntime> runtime;
  // The exception among these fields: it is filled by the history refresh on the worker and moved
  // out afterwards on the main thread.
  std::vector<history::LocalCompatibilityRunRecord> records;
};

// Fills the services the caller left empty and keeps those that were given. The report hooks get
// no default, which is why they are tested before each call, whereas the others are called without
// a test.
SteamDiagnosticsSessions::SteamDiagnosticsSessions(gateway::RuntimeGatewayModel& model, Services services)
    : model_(model), services_(std::move(services)) {
  if (!services_.clock) services_.clock = &async::SystemClock::shared();
  // Has to be settled before the default history refresh further down, which copies this path when
  // it is made.
  if (services_.steamPrefixURL.empty())
    services_.steamPrefixURL = core::AppPaths::bottlesDir() / host::Preset::steamGateway().id;
  if (!services_.stopRequestServices) {
    services_.stopRequestServices = [] {
      launch::InputSourceLaunchService::shared().stop();
      nwjs::NWJSRuntimeLaunchService::shared().stop();
      launch::D3D12On7GuardService::shared().stop();
      launch::LaunchPrepareService::shared().stop();
    };
  }
  if (services_.logsURL.empty()) services_.logsURL = core::AppPaths::logsDir();
  if (!services_.recordedHighResolution) services_.recordedHighResolution = steam::HighResolutionMode::recordedInSteamPrefix;
  if (!services_.recordedMSync) services_.recordedMSync = core::MSyncMode::recordedInSteamPrefix;
  if (!services_.runInBackground) {
    services_.runInBackground = runOnUtilityWorker;
  }
  if (!services_.delay) services_.delay = mainThreadDelay();
  if (!services_.closeWineMetalGLRecovery) {
    services_.closeWineMetalGLRecovery = [](const std::string& id, Date stoppedAt) {
      compatibility::closeWineMetalGLRecovery(id, stoppedAt);
    };
  }
  if (!services_.refreshRunHistory) {
    // The prefix is captured by value, so the refresh can run on a worker without reaching into
    // this object.
    services_.refreshRunHistory = [prefix = services_.steamPrefixURL](
                                      const std::optional<baseline::SteamBaselineRuntime>& runtime, Date now) {
      auto locations = historyrefresh::LocalCompatibilityRefresh::RefreshLocations::standard();
      locations.steamPrefixURL = prefix;
      ::kelmar::reports::DiagnosticsFailureReportStore store;
      return historyrefresh::LocalCompatibilityRefresh::refreshFromSteamLogs(locations, store, runtime, now);
    };
  }
}

SteamDiagnosticsSessions::~SteamDiagnosticsSessions() = default;

namespace {

// The session a dropped model left for the Steam process it ran with. Process-wide,
// since the next model is made after the last one went; main thread only.
struct HandedOverSession {
  SteamDiagnosticsSession session;
  // Identifies the process the session belongs to; adoption goes on with the session only if the
  // running Steam has the same id.
  std::int32_t steamPID = 0;
};

std::optional<HandedOverSession>& handedOverSession() {
  // Allocated once and never destroyed, so it stays usable during process exit, whatever the order
  // in which other statics go.
  static std::optional<HandedOverSession>& handedOver = *new std::optional<HandedOverSession>();
  return handedOver;
}

}  // namespace

void SteamDiagnosticsSessions::handOverSteamDiagnosticsSession() {
  // Cleared first, so that an early return below cannot leave an older session waiting for the
  // next model.
  handedOverSession().reset();
  const auto& snapshot = model_.state().steamProcessSnapshot();
  if (!session_ || !session_->isActive() || !snapshot || !snapshot->steamPID) return;
  handedOverSession() = HandedOverSession{*session_, *snapshot->steamPID};
}

// Replaces whatever session is held, without ending it: no after-stop work runs for an active one
// that is overwritten here.
void SteamDiagnosticsSessions::beginSteamDiagnosticsSession(SteamDiagnosticsSession::Origin origin, Date at) {
  handedOverSession().reset();
  // Old watchdog evidence must go before the new session starts. The end call takes its start time
  // as the beginning of the evidence search, so a leftover would stretch that search back into an
  // earlier launch.
  model_.set(&RuntimeGatewayState::steamLaunchWatchdogEvidence, std::optional<steam::SteamLaunchWatchdogEvidence>());
  session_ = SteamDiagnosticsSession::started(origin, at);
  // The failure signal belongs to one session: none is carried into the next.
  if (services_.reports.clearCurrentSteamSessionFailureSignal) services_.reports.clearCurrentSteamSessionFailureSignal();
  observers_.notify();
}

void SteamDiagnosticsSessions::adoptSteamDiagnosticsSessionIfNeeded() {
  // An active session is kept, which makes repeated calls harmless; an ended one is replaced.
  if (session_ && session_->isActive()) return;
  // The same Steam process as the dropped model's: its run, its reports, go on.
  auto handedOver = std::exchange(handedOverSession(), std::nullopt);
  const auto& snapshot = model_.state().steamProcessSnapshot();
  // The slot is empty by now whether or not the ids match. A session left for process 412 goes on
  // if the snapshot shows 412; with 977, or with no process id, a new session begins instead. The
  // session that goes on keeps its id and start time.
  if (handedOver && snapshot && snapshot->steamPID == handedOver->steamPID) {
    session_ = std::move(handedOver->session);
    observers_.notify();
    return;
  }
  beginSteamDiagnosticsSession(SteamDiagnosticsSession::Origin::adoptedRunningSteam, services_.clock->now());
}

// Returns the ended session, or nothing if none was active. The ended copy stays in `session_`, so
// a second call finds it inactive and starts no second round of report work.
std::optional<SteamDiagnosticsSession> SteamDiagnosticsSessions::endSteamDiagnosticsSessionIfActive(
    Date at, std::optional<std::string> failureMessage, std::optional<FailureKind> failureKind,
    bool presentReportAfterStop) {
  // Runs before the session test, so the request services are stopped even when there is no
  // session to end.
  services_.stopRequestServices();
  if (!session_ || !session_->isActive()) return std::nullopt;
  auto work = std::make_shared<AfterStop>();
  work->ended = session_->ending(at);
  work->watchdog = model_.state().steamLaunchWatchdogEvidence();
  // The setup evidence is searched from the watchdog's start if there is one, otherwise from the
  // session's start.
  const Date since = work->watchdog ? work->watchdog->startedAt : session_->startedAt;
  std::tie(work->ended.steamInstall, work->ended.steamSetupFailure) =
      diagnosticsources::DiagnosticsPackageBuilder::steamSetupEvidence(since, services_.steamPrefixURL);
  work->handoff = model_.state().steamLaunchHandoffEvidence();
  // Stored before the observers are told, so they already see the session as ended and with its
  // setup evidence.
  session_ = work->ended;
  if (services_.reports.clearCurrentSteamSessionFailureSignal) services_.reports.clearCurrentSteamSessionFailureSignal();
  observers_.notify();
  model_.set(&RuntimeGatewayState::homeReportSessionID, std::optional<std::string>(work->ended.id));
  work->runtime = model_.state().steamBaselineRuntime();
  work->at = at;
  work->failureMessage = std::move(failureMessage);
  work->failureKind = failureKind;
  work->presentReportAfterStop = presentReportAfterStop;
  // The after-stop work is neither kept nor cancelled: it ends with the report step.
  services_.runInBackground(
      [close = services_.closeWineMetalGLRecovery, id = work->ended.id, stoppedAt = work->ended.endedAt.value_or(at)] {
        // Runs before the history refresh is even scheduled, so the evaluation that follows comes
        // after the recovery has been closed.
        close(id, stoppedAt);
      },
      [this, alive = std::weak_ptr<int>(alive_), work] {
        // The object may be gone by the time the worker is done. The weak pointer is tested before
        // any member is used, and once more after the delay.
        if (alive.expired()) return;
        // The wait applies just when a report is to be shown and there is no failure message,
        // since that report depends on run records read from the logs. With a message the evidence
        // is already in hand, and with nothing to show there is no hurry to weigh, so both go on
        // at once.
        if (work->presentReportAfterStop && !work->failureMessage) {
          services_.delay(std::chrono::duration_cast<async::Seconds>(kReportSettleDelay), [this, alive, work] {
            if (!alive.expired()) runAfterStop(work);
          });
        } else {
          runAfterStop(work);
        }
      });
  return work->ended;
}

// The second half of the after-stop work: a refresh on the worker, then one request on the main
// thread. The refresh function and the time are copied at scheduling, so the worker uses no member
// of this object.
void SteamDiagnosticsSessions::runAfterStop(std::shared_ptr<AfterStop> work) {
  services_.runInBackground(
      [work, refresh = services_.refreshRunHistory, now = services_.clock->now()] {
        try {
          work->records = refresh(work->runtime, now);
        } catch (const std::exception& error) {
          core::KelmarLog::failure("Refresh compatibility records after Steam session", error);
          // A failed refresh does not end the work. A creation request goes out unchanged, as it
          // does not use the records, and an evaluation goes out with an empty list.
          work->records.clear();
        }
      },
      [this, alive = std::weak_ptr<int>(alive_), work] {
        if (alive.expired()) return;
        // A failure message decides the path: it leads to a creation from the evidence held, and
        // the refreshed records are not passed along. Without one, the records are evaluated for a
        // failed game run.
        if (work->failureMessage) {
          if (!services_.reports.createPendingFailureReport) return;
          PendingFailureReportCreationRequest request;
          request.failureMessage = work->failureMessage;
          request.failureKind = work->failureKind.value_or(FailureKind::other);
          request.launchWatchdogEvidence = work->watchdog;
          request.launchHandoffEvidence = work->handoff;
          request.steamSession = work->ended;
          request.presentWhenReady = work->presentReportAfterStop;
          // Together with presentWhenReady this also decides whether the request is bound to the
          // current session, so that flag is not set here.
          request.requiresSteamStoppedForPresentation = true;
          request.allowReplacingDisplayedReport = true;
          services_.reports.createPendingFailureReport(std::move(request));
          return;
        }
        if (!services_.reports.evaluateLatestCompatibilityFailure) return;
        PendingCompatibilityFailureEvaluationRequest evaluation;
        evaluation.records = std::move(work->records);
        // requiresCurrentSteamSession keeps its default of true, so this evaluation counts only
        // while the ended session is still the current one.
        evaluation.steamSession = work->ended;
        evaluation.presentWhenReady = work->presentReportAfterStop;
        evaluation.allowReplacingDisplayedReport = true;
        services_.reports.evaluateLatestCompatibilityFailure(std::move(evaluation));
      });
}

// Adds network advice to a launch failure message when the evidence since the session's start
// supports it. Without a session there is no start time to search from, and the message comes back
// unchanged.
std::string SteamDiagnosticsSessions::steamLaunchFailureMessage(std::string base) const {
  namespace Detector = diagnosticsources::SteamNetworkEnvironmentDetector;
  if (!session_) return base;
  const Date since = session_->startedAt;
  const Detector::ClassifierHooks hooks;
  // A crash of the runtime during the launch is never reported as a network problem.
  if (Detector::indicatesRuntimeCrash(since, services_.logsURL, services_.clock->now(), hooks)) return base;
  const bool unreachable =
      Detector::indicatesConnectivityFailure(since, services_.steamPrefixURL, services_.clock->now(), hooks);
  const auto& watchdog = model_.state().steamLaunchWatchdogEvidence();
  // The last activity the watchdog saw is weighed along with the connectivity result; without
  // watchdog evidence the test gets an empty value.
  if (!Detector::shouldAdviseNetworkEnvironment(unreachable, watchdog ? watchdog->lastActivitySource : std::nullopt))
    return base;
  return base + " " + Detector::connectivityAdvice();
}

// Each mode is recorded once per session and then left alone, while a missing one is looked up
// again on the next call. If the first call finds just the resolution mode and the second finds
// MSync, each notifies the observers once, and a third call does nothing.
void SteamDiagnosticsSessions::recordSteamDiagnosticsSessionModes() {
  if (!session_ || !session_->isActive()) return;
  bool changed = false;
  if (!session_->highResolution) {
    session_->highResolution = services_.recordedHighResolution();
    changed = session_->highResolution.has_value();
  }
  if (!session_->msync) {
    session_->msync = services_.recordedMSync();
    changed = changed || session_->msync.has_value();
  }
  if (changed) observers_.notify();
}

std::optional<SteamDiagnosticsSession> SteamDiagnosticsSessions::diagnosticsSessionForPackage() {
  using State = gateway::SteamGatewaySteamState;
  const State state = model_.state().steamState();
  // A session is begun only if none was ever held. An ended one is returned as it is, even while
  // Steam runs, so the package still describes that session.
  if (!session_ && (state == State::launching || state == State::running || state == State::stopping))
    beginSteamDiagnosticsSession(SteamDiagnosticsSession::Origin::adoptedRunningSteam, services_.clock->now());
  return session_;
}

// The model may keep these operations longer than this object lives, so each one tests `alive`
// before it touches a member and otherwise does nothing or returns a neutral value.
void SteamDiagnosticsSessions::installInto(gateway::RuntimeGatewayModel& model) {
  std::weak_ptr<int> alive = alive_;
  auto& operations = model.operations();
  operations.adoptSteamDiagnosticsSessionIfNeeded = [this, alive] {
    if (!alive.expired()) adoptSteamDiagnosticsSessionIfNeeded();
  };
  operations.endSteamDiagnosticsSessionIfActive =
      [this, alive](Date at, std::optional<std::string> message, std::optional<gateway::SteamSessionFailureKind> kind,
                    bool presentAfterStop) -> std::optional<std::string> {
    if (alive.expired()) return std::nullopt;
    // The gateway and the reports have separate enums, matched here by name. A missing kind stays
    // empty, and runAfterStop turns it into `other` if there is a failure message.
    std::optional<FailureKind> reportKind;
    if (kind) {
      switch (*kind) {
        case gateway::SteamSessionFailureKind::steamLaunchTimeout: reportKind = FailureKind::steamLaunchTimeout; break;
        case gateway::SteamSessionFailureKind::steamLauncherExited: reportKind = FailureKind::steamLauncherExited; break;
        case gateway::SteamSessionFailureKind::steamSetupFailed: reportKind = FailureKind::steamSetupFailed; break;
        case gateway::SteamSessionFailureKind::other: reportKind = FailureKind::other; break;
      }
    }
    const auto ended = endSteamDiagnosticsSessionIfActive(at, std::move(message), reportKind, presentAfterStop);
    if (!ended) return std::nullopt;
    return ended->id;
  };
  operations.steamLaunchFailureMessage = [this, alive](std::string base) {
    return alive.expired() ? base : steamLaunchFailureMessage(std::move(base));
  };
  operations.handOverSteamDiagnosticsSession = [this, alive] {
    if (!alive.expired()) handOverSteamDiagnosticsSession();
  };
  operations.recordSteamDiagnosticsSessionModes = [this, alive] {
    if (!alive.expired()) recordSteamDiagnosticsSessionModes();
  };
  operations.isSteamDiagnosticsSessionActive = [this, alive](const std::string& id) {
    // An ended session's id gives false although `session_` still holds it.
    return !alive.expired() && session_ && session_->isActive() && session_->id == id;
  };
  operations.closeSteamSessionWineMetalGLRecovery = [this, alive](Date stoppedAt) {
    // Works only before the end call, which leaves the session inactive. The id is copied, so a
    // session begun meanwhile does not change which recovery is closed.
    if (alive.expired() || !session_ || !session_->isActive()) return;
    async::WorkerPool::shared().detach(async::Priority::utility,
                                       [close = services_.closeWineMetalGLRecovery, id = session_->id, stoppedAt] {
                                         close(id, stoppedAt);
                                       });
  };
}

}  // namespace kelmar::app::reports
