#pragma once
// The phases of one Steam launch, stored as their case names. The start flow reports
// the first eight; the later ones belong to the Steam session model.
#include <optional>
#include <string>

namespace kelmar::steam {

enum class SteamLaunchPhase {
  startingTask,
  selectingRuntime,
  stoppingStaleProcesses,
  preparingContainer,
  installingFonts,
  installingSteam,
  repairingPrefix,
  startingSteam,
  steamProcessStarted,
  steamBootstrapWindowVisible,
  webhelperStarted,
  steamWindowReady,
  timedOut,
};

std::string rawValue(SteamLaunchPhase phase);
std::optional<SteamLaunchPhase> steamLaunchPhaseFromRawValue(const std::string& text);

}  // namespace kelmar::steam
