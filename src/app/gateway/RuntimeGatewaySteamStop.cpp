// Stopping Steam: the one way the application ends the managed Steam session. The request
// returns at once; a task runs the stop operation, starts the stop watchdog and settles
// from the snapshot taken after the stop. The stop's identifier in activeLaunchID makes
// sure at most one of the task, the snapshot path and the watchdog completes a stop.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/gateway/RuntimeGatewayModel.h"
#include "async/MainThread.h"
#include "base/Uuid.h"
#include "core/KelmarLog.h"

namespace kelmar::app::gateway {

using steam::SteamProcessSnapshot;
using State = SteamGatewaySteamState;

namespace {


}  // namespace

// Builds the stop operation out of its two blocking calls, fixing their order: stop, wait for the
// cancelled launch task, then snapshot. The returned function takes a stop token but leaves it
// unnamed and ignores it, so a stop once begun runs to its end. An exception from any of the three
// steps reaches the caller, which stopSteam turns into the failed settle.
RuntimeGatewayModel::SteamStopOperation RuntimeGatewayModel::liveSteamStopOperation(
    std::function<void()> stop, std::function<std::optional<SteamProcessSnapshot>()> snapshot) {
  return [stop = std::move(stop), snapshot = std::move(snapshot)](std::function<void()> waitForLaunchTask,
                                                                  std::stop_token) {
    stop();
    // The wait sits between the stop and the snapshot, so the snapshot also shows what the launch
    // task did before it ended.
    if (waitForLaunchTask) waitForLaunchTask();
    return snapshot();
  };
}

// A second request while a stop is under way changes nothing, so one stopID stays current until it
// settles. In any other state, a launch in progress included, the request goes ahead.
void RuntimeGatewayModel::stopSteam() {
  // 1.
  if (state_.steamState() == State::stopped || state_.steamState() == State::stopping) return;
  // 2. The model does not wait for it.
  const Date requestedAt = clock_.now();
  if (operations_.closeSteamSessionWineMetalGLRecovery) operations_.closeSteamSessionWineMetalGLRecovery(requestedAt);
  // 3. Kept for the stop task, which waits for it before its last snapshot.
  const auto launchTask = takeSteamLaunchTask();
  // 4 to 8.
  const std::string stopID = enterStopping();
  clearFailure();
  // 9, 10.
  observer_->refreshNow();
  set(&RuntimeGatewayState::steamStopsInFlight, state_.steamStopsInFlight() + 1);
  // 11.
  std::weak_ptr<int> alive = alive_;
  // The steps capture a raw this, so each is dropped if alive_ is gone by the time the main thread
  // reaches it.
  const auto onMain = [alive](std::function<void()> step) {
    async::mainThread().post([alive, step = std::move(step)] {
      if (!alive.expired()) step();
    });
  };
  // Posted before the background work is queued, so the watchdog does not depend on the stop
  // operation returning.
  onMain([this, stopID] {
    // Stop task 1.
    if (state_.activeLaunchID() == stopID && state_.steamState() == State::stopping) {
      state_.steamStopCleanupStarted = true;
      startStopWatchdog(stopID);
    }
  });
  // The operation and the snapshot function are captured as copies; the worker itself never reads
  // the model and uses this just inside posted steps.
  environment_.steamSession.runInBackground(
      async::Priority::userInitiated,
      [this, onMain, stopID, launchTask, operation = services_.steamStopOperation,
       freshSnapshot = environment_.steamSession.bottleSnapshot] {
        std::optional<SteamProcessSnapshot> after;
        std::exception_ptr error;
        // 2.
        try {
          after = operation([launchTask] {
            // launchTask is null when no launch task was held at the time of the request, and then
            // there is nothing to wait for.
            if (launchTask) launchTask->wait();
          }, {});
        } catch (...) {
          error = std::current_exception();
        }
        if (!error) {
          // 3.
          onMain([this, stopID, after] { settleCompletedStop(stopID, after); });
        } else {
          // 4.
          auto fresh = freshSnapshot();
          onMain([this, stopID, fresh, error] { settleFailedStop(stopID, fresh, error); });
        }
        // 5.
        onMain([this] { set(&RuntimeGatewayState::steamStopsInFlight, state_.steamStopsInFlight() - 1); });
      });
}

// Asks the launch task to stop and hands its completion to the caller without waiting, so the main
// thread is not blocked. Both members are empty afterwards: a second call returns null.
std::shared_ptr<SteamTaskCompletion> RuntimeGatewayModel::takeSteamLaunchTask() {
  std::shared_ptr<SteamTaskCompletion> completion;
  if (state_.steamLaunchTask) {
    state_.steamLaunchTask->request_stop();
    state_.steamLaunchTask.reset();
    completion = steamLaunchTaskCompletion_;
  }
  steamLaunchTaskCompletion_.reset();
  return completion;
}

// Replaces the launch's identifier with a new one for the stop. That alone ends the launch
// watchdog, whose ticks compare activeLaunchID with their own launchID.
std::string RuntimeGatewayModel::enterStopping() {
  const std::string stopID = Uuid::random();
  set(&RuntimeGatewayState::activeLaunchID, std::optional<std::string>(stopID));
  set(&RuntimeGatewayState::pendingSteamLaunchExitStatus, std::optional<int32_t>());
  set(&RuntimeGatewayState::steamState, State::stopping);
  state_.steamStopCleanupStarted = false;
  return stopID;
}

// Claims the stop for the settle that calls it: true means the identifier is cleared and the
// caller must set the final state. False means the stop was settled elsewhere or cannot be judged
// yet.
bool RuntimeGatewayModel::beginStopSettle(const std::string& stopID,
                                          const std::optional<SteamProcessSnapshot>& snapshot) {
  // 1 to 4 of either settle.
  if (state_.activeLaunchID() != stopID) return false;
  set(&RuntimeGatewayState::steamProcessSnapshot, snapshot);
  // With nothing but unverified processes the snapshot is published but the identifier stays, so
  // the stop watchdog keeps polling and decides later.
  if (snapshot && snapshot->hasOnlyUnverifiedProcesses()) return false;
  set(&RuntimeGatewayState::activeLaunchID, std::optional<std::string>());
  state_.steamStopCleanupStarted = false;
  set(&RuntimeGatewayState::pendingSteamLaunchExitStatus, std::optional<int32_t>());
  return true;
}

// Shared ending for a stop after which no Steam process is left. It does not touch activeLaunchID,
// which callers must have cleared first.
void RuntimeGatewayModel::endStopAsStopped(Date now) {
  set(&RuntimeGatewayState::steamState, State::stopped);
  set(&RuntimeGatewayState::steamLaunchStatus, ui::SteamLaunchStatus::idle());
  set(&RuntimeGatewayState::steamProcessSnapshot, std::optional<SteamProcessSnapshot>());
  observer_->clear();
  const auto session = endDiagnosticsSession(now, std::nullopt, std::nullopt, true);
  presentPendingReport(session);
}

void RuntimeGatewayModel::settleCompletedStop(const std::string& stopID,
                                              const std::optional<SteamProcessSnapshot>& snapshot) {
  if (!beginStopSettle(stopID, snapshot)) return;
  // 5, 6.
  if (snapshot && snapshot->hasAnySteamProcess()) {
    set(&RuntimeGatewayState::steamState, State::running);
    return;
  }
  endStopAsStopped(clock_.now());
}

// Takes a snapshot made after the error, because a stop that threw may still have ended Steam. The
// error is logged and shown just when that snapshot holds a Steam process.
void RuntimeGatewayModel::settleFailedStop(const std::string& stopID,
                                           const std::optional<SteamProcessSnapshot>& snapshot,
                                           std::exception_ptr error) {
  if (!beginStopSettle(stopID, snapshot)) return;
  // 5. Steam is gone anyway: the error is not shown.
  if (!snapshot || !snapshot->hasAnySteamProcess()) {
    endStopAsStopped(clock_.now());
    clearFailure();
    return;
  }
  // 6.
  core::KelmarLog::failure("Stop Steam", error);
  set(&RuntimeGatewayState::steamState, State::running);
  set(&RuntimeGatewayState::failure,
      std::optional<ui::GatewayFailure>(ui::GatewayFailure::make(localizedDescription(error))));
}

}  // namespace kelmar::app::gateway
