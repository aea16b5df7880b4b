/*
 * Converts launch phases to their stored names and back. Both directions search one table, so a
 * name that one writes is a name the other reads.
 */
#include "steam/SteamStartPhases.h"

#include <array>
#include <utility>

namespace kelmar::steam {

namespace {
// A new phase needs a row here and a larger array size.
constexpr std::array<std::pair<SteamLaunchPhase, const char*>, 13> kNames{{
    {SteamLaunchPhase::startingTask, "startingTask"},
    {SteamLaunchPhase::selectingRuntime, "selectingRuntime"},
    {SteamLaunchPhase::stoppingStaleProcesses, "stoppingStaleProcesses"},
    {SteamLaunchPhase::preparingContainer, "preparingContainer"},
    {SteamLaunchPhase::installingFonts, "installingFonts"},
    {SteamLaunchPhase::installingSteam, "installingSteam"},
    {SteamLaunchPhase::repairingPrefix, "repairingPrefix"},
    {SteamLaunchPhase::startingSteam, "startingSteam"},
    {SteamLaunchPhase::steamProcessStarted, "steamProcessStarted"},
    {SteamLaunchPhase::steamBootstrapWindowVisible, "steamBootstrapWindowVisible"},
    {SteamLaunchPhase::webhelperStarted, "webhelperStarted"},
    {SteamLaunchPhase::steamWindowReady, "steamWindowReady"},
    {SteamLaunchPhase::timedOut, "timedOut"},
}};
}  // namespace

std::string rawValue(SteamLaunchPhase phase) {
  for (const auto& [value, name] : kNames)
    if (value == phase) return name;
  // Reached for a value with no row; the empty text does not convert back, as no row has an empty
  // name.
  return {};
}

std::optional<SteamLaunchPhase> steamLaunchPhaseFromRawValue(const std::string& text) {
  // The match is exact, case included: "timedOut" gives the phase, "timedout" gives nothing.
  for (const auto& [value, name] : kNames)
    if (text == name) return value;
  return std::nullopt;
}

}  // namespace kelmar::steam
