/*
 * Computes new launch records from the published routes and the stored launches, and appends them
 * to the file those launches came from. publishRoutesAndRecordLaunches publishes first and passes
 * the resulting routes to recordLaunches; recordAdditiveLaunches starts from routes it is given.
 * Both ways build their list in closingRecords, so the same rules hold for each. The order
 * matters: an exception from publishing leaves no record written, and one from the append leaves
 * no refresh scheduled.
 */
#include "launch/GraphicsLaunchRecordsStep.h"

#include "baseline/SteamBaselineRuntime.h"
#include "core/AppPaths.h"
#include "graphics/plans/GraphicsBackendPlanRefreshQueue.h"
#include "graphics/installers/WineMetalGLPrefix.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator {

namespace PlanStore = graphics::plans::GraphicsBackendPlanStore;

namespace {

std::filesystem::path launchesOrDefault(const std::filesystem::path& launchesURL) {
  return launchesURL.empty() ? core::AppPaths::compatibilityBackendLaunchesURL() : launchesURL;
}

// Routed records, then the unplanned games', without the legacy overrides.
LaunchRecords closingRecords(const std::map<std::uint64_t, std::string>& routes, const LaunchPlans& plans,
                             const std::vector<library::SteamInstalledGame>& inventory, LaunchTime now,
                             const LaunchRecords& launches, const std::set<std::string>& wineMetalGLExecutables,
                             const std::filesystem::path& bottleURL) {
  // Both calls are judged against the launches as loaded, before anything is appended. They cannot
  // both answer for one game, because the second skips app IDs that have a plan.
  auto records = routedLaunchRecords(plans, routes, now, launches, wineMetalGLExecutables);
  auto unplanned = unplannedLaunchRecords(inventory, plans, now, launches);
  records.insert(records.end(), std::make_move_iterator(unplanned.begin()), std::make_move_iterator(unplanned.end()));
  // Filtering comes last so that it covers the routed and the unplanned records alike.
  return withoutLegacyOverrides(std::move(records), bottleURL);
}

}  // namespace

void recordLaunches(const std::map<std::uint64_t, std::string>& routes, const LaunchPlans& plans,
                    const std::vector<library::SteamInstalledGame>& inventory,
                    const std::shared_ptr<const baseline::SteamBaselineRuntime>& runtime,
                    const std::optional<std::set<std::string>>& wineMetalGLExecutables,
                    const std::vector<library::SteamInstalledGame>& gamesForBackgroundRefresh,
                    const history::LocalCompatibilityRunRecord::StoredList& runRecords,
                    const std::filesystem::path& bottleURL, LaunchTime now, const LaunchRecordsStepSeams& seams) {
  // Resolved once, so loading and appending use the same file.
  const std::filesystem::path launchesURL = launchesOrDefault(seams.launchesURL);
  // The store's own loader: newest first, an undecodable document set aside with its
  // bytes kept and read as no launches.
  const auto launches = PlanStore::loadLaunches(launchesURL);
  // An absent set becomes an empty one, in which no target is found; wineMetalGL plans then fall
  // through to the route checks of routedLaunchRecords.
  const auto kept = closingRecords(routes, plans, inventory, now, launches,
                                   wineMetalGLExecutables.value_or(std::set<std::string>{}), bottleURL);
  PlanStore::appendLaunchRecords(kept, launchesURL, now);
  if (!gamesForBackgroundRefresh.empty()) {
    // The conditional yields a temporary function object, copied from the seam or wrapping the
    // default; the const reference keeps it alive to the end of the block.
    const auto& schedule = seams.scheduler ? seams.scheduler : BackgroundRefreshScheduler(
                                                                   graphics::plans::GraphicsBackendPlanRefreshScheduler::schedule);
    // The scheduler takes its parameters by value, so it gets its own copies, including a share in
    // the runtime, and does not depend on this call's references.
    schedule(gamesForBackgroundRefresh, runRecords, runtime);
  }
}

void recordAdditiveLaunches(const std::map<std::uint64_t, std::string>& routes, const LaunchPlans& plans,
                            const std::vector<library::SteamInstalledGame>& games,
                            const std::filesystem::path& bottleURL, LaunchTime now,
                            const std::filesystem::path& launchesURL) {
  const std::filesystem::path url = launchesOrDefault(launchesURL);
  const auto launches = PlanStore::loadLaunches(url);
  // routedLaunchRecords looks these names up in lower case, so an entry with capitals would never
  // match.
  const auto wineMetalGL =
      graphics::installers::WineMetalGLPrefix::loadManifest(graphics::installers::WineMetalGLPrefix::manifestURL(bottleURL))
          .ownedExecutables();
  PlanStore::appendLaunchRecords(closingRecords(routes, plans, games, now, launches, wineMetalGL, bottleURL), url, now);
}

void publishRoutesAndRecordLaunches(const LaunchPlans& plans, const std::vector<library::SteamInstalledGame>& inventory,
                                    const std::shared_ptr<const baseline::SteamBaselineRuntime>& runtime,
                                    const std::optional<graphics::prefix::DXMTComponent>& dxmtComponent,
                                    const std::string& bottle, const std::filesystem::path& bottleURL,
                                    const core::WineRuntimeLocating& runtimeLocator, LaunchTime now,
                                    const std::optional<std::set<std::string>>& wineMetalGLExecutables,
                                    const std::vector<library::SteamInstalledGame>& gamesForBackgroundRefresh,
                                    const history::LocalCompatibilityRunRecord::StoredList& runRecords,
                                    const LaunchRecordsStepSeams& seams, std::stop_token stop) {
  // The third argument picks the overload: the seam's Wine root, or the runtime as a raw pointer,
  // which is null when the shared pointer is empty. The shared pointer itself goes on to
  // recordLaunches for the background refresh.
  const auto routes =
      seams.wineRoot ? publishGraphicsRoutes(plans, inventory, seams.wineRoot, dxmtComponent, bottle, bottleURL,
                                             runtimeLocator, seams.routes, stop)
                     : publishGraphicsRoutes(plans, inventory, runtime.get(), dxmtComponent, bottle, bottleURL,
                                             runtimeLocator, seams.routes, stop);
  recordLaunches(routes, plans, inventory, runtime, wineMetalGLExecutables, gamesForBackgroundRefresh, runRecords,
                 bottleURL, now, seams);
}

}  // namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator
