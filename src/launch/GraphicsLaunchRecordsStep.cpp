#include "launch/GraphicsLaunchRecordsStep.h"

#include "core/AppPaths.h"
#include "graphics/plans/GraphicsBackendPlanRefreshQueue.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator {

namespace PlanStore = graphics::plans::GraphicsBackendPlanStore;

void publishRoutesAndRecordLaunches(const LaunchPlans& plans, const std::vector<library::SteamInstalledGame>& inventory,
                                    const std::shared_ptr<const baseline::SteamBaselineRuntime>& runtime,
                                    const std::optional<graphics::prefix::DXMTComponent>& dxmtComponent,
                                    const std::string& bottle, const std::filesystem::path& bottleURL,
                                    const core::WineRuntimeLocating& runtimeLocator, LaunchTime now,
                                    const std::optional<std::set<std::string>>& wineMetalGLExecutables,
                                    const std::vector<library::SteamInstalledGame>& gamesForBackgroundRefresh,
                                    const history::LocalCompatibilityRunRecord::StoredList& runRecords,
                                    const LaunchRecordsStepSeams& seams, std::stop_token stop) {
  const auto routes =
      seams.wineRoot ? publishGraphicsRoutes(plans, inventory, seams.wineRoot, dxmtComponent, bottle, bottleURL,
                                             runtimeLocator, seams.routes, stop)
                     : publishGraphicsRoutes(plans, inventory, runtime.get(), dxmtComponent, bottle, bottleURL,
                                             runtimeLocator, seams.routes, stop);
  const std::filesystem::path launchesURL =
      seams.launchesURL.empty() ? core::AppPaths::compatibilityBackendLaunchesURL() : seams.launchesURL;
  // The store's own loader: newest first, an undecodable document set aside with its
  // bytes kept and read as no launches.
  const auto launches = PlanStore::loadLaunches(launchesURL);
  auto records =
      routedLaunchRecords(plans, routes, now, launches, wineMetalGLExecutables.value_or(std::set<std::string>{}));
  auto unplanned = unplannedLaunchRecords(inventory, plans, now, launches);
  records.insert(records.end(), std::make_move_iterator(unplanned.begin()), std::make_move_iterator(unplanned.end()));
  const auto kept = withoutLegacyOverrides(std::move(records), bottleURL);
  PlanStore::appendLaunchRecords(kept, launchesURL, now);
  if (!gamesForBackgroundRefresh.empty()) {
    const auto& schedule = seams.scheduler ? seams.scheduler : BackgroundRefreshScheduler(
                                                                   graphics::plans::GraphicsBackendPlanRefreshScheduler::schedule);
    schedule(gamesForBackgroundRefresh, runRecords, runtime);
  }
}

}  // namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator
