#pragma once
// What the Library's per-game graphics settings reach outside the page: the plan
// refresh queue's two preference writes and the DLSS scan of an installed game. The
// recipe catalog's backend choices and the recipe's release go through the page's
// recipe switches (LibraryRecipeServices), the one reader of those choices.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::ui {

struct CompatibilityGraphicsSeams {
  using DLSSScan = graphics::plans::GraphicsBackendPlan::DLSSScan;

  // On a worker: wait for their turn on the plan refresh queue; throw when the save fails.
  std::function<void(std::uint64_t appID, graphics::plans::ForcedBackendPreference, bool releasingRecipe)>
      setBackendPreference;
  std::function<void(std::uint64_t appID, bool enabled)> setMetalFXPreference;
  // On a worker: whether the installed game ships DLSS; absent when not known.
  std::function<std::optional<DLSSScan>(const library::SteamInstalledGame&)> scanDLSS;

  // The plan writes go to `plansURL` through a refresh queue of their own.
  static CompatibilityGraphicsSeams files(const std::filesystem::path& plansURL);
  // The same over AppPaths' plans through the shared refresh queue.
  static CompatibilityGraphicsSeams live();
};

}  // namespace kelmar::ui
