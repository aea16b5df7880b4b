/*
 * Selects the games of a session that are ready for graphics routes, hands them to the route
 * publisher, and looks up which routes hold for a set of plans. `add` narrows games and plans to
 * candidates, fills one input record and makes a single publishing call, turning a std::exception
 * from it into a logged failure and an empty set. Both functions replace an empty store path by
 * the same default, so give both the same path when they should work on one store.
 */
#include "launch/SessionGraphicsRoutes.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "library/BottleDrives.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::launch::SessionGraphicsRoutes {

namespace Publisher = GraphicsRoutePublisher;

std::set<std::uint64_t> add(const std::vector<library::SteamInstalledGame>& games,
                            const std::vector<graphics::plans::GraphicsBackendPlan>& plans, const std::string& bottle,
                            const std::filesystem::path& bottleURL, const core::WineRuntimeLocating& runtimeLocator,
                            const AdditionSeams& seams, std::stop_token stop) {
  std::set<std::uint64_t> installed;
  for (const auto& game : games) {
    if (game.isFullyInstalled() && !game.isChangingOnDisk()) installed.insert(game.appID);
  }
  std::vector<Publisher::Game> sessionGames;
  for (const auto& plan : plans) {
    // A plan needs a settled installation, a wish for DXMT and an install path; the path test also
    // guards the dereference below.
    if (!installed.contains(plan.steamAppID) || !Publisher::wantsDXMT(plan) || !plan.installRootPath) continue;
    if (auto game = Publisher::recordableGame(plan.steamAppID, *plan.installRootPath)) {
      sessionGames.push_back(std::move(*game));
    }
  }
  if (sessionGames.empty()) return {};

  // The intent is built from the full plan and game lists, not from the filtered candidates.
  const auto intent = Publisher::directories(plans, games);
  Publisher::SessionAdditionInputs inputs;
  inputs.games = std::move(sessionGames);
  inputs.bounds = intent.routedGames();
  inputs.bounds.insert(inputs.bounds.end(), intent.otherGames.begin(), intent.otherGames.end());
  inputs.bottle = bottle;
  inputs.bottleURL = bottleURL;
  // Only the address is kept, so the caller's locator must stay alive throughout the publishing
  // call.
  inputs.runtimeLocator = &runtimeLocator;
  inputs.storeURL = seams.storeURL.empty() ? core::AppPaths::compatibilityGraphicsRoutesURL() : seams.storeURL;
  inputs.importer = seams.importer;
  inputs.exporter = seams.exporter;
  inputs.runningCommands = seams.runningCommands;
  inputs.stop = std::move(stop);
  try {
    const auto added = Publisher::publishSessionAddition(inputs);
    if (!added.empty()) {
      core::KelmarLog::info("Session graphics routes added", fmt::format("[{}]", fmt::join(added, ", ")));
    }
    return added;
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Add session graphics routes", error);
    return {};
  }
}

std::optional<std::map<std::uint64_t, std::string>> confirmedRoutes(
    const std::vector<graphics::plans::GraphicsBackendPlan>& plans, const std::filesystem::path& bottleURL,
    bool hasRuntime, const std::filesystem::path& storeURL) {
  // Without a runtime the store path is not consulted: the lookup gets no routes and no drives.
  if (!hasRuntime) {
    return Publisher::confirmedRoutes(plans, std::vector<Publisher::Route>{},
                                      std::vector<library::BottleDrives::Drive>{});
  }
  return Publisher::confirmedRoutes(plans, bottleURL,
                                    storeURL.empty() ? core::AppPaths::compatibilityGraphicsRoutesURL() : storeURL);
}

}  // namespace kelmar::launch::SessionGraphicsRoutes
