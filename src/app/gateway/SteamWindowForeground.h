#pragma once
// Bringing Steam's window to the front once per launch: the coordinator decides, from
// each snapshot, whether the current launch's usable window is still to be brought
// forward; the activator does it through the window list (Windows Steam runs under
// Wine in processes of its own, so the processes owning its windows are activated).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "steam/SteamProcessMonitorSnapshots.h"

namespace kelmar::app::gateway {

struct SteamWindowForegroundTarget {
  std::string launchID;
  std::vector<int32_t> candidatePIDs;  // in the order to try
  std::optional<std::string> windowTitle;
  std::optional<std::string> ownerName;
  bool operator==(const SteamWindowForegroundTarget&) const = default;
};

struct SteamWindowForegroundCoordinator {
  std::optional<std::string> trackedLaunchID;       // the launch whose window may come forward
  std::optional<std::string> foregroundedLaunchID;  // the launch whose window already did

  void beginLaunch(const std::string& launchID);
  // A target only for the tracked, active launch not yet brought forward, whose
  // snapshot is ready for the user and names at least one candidate process.
  std::optional<SteamWindowForegroundTarget> targetIfNeeded(const steam::SteamProcessSnapshot& snapshot,
                                                            const std::optional<std::string>& activeLaunchID) const;
  // A success for the tracked launch marks it brought forward; anything else changes
  // nothing, so the next suitable snapshot tries again.
  void recordActivation(const SteamWindowForegroundTarget& target, bool succeeded);
  bool operator==(const SteamWindowForegroundCoordinator&) const = default;
};

namespace SteamWindowForegroundActivator {
// Blocking (each try may wait up to the window list's activation wait). For each
// candidate in order, the front-most normal window the process owns (else its
// front-most window) is activated; the first success answers true. Processes without
// a window are skipped; no candidate or no success is false.
bool activate(const SteamWindowForegroundTarget& target);
}  // namespace SteamWindowForegroundActivator

}  // namespace kelmar::app::gateway
