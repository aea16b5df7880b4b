#pragma once
// The recipes' Wine app policies for the games installed now, applied while Steam runs:
// only the catalog already cached on disk (no network) and only additions, so nothing
// Steam or a running game relies on is taken away. Launch options and runtime profiles
// are left to the full recipe preparation before a Steam start.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

#include "library/SteamLibraryInventory.h"
#include "recipes/CompatibilityRecipe.h"
#include "recipes/CompatibilityRecipeCatalogStore.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"
#include "recipes/CompatibilityRecipeExecutor.h"

namespace kelmar::baseline {
class SteamBaselineRuntimeLayout;
}
namespace kelmar::core {
class WineRuntimeLocating;
}

namespace kelmar::launch::RegistryScopedRecipes {

using Inventory = std::vector<library::SteamInstalledGame>;
using Recipes = std::vector<recipes::CompatibilityRecipe>;

// The verifier's environment, this build's version and build, the installed build IDs.
recipes::CompatibilityRecipeMatchContext matchContext(const recipes::CompatibilityRecipeCatalogVerifier& verifier,
                                                      const Inventory& inventory,
                                                      std::chrono::system_clock::time_point now);
// Every listed game counts as installed here, whatever its state flags.
std::set<std::uint64_t> installedAppIDs(const Inventory& inventory);

// Writes the app policies of `recipes` into the bottle; with `additiveOnly` nothing is
// removed. Without a runtime locator it does nothing. May throw.
using AppPolicyApplication =
    std::function<void(const Recipes& recipes, const std::filesystem::path& bottleURL,
                       const core::WineRuntimeLocating* runtimeLocator,
                       const baseline::SteamBaselineRuntimeLayout* runtime, bool additiveOnly)>;
// The recipe coordinator's app-policy pass.
void applyAppPolicies(const Recipes& recipes, const std::filesystem::path& bottleURL,
                      const core::WineRuntimeLocating* runtimeLocator,
                      const baseline::SteamBaselineRuntimeLayout* runtime, bool additiveOnly);

// The recipe coordinator's applyRegistryScopedRecipes with `application` as its pass:
// loads the cached catalog (a load failure is logged once under "Load compatibility
// recipe catalog"; one that leaves the wanted set unknown applies nothing, any other
// goes on as if nothing were cached), matches its recipes to the inventory, drops the
// games the user turned recipes off for, and applies their app policies additively.
// Never throws; the application's own error is dropped here (it logs its failures).
void applyRegistryScopedRecipes(const std::filesystem::path& steamPrefixURL, const Inventory& inventory,
                                const core::WineRuntimeLocating* runtimeLocator,
                                const baseline::SteamBaselineRuntimeLayout* runtime,
                                std::chrono::system_clock::time_point now,
                                const recipes::CompatibilityRecipeCatalogVerifier& verifier,
                                const recipes::CompatibilityRecipeCatalogStore& store,
                                const recipes::CompatibilityRecipeExecutor& executor,
                                const AppPolicyApplication& application = applyAppPolicies);

}  // namespace kelmar::launch::RegistryScopedRecipes
