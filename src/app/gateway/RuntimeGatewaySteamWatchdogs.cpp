// The launch, hand-off and stop watchdogs. Each is a chain of one-second ticks through
// the session's main-thread timer; facts that need the file system or the process table
// are gathered in the background, every decision is taken on the main thread. No handle
// is kept: a tick whose launch or stop is no longer the current one ends its chain.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/gateway/RuntimeGatewayModel.h"
#include "async/MainThread.h"
#include "core/KelmarLog.h"
#include "localization/L10n.h"
#include "steam/SteamLaunchHandoff.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app::gateway {

using steam::SteamLaunchActivitySource;
using steam::SteamProcessSnapshot;
using State = SteamGatewaySteamState;

namespace {

// The pause is counted from the end of one tick's decision to the start of the next, so a slow
// probe or snapshot stretches the interval instead of letting ticks overlap.
constexpr async::Seconds kTick{1};
// Ticks count from 1, so the updater files are probed on ticks 5, 10, 15 and so on, and the ticks
// between reuse the last probe.
constexpr int64_t kUpdaterProbeStride = 5;

// Keeps fractions of a second as far as the clock's own resolution allows; the cast truncates
// whatever is finer.
Date::duration seconds(double value) {
  return std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(value));
}

}  // namespace

// What one launch watchdog carries from tick to tick. The chain's closures share it through a
// shared_ptr, and its fields are read and written on the main thread alone, so it needs no lock.
struct RuntimeGatewayModel::LaunchWatchdogRun {
  std::string launchID;
  int64_t tick = 0;
  std::optional<steam::SteamLaunchProcessActivitySignature> previousSignature;
  steam::SteamUpdaterActivitySignature previousProbe;
};

// Does nothing without evidence or once a timeout reason is recorded, so activity that arrives
// late cannot revive a launch already given up.
void RuntimeGatewayModel::recordSteamLaunchActivity(SteamLaunchActivitySource source, Date at) {
  // 1.
  const auto& evidence = state_.steamLaunchWatchdogEvidence();
  if (!evidence || evidence->timeoutReason) return;
  // 2.
  if (source == SteamLaunchActivitySource::updaterLog || source == SteamLaunchActivitySource::updaterPackage) {
    // The updater time never moves backwards: with 12:00:05 stored, activity dated 12:00:03 leaves
    // 12:00:05 in place.
    const auto& last = state_.lastSteamUpdaterActivityAt();
    set(&RuntimeGatewayState::lastSteamUpdaterActivityAt, std::optional<Date>(last && *last > at ? *last : at));
  }
  // 3.
  set(&RuntimeGatewayState::steamLaunchWatchdogEvidence, std::optional<steam::SteamLaunchWatchdogEvidence>(
                                                              state_.steamLaunchWatchdogEvidence()->recordingActivity(source, at)));
}

// Takes both baselines, process signature and updater probe, before the first tick is scheduled.
// Without them the first comparison would have nothing to set existing processes and files
// against.
void RuntimeGatewayModel::startLaunchWatchdog(const std::string& launchID) {
  auto run = std::make_shared<LaunchWatchdogRun>();
  run->launchID = launchID;
  // 1. The sample asked for now arrives later; the baseline is what is published.
  observer_->refreshNow();
  run->previousSignature = steam::SteamLaunchProcessActivitySignature::make(observer_->snapshot(), std::nullopt);
  std::weak_ptr<int> alive = alive_;
  auto& seams = environment_.steamSession;
  // The probe blocks on the file system, so it runs on a worker and its result is posted back. The
  // first tick comes one second after that, not one second after this call.
  seams.runInBackground(async::Priority::utility, [this, alive, run, probe = seams.updaterProbe] {
    auto baseline = probe();
    async::mainThread().post([this, alive, run, baseline = std::move(baseline)]() mutable {
      if (alive.expired()) return;
      run->previousProbe = std::move(baseline);
      environment_.steamSession.delay(kTick, [this, alive, run] {
        if (!alive.expired()) launchWatchdogTick(run);
      });
    });
  });
}

// One step of the chain: sample, probe on every fifth tick, decide, and schedule the next tick if
// the decision leaves the launch open.
void RuntimeGatewayModel::launchWatchdogTick(std::shared_ptr<LaunchWatchdogRun> run) {
  // 3, 4.
  const Date now = clock_.now();
  run->tick += 1;
  // A watchdog whose launch has ended stops before it samples again.
  if (state_.activeLaunchID() != run->launchID || state_.steamState() != State::launching) return;
  // Asks for a new sample but does not wait for it; the next line reads what is published at this
  // moment, so a change may be noticed a tick later.
  observer_->refreshNow();
  const auto snapshot = observer_->snapshot();
  // 5 to 7.
  auto signature = steam::SteamLaunchProcessActivitySignature::make(snapshot, run->previousSignature);
  std::weak_ptr<int> alive = alive_;
  // Captures the snapshot, signature and time of this tick by value, since on probe ticks it runs
  // later, after the worker has answered. The time the probe takes is therefore not counted as
  // inactivity in this decision.
  auto decide = [this, alive, run, snapshot, signature, now](steam::SteamUpdaterActivitySignature probe) {
    if (alive.expired()) return;
    const auto sources = steam::SteamLaunchActivityProbe::activitySources(run->previousSignature, signature,
                                                                          run->previousProbe, probe);
    // True ends the chain, as no further tick is scheduled. The baselines move forward just when
    // the watch goes on, so the next tick compares with this one.
    if (launchWatchdogDecision(*run, snapshot, sources, now)) return;
    run->previousSignature = signature;
    run->previousProbe = std::move(probe);
    environment_.steamSession.delay(kTick, [this, alive, run] {
      if (!alive.expired()) launchWatchdogTick(run);
    });
  };
  // Ticks 1 to 4 pass the previous probe as the current one, so both sides of the updater
  // comparison are equal, and they decide at once without a worker.
  if (run->tick % kUpdaterProbeStride != 0) {
    decide(run->previousProbe);
    return;
  }
  environment_.steamSession.runInBackground(
      async::Priority::utility, [decide = std::move(decide), probe = environment_.steamSession.updaterProbe] {
        auto current = probe();
        async::mainThread().post([decide, current = std::move(current)] { decide(current); });
      });
}

// Returns true when the watchdog has no more to do: the launch is no longer current, was accepted
// as ready, or has timed out. Activity is recorded before the deadlines are tested, so a sign of
// life seen in this tick counts. Readiness is tested before them too, so a usable Steam is not
// failed by a deadline that falls in the same tick.
bool RuntimeGatewayModel::launchWatchdogDecision(LaunchWatchdogRun& run,
                                                 const std::optional<SteamProcessSnapshot>& snapshot,
                                                 const std::vector<SteamLaunchActivitySource>& sources, Date now) {
  // 1.
  if (state_.activeLaunchID() != run.launchID || state_.steamState() != State::launching ||
      !state_.steamLaunchWatchdogEvidence())
    return true;
  // A copy, not a reference, because the recording below replaces the stored evidence. It also
  // stands in at step 8 if the state holds none by then.
  const steam::SteamLaunchWatchdogEvidence before = *state_.steamLaunchWatchdogEvidence();
  // 2 to 4.
  for (const auto source : sources) recordSteamLaunchActivity(source, now);
  recordSteamPredecessor(snapshot);
  set(&RuntimeGatewayState::steamProcessSnapshot, snapshot);
  // 5.
  if (snapshot && snapshot->hasAnySteamProcess() && !snapshot->hasOnlyUnverifiedProcesses()) {
    // The status is updated just when the phase differs, so an unchanged phase does not give it a
    // new time every second.
    const auto phase = launchPhase(*snapshot);
    if (phase != state_.steamLaunchStatus().phase)
      set(&RuntimeGatewayState::steamLaunchStatus, state_.steamLaunchStatus().updating(phase, now));
  }
  // 6.
  if (snapshot && snapshot->isReadyForUser()) return acceptReadySteamSnapshot(*snapshot, run.launchID, now);
  // 7.
  if (const auto& current = state_.steamLaunchHandoffEvidence()) {
    // The result is a value of its own. The next line replaces the evidence that current refers
    // to, so the tests below read handoff.
    const auto handoff = current->observingSuccessor(snapshot, now);
    set(&RuntimeGatewayState::steamLaunchHandoffEvidence, std::optional<steam::SteamLaunchHandoffEvidence>(handoff));
    // Once a successor has been seen, the launcher's exit status no longer decides the launch and
    // the hand-off deadline is not tested. What can still end it here is the successor's
    // disappearance, reported as an inactivity timeout.
    if (handoff.successorFirstSeenAt) {
      set(&RuntimeGatewayState::pendingSteamLaunchExitStatus, std::optional<int32_t>());
      if (handoff.successorGone(now, snapshot)) {
        core::KelmarLog::info("Steam self-update successor exited",
                              "status=" + std::to_string(handoff.launcherExitStatus) + " pid=" +
                                  (handoff.successorPID ? std::to_string(*handoff.successorPID) : std::string("-")));
        finishSteamLaunchTimeout(run.launchID, steam::SteamLaunchTimeoutReason::inactivity, now);
        return true;
      }
    } else if (handoff.hasExpired(now, snapshot)) {
      finishSteamLaunchHandoffTimeout(run.launchID, now);
      return true;
    }
  }
  // 8.
  const steam::SteamLaunchWatchdogEvidence evidence = state_.steamLaunchWatchdogEvidence().value_or(before);
  // Measured from the last activity, not from the start of the launch. With a limit of 90 seconds
  // and activity last recorded at second 10, the tick at second 99 goes on and one at second 100
  // ends the launch.
  if (now - evidence.lastActivityAt >= seconds(evidence.inactivityTimeoutSeconds)) {
    finishSteamLaunchTimeout(run.launchID, steam::SteamLaunchTimeoutReason::inactivity, now);
    return true;
  }
  // 9.
  return false;
}

// Turns a launch into a stop: cancels the launch task, switches to a stop identifier, shows the
// failure, then stops Steam in the background. The failure is published before the cleanup starts,
// so the user does not wait for it.
void RuntimeGatewayModel::finishSteamLaunchTimeout(const std::string& launchID,
                                                   steam::SteamLaunchTimeoutReason reason, Date at) {
  // 1.
  if (state_.activeLaunchID() != launchID || state_.steamState() != State::launching) return;
  // 2, 3.
  if (auto evidence = state_.steamLaunchWatchdogEvidence()) {
    // A font preparation without an end time gets the time of this timeout as its cancellation
    // request; one that has ended is left as it was.
    if (evidence->fontPreparation && !evidence->fontPreparation->endedAt)
      evidence->fontPreparation->cancellationRequestedAt = at;
    const auto timedOut = evidence->recordingTimeout(reason, at, environment_.steamSession.memorySnapshot());
    set(&RuntimeGatewayState::steamLaunchWatchdogEvidence, std::optional<steam::SteamLaunchWatchdogEvidence>(timedOut));
    core::KelmarLog::info(
        "Steam launch watchdog timeout",
        "reason=" + std::string(steam::rawValue(reason)) + " activityCount=" + std::to_string(timedOut.activityCount) +
            " lastActivity=" +
            std::string(timedOut.lastActivitySource ? steam::rawValue(*timedOut.lastActivitySource) : "none"));
  }
  // 4.
  const auto launchTask = takeSteamLaunchTask();
  // 5.
  const std::string stopID = enterStopping();
  set(&RuntimeGatewayState::steamLaunchStatus,
      state_.steamLaunchStatus().updating(steam::SteamLaunchPhase::timedOut, at));
  // 6 to 8.
  std::string message = L10n::tr("Steam did not open a usable window in time. Kelmar saved diagnostics for review.");
  // The hook, if set, may reword the message. The diagnostics session and the failure shown both
  // use the result, so the two agree.
  if (operations_.steamLaunchFailureMessage) message = operations_.steamLaunchFailureMessage(std::move(message));
  endDiagnosticsSession(at, message, SteamSessionFailureKind::steamLaunchTimeout, false);
  set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>(ui::GatewayFailure::make(message)));
  set(&RuntimeGatewayState::steamStopsInFlight, state_.steamStopsInFlight() + 1);
  // 9.
  std::weak_ptr<int> alive = alive_;
  const auto onMain = [alive](std::function<void()> step) {
    async::mainThread().post([alive, step = std::move(step)] {
      if (!alive.expired()) step();
    });
  };
  auto& seams = environment_.steamSession;
  seams.runInBackground(async::Priority::userInitiated, [this, onMain, stopID, launchTask,
                                                         stopWindowsSteam = seams.stopWindowsSteam,
                                                         snapshot = seams.bottleSnapshot] {
    // Here the wait comes before the stop, unlike in stopSteam. The stop watchdog starts after it,
    // so the time the launch task needs to end does not use up the stop deadline.
    if (launchTask) launchTask->wait();
    onMain([this, stopID] {
      if (state_.activeLaunchID() == stopID && state_.steamState() == State::stopping) {
        state_.steamStopCleanupStarted = true;
        startStopWatchdog(stopID);
      }
    });
    try {
      // An exception is swallowed because the outcome rests on the processes found afterwards; the
      // timeout failure is already shown.
      stopWindowsSteam();
    } catch (...) {
      // The snapshot below decides.
    }
    const auto after = snapshot();
    onMain([this, stopID, after] {
      // The stop watchdog may have settled this stop during the blocking calls, or a newer launch
      // may be current; then the snapshot is ignored. The in-flight count below is lowered either
      // way, to match the increase made before the work was queued.
      if (state_.activeLaunchID() == stopID && state_.steamState() == State::stopping) {
        set(&RuntimeGatewayState::steamProcessSnapshot, after);
        // Unverified processes alone leave the identifier and the stopping state in place, so the
        // stop watchdog makes the decision.
        if (!(after && after->hasOnlyUnverifiedProcesses())) {
          set(&RuntimeGatewayState::activeLaunchID, std::optional<std::string>());
          state_.steamStopCleanupStarted = false;
          if (after && after->hasAnySteamProcess()) {
            set(&RuntimeGatewayState::steamState, State::running);
          } else {
            set(&RuntimeGatewayState::steamState, State::stopped);
            set(&RuntimeGatewayState::steamProcessSnapshot, std::optional<SteamProcessSnapshot>());
            observer_->clear();
          }
        }
      }
      set(&RuntimeGatewayState::steamStopsInFlight, state_.steamStopsInFlight() - 1);
    });
  });
}

// Ends a launch whose launcher exited for a self-update without a successor appearing in the grace
// period. The evidence is settled as timed out before the launch fails with the launcher's own
// exit status.
void RuntimeGatewayModel::finishSteamLaunchHandoffTimeout(const std::string& launchID, Date at) {
  // 1.
  if (state_.activeLaunchID() != launchID || state_.steamState() != State::launching ||
      !state_.steamLaunchHandoffEvidence())
    return;
  // 2, 3.
  const auto handoff = state_.steamLaunchHandoffEvidence()->settling(steam::SteamLaunchHandoffEvidence::Outcome::timedOut);
  set(&RuntimeGatewayState::steamLaunchHandoffEvidence, std::optional<steam::SteamLaunchHandoffEvidence>(handoff));
  core::KelmarLog::info("Steam self-update handoff produced no successor",
                        "status=" + std::to_string(handoff.launcherExitStatus) + " waited=" +
                            std::to_string(steam::SteamLaunchHandoffEvidence::kHandoffGrace.count()) + "s");
  // 4 to 7. Steam's processes are not stopped: the deadline only expires when none runs.
  takeSteamLaunchTask();
  failLaunchWithExitStatus(handoff.launcherExitStatus, clock_.now());
}

// The deadline is fixed once and handed unchanged from tick to tick, so slow snapshots do not
// extend it. The first snapshot is taken one second from now, which gives the stop time to work.
void RuntimeGatewayModel::startStopWatchdog(const std::string& launchID) {
  const Date deadline =
      clock_.now() + seconds(steam::SteamLaunchWatchdogConfiguration::standard().stopSettleTimeout);
  std::weak_ptr<int> alive = alive_;
  environment_.steamSession.delay(kTick, [this, alive, launchID, deadline] {
    if (!alive.expired()) stopWatchdogTick(launchID, deadline);
  });
}

void RuntimeGatewayModel::stopWatchdogTick(const std::string& launchID, Date deadline) {
  // A stop that is no longer current takes no more snapshots.
  if (state_.activeLaunchID() != launchID || state_.steamState() != State::stopping) return;
  std::weak_ptr<int> alive = alive_;
  // The snapshot blocks, so a worker takes it. The stop can settle meanwhile, which is why
  // applyStopWatchdogSnapshot checks the identifier and state again.
  environment_.steamSession.runInBackground(
      async::Priority::utility, [this, alive, launchID, deadline, snapshot = environment_.steamSession.bottleSnapshot] {
        auto taken = snapshot();
        async::mainThread().post([this, alive, launchID, deadline, taken = std::move(taken)] {
          if (alive.expired()) return;
          if (applyStopWatchdogSnapshot(taken, launchID, deadline, clock_.now())) return;
          environment_.steamSession.delay(kTick, [this, alive, launchID, deadline] {
            if (!alive.expired()) stopWatchdogTick(launchID, deadline);
          });
        });
      });
}

// Returns true when the chain should end, either because the stop was settled elsewhere or because
// this call settles it. False means Steam processes remain and there is still time.
bool RuntimeGatewayModel::applyStopWatchdogSnapshot(const std::optional<SteamProcessSnapshot>& snapshot,
                                                    const std::string& launchID, Date deadline, Date now) {
  // 1, 2.
  if (state_.activeLaunchID() != launchID || state_.steamState() != State::stopping) return true;
  set(&RuntimeGatewayState::steamProcessSnapshot, snapshot);
  // 3, 4.
  const bool onlyUnverified = snapshot && snapshot->hasOnlyUnverifiedProcesses();
  // Unverified processes get a longer wait. If the deadline were second 30 and the grace 15
  // seconds, a snapshot with nothing else would be polled until second 45, an ordinary one until
  // second 30. This is worked out anew for each snapshot, so the grace ends as soon as a verified
  // process shows up.
  const Date effective =
      onlyUnverified ? deadline + seconds(steam::SteamLaunchWatchdogConfiguration::standard().stopUnknownGracePeriod)
                     : deadline;
  // A snapshot without Steam processes settles the stop at once, whatever time is left. The
  // comparison is strict, so a snapshot judged exactly at the deadline settles it too.
  if (snapshot && snapshot->hasAnySteamProcess() && now < effective) return false;
  // 5.
  set(&RuntimeGatewayState::activeLaunchID, std::optional<std::string>());
  // The identifier is cleared before the outcome is chosen, so a stop task that returns later
  // fails its check in beginStopSettle and cannot settle the same stop twice.
  state_.steamStopCleanupStarted = false;
  set(&RuntimeGatewayState::pendingSteamLaunchExitStatus, std::optional<int32_t>());
  if (onlyUnverified) {
    // Past the extended deadline it is still unknown whether these processes are Steam's, so the
    // state becomes neither stopped nor running here.
    markUnverified();
  } else if (!snapshot || !snapshot->hasAnySteamProcess()) {
    endStopAsStopped(clock_.now());
  } else {
    set(&RuntimeGatewayState::steamState, State::running);
    set(&RuntimeGatewayState::failure,
        std::optional<ui::GatewayFailure>(ui::GatewayFailure::make(L10n::tr(
            "Steam is still running after the stop request. Try Stop Steam again or review Diagnostics."))));
  }
  return true;
}

}  // namespace kelmar::app::gateway
