#pragma once
// The Library page's recipe switches: the presentations of every installed game's
// recipes, computed off the main thread with superseded results dropped; the
// optimistic switch positions shown from a flip until presentations computed after it
// arrive; and the flip itself, which records the choice in the recipe manifest, brings
// the game's plan in line and refreshes the page's data. The state lives in the
// window's CompatibilityLibraryModel, so it survives the page. Main thread only.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "graphics/plans/GraphicsBackendRecipeFacts.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "library/SteamLibraryInventory.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"
#include "ui/detail/CompatibilityRuntimeProfilePresentation.h"
#include "ui/library/CompatibilityLibraryModel.h"

namespace kelmar::ui {

// What the recipe switches and the runtime-profile row reach outside the page. The
// application's own work on its documents and the Steam bottle
// (app/compatibility/CompatibilityLibraryRecipeServices); tests give their own.
struct LibraryRecipeServices {
  using Inventory = CompatibilityLibraryModel::Inventory;
  using Presentations = CompatibilityLibraryModel::RecipePresentations;
  using Plan = graphics::plans::GraphicsBackendPlan;
  using Summary = recipes::CompatibilityRecipeApplySummary;
  using RecipePreference = graphics::plans::GraphicsBackendPlanStore::RecipePreference;
  using Preferences = std::map<std::uint64_t, RecipePreference>;

  // Main thread: whether the NW.js launch service launches games automatically now.
  std::function<bool()> automaticNWJSLaunchEnabled;
  // On a worker: the installed games' recipe presentations; never throws.
  std::function<Presentations(const Inventory&, bool automaticNWJSLaunchEnabled)> presentations;

  // Main thread, synchronous, each throwing its failure.
  // The game's recipes turned off (true) or on again in the recipe manifest.
  std::function<void(bool disabled, std::uint64_t appID)> setRecipeDisabled;
  // The cached catalog's backend preferences for these games; absent when unknown.
  std::function<std::optional<Preferences>(const Inventory&)> recipePreferences;
  // Gives the recipe control of the game's plan (a preference) or takes it away (none).
  std::function<void(std::uint64_t appID, const std::optional<RecipePreference>&)> setRecipeControl;

  // On a worker: the game's runtime-profile row, none when there is nothing to show.
  std::function<std::optional<CompatibilityRuntimeProfilePresentation>(
      const library::SteamInstalledGame&, const std::optional<Plan>&, bool steamMayBeUsingPrefix,
      std::optional<bool> automaticNWJSLaunchEnabled)>
      runtimeProfilePresentation;
  // On a worker, each throwing its failure.
  std::function<void(bool disabled, std::uint64_t appID)> setNWJSAutomaticDisabled;
  std::function<Summary(std::uint64_t appID)> releaseRuntimeProfileClaim;
  // Every account back from the game's runtime profile, then its automatic launch off.
  std::function<Summary(std::uint64_t appID)> restoreRuntimeProfile;

  // Main thread.
  std::function<void()> launchSteam;
  std::function<void(std::string_view operation, const std::exception_ptr&)> logFailure;
};

class CompatibilityRecipeToggles {
 public:
  using Inventory = CompatibilityLibraryModel::Inventory;
  struct Page {
    // Sets the page's alert to an (already translated) text.
    std::function<void(const std::string&)> showError;
    // Starts a refresh of the selected game's runtime-profile row.
    std::function<void()> refreshRuntimeProfilePresentation;
  };

  CompatibilityRecipeToggles(CompatibilityLibraryModel& library, std::shared_ptr<const LibraryRecipeServices> services,
                             Page page);
  ~CompatibilityRecipeToggles();
  CompatibilityRecipeToggles(const CompatibilityRecipeToggles&) = delete;
  CompatibilityRecipeToggles& operator=(const CompatibilityRecipeToggles&) = delete;

  // Every game's presentations for this inventory; `done` once the result was applied
  // or dropped. Only the most recently started refresh lands its result.
  void refreshRecipePresentations(const Inventory& inventory, std::function<void()> done = {});
  // Overtakes any refresh in flight at once and starts one over the model's games.
  void refreshRecipePresentations();

  RecipeEnabledTarget showRecipeEnabledTarget(bool enabled, std::uint64_t appID);
  // Removes the game's target only while it is still this one.
  void clearRecipeEnabledTarget(const RecipeEnabledTarget& target, std::uint64_t appID);

  // The detail page's recipe switch; dropped while the game's backend change applies.
  void setRecipeEnabled(bool enabled, std::uint64_t appID);

  // The release of a recipe ahead of a backend choice the user consented to: the game's
  // recipes turned off in the manifest and shown off at once. Absent when that could
  // not be saved (the target is withdrawn and the user told).
  std::optional<RecipeEnabledTarget> releaseRecipe(std::uint64_t appID);
  // The backend choice that released `target`'s recipe could not be saved: the recipes
  // back on (a failure of that ignored), shown on, and the user told.
  void restoreReleasedRecipe(const RecipeEnabledTarget& target, std::uint64_t appID);

  // The cached catalog's backend choices for the model's games; absent when unknown.
  std::optional<LibraryRecipeServices::Preferences> recipePreferences() const;

 private:
  // Step 4 of a flip: false when the plan could not be written.
  bool alignPlan(bool enabled, std::uint64_t appID);

  CompatibilityLibraryModel& library_;
  std::shared_ptr<const LibraryRecipeServices> services_;
  Page page_;
  std::shared_ptr<CompatibilityRecipeToggles*> self_;
};

}  // namespace kelmar::ui
