#pragma once
// What the Library's per-game graphics settings reach outside the page: the plan
// refresh queue's two preference writes, the recipe catalog's backend choices and the
// DLSS scan of an installed game. The recipe's release goes through the page's recipe
// switches.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "graphics/plans/GraphicsBackendRecipeFacts.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::ui {

struct CompatibilityGraphicsSeams {
  using RecipePreference = graphics::plans::GraphicsBackendPlanStore::RecipePreference;
  using RecipePreferences = std::map<std::uint64_t, RecipePreference>;
  using DLSSScan = graphics::plans::GraphicsBackendPlan::DLSSScan;
  using Time = std::chrono::system_clock::time_point;

  // On a worker: wait for their turn on the plan refresh queue; throw when the save fails.
  std::function<void(std::uint64_t appID, graphics::plans::ForcedBackendPreference, bool releasingRecipe)>
      setBackendPreference;
  std::function<void(std::uint64_t appID, bool enabled)> setMetalFXPreference;
  // Main thread: per game, the backend a recipe of the cached catalog sets; absent when
  // the catalog's state cannot be known.
  std::function<std::optional<RecipePreferences>(const std::vector<library::SteamInstalledGame>&, Time now)>
      recipePreferences;
  std::function<Time()> now;
  // On a worker: whether the installed game ships DLSS; absent when not known.
  std::function<std::optional<DLSSScan>(const library::SteamInstalledGame&)> scanDLSS;

  // The plan writes go to `plansURL` through a refresh queue of their own; the recipe
  // side is the application's manifest and cached catalog.
  static CompatibilityGraphicsSeams files(const std::filesystem::path& plansURL);
  // The same over AppPaths' plans through the shared refresh queue.
  static CompatibilityGraphicsSeams live();
};

}  // namespace kelmar::ui
