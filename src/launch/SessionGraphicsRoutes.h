#pragma once
// The graphics routes of a running Steam session, for the registry-scoped fixes of
// newly installed games: routes added for ready games whose plans want DXMT, then the
// routes confirmed for every plan, which the launch records are written from.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "launch/GraphicsRoutePublisher.h"

namespace kelmar::baseline {
class SteamBaselineRuntime;
}
namespace kelmar::library {
struct SteamInstalledGame;
}

namespace kelmar::launch::SessionGraphicsRoutes {

struct AdditionSeams {
  std::filesystem::path storeURL;  // empty: AppPaths::compatibilityGraphicsRoutesURL()
  GraphicsRoutePublisher::Importer importer;
  GraphicsRoutePublisher::Exporter exporter;
  GraphicsRoutePublisher::RunningCommands runningCommands = GraphicsRoutePublisher::sessionCommandLines;
};

// Asks the route publisher to route the ready installed games whose plans want DXMT.
// Logs "Session graphics routes added" with the routed app IDs, or the failure as "Add
// session graphics routes"; never throws. Returns the routed app IDs.
std::set<std::uint64_t> add(const std::vector<library::SteamInstalledGame>& games,
                            const std::vector<graphics::plans::GraphicsBackendPlan>& plans, const std::string& bottle,
                            const std::filesystem::path& bottleURL, const core::WineRuntimeLocating& runtimeLocator,
                            const AdditionSeams& seams = {}, std::stop_token stop = {});

// Without a runtime: every plan against an empty table. With one: the saved state's
// confirmed routes, absent while a table is pending, without a confirmed table, or
// when the state belongs to another bottle. Never fails.
std::optional<std::map<std::uint64_t, std::string>> confirmedRoutes(
    const std::vector<graphics::plans::GraphicsBackendPlan>& plans, const std::filesystem::path& bottleURL,
    bool hasRuntime, const std::filesystem::path& storeURL = {});

}  // namespace kelmar::launch::SessionGraphicsRoutes
