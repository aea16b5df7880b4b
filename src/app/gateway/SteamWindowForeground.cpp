/*
 * Picks the window to bring forward and remembers which launch has had its turn. beginLaunch opens
 * a launch, targetIfNeeded describes its window without changing anything, activate tries it, and
 * recordActivation closes the launch on success.
 */
#include "app/gateway/SteamWindowForeground.h"

#include "platform/WindowList.h"

namespace kelmar::app::gateway {

void SteamWindowForegroundCoordinator::beginLaunch(const std::string& launchID) {
  trackedLaunchID = launchID;
  foregroundedLaunchID.reset();
}

std::optional<SteamWindowForegroundTarget> SteamWindowForegroundCoordinator::targetIfNeeded(
    const steam::SteamProcessSnapshot& snapshot, const std::optional<std::string>& activeLaunchID) const {
  // The first test is needed because two empty optionals compare equal, so no active launch would
  // match no tracked launch.
  if (!activeLaunchID || activeLaunchID != trackedLaunchID) return std::nullopt;
  if (foregroundedLaunchID == activeLaunchID) return std::nullopt;
  if (!snapshot.isReadyForUser()) return std::nullopt;
  std::vector<int32_t> candidates = snapshot.foregroundCandidatePIDs();
  if (candidates.empty()) return std::nullopt;
  SteamWindowForegroundTarget target;
  target.launchID = *activeLaunchID;
  target.candidatePIDs = std::move(candidates);
  if (snapshot.window) {
    target.windowTitle = snapshot.window->title;
    target.ownerName = snapshot.window->ownerName;
  }
  return target;
}

void SteamWindowForegroundCoordinator::recordActivation(const SteamWindowForegroundTarget& target, bool succeeded) {
  // A late success for an earlier launch is ignored, so the current one can still come forward.
  if (succeeded && trackedLaunchID == target.launchID) foregroundedLaunchID = target.launchID;
}

namespace SteamWindowForegroundActivator {

bool activate(const SteamWindowForegroundTarget& target) {
  if (target.candidatePIDs.empty()) return false;
  const auto windows = platform::WindowList::onScreenWindows();
  if (!windows) return false;
  // Candidate order outranks window order. Within one process the first window on layer 0 wins:
  // with layers 3, 0, 0 the second is chosen.
  for (const int32_t pid : target.candidatePIDs) {
    const platform::WindowList::Window* chosen = nullptr;
    for (const auto& window : *windows) {
      if (window.ownerPID != pid || window.id == 0) continue;
      if (window.layer == 0) {
        chosen = &window;
        break;
      }
      if (!chosen) chosen = &window;
    }
    if (chosen && platform::WindowList::activate(chosen->id)) return true;
  }
  return false;
}

}  // namespace SteamWindowForegroundActivator

}  // namespace kelmar::app::gateway
