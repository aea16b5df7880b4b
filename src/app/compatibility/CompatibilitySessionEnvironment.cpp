/*
 * Connects the session tasks' replaceable functions to the application's real services and paths,
 * and reads the Steam library for the protected-game step. A caller builds an environment,
 * replaces what it wants, then calls withDefaults before using it. The filled functions resolve
 * their application paths when they run, not when they are installed.
 */
#include "app/compatibility/CompatibilitySessionEnvironment.h"

#include <chrono>
#include <exception>
#include <utility>

#include "app/compatibility/CompatibilityRecipeViewModel.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "baseline/SteamBaselineRuntimePreparer.h"
#include "core/AppPaths.h"
#include "evidence/SteamGameWindowObservationRecorder.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "host/Preset.h"
#include "launch/preparation/GraphicsBackendSteamLaunchCoordinator.h"
#include "library/SteamLibraryInventory.h"
#include "steam/flow/SteamLibraryInstallWatcher.h"

namespace kelmar::app::compatibility {

// Sets only the two intervals; the functions are left for withDefaults to fill.
CompatibilitySessionEnvironment::CompatibilitySessionEnvironment()
    : watcherDebounceInterval(steam::SteamLibraryInstallWatcher::kStandardDebounceInterval),
      watcherRetryInterval(steam::SteamLibraryInstallWatcher::kStandardRetryInterval) {}

// Fills a copy and tests each function on its own, so a caller's replacements survive and the
// original stays unchanged.
CompatibilitySessionEnvironment CompatibilitySessionEnvironment::withDefaults() const {
  CompatibilitySessionEnvironment filled = *this;
  if (!filled.pendingAdvisorySnapshot) filled.pendingAdvisorySnapshot = CompatibilityRecipeViewModel::pendingAdvisorySnapshot;
  if (!filled.protectedGameScan)
    filled.protectedGameScan = [](const std::filesystem::path& bottle) {
      return CompatibilitySessionReads::protectedGameScan(bottle, core::AppPaths::compatibilityBackendPlansURL());
    };
  if (!filled.observeGameWindows)
    filled.observeGameWindows = [](const std::filesystem::path& steamBottle, std::stop_token stop,
                                   GameProcessesEnded onEnded) {
      evidence::SteamGameWindowObservationRecorder::observeWhileRunning(
          stop, steamBottle, core::AppPaths::compatibilityWindowObservationsURL(), onEnded);
    };
  if (!filled.applyRegistryScopedFixes)
    filled.applyRegistryScopedFixes = [](const std::filesystem::path& bottle, std::stop_token stop) {
      const auto runtime = baseline::SteamBaselineRuntimeLocator::preferred(
          core::AppPaths::runtimeDir(), baseline::SteamBaselineRuntimePreparer::currentRequiredFingerprint(std::nullopt));
      // Leaves before the coordinator is called, so without a matching runtime the bottle is not
      // touched.
      if (!runtime) return false;
      launch::GraphicsBackendSteamLaunchCoordinator::applyRegistryScopedFixes(
          host::Preset::steamGateway().id, bottle, &*runtime, *runtime, std::chrono::system_clock::now(), stop);
      // Means that the coordinator returned without throwing, not that any fix had something to
      // change.
      return true;
    };
  return filled;
}

namespace CompatibilitySessionReads {

// The two reads fail differently: no library means no scan at all, while no plans still gives a
// scan, with candidates judged against an empty set of plans.
std::optional<ProtectedGameScan> protectedGameScan(const std::filesystem::path& steamBottle,
                                                   const std::filesystem::path& plansURL) {
  std::vector<library::SteamInstalledGame> games;
  try {
    games = library::SteamLibraryInventoryScanner::scan(steamBottle);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  graphics::plans::GraphicsBackendPlanStore::Plans plans;
  try {
    plans = graphics::plans::GraphicsBackendPlanStore::load(plansURL);
  } catch (const std::exception&) {
    plans.clear();
  }
  ProtectedGameScan scan;
  // Takes in every scanned game, not just the candidates; a game listed twice appears once in the
  // set.
  for (const auto& game : games) scan.installedAppIDs.insert(game.appID);
  scan.candidates = CompatibilityRecipeViewModel::protectedGameAdvisoryCandidates(games, plans);
  return scan;
}

}  // namespace CompatibilitySessionReads

}  // namespace kelmar::app::compatibility
