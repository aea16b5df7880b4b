// The Steam state as the user sees it, inferred once per observer tick from the Steam
// bottle's process snapshot: the state machine, the acceptance of a ready window, the
// launch phase a snapshot shows, bringing Steam's window forward once per launch, and
// the Start Steam entry point.
#include <exception>
#include <utility>

#include "app/gateway/RuntimeGatewayModel.h"
#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "core/KelmarLog.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app::gateway {

using steam::SteamLaunchPhase;
using steam::SteamProcessSnapshot;
using State = SteamGatewaySteamState;

// The tests run from the most advanced phase down, and their order decides the result. A snapshot
// with a visible launch window but no webhelperPID gives steamBootstrapWindowVisible, because the
// window is tested before the helper.
SteamLaunchPhase RuntimeGatewayModel::launchPhase(const SteamProcessSnapshot& snapshot) {
  if (snapshot.isReadyForUser()) return SteamLaunchPhase::steamWindowReady;
  if (snapshot.hasVisibleLaunchWindow()) return SteamLaunchPhase::steamBootstrapWindowVisible;
  if (!snapshot.webhelperPID) return SteamLaunchPhase::steamProcessStarted;
  return SteamLaunchPhase::webhelperStarted;
}

// Sets the state and the failure text together. The paths in applySteamProcessSnapshot that leave
// unverified call clearFailure, so the message does not outlive the state.
void RuntimeGatewayModel::markUnverified() {
  set(&RuntimeGatewayState::steamState, State::unverified);
  set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>(ui::GatewayFailure::make(
                                         L10n::tr("Unable to verify Steam's status. Try Stop Steam again or review "
                                                  "Diagnostics."))));
}

void RuntimeGatewayModel::clearFailure() { set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>()); }

// The members of operations_ are optional hooks, so each is tested before it is called. An absent
// one makes the step do nothing.
void RuntimeGatewayModel::adoptDiagnosticsSession() {
  if (operations_.adoptSteamDiagnosticsSessionIfNeeded) operations_.adoptSteamDiagnosticsSessionIfNeeded();
}

// Returns what the hook returns, which callers pass on to presentPendingReport as the session ID,
// or nullopt when there is no hook.
std::optional<std::string> RuntimeGatewayModel::endDiagnosticsSession(Date at, std::optional<std::string> message,
                                                                      std::optional<SteamSessionFailureKind> kind,
                                                                      bool presentAfterStop) {
  if (!operations_.endSteamDiagnosticsSessionIfActive) return std::nullopt;
  return operations_.endSteamDiagnosticsSessionIfActive(at, std::move(message), kind, presentAfterStop);
}

void RuntimeGatewayModel::presentPendingReport(const std::optional<std::string>& sessionID) {
  if (operations_.presentPendingFailureReportIfAvailable) operations_.presentPendingFailureReportIfAvailable(sessionID);
}

// Takes over a Steam session that is already up, without touching activeLaunchID or the pending
// exit status. The phase comes from the snapshot, so a session adopted before its window is ready
// is running with an earlier phase than steamWindowReady.
void RuntimeGatewayModel::adoptAsRunning(const SteamProcessSnapshot& snapshot, Date now) {
  adoptDiagnosticsSession();
  set(&RuntimeGatewayState::steamState, State::running);
  set(&RuntimeGatewayState::steamSessionIsUsable, true);
  set(&RuntimeGatewayState::steamLaunchStatus, state_.steamLaunchStatus().updating(launchPhase(snapshot), now));
}

// Asks the coordinator for a target and activates it. The result goes back through
// recordActivation, which is what stops a second activation for the same launch.
void RuntimeGatewayModel::foregroundSteamWindowIfNeeded(const SteamProcessSnapshot& snapshot) {
  auto target = state_.steamWindowForegroundCoordinator.targetIfNeeded(snapshot, state_.activeLaunchID());
  // One activation at a time: it may wait for the window manager, so it runs away from
  // the main thread and the next suitable snapshot tries again once it has answered.
  if (!target || foregroundActivationInFlight_) return;
  // Set before either route below starts, because an activation may answer at once and done would
  // then clear the flag before it was set.
  foregroundActivationInFlight_ = true;
  std::weak_ptr<int> alive = alive_;
  // done runs on the main thread and checks alive before it touches a member, since the model may
  // have gone while the activation was waiting. The target is captured by value so that the answer
  // is credited to the launch it was made for, even if another has begun since.
  auto done = [this, alive, target = *target](bool succeeded) {
    if (alive.expired()) return;
    foregroundActivationInFlight_ = false;
    state_.steamWindowForegroundCoordinator.recordActivation(target, succeeded);
  };
  // A supplied activateForeground replaces the worker route. It has to call done, because the
  // in-flight flag blocks further activations until then.
  if (environment_.activateForeground) {
    environment_.activateForeground(*target, std::move(done));
    return;
  }
  // The worker uses only its own target and done, and the answer is posted back so that model
  // state is changed on the main thread.
  runOnWorker(async::Priority::userInitiated, [target = *target, done = std::move(done)] {
    const bool succeeded = SteamWindowForegroundActivator::activate(target);
    async::mainThread().post([done, succeeded] { done(succeeded); });
  });
}

// Ends a launch as if Steam had simply been closed: the state returns to stopped with no failure,
// and no report is presented. The session is ended with presentAfterStop false, unlike the ends of
// a running or stopping session in applySteamProcessSnapshot.
void RuntimeGatewayModel::endLaunchQuietly(Date now) {
  set(&RuntimeGatewayState::activeLaunchID, std::optional<std::string>());
  set(&RuntimeGatewayState::pendingSteamLaunchExitStatus, std::optional<int32_t>());
  endDiagnosticsSession(now, std::nullopt, std::nullopt, false);
  set(&RuntimeGatewayState::steamState, State::stopped);
  set(&RuntimeGatewayState::steamLaunchStatus, ui::SteamLaunchStatus::idle());
  set(&RuntimeGatewayState::steamProcessSnapshot, std::optional<SteamProcessSnapshot>());
  clearFailure();
}

// Decides what an exited launcher means when no Steam process is seen. The exit status must be
// present, since it is dereferenced unchecked; applySteamProcessSnapshot tests it just before the
// call.
void RuntimeGatewayModel::launcherExitWithoutVisibleSteamProcess(Date now) {
  const int32_t status = *state_.pendingSteamLaunchExitStatus();
  const auto disposition = steam::SteamLaunchExitClassifier::disposition(
      status, std::nullopt, state_.steamLaunchStatus().phase, state_.lastSteamUpdaterActivityAt(), now);
  // The waiting dispositions leave pendingSteamLaunchExitStatus in place, and that is what brings
  // the next empty snapshot back here to be judged with a later time.
  switch (disposition) {
    case steam::SteamLaunchExitDisposition::steamStillRunning:
    case steam::SteamLaunchExitDisposition::awaitingSuccessor:
    case steam::SteamLaunchExitDisposition::updaterActive:
      return;  // the next snapshot asks again
    case steam::SteamLaunchExitDisposition::closedAfterUIBootstrap:
      endLaunchQuietly(now);
      return;
    case steam::SteamLaunchExitDisposition::failed:
      failLaunchWithExitStatus(status, now);
      return;
  }
}

// Moves the state machine by one snapshot. The snapshot falls into one of three cases, tested in
// this order: unverified processes only, some Steam process, or none, where an absent snapshot
// counts as none. Within a case the current state picks the transition. The predecessor hook and
// the stored snapshot are updated first, so they change even when the state does not.
void RuntimeGatewayModel::applySteamProcessSnapshot(const std::optional<SteamProcessSnapshot>& snapshot) {
  // 1, 2.
  if (operations_.recordSteamPredecessor) operations_.recordSteamPredecessor(snapshot);
  set(&RuntimeGatewayState::steamProcessSnapshot, snapshot);
  // Read once, so that the timestamps and timeout decisions of this pass agree with each other.
  const Date now = clock_.now();

  // 3. Unverified processes only.
  if (snapshot && snapshot->hasOnlyUnverifiedProcesses()) {
    // Only running, or stopped without an active launch, turns into unverified. A launch or a stop
    // in progress keeps its state and waits for a clearer snapshot.
    const State state = state_.steamState();
    if (state == State::running || (state == State::stopped && !state_.activeLaunchID())) markUnverified();
    return;
  }

  // 4. Steam processes present.
  if (snapshot && snapshot->hasAnySteamProcess()) {
    // Steam is still going down. The stop is completed by a later snapshot without Steam
    // processes, so nothing here may turn it back into running.
    if (state_.steamState() == State::stopping) return;
    if (snapshot->isReadyForUser()) {
      // A ready window during a launch goes through acceptReadySteamSnapshot, which checks the
      // watchdog first and may refuse it. The direct adoption below would skip that check.
      if (state_.steamState() == State::launching) {
        acceptReadySteamSnapshot(*snapshot, state_.activeLaunchID(), now);
        return;
      }
      // Tested before adoptAsRunning updates the phase, so the backups are removed on the change
      // to a ready window and not again on each later ready snapshot.
      if (state_.steamLaunchStatus().phase != SteamLaunchPhase::steamWindowReady && state_.removeRebuildBackups)
        state_.removeRebuildBackups(std::nullopt);
      foregroundSteamWindowIfNeeded(*snapshot);
      adoptAsRunning(*snapshot, now);
      clearFailure();
      return;
    }
    // No ready window, yet Steam was already running or unverified. Running stays running, so a
    // closed or hidden window does not count as a stop.
    if (state_.steamState() == State::running || state_.steamState() == State::unverified) {
      if (state_.steamState() == State::unverified) {
        // Unverified is left only for a snapshot that can be adopted as a session; otherwise both
        // the state and its failure message stay.
        if (!snapshot->canAdoptAsExistingRunningSession()) return;
        adoptDiagnosticsSession();
        set(&RuntimeGatewayState::steamState, State::running);
        set(&RuntimeGatewayState::steamLaunchStatus, state_.steamLaunchStatus().updating(launchPhase(*snapshot), now));
      }
      // The flag is only raised here. A weaker snapshot later does not lower it.
      if (snapshot->canAdoptAsExistingRunningSession()) set(&RuntimeGatewayState::steamSessionIsUsable, true);
      clearFailure();
      return;
    }
    // stopped or launching.
    if (state_.steamState() == State::stopped && !state_.activeLaunchID() &&
        snapshot->canAdoptAsExistingRunningSession()) {
      adoptAsRunning(*snapshot, now);
      clearFailure();
      return;
    }
    // Steam processes without a launch of this application and without an adoptable session: their
    // origin is unclear, so the state becomes unverified instead of launching.
    if (state_.steamState() == State::stopped && !state_.activeLaunchID()) {
      markUnverified();
      return;
    }
    // What remains is launching, or stopped with an active launch ID.
    adoptDiagnosticsSession();
    if (state_.steamState() == State::launching) {
      set(&RuntimeGatewayState::steamLaunchStatus, state_.steamLaunchStatus().updating(launchPhase(*snapshot), now));
    } else {
      set(&RuntimeGatewayState::steamState, State::launching);
      // A launch first noticed here gets a new status whose start is now; one already launching
      // updates its existing status instead.
      ui::SteamLaunchStatus fresh;
      fresh.phase = launchPhase(*snapshot);
      fresh.startedAt = now;
      fresh.updatedAt = now;
      set(&RuntimeGatewayState::steamLaunchStatus, fresh);
    }
    clearFailure();
    return;
  }

  // 5. No Steam process.
  switch (state_.steamState()) {
    case State::running:
    case State::unverified: {
      if (state_.steamState() == State::unverified) clearFailure();
      // The session is ended while the state is still the old one, and its ID is kept so that the
      // report can be presented once the state reads stopped.
      const auto session = endDiagnosticsSession(now, std::nullopt, std::nullopt, true);
      set(&RuntimeGatewayState::pendingSteamLaunchExitStatus, std::optional<int32_t>());
      set(&RuntimeGatewayState::steamState, State::stopped);
      set(&RuntimeGatewayState::steamLaunchStatus, ui::SteamLaunchStatus::idle());
      presentPendingReport(session);
      return;
    }
    case State::stopping: {
      // An empty snapshot alone does not finish a stop; the cleanup must have started too. Until
      // then the state stays stopping, and a later empty snapshot completes it.
      if (!state_.steamStopCleanupStarted) return;
      set(&RuntimeGatewayState::activeLaunchID, std::optional<std::string>());
      state_.steamStopCleanupStarted = false;
      set(&RuntimeGatewayState::pendingSteamLaunchExitStatus, std::optional<int32_t>());
      const auto session = endDiagnosticsSession(now, std::nullopt, std::nullopt, true);
      set(&RuntimeGatewayState::steamState, State::stopped);
      set(&RuntimeGatewayState::steamLaunchStatus, ui::SteamLaunchStatus::idle());
      set(&RuntimeGatewayState::steamProcessSnapshot, std::optional<SteamProcessSnapshot>());
      presentPendingReport(session);
      return;
    }
    case State::launching: {
      // Neither a launch in progress nor an exit status to judge is left, so no further event
      // would end this state.
      if (!state_.activeLaunchID() && !state_.pendingSteamLaunchExitStatus()) {
        endLaunchQuietly(now);  // an abandoned launch
        return;
      }
      // A successor process was seen earlier, so its absence is recorded in the handoff evidence.
      // The launcher's exit status is dropped, which keeps it from being classified as a failed
      // launch.
      if (const auto& handoff = state_.steamLaunchHandoffEvidence(); handoff && handoff->successorFirstSeenAt) {
        set(&RuntimeGatewayState::steamLaunchHandoffEvidence,
            std::optional<steam::SteamLaunchHandoffEvidence>(handoff->observingSuccessor(std::nullopt, now)));
        set(&RuntimeGatewayState::pendingSteamLaunchExitStatus, std::optional<int32_t>());
        return;
      }
      // Without an exit status the launcher has not reported its end, so having no Steam process
      // yet is no reason to fail.
      if (!state_.pendingSteamLaunchExitStatus()) return;
      launcherExitWithoutVisibleSteamProcess(now);
      return;
    }
    case State::stopped:
      return;
  }
}

// Turns a launch into a running session and returns true, or returns false when its watchdog has
// timed out. The window is brought forward before activeLaunchID is cleared, because the
// coordinator gives a target only for an active launch.
bool RuntimeGatewayModel::acceptReadySteamSnapshot(const SteamProcessSnapshot& snapshot,
                                                   const std::optional<std::string>& launchID, Date at) {
  // 1. A launch that has already run out of time is not rescued.
  if (state_.steamState() == State::launching) {
    // A caller may name the launch; without a name the active one is meant. The decision is also
    // told whether that launch is still the active one.
    const std::optional<std::string> id = launchID ? launchID : state_.activeLaunchID();
    if (id && state_.steamLaunchWatchdogEvidence()) {
      const auto decision = steam::SteamLaunchWatchdogPolicy::decision(*state_.steamLaunchWatchdogEvidence(), at,
                                                                       state_.activeLaunchID() == id);
      if (const auto* timeout = std::get_if<steam::SteamLaunchWatchdogDecision::Timeout>(&decision.value)) {
        // The timeout is carried out here with the watchdog's own reason, and none of the changes
        // to running below are made.
        if (operations_.finishSteamLaunchTimeout) operations_.finishSteamLaunchTimeout(*id, timeout->reason, at);
        return false;
      }
    }
  }
  // 2.
  if (const auto& handoff = state_.steamLaunchHandoffEvidence()) {
    set(&RuntimeGatewayState::steamLaunchHandoffEvidence,
        std::optional<steam::SteamLaunchHandoffEvidence>(
            handoff->observingSuccessor(snapshot, at).settling(steam::SteamLaunchHandoffEvidence::Outcome::ready)));
  }
  // 3 to 10.
  foregroundSteamWindowIfNeeded(snapshot);
  state_.environmentUpgradeFailures = 0;
  adoptDiagnosticsSession();
  state_.steamLaunchTask.reset();  // released, not stopped
  set(&RuntimeGatewayState::activeLaunchID, std::optional<std::string>());
  set(&RuntimeGatewayState::pendingSteamLaunchExitStatus, std::optional<int32_t>());
  set(&RuntimeGatewayState::steamState, State::running);
  set(&RuntimeGatewayState::steamSessionIsUsable, true);
  set(&RuntimeGatewayState::steamLaunchStatus,
      state_.steamLaunchStatus().updating(SteamLaunchPhase::steamWindowReady, at));
  clearFailure();
  // 11.
  if (state_.removeRebuildBackups)
    state_.removeRebuildBackups(snapshot.window ? snapshot.window->ownerPID : std::optional<int32_t>());
  return true;
}

// Posts the request to the main thread and returns at once. beforeStartingSteam is handed to the
// launch operation with its stop token and may be empty. An error is only logged, so the caller
// does not learn of it.
void RuntimeGatewayModel::launchSteam(std::function<void(std::stop_token)> beforeStartingSteam) {
  std::weak_ptr<int> alive = alive_;
  async::mainThread().post([this, alive, before = std::move(beforeStartingSteam)]() mutable {
    if (alive.expired() || !operations_.beginSteamLaunch) return;
    operations_.beginSteamLaunch(
        [before = std::move(before)](std::stop_token stop) {
          if (before) before(stop);
        },
        {}, [](std::exception_ptr error) {
          if (error) core::KelmarLog::failure("Start Steam request", error);
        });
  });
}

}  // namespace kelmar::app::gateway
