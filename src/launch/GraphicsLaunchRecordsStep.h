#pragma once
// The last two steps of the Steam launch preparation: the route table is published,
// then what the preparation arranged for each game is appended to backend-launches.json,
// and a background refresh of plans is scheduled when the launch-time refresh left
// games for it. Every failure ends the preparation with the error unchanged; nothing
// is logged here.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "history/LocalCompatibilityRunRecord.h"
#include "launch/GraphicsBackendLaunchRecords.h"
#include "launch/GraphicsRoutePublishing.h"

namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator {

using BackgroundRefreshScheduler =
    std::function<void(std::vector<library::SteamInstalledGame> games,
                       history::LocalCompatibilityRunRecord::StoredList records,
                       std::shared_ptr<const baseline::SteamBaselineRuntime> runtime)>;

struct LaunchRecordsStepSeams {
  RoutePublishingSeams routes;
  std::filesystem::path launchesURL;     // empty: AppPaths::compatibilityBackendLaunchesURL()
  BackgroundRefreshScheduler scheduler;  // empty: GraphicsBackendPlanRefreshScheduler::schedule
  // The Wine root to publish with in place of the runtime's own (tests).
  std::optional<std::filesystem::path> wineRoot;
};

// The records half of the closing step, after the routes were published: the routed
// and the unplanned games' records appended, then the background refresh of what the
// launch-time plan refresh left.
void recordLaunches(const std::map<std::uint64_t, std::string>& routes, const LaunchPlans& plans,
                    const std::vector<library::SteamInstalledGame>& inventory,
                    const std::shared_ptr<const baseline::SteamBaselineRuntime>& runtime,
                    const std::optional<std::set<std::string>>& wineMetalGLExecutables,
                    const std::vector<library::SteamInstalledGame>& gamesForBackgroundRefresh,
                    const history::LocalCompatibilityRunRecord::StoredList& runRecords,
                    const std::filesystem::path& bottleURL, LaunchTime now, const LaunchRecordsStepSeams& seams = {});

// The records of a running session's registry-scoped fixes: the same records over the
// session's confirmed routes, the WineMetalGL executables read from the bottle's
// ownership manifest, and no plan refresh. Throws what the store's append throws.
void recordAdditiveLaunches(const std::map<std::uint64_t, std::string>& routes, const LaunchPlans& plans,
                            const std::vector<library::SteamInstalledGame>& games,
                            const std::filesystem::path& bottleURL, LaunchTime now,
                            const std::filesystem::path& launchesURL = {});

// `wineMetalGLExecutables` is what the WineMetalGL step configured (absent: none);
// `gamesForBackgroundRefresh` what the launch-time plan refresh left; `runRecords` the
// local run records read at the start of the preparation.
void publishRoutesAndRecordLaunches(
    const LaunchPlans& plans, const std::vector<library::SteamInstalledGame>& inventory,
    const std::shared_ptr<const baseline::SteamBaselineRuntime>& runtime,
    const std::optional<graphics::prefix::DXMTComponent>& dxmtComponent, const std::string& bottle,
    const std::filesystem::path& bottleURL, const core::WineRuntimeLocating& runtimeLocator, LaunchTime now,
    const std::optional<std::set<std::string>>& wineMetalGLExecutables,
    const std::vector<library::SteamInstalledGame>& gamesForBackgroundRefresh,
    const history::LocalCompatibilityRunRecord::StoredList& runRecords, const LaunchRecordsStepSeams& seams = {},
    std::stop_token stop = {});

}  // namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator
