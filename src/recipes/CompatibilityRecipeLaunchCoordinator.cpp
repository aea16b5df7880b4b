/*
 * Matches the cached recipe catalog against the installed games and settles whether the bottle
 * wants the Direct3D 11 video interfaces. Data runs from loadAndMatch through policyRecipes, which
 * drops the games switched off in the manifest, to requestsD3D11VideoInterfaces. An absent result
 * on this path means the wanted set is unknown, and the wrapper already on disk then decides; an
 * empty one is a known answer, nothing wanted. Keep the two apart when changing a return value
 * here.
 */
#include "recipes/CompatibilityRecipeLaunchCoordinator.h"

#include <algorithm>

#include "account/RuntimeComponentAppIdentity.h"
#include "base/OutsideFile.h"
#include "core/KelmarLog.h"
#include "graphics/wiring/DXGIDriverVersionRuntimeInstaller.h"
#include "platform/Bundle.h"
#include "recipes/CompatibilityRecipeError.h"
#include "recipes/CompatibilityRecipeInventory.h"

namespace fs = std::filesystem;

namespace kelmar::recipes::CompatibilityRecipeLaunchCoordinator {

namespace {

namespace dxgi = graphics::wiring::DXGIDriverVersionRuntimeInstaller;
using Action = CompatibilityRecipeAction;

// The fallback answer for an unknown wanted state: repeat what is in place. A missing or
// unopenable DLL gives false, as does one without the marker.
bool keptD3D11Wrapper(const fs::path& wineRoot) {
  // Read under the recipe lock: a pipe at the name must not stall every later start.
  const auto file = OutsideFile::open(dxgi::derivedDirectory(wineRoot) / "x86_64-windows/d3d11.dll");
  return file && file->contains({dxgi::d3d11Marker});
}

}  // namespace

std::optional<Matched> loadAndMatch(const Inventory& inventory, Date now, const CompatibilityRecipeCatalogVerifier& verifier,
                                    const CompatibilityRecipeCatalogStore& store) {
  std::optional<CompatibilityRecipeCatalog> catalog;
  try {
    catalog = store.loadCached(verifier, now);
  } catch (const CompatibilityRecipeError& error) {
    core::KelmarLog::failure("Load compatibility recipe catalog", error);
    // Only these errors make the answer unknown. After other failures the catalog stays empty and
    // the function returns a known, empty set with revision 0.
    if (error.leavesDesiredSetUnknown()) return std::nullopt;
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Load compatibility recipe catalog", error);
  }
  Matched matched;
  if (!catalog) return matched;  // everything applied earlier is withdrawn
  matched.recipes = catalog->reconciliationRecipes(matchContext(verifier, inventory, now), installedAppIDs(inventory));
  matched.revision = catalog->revision;
  return matched;
}

CompatibilityRecipeMatchContext matchContext(const CompatibilityRecipeCatalogVerifier& verifier,
                                             const Inventory& inventory, Date now) {
  const auto identity = account::RuntimeComponentAppIdentity::current(platform::Bundle::main());
  return {verifier.expectedEnvironment, identity.version, identity.build,
          CompatibilityRecipeInventory::buildIDs(inventory), now};
}

std::set<std::uint64_t> installedAppIDs(const Inventory& inventory) {
  std::set<std::uint64_t> ids;
  for (const auto& game : inventory) ids.insert(game.appID);
  return ids;
}

std::optional<Recipes> policyRecipes(const Recipes& recipes, const CompatibilityRecipeExecutor& executor) {
  CompatibilityRecipeManagedManifest manifest;
  try {
    manifest = executor.loadManifest();
  } catch (const std::exception&) {
    // A pending journal makes loadManifest throw as well. An empty list here would claim that no
    // policy is wanted, so the failure is passed on as absent.
    return std::nullopt;
  }
  Recipes out;
  for (const auto& recipe : recipes) {
    // A recipe whose app ID does not parse is dropped, since it cannot be checked against the
    // switched-off games.
    const auto appID = parseUnsignedDecimal(recipe.steamAppID, kCatalogDecimalSigns);
    if (appID && !manifest.disabledAppIDs.count(*appID)) out.push_back(recipe);
  }
  return out;
}

bool requestsD3D11VideoInterfaces(const Recipes& recipes) {
  return std::any_of(recipes.begin(), recipes.end(), [](const CompatibilityRecipe& recipe) {
    return recipe.status == CompatibilityRecipe::Status::active &&
           std::any_of(recipe.actions.begin(), recipe.actions.end(), [](const Action& action) {
             return action.type == Action::ActionType::appPolicy &&
                    action.policy == Action::AppPolicy::d3d11VideoInterfaces && action.enabled == true;
           });
  });
}

bool d3d11VideoRecipeActive(const fs::path& wineRoot, const std::optional<Inventory>& inventory, Date now,
                            const CompatibilityRecipeCatalogVerifier& verifier,
                            const CompatibilityRecipeCatalogStore& store, const CompatibilityRecipeExecutor& executor) {
  try {
    if (!inventory) return keptD3D11Wrapper(wineRoot);
    const auto matched = loadAndMatch(*inventory, now, verifier, store);
    if (!matched) return keptD3D11Wrapper(wineRoot);
    const auto inForce = policyRecipes(matched->recipes, executor);
    if (!inForce) return keptD3D11Wrapper(wineRoot);
    return requestsD3D11VideoInterfaces(*inForce);
  } catch (const std::exception&) {
    // loadAndMatch catches only the errors of loading the catalog; what the matching itself
    // throws, such as in matchContext, ends here and counts as unknown.
    return keptD3D11Wrapper(wineRoot);
  }
}

}  // namespace kelmar::recipes::CompatibilityRecipeLaunchCoordinator
