/*
 * Brings the graphics backend plans up to date in one blocking pass. Cached anti-cheat scans are
 * dropped first, then the runtime and the bottle are resolved, the bottle's games are listed, and
 * the plan store names the games that need a scan. Those games go to the shared refresh queue, and
 * the call waits for its answer. The invalidation comes before the early returns, so it is done
 * even when no runtime or bottle is found.
 */
#include "app/gateway/SteamGatewayBackendPolicySync.h"

#include <chrono>
#include <exception>
#include <memory>
#include <system_error>

#include "baseline/SteamBaselineRuntimeLocator.h"
#include "baseline/SteamBaselineRuntimePreparer.h"
#include "components/RuntimeComponentStore.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/KelmarLog.h"
#include "graphics/plans/services/GraphicsBackendLaunchPreparation.h"
#include "graphics/plans/GraphicsBackendPlanRefreshQueue.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "host/Preset.h"
#include "library/SteamLibraryInventory.h"

namespace fs = std::filesystem;

namespace kelmar::app::gateway::SteamGatewayBackendPolicySync {

void refreshAnalysisCacheForCurrentSteamContainer(const std::vector<std::string>& componentPaths,
                                                  const Locations& locations) {
  namespace store = graphics::plans::GraphicsBackendPlanStore;
  const fs::path plansURL = locations.plansURL.value_or(core::AppPaths::compatibilityBackendPlansURL());
  // 1.
  if (!componentPaths.empty()) {
    // Has a handler of its own so that a failed invalidation is logged and the refresh below still
    // runs.
    try {
      (void)store::invalidateAntiCheatScans(componentPaths, plansURL);
    } catch (const std::exception& error) {
      core::KelmarLog::failure("Invalidate anti-cheat scan", error);
    }
  }
  // 2, 3.
  const fs::path runtimeDir = locations.runtimeDir.value_or(core::AppPaths::runtimeDir());
  const components::RuntimeComponentStore componentStore = components::RuntimeComponentStore::standard();
  // The fingerprint computed here is what the locator is given to pick the preferred runtime, so
  // both must use the same runtimeDir.
  const auto fingerprint = baseline::SteamBaselineRuntimePreparer::currentRequiredFingerprint(std::nullopt, componentStore, runtimeDir);
  const auto runtime = baseline::SteamBaselineRuntimeLocator::preferred(runtimeDir, fingerprint);
  if (!runtime) return;
  // 4.
  fs::path bottle;
  if (locations.steamBottle) {
    std::error_code error;
    // With the error_code overload a path that cannot be examined counts as no directory and ends
    // the sync instead of throwing.
    if (!fs::is_directory(*locations.steamBottle, error)) return;
    bottle = *locations.steamBottle;
  } else {
    try {
      bottle = core::BottleManager::requireExistingURL(host::Preset::steamGateway().id);
    } catch (const std::exception&) {
      return;
    }
  }
  // 5. A failing scan is an empty library.
  std::vector<library::SteamInstalledGame> games;
  try {
    games = library::SteamLibraryInventoryScanner::scan(bottle);
  } catch (const std::exception&) {
    games.clear();
  }
  // A throw from loading the records, preparing the plans or waiting for the queue skips the
  // remaining steps and is only logged, so the caller gets no sign of it.
  try {
    // 6. A missing document is no runs.
    auto records = history::LocalCompatibilityStore::load(
        locations.runRecordsURL.value_or(core::AppPaths::localCompatibilityResultsURL()));
    // 7.
    const auto preparation =
        store::launchPreparation(games, &*runtime, std::nullopt, plansURL, std::chrono::system_clock::now());
    // 8.
    if (!preparation.gamesNeedingScan.empty())
      graphics::plans::GraphicsBackendPlanRefreshQueue::shared()
          .refreshChangedGames(preparation.gamesNeedingScan, std::move(records),
                               std::make_shared<const baseline::SteamBaselineRuntime>(*runtime))
          .wait();
  } catch (const std::exception& error) {
    // 9.
    core::KelmarLog::failure("Persist graphics backend launch preparation", error);
  }
}

}  // namespace kelmar::app::gateway::SteamGatewayBackendPolicySync
