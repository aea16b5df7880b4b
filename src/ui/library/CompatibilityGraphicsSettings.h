#pragma once
// A game's two graphics settings as the Library page saves them: the DXMT choice (which
// first asks to release a recipe that sets the game's backend) and the MetalFX switch.
// One change at a time across all games: while the store's applyingBackendAppID holds
// a game, every further call is dropped without a message. The write runs on a worker
// through the plan refresh queue; back on the main thread the saved plans are re-applied
// and the guard is cleared. Main thread only; failures reach the user only through the
// page's alert.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "graphics/plans/GraphicsBackendRecipeFacts.h"
#include "ui/library/CompatibilityLibraryModel.h"

namespace kelmar::ui {

using RecipePreference = graphics::plans::GraphicsBackendPlanStore::RecipePreference;

// The page as the settings see it. `showError` must stay safe to call after the page
// has gone (a save runs to its end regardless).
struct GraphicsSettingsPage {
  CompatibilityLibraryModel* library = nullptr;
  std::function<void(const std::string& message)> showError;
  // Asks the user whether the game's recipe may be released; runs the action only on
  // consent, on the main thread.
  std::function<void(std::function<void()> release)> requestFixRelease;
  // The recipe switches' release of the game's recipe ahead of the choice (absent when
  // it could not be saved: the user was told), and its undoing when the choice could not
  // be saved (which tells the user too).
  std::function<std::optional<RecipeEnabledTarget>(std::uint64_t appID)> releaseRecipe;
  std::function<void(const RecipeEnabledTarget&, std::uint64_t appID)> restoreReleasedRecipe;
  // The recipe switches' reading of the cached catalog's backend choices for the page's
  // games; absent when the catalog's state cannot be known.
  std::function<std::optional<std::map<std::uint64_t, RecipePreference>>()> recipePreferences;
};

namespace CompatibilityGraphicsSettings {

inline constexpr const char* kSaveFailed = "The compatibility fix setting could not be saved.";

// true: the user picked DXMT; false: the backend the game uses without it.
void setUseDXMT(const GraphicsSettingsPage& page, bool enabled, std::uint64_t appID);
// The recipe that governs the game's backend: the catalog's answer when it has one,
// else the game's plan when it holds both recipe fields (the expiry is not compared).
std::optional<RecipePreference> activeBackendRecipe(const GraphicsSettingsPage& page, std::uint64_t appID);
void applyUseDXMT(const GraphicsSettingsPage& page, bool enabled, std::uint64_t appID, bool releasingRecipe);
void setMetalFX(const GraphicsSettingsPage& page, bool enabled, std::uint64_t appID);

}  // namespace CompatibilityGraphicsSettings

}  // namespace kelmar::ui
