#pragma once
// The small records through which the gateway model publishes part of its passing
// state: the failure the window shows as an alert, an account notice, the Steam
// launch under way, the runtime preparation under way, the one runtime change under
// way and the current Steam session's failure signal. Plain values, main thread only.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "baseline/SteamBaselineRuntimePreparationTypes.h"
#include "steam/SteamLaunchPhase.h"

namespace kelmar::ui {

using Date = std::chrono::system_clock::time_point;

// The failure the window shows, identified by `id` and not comparable: every failure
// made has a new identifier, also when the message repeats, so the view presents it
// again.
struct GatewayFailure {
  std::string id;
  // Display text, already in the chosen language (or an error's own description).
  std::string message;
  // The offered retry rebuilds the Steam environment instead of repeating the step.
  bool retryRebuildsEnvironment = false;
  // The alert also offers a new Steam environment, the old one kept aside.
  bool offersKeptEnvironmentRebuild = false;

  static GatewayFailure make(std::string message);
};

// An account notice, shown as an alert; texts already in the chosen language.
struct RuntimeAccountActionNotice {
  std::string id;
  std::string title;
  std::string message;
  bool operator==(const RuntimeAccountActionNotice&) const = default;
};

// A game's run session that failed during the current Steam diagnostics session.
struct CurrentSteamSessionFailureSignal {
  std::string steamSessionID;
  std::string compatibilitySessionID;
  bool leadsToReport = false;
  bool operator==(const CurrentSteamSessionFailureSignal&) const = default;
};

// How far the current Steam launch has come.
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

// A preparation of the Wine runtime: idle, or preparing with the preparer's progress.
struct SteamGatewayRuntimeOperation {
  std::optional<baseline::SteamBaselineRuntimePreparationProgress> preparingProgress;

  static SteamGatewayRuntimeOperation idle() { return {}; }
  static SteamGatewayRuntimeOperation preparing(baseline::SteamBaselineRuntimePreparationProgress progress) {
    return {std::move(progress)};
  }
  bool isActive() const { return preparingProgress.has_value(); }
  // Absent while idle.
  const std::optional<baseline::SteamBaselineRuntimePreparationProgress>& progress() const {
    return preparingProgress;
  }
  // Two preparations are equal when their steps and messages are.
  bool operator==(const SteamGatewayRuntimeOperation& other) const;
};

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
// The runtime reports refresh only while no change is in progress.
bool allowsRuntimeReportRefresh(RuntimeGatewayMutation mutation);

}  // namespace kelmar::ui
