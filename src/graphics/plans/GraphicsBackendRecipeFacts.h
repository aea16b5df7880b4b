#pragma once
// Recipe facts: what the verified, cached recipe catalog says about each installed
// game's graphics backend and its need for the WebView2 runtime, copied into the
// backend plans; and the user's per-game switch of a recipe's backend control.
//
// Facts are known (possibly empty) or unknown (absent). Unknown facts never change a
// plan; known empty facts clear every recipe preference they are applied to.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "library/SteamLibraryInventory.h"
#include "recipes/CompatibilityRecipe.h"
#include "recipes/CompatibilityRecipeCatalogStore.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"
#include "recipes/CompatibilityRecipeExecutor.h"

namespace kelmar::graphics::plans::GraphicsBackendPlanStore {

// One game's recipe backend preference; it stops counting at `expiresAt`.
struct RecipePreference {
  GraphicsBackend backend = GraphicsBackend::unknown;
  Date expiresAt{};
  bool operator==(const RecipePreference&) const = default;
};

struct RecipeFacts {
  std::map<std::uint64_t, RecipePreference> preferences;
  std::set<std::uint64_t> webView2AppIDs;
  bool operator==(const RecipeFacts&) const = default;
};

// The plan backend a recipe's preference stands for.
GraphicsBackend recipeBackend(recipes::CompatibilityRecipeAction::GraphicsPreference preference);

// The facts of the cached catalog for the installed games at `now`. Unknown when the
// catalog is present but untrusted, or the executor's manifest cannot be read; known
// and empty without a catalog or after any other catalog error. Catalog errors are
// logged as "Load compatibility recipe catalog" failed. Never throws.
std::optional<RecipeFacts> recipeFacts(const std::vector<library::SteamInstalledGame>& inventory, Date now,
                                       const recipes::CompatibilityRecipeCatalogVerifier& verifier,
                                       const recipes::CompatibilityRecipeCatalogStore& store,
                                       const recipes::CompatibilityRecipeExecutor& executor =
                                           recipes::CompatibilityRecipeExecutor());

// Copies the facts' preference and WebView2 need for the plan's game into it.
void applyRecipeFacts(const std::optional<RecipeFacts>& facts, GraphicsBackendPlan& plan);
// The preference alone (the full rebuild's use). A new or changed backend clears
// recipeBackendFailed and, when there is a new preference, the user's forced choice and
// DXMT opt-out; a change of the expiry alone changes nothing else.
void applyRecipePreference(const std::optional<std::map<std::uint64_t, RecipePreference>>& preferences,
                           GraphicsBackendPlan& plan);

// Under the store's mutation lock: a present `recipe` gives the recipe control of the
// game's backend (dropping the user's forced choice and DXMT opt-out); absent switches
// recipe control off. Recomputes recommendation and reason. Nothing happens without a
// stored plan for the app; file errors are thrown.
void setRecipeControl(std::uint64_t appID, const std::optional<RecipePreference>& recipe, const Path& storeURL);

}  // namespace kelmar::graphics::plans::GraphicsBackendPlanStore
