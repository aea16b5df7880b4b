/*
 * Answers two questions about a game in the Steam bottle: whether its graphics plan can be routed
 * during the session, and what blocks a retry. Both run checks that return at the first obstacle,
 * so the order of the checks decides which answer the caller gets. The next route table is built
 * only to test it and is then dropped.
 */
#include "app/compatibility/CompatibilityInSessionRoute.h"

#include <chrono>
#include <exception>
#include <vector>

#include "core/AppPaths.h"
#include "graphics/installers/WineMetalGLRecovery.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "host/Preset.h"
#include "launch/GraphicsRoutePublisher.h"
#include "launch/preparation/LaunchPrepareService.h"
#include "library/SteamLibraryInventory.h"
#include "steam/SteamAppRequestLog.h"

namespace kelmar::app::compatibility {

namespace {

namespace fs = std::filesystem;
using launch::LaunchPrepareService;

// Appending an empty component leaves a trailing separator, so an id of "x" gives a path ending in
// "x/". An override is returned exactly as given.
fs::path steamBottle(const InSessionLocations& locations) {
  return locations.steamBottle.value_or(core::AppPaths::bottlesDir() / host::Preset::steamGateway().id / "");
}
fs::path plansURL(const InSessionLocations& locations) {
  return locations.plansURL.value_or(core::AppPaths::compatibilityBackendPlansURL());
}

}  // namespace

InSessionRoute inSessionRoute(const graphics::plans::GraphicsBackendPlan& plan, bool helperAnswers,
                              const fs::path& routesURL, const InSessionLocations& locations) {
  if (!helperAnswers) return InSessionRoute::unavailable();
  const fs::path bottle = steamBottle(locations);
  const auto state = launch::GraphicsRoutePublisher::loadState(launch::GraphicsRoutePublisher::bottlePath(bottle), routesURL);
  if (!state) return InSessionRoute::unavailable();
  std::vector<library::SteamInstalledGame> inventory;
  try {
    inventory = library::SteamLibraryInventoryScanner::scan(bottle);
  } catch (const std::exception&) {
    return InSessionRoute::unavailable();
  }
  // Tested after the scan, so a library that cannot be read gives unavailable even while a
  // publication is pending.
  if (state->pending || state->launchRetarget) return InSessionRoute::publishing();
  const auto inputs = LaunchPrepareService::routeInputs(plan, *state, inventory, bottle, false, plansURL(locations));
  if (!inputs) return InSessionRoute::unavailable();
  // A target already in effect is reported before any new table is considered, so it never depends
  // on the size check below.
  if (launch::LaunchPrepare::gives(inputs->confirmed, inputs->directory, inputs->target))
    return InSessionRoute::alreadyRouted(inputs->target);
  // The table, target and former directories used from here on come from this second call, while
  // the state and inventory are still those loaded above.
  const auto again = LaunchPrepareService::routeInputs(plan, *state, inventory, bottle, false, plansURL(locations));
  if (!again) return InSessionRoute::unavailable();
  std::vector<std::string> formerDirectories;
  for (const auto& former : again->former) formerDirectories.push_back(former.directory);
  const auto next =
      launch::LaunchPrepare::nextTable(again->confirmed, again->table, again->directory, again->target, formerDirectories);
  // No next table and a table that does not fit the Wine query end alike, as unavailable.
  if (!next || !launch::GraphicsRoutePublisher::fitsWineQuery(*next)) return InSessionRoute::unavailable();
  return InSessionRoute::routable(again->target);
}

std::optional<std::string> retryBlocker(std::uint64_t appID, std::chrono::system_clock::time_point startedAt,
                                        std::chrono::system_clock::time_point endedAt,
                                        const InSessionLocations& locations) {
  std::optional<std::string> installRoot;
  try {
    for (const auto& plan : graphics::plans::GraphicsBackendPlanStore::load(plansURL(locations))) {
      // The first plan with this app ID wins; later duplicates are not looked at.
      if (plan.steamAppID != appID) continue;
      installRoot = plan.installRootPath;
      break;
    }
  } catch (const std::exception&) {
    return std::string(kPlanUnavailableBlocker);
  }
  // No matching plan gives the same blocker as a plan store that fails to load.
  if (!installRoot) return std::string(kPlanUnavailableBlocker);
  const auto use = LaunchPrepareService::directoryUse(fs::path(*installRoot) / "", steamBottle(locations));
  if (use.kind != LaunchPrepareService::DirectoryUse::Kind::free) return std::string(kDirectoryInUseBlocker);
  std::vector<history::LocalCompatibilityRunRecord> records;
  try {
    records = history::LocalCompatibilityStore::load(
        locations.runRecordsURL.value_or(core::AppPaths::localCompatibilityResultsURL()));
  } catch (const std::exception&) {
    // Unreadable history does not block by itself: the check below then runs with no records and
    // still has the request log's last time.
    records.clear();
  }
  // Asked last, so a missing plan or a directory in use is reported in preference to a newer
  // start.
  if (graphics::installers::WineMetalGLRecovery::userStartedAgain(appID, startedAt, endedAt, records,
                                                                  steam::SteamAppRequestLog::lastRequestedAt(appID)))
    return std::string(kStartedAgainBlocker);
  return std::nullopt;
}

}  // namespace kelmar::app::compatibility
