/*
 * Translates launch phases to and from their stored names and tells whether a phase counts as
 * having reached Steam's UI. The names serve both directions, since fromRawValue searches kAll
 * through rawValue.
 */
#include "steam/SteamLaunchPhase.h"

namespace kelmar::steam::SteamLaunchPhases {

std::string_view rawValue(SteamLaunchPhase phase) {
  switch (phase) {
    case SteamLaunchPhase::startingTask: return "startingTask";
    case SteamLaunchPhase::selectingRuntime: return "selectingRuntime";
    case SteamLaunchPhase::stoppingStaleProcesses: return "stoppingStaleProcesses";
    case SteamLaunchPhase::preparingContainer: return "preparingContainer";
    case SteamLaunchPhase::installingFonts: return "installingFonts";
    case SteamLaunchPhase::installingSteam: return "installingSteam";
    case SteamLaunchPhase::repairingPrefix: return "repairingPrefix";
    case SteamLaunchPhase::startingSteam: return "startingSteam";
    case SteamLaunchPhase::steamProcessStarted: return "steamProcessStarted";
    case SteamLaunchPhase::steamBootstrapWindowVisible: return "steamBootstrapWindowVisible";
    case SteamLaunchPhase::webhelperStarted: return "webhelperStarted";
    case SteamLaunchPhase::steamWindowReady: return "steamWindowReady";
    case SteamLaunchPhase::timedOut: return "timedOut";
  }
  return "startingTask";
}

std::optional<SteamLaunchPhase> fromRawValue(std::string_view text) {
  // A phase left out of kAll could still be written but would not be found here. Matching is
  // exact, including case.
  for (SteamLaunchPhase phase : kAll)
    if (rawValue(phase) == text) return phase;
  return std::nullopt;
}

bool reachedSteamUIBootstrap(SteamLaunchPhase phase) {
  // The two phases are named rather than compared by order, because timedOut comes after
  // steamWindowReady in the enum and must not count as reached.
  return phase == SteamLaunchPhase::webhelperStarted || phase == SteamLaunchPhase::steamWindowReady;
}

}  // namespace kelmar::steam::SteamLaunchPhases
