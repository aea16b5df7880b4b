// The game launch wiring of the gateway model: one Play coordinator per app id, the
// live play environment and the app request bound to the model's state (every closure
// holds the model weakly and answers a neutral value once it is gone), the scoped
// launch's use of the runtime-change slot, and the one marking of launch snapshots an
// earlier run left open.
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "app/gateway/GameLaunchEnvironmentError.h"
#include "app/gateway/GamePlayCoordinator.h"
#include "app/gateway/GamePlayRunFollower.h"
#include "app/gateway/PendingAnswer.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "async/MainThread.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "host/Preset.h"
#include "launch/journal/LaunchSnapshot.h"

namespace kelmar::app::gateway {

using State = SteamGatewaySteamState;

GamePlayCoordinator& RuntimeGatewayModel::gamePlayCoordinator(
    uint64_t appID, const std::optional<library::SteamInstalledGame>& installedGame) {
  auto found = gamePlayCoordinators_.find(appID);
  if (found != gamePlayCoordinators_.end()) return *found->second;
  auto coordinator = std::make_shared<GamePlayCoordinator>(makeGamePlayEnvironment(installedGame));
  playRunFollower_->follow(appID, coordinator);
  return *gamePlayCoordinators_.emplace(appID, std::move(coordinator)).first->second;
}

GamePlayEnvironment RuntimeGatewayModel::makeGamePlayEnvironment(
    const std::optional<library::SteamInstalledGame>& installedGame) {
  std::weak_ptr<int> alive = alive_;
  GamePlayEnvironment::LiveInputs inputs;
  inputs.installedGame = installedGame;
  inputs.steamState = [this, alive] {
    if (alive.expired()) return State::unverified;
    if (state_.steamState() == State::running && !state_.steamSessionIsUsable()) return State::unverified;
    return state_.steamState();
  };
  // Blocking on the flow's worker: begins the launch on the main thread and waits until
  // it has begun. The launch hook answers once; an error after that is the launch's
  // failure after it began.
  inputs.onLaunchSteam = [this, alive](std::function<void(std::stop_token)> beforeStartingSteam,
                                       std::function<void(std::exception_ptr)> onFailure, std::stop_token stop) {
    auto begun = std::make_shared<PendingAnswer>();
    // The flow's stop reaches the launch too: a cancelled Play ends its waits.
    async::mainThread().post([this, alive, begun, before = std::move(beforeStartingSteam),
                              onFailure = std::move(onFailure), stop]() mutable {
      if (alive.expired() || !operations_.beginSteamLaunch) {
        begun->give(std::make_exception_ptr(SteamLaunchRequestError(SteamLaunchRequestError::Case::operationBusy)));
        return;
      }
      operations_.beginSteamLaunch(std::move(before), stop, [begun, onFailure](std::exception_ptr error) {
        if (!begun->give(error) && error && onFailure) onFailure(error);
      });
    });
    begun->wait(stop);
  };
  inputs.activeLaunchID = [this, alive] {
    return alive.expired() ? std::optional<std::string>() : state_.activeLaunchID();
  };
  inputs.launchOutcome = [this, alive]() -> std::optional<bool> {
    if (alive.expired()) return false;
    if (state_.steamState() == State::launching) return std::nullopt;
    if (state_.steamState() == State::running) return state_.steamSessionIsUsable();
    return false;
  };
  inputs.onCancelSteamLaunch = [this, alive](const std::string& launchID) {
    if (alive.expired() || state_.steamState() != State::launching || state_.activeLaunchID() != launchID) return;
    if (operations_.stopSteam) operations_.stopSteam();
  };
  inputs.request = steamAppRequest();
  auto seams = environment_.gamePlaySeams;
  // The flow looks for the game among the processes of the model's own bottle.
  if (!seams.steamBottle) seams.steamBottle = steamBottle_;
  return GamePlayEnvironment::live(std::move(inputs), std::move(seams));
}

void RuntimeGatewayModel::stopPlayFlows() {
  for (auto& [appID, coordinator] : gamePlayCoordinators_) coordinator->stopFlows();
}

bool RuntimeGatewayModel::playFlowsRunning() {
  bool running = false;
  for (auto& [appID, coordinator] : gamePlayCoordinators_) running = coordinator->flowsRunning() || running;
  return running;
}

SteamAppRequest RuntimeGatewayModel::steamAppRequest() {
  std::weak_ptr<int> alive = alive_;
  SteamAppRequest request;
  request.runtime = [this, alive] {
    return alive.expired() ? std::optional<baseline::SteamBaselineRuntime>() : state_.steamBaselineRuntime();
  };
  request.bottle = host::Preset::steamGateway().id;
  request.operationGate = services_.compatibilityRecipeSteamOperationGate;
  request.claimRuntimeMutation = [this, alive] { return !alive.expired() && claimRuntimeMutationForScopedLaunch(); };
  request.releaseRuntimeMutation = [this, alive] {
    if (!alive.expired()) releaseRuntimeMutationForScopedLaunch();
  };
  request.isSessionUsable = [this, alive] {
    return !alive.expired() && state_.steamState() == State::running && state_.steamSessionIsUsable();
  };
  return request;
}

bool RuntimeGatewayModel::claimRuntimeMutationForScopedLaunch() {
  if (state_.runtimeMutation() != ui::RuntimeGatewayMutation::idle) return false;
  set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::runningScopedLaunch);
  return true;
}

void RuntimeGatewayModel::releaseRuntimeMutationForScopedLaunch() {
  // A release never ends another change.
  if (state_.runtimeMutation() == ui::RuntimeGatewayMutation::runningScopedLaunch)
    set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::idle);
}

void RuntimeGatewayModel::markInterruptedLaunchSnapshotsOnce() {
  // At most once per application run, whichever model asks first.
  static std::atomic<bool> resolvedInThisRun{false};
  if (state_.hasResolvedInterruptedLaunchSnapshots) return;
  state_.hasResolvedInterruptedLaunchSnapshots = true;
  if (resolvedInThisRun.exchange(true)) return;
  const int marked = launch::LaunchSnapshotStore::markInterruptedLaunches(
      core::AppPaths::compatibilityLaunchSnapshotsURL(), std::chrono::system_clock::now());
  if (marked >= 1) core::KelmarLog::info("Resolve interrupted launch snapshots", std::to_string(marked));
}

}  // namespace kelmar::app::gateway
