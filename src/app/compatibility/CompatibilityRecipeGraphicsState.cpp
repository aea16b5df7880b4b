/*
 * Works out how far a game's recipes have taken effect by comparing what they ask for with the
 * plans, manifests and written policies passed in. The graphics part tries the recipe's backend on
 * a copy of the game's plan, then looks at the managed manifest. The registry part is a fixed
 * series of checks in which the first that applies decides, so their order is part of the result.
 * Both answer pending when the evidence cannot be read.
 */
#include "app/compatibility/CompatibilityRecipeGraphicsState.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "base/DecimalParsing.h"
#include "base/Text.h"
#include "graphics/installers/WineMetalGLPrefix.h"
#include "graphics/plans/services/GraphicsBackendOutcomeBinding.h"
#include "graphics/plans/GraphicsBackendRecipeFacts.h"
#include "graphics/prefix/ModLoaderProxyOverrides.h"

namespace kelmar::app::compatibility::CompatibilityRecipeViewModel {
namespace {

using recipes::CompatibilityRecipe;
using recipes::CompatibilityRecipeAction;
using ActionType = CompatibilityRecipeAction::ActionType;
using graphics::plans::GraphicsBackend;
using graphics::plans::GraphicsBackendInstaller::ManagedManifestState;
namespace PlanStore = graphics::plans::GraphicsBackendPlanStore;
namespace AppPolicies = recipes::CompatibilityRecipeAppPolicyInstaller;

// The first graphics backend action of the first recipe that has one.
struct GraphicsRecipe {
  // Both pointers lead into the recipe list that was searched, so they are valid only while that
  // list lives and is not changed.
  const CompatibilityRecipe* recipe;
  const CompatibilityRecipeAction* action;
};
std::optional<GraphicsRecipe> firstGraphicsRecipe(const Recipes& recipes) {
  for (const auto& recipe : recipes) {
    for (const auto& action : recipe.actions) {
      if (action.type == ActionType::graphicsBackend) return GraphicsRecipe{&recipe, &action};
    }
  }
  return std::nullopt;
}

std::optional<uint64_t> appIDOf(const CompatibilityRecipe& recipe) {
  return parseUnsignedDecimal(recipe.steamAppID, recipes::kCatalogDecimalSigns);
}

// Image path keys merged by their ASCII lower-case spelling.
AppPolicies::PathTable foldedKeys(const AppPolicies::PathTable& table) {
  // If one file is listed as "Game.exe" and "game.EXE", both land under "game.exe" with the union
  // of their policies.
  AppPolicies::PathTable folded;
  for (const auto& [path, policies] : table) folded[Text::asciiLowercased(path)].insert(policies.begin(), policies.end());
  return folded;
}

}  // namespace

// Returns a reader, not the value, so the era is looked up only when a state is worked out.
GlobalEraReader standardGlobalEraReader() {
  return [] { return graphics::installers::WineMetalGLPrefix::globalEra(); };
}

// No value means that no recipe sets a usable graphics backend, which differs from pending, where
// one does but is not confirmed. The user's side is judged before the manifest, so a kept local
// preference is reported even when the manifest is unreadable.
std::optional<State> graphicsRecipeState(const Recipes& recipes, const Plans& plans,
                                         const ManagedManifestState& manifest, Date catalogExpiry,
                                         const std::vector<history::LocalCompatibilityRunRecord>& records,
                                         const GlobalEraReader& globalEra) {
  const auto graphics = firstGraphicsRecipe(recipes);
  if (!graphics || !graphics->action->backend) return std::nullopt;
  const GraphicsBackend backend = PlanStore::recipeBackend(*graphics->action->backend);
  const auto appID = appIDOf(*graphics->recipe);
  if (!appID) return State::pending;
  const auto found = std::ranges::find(plans, *appID, &graphics::plans::GraphicsBackendPlan::steamAppID);
  if (found == plans.end() || !found->hasExecutableScope()) return State::pending;

  // The copy lets the recipe's preference be tried without changing the caller's plan.
  graphics::plans::GraphicsBackendPlan plan = *found;
  plan.recipeBackendPreference = backend;
  const auto& expiresAt = graphics->recipe->expiresAt;
  // The earlier expiry counts: a recipe valid until day 7 in a catalog valid until day 10 gives
  // day 7.
  plan.recipeBackendExpiresAt = expiresAt ? std::min(*expiresAt, catalogExpiry) : catalogExpiry;
  PlanStore::RunRecords gameRecords;
  for (const auto& record : records) {
    if (record.steamAppID == *appID) gameRecords.push_back(record);
  }
  // The game's run records must be applied before the recommendation is asked for, so that it is
  // made from the plan with its outcomes. An empty era reader counts as no era.
  PlanStore::applyOutcomes(gameRecords, plan, {}, PlanStore::RecoveryAttemptList{}, globalEra ? globalEra() : std::nullopt);
  if (!plan.allowsBackendOverrides() || PlanStore::recommendation(plan) != backend)
    return State::localGraphicsPreferenceKept;

  if (manifest.isUnreadable()) return State::pending;
  std::vector<graphics::plans::ManagedGraphicsManifest::AppDefault> defaults;
  if (const auto* present = manifest.manifest()) {
    for (const auto& appDefault : present->appDefaults) {
      if (appDefault.steamAppID == *appID) defaults.push_back(appDefault);
    }
  }
  // For d3DMetal the recipe is in effect when the manifest holds no default for the game; one left
  // over keeps it pending.
  if (backend == GraphicsBackend::d3DMetal) return defaults.empty() ? State::active : State::pending;
  std::set<std::string> analysed;
  for (const auto& name : plan.analysis.executableNames) analysed.insert(Text::lowercased(name));
  for (const auto& appDefault : defaults) {
    if (appDefault.backend != backend) return State::pending;
  }
  for (const auto& appDefault : defaults) {
    // Names are compared in lower case on both sides. A default for an executable outside the
    // plan's analysis keeps the state pending.
    if (!analysed.contains(Text::lowercased(appDefault.executableName))) return State::pending;
  }
  return State::active;
}

// True when a default now in the manifest disagrees with the recipe: one for another backend, or
// any default of this game when the recipe wants d3DMetal. Without a manifest to look at the
// answer is false.
bool graphicsRecipeRequiresRestart(uint64_t appID, const Recipes& recipes, const ManagedManifestState& manifest) {
  const auto graphics = firstGraphicsRecipe(recipes);
  if (!graphics || !graphics->action->backend) return false;
  const GraphicsBackend backend = PlanStore::recipeBackend(*graphics->action->backend);
  const auto* present = manifest.manifest();
  if (!present) return false;
  for (const auto& appDefault : present->appDefaults) {
    if (appDefault.steamAppID != appID) continue;
    if (backend == GraphicsBackend::d3DMetal || appDefault.backend != backend) return true;
  }
  return false;
}

State registryScopedState(const Recipes& recipes, const RegistryScopedInputs& in) {
  // 1 to 4.
  const AppPolicies::PathPolicies fresh = AppPolicies::desiredPathPolicies(recipes, in.plans, in.drives);
  // Two views are used from here on. The chosen one may span the whole catalog and supplies the
  // conflicts and the table; the fresh one covers only the recipes passed in and supplies the
  // refusals and the paths to confirm.
  const AppPolicies::PathPolicies& chosen = in.catalogPaths ? *in.catalogPaths : fresh;
  const AppPolicies::PolicySet unavailable =
      AppPolicies::unavailablePolicies(in.d3d12GuardReady, in.d3d11WrapperReady, in.unsupported);
  const AppPolicies::PathTable table =
      in.catalogTable ? *in.catalogTable : AppPolicies::writtenPathTable(chosen.entries, unavailable);
  // 5. Image-path policies the bottle cannot honour now.
  const bool pathActions = AppPolicies::hasPathActions(recipes);
  // An empty table is a problem only when entries were wanted; with no entries the check passes
  // and the later steps decide.
  if (pathActions && (!in.pathsSupported || (table.empty() && !chosen.entries.empty()))) return State::pending;
  // 6.
  for (const auto& recipe : recipes) {
    const auto appID = appIDOf(recipe);
    // A recipe whose app id does not parse is passed over here and cannot report a conflict.
    if (appID && chosen.conflicts.contains(*appID)) return State::pathPolicyConflict;
  }
  // 7.
  bool enabledPolicyAction = false;
  for (const auto& recipe : recipes) {
    for (const auto& action : recipe.actions) {
      // Only an action explicitly enabled counts. The flag is remembered for step 10, where it
      // tells a policy without a target from no policy at all.
      if (action.type != ActionType::appPolicy || action.enabled != true) continue;
      enabledPolicyAction = true;
      if (action.policy && unavailable.contains(*action.policy)) return State::pending;
    }
  }
  // 8.
  if (pathActions && !fresh.refused.empty()) return State::pending;
  // 9.
  const bool nativeFiles = std::ranges::any_of(recipes, [](const CompatibilityRecipe& recipe) {
    return std::ranges::any_of(recipe.actions, [](const CompatibilityRecipeAction& action) {
      return action.type == ActionType::nativeFileOverride;
    });
  });
  // Without a prefix path the files cannot be confirmed, so the state stays pending. The test also
  // keeps the optional from being read while empty.
  if (nativeFiles && (!in.steamPrefixURL || !graphics::prefix::ModLoaderProxyOverrides::recipeFilesConfirmed(
                                                 recipes, in.inventory, in.plans, *in.steamPrefixURL)))
    return State::pending;
  // 10.
  const AppPolicies::DesiredPolicies desired = AppPolicies::desiredPolicies(recipes, in.plans);
  // Nothing is left to look up. An enabled policy action that led to no executable or path is
  // still pending; without one there is nothing to wait for.
  if (desired.empty() && fresh.entries.empty()) return enabledPolicyAction ? State::pending : State::active;
  // 11, 12: every wanted value is recorded under exactly its executable's name.
  if (in.policyManifest.kind == AppPolicies::ManifestState::Kind::unreadable) return State::pending;
  const AppPolicies::ValueNames noNames;
  // An absent manifest is read as an empty one, so any wanted policy is then found missing and
  // gives pending.
  const AppPolicies::ValueNames& written =
      in.policyManifest.kind == AppPolicies::ManifestState::Kind::present ? in.policyManifest.manifest.executables
                                                                          : noNames;
  for (const auto& [executable, policies] : desired) {
    const auto names = written.find(executable);
    for (const auto policy : policies) {
      if (names == written.end() || std::ranges::find(names->second, AppPolicies::valueName(policy)) == names->second.end())
        return State::pending;
    }
  }
  // 13.
  const AppPolicies::PathTable foldedTable = foldedKeys(table);
  const AppPolicies::PathTable foldedWritten = foldedKeys(in.writtenPaths.value_or(AppPolicies::PathTable{}));
  // Only paths wanted by these recipes are walked, but each is held against the full set in the
  // table, which other recipes may have added to. The sets must be equal: for wanted {A, B}, both
  // {A} and {A, B, C} are pending.
  for (const auto& [path, policies] : fresh.entries) {
    const std::string key = Text::asciiLowercased(path);
    const auto wanted = foldedTable.find(key);
    if (wanted == foldedTable.end()) return State::pending;
    const auto applied = foldedWritten.find(key);
    if (applied == foldedWritten.end() || applied->second != wanted->second) return State::pending;
  }
  return State::active;
}

}  // namespace kelmar::app::compatibility::CompatibilityRecipeViewModel
