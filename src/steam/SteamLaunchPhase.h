#pragma once
// How far one launch of Windows Steam has come. Stored by raw value (the case name) in
// diagnostics and smoke-mode records.
#include <array>
#include <optional>
#include <string_view>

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

namespace SteamLaunchPhases {

inline constexpr std::array<SteamLaunchPhase, 13> kAll = {
    SteamLaunchPhase::startingTask,        SteamLaunchPhase::selectingRuntime,
    SteamLaunchPhase::stoppingStaleProcesses, SteamLaunchPhase::preparingContainer,
    SteamLaunchPhase::installingFonts,     SteamLaunchPhase::installingSteam,
    SteamLaunchPhase::repairingPrefix,     SteamLaunchPhase::startingSteam,
    SteamLaunchPhase::steamProcessStarted, SteamLaunchPhase::steamBootstrapWindowVisible,
    SteamLaunchPhase::webhelperStarted,    SteamLaunchPhase::steamWindowReady,
    SteamLaunchPhase::timedOut};

std::string_view rawValue(SteamLaunchPhase phase);
// Absent for a text that names no phase.
std::optional<SteamLaunchPhase> fromRawValue(std::string_view text);
// Steam's own UI has begun to come up: the webhelper runs or the main window is ready.
bool reachedSteamUIBootstrap(SteamLaunchPhase phase);

}  // namespace SteamLaunchPhases

}  // namespace kelmar::steam
