#pragma once
// The gateway model's own value types: the runtime-mutation slot's cases, the runtime
// preparation's progress, the failure the window shows and the launch progress shown to
// the user. Plain values with equality; the presentation models finish their texts.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "baseline/SteamBaselineRuntimePreparationTypes.h"
#include "core/SteamGatewaySteamState.h"
#include "steam/SteamLaunchPhase.h"

namespace kelmar::app::gateway {

using core::SteamGatewaySteamState;
using Date = std::chrono::system_clock::time_point;

// The state's user-visible label through L10n ("Stopped", "Launching", ...).
std::string label(SteamGatewaySteamState state);
std::string_view rawValue(SteamGatewaySteamState state);

// Which change of the runtime or the Steam bottle holds the one slot.
enum class RuntimeGatewayMutation {
  idle,
  recoveringRuntime,
  importingAppleGraphics,
  preparingRuntime,
  installingGraphicsComponents,
  resettingSteamRuntime,
  rebuildingSteamEnvironment,
  removingAppleGraphics,
  runningScopedLaunch,
};
std::string_view rawValue(RuntimeGatewayMutation mutation);

// Progress of a runtime preparation: idle, or preparing with the preparer's progress.
struct SteamGatewayRuntimeOperation {
  std::optional<baseline::SteamBaselineRuntimePreparationProgress> preparingProgress;

  static SteamGatewayRuntimeOperation idle() { return {}; }
  static SteamGatewayRuntimeOperation preparing(baseline::SteamBaselineRuntimePreparationProgress progress) {
    return {std::move(progress)};
  }
  bool isActive() const { return preparingProgress.has_value(); }
  bool operator==(const SteamGatewayRuntimeOperation& other) const {
    if (isActive() != other.isActive()) return false;
    if (!isActive()) return true;
    return preparingProgress->currentStep == other.preparingProgress->currentStep &&
           preparingProgress->totalSteps == other.preparingProgress->totalSteps &&
           preparingProgress->message == other.preparingProgress->message;
  }
};

// The failure the window shows. Every failure made has a new identifier, also when the
// message repeats, so the view presents it again.
struct GatewayFailure {
  std::string id;
  std::string message;
  bool retryRebuildsEnvironment = false;
  bool offersKeptEnvironmentRebuild = false;

  static GatewayFailure make(std::string message);
  bool operator==(const GatewayFailure&) const = default;
};

// How far the current launch has come, as the user sees it.
struct SteamLaunchStatus {
  steam::SteamLaunchPhase phase = steam::SteamLaunchPhase::startingTask;
  Date startedAt;
  Date updatedAt;

  // No launch in progress: startingTask, both dates the distant past.
  static SteamLaunchStatus idle();
  // A copy with `phase` replaced and `updatedAt` set; `startedAt` is kept.
  SteamLaunchStatus updating(steam::SteamLaunchPhase newPhase, Date at) const;
  bool operator==(const SteamLaunchStatus&) const = default;
};

}  // namespace kelmar::app::gateway
