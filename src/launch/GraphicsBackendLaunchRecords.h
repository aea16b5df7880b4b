#pragma once
// Which graphics backend each game will get when it next starts, written down after
// the route table was published so that later runs can be bound to the backend they
// were prepared with. Pure functions over plans, routes and the stored records; only
// the legacy-override filter reads a file of the bottle. A record is suppressed while
// the game's latest one names the same backend and MetalFX setting and is younger than
// five minutes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "graphics/plans/GraphicsBackendLaunchRecord.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"

namespace kelmar::library {
struct SteamInstalledGame;
}

namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator {

using LaunchRecord = graphics::plans::GraphicsBackendLaunchRecord;
using LaunchRecords = std::vector<LaunchRecord>;
using LaunchPlan = graphics::plans::GraphicsBackendPlan;
using LaunchPlans = std::vector<LaunchPlan>;
using LaunchTime = std::chrono::system_clock::time_point;

inline constexpr std::chrono::seconds kLaunchRecordRepeatInterval{300};

bool shouldAppendLaunchRecord(const LaunchPlan& plan, graphics::plans::GraphicsBackend backend, LaunchTime now,
                              const LaunchRecords& launches, bool metalFX);
// The backend a plan runs on without a route.
graphics::plans::GraphicsBackend unroutedBackend(const LaunchPlan& plan);
LaunchRecords stableLaunchRecords(const LaunchPlans& plans, LaunchTime now, const LaunchRecords& launches);
// `routes` as the route confirmation gives it; `wineMetalGLExecutables` lower-cased.
LaunchRecords routedLaunchRecords(const LaunchPlans& plans, const std::map<std::uint64_t, std::string>& routes,
                                  LaunchTime now, const LaunchRecords& launches,
                                  const std::set<std::string>& wineMetalGLExecutables);
LaunchRecords unplannedLaunchRecords(const std::vector<library::SteamInstalledGame>& inventory, const LaunchPlans& plans,
                                     LaunchTime now, const LaunchRecords& launches);
// Drops the records of games the bottle's legacy managed-graphics manifest still
// configures; an absent or unusable manifest drops nothing.
LaunchRecords withoutLegacyOverrides(LaunchRecords records, const std::filesystem::path& bottleURL);

}  // namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator
