/*
 * Turns the cached recipe catalog into per-game facts and writes those facts into backend plans.
 * recipeFacts loads the catalog, matches it against the installed games, leaves out what is
 * switched off and yields a RecipeFacts value, or nothing when the answer is unknown.
 * applyRecipeFacts and applyRecipePreference then copy that value into a plan without recomputing
 * its recommendation, so their caller has to do that afterwards. setRecipeControl writes the same
 * preference fields into a stored plan and does recompute.
 */
#include "graphics/plans/GraphicsBackendRecipeFacts.h"

#include "account/RuntimeComponentAppIdentity.h"
#include "core/KelmarLog.h"
#include "platform/Bundle.h"
#include "recipes/CompatibilityRecipeError.h"
#include "recipes/CompatibilityRecipeInventory.h"
#include "recipes/CompatibilityRecipeLaunchCoordinator.h"

namespace kelmar::graphics::plans::GraphicsBackendPlanStore {

namespace rcp = kelmar::recipes;
using Action = rcp::CompatibilityRecipeAction;

// GraphicsPreference::mesagl becomes wineMetalGL, not the plan's own mesaGL, which
// recipeBackendCanServe refuses. A value outside the listed cases gives unknown, which it refuses
// too.
GraphicsBackend recipeBackend(Action::GraphicsPreference preference) {
  switch (preference) {
    case Action::GraphicsPreference::dxmt: return GraphicsBackend::dxmt;
    case Action::GraphicsPreference::d3dmetal: return GraphicsBackend::d3DMetal;
    case Action::GraphicsPreference::mesagl: return GraphicsBackend::wineMetalGL;
  }
  return GraphicsBackend::unknown;
}

std::optional<RecipeFacts> recipeFacts(const std::vector<library::SteamInstalledGame>& inventory, Date now,
                                       const rcp::CompatibilityRecipeCatalogVerifier& verifier,
                                       const rcp::CompatibilityRecipeCatalogStore& store,
                                       const rcp::CompatibilityRecipeExecutor& executor) {
  std::optional<rcp::CompatibilityRecipeCatalog> catalog;
  try {
    catalog = store.loadCached(verifier, now);
  } catch (const rcp::CompatibilityRecipeError& error) {
    core::KelmarLog::failure("Load compatibility recipe catalog", error);
    // Nothing means unknown, so plans keep what they have. Other errors go on without a catalog
    // and, if the switch list can be read, end in known empty facts that clear earlier
    // preferences.
    if (error.leavesDesiredSetUnknown()) return std::nullopt;
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Load compatibility recipe catalog", error);
  }

  std::vector<rcp::CompatibilityRecipe> matched;
  if (catalog) {
    const auto identity = account::RuntimeComponentAppIdentity::current(platform::Bundle::main());
    const rcp::CompatibilityRecipeMatchContext context{verifier.expectedEnvironment, identity.version, identity.build,
                                                      rcp::CompatibilityRecipeInventory::buildIDs(inventory), now};
    std::set<std::uint64_t> installed;
    for (const auto& game : inventory) installed.insert(game.appID);
    matched = catalog->reconciliationRecipes(context, installed);
  }
  // Recipes the user switched off are not in force; an unreadable switch list leaves
  // the desired set unknown.
  const auto inForce = rcp::CompatibilityRecipeLaunchCoordinator::policyRecipes(matched, executor);
  if (!inForce) return std::nullopt;

  RecipeFacts facts;
  for (const auto& recipe : *inForce) {
    const auto appID = rcp::parseUnsignedDecimal(recipe.steamAppID);
    // A recipe whose app ID does not parse is skipped, and the others still count.
    if (!appID) continue;
    for (const auto& action : recipe.actions) {
      if (action.type == Action::ActionType::runtimeDependency && action.dependency) {
        facts.webView2AppIDs.insert(*appID);
        break;
      }
    }
    for (const auto& action : recipe.actions) {
      if (action.type != Action::ActionType::graphicsBackend) continue;
      // Only the first backend action counts, even when it names no backend.
      if (action.backend) {
        // Reading the catalog unchecked relies on policyRecipes returning no recipe for an empty
        // matched list, since matched is filled only when a catalog was loaded.
        Date expiresAt = catalog->expiresAt;
        // The earlier expiry wins: a catalog ending on day 10 and a recipe ending on day 7 give
        // day 7; a recipe ending on day 12, or one without an expiry, gives day 10.
        if (recipe.expiresAt && *recipe.expiresAt < expiresAt) expiresAt = *recipe.expiresAt;
        // If two recipes in force name a backend for the same game, the later one in the list
        // overwrites the earlier.
        facts.preferences[*appID] = RecipePreference{recipeBackend(*action.backend), expiresAt};
      }
      break;
    }
  }
  return facts;
}

void applyRecipePreference(const std::optional<std::map<std::uint64_t, RecipePreference>>& preferences,
                           GraphicsBackendPlan& plan) {
  if (!preferences) return;
  std::optional<RecipePreference> preference;
  if (auto it = preferences->find(plan.steamAppID); it != preferences->end()) preference = it->second;
  const std::optional<GraphicsBackend> backend =
      preference ? std::optional<GraphicsBackend>(preference->backend) : std::nullopt;
  // Must run before the assignments below, as it compares with the backend stored last time. With
  // dxmt stored and dxmt preferred again, just the expiry is updated. With dxmt stored and no
  // preference now, the failure mark is cleared but the user's choice stays.
  if (backend != plan.recipeBackendPreference) {
    plan.recipeBackendFailed.reset();
    if (preference) {
      plan.userBackendPreference.reset();
      plan.dxmt.userOptOut = false;
    }
  }
  plan.recipeBackendPreference = backend;
  plan.recipeBackendExpiresAt = preference ? std::optional<Date>(preference->expiresAt) : std::nullopt;
}

void applyRecipeFacts(const std::optional<RecipeFacts>& facts, GraphicsBackendPlan& plan) {
  if (!facts) return;
  applyRecipePreference(facts->preferences, plan);
  // Known facts that do not list the game withdraw a requirement set earlier.
  if (facts->webView2AppIDs.count(plan.steamAppID)) plan.recipeRequiresWebView2 = true;
  else plan.recipeRequiresWebView2.reset();
}

bool recipeBackendCanServe(const GraphicsBackendPlan& plan, GraphicsBackend preferred) {
  switch (preferred) {
    case GraphicsBackend::d3DMetal:
      return plan.baselineGraphicsAvailable.value_or(false) && !plan.isD3D10OnlyCandidate() &&
             (plan.analysis.api == GraphicsAPIKind::d3d10Or11 || plan.analysis.api == GraphicsAPIKind::d3d12 ||
              plan.observedAPIIsD3D11);
    case GraphicsBackend::dxmt: return plan.dxmtCapable() && !plan.dxmtRestsOnD3D9Hint();
    case GraphicsBackend::dxvk: return plan.analysis.api == GraphicsAPIKind::d3d9 && plan.canUseDXVK();
    case GraphicsBackend::wineBuiltin: return plan.stableBackend == GraphicsBackend::wineBuiltin;
    case GraphicsBackend::wineMetalGL: return plan.wineMetalGLCapable();
    case GraphicsBackend::auto_:
    case GraphicsBackend::mesaGL:
    case GraphicsBackend::unknown: return false;
  }
  return false;
}

void setRecipeControl(std::uint64_t appID, const std::optional<RecipePreference>& recipe, const Path& storeURL) {
  mutatePlan(appID, storeURL, [&](GraphicsBackendPlan& plan) {
    // There is no comparison with the stored backend here: giving a recipe control drops the
    // user's choice even when the backend stays the same.
    if (recipe) {
      plan.userBackendPreference.reset();
      plan.dxmt.userOptOut = false;
    }
    plan.recipeBackendPreference = recipe ? std::optional<GraphicsBackend>(recipe->backend) : std::nullopt;
    plan.recipeBackendExpiresAt = recipe ? std::optional<Date>(recipe->expiresAt) : std::nullopt;
    // A present recipe leaves the WebView2 requirement as it was; applyRecipeFacts sets it from
    // the catalog.
    if (!recipe) plan.recipeRequiresWebView2.reset();
    refreshRecommendation(plan);
  });
}

}  // namespace kelmar::graphics::plans::GraphicsBackendPlanStore
