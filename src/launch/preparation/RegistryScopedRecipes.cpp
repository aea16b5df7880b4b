/*
 * Passes the recipe work of a running session on to the recipe coordinator, which holds the
 * matching and policy logic. This layer gives callers a narrower set of parameters and lets them
 * replace the pass that writes the policies.
 */
#include "launch/preparation/RegistryScopedRecipes.h"

#include "recipes/reconciliation/CompatibilityRecipeLaunchPreparation.h"

namespace kelmar::launch::RegistryScopedRecipes {

namespace coordinator = recipes::CompatibilityRecipeLaunchCoordinator;

recipes::CompatibilityRecipeMatchContext matchContext(const recipes::CompatibilityRecipeCatalogVerifier& verifier,
                                                      const Inventory& inventory,
                                                      std::chrono::system_clock::time_point now) {
  return coordinator::matchContext(verifier, inventory, now);
}

std::set<std::uint64_t> installedAppIDs(const Inventory& inventory) { return coordinator::installedAppIDs(inventory); }

// Also the default application of applyRegistryScopedRecipes, so its parameters must keep matching
// AppPolicyApplication. It passes additiveOnly on as given, so a direct caller that sends false is
// not limited to additions.
void applyAppPolicies(const Recipes& recipes, const std::filesystem::path& bottleURL,
                      const core::WineRuntimeLocating* runtimeLocator, const baseline::SteamBaselineRuntimeLayout* runtime,
                      bool additiveOnly) {
  coordinator::applyAppPolicies(recipes, bottleURL, runtimeLocator, runtime, additiveOnly);
}

// The caller's application goes to the coordinator as its last argument. The empty braces before
// it fill a coordinator parameter that this function does not offer to its own callers.
void applyRegistryScopedRecipes(const std::filesystem::path& steamPrefixURL, const Inventory& inventory,
                                const core::WineRuntimeLocating* runtimeLocator,
                                const baseline::SteamBaselineRuntimeLayout* runtime, std::chrono::system_clock::time_point now,
                                const recipes::CompatibilityRecipeCatalogVerifier& verifier,
                                const recipes::CompatibilityRecipeCatalogStore& store,
                                const recipes::CompatibilityRecipeExecutor& executor,
                                const AppPolicyApplication& application) {
  coordinator::applyRegistryScopedRecipes(steamPrefixURL, inventory, runtimeLocator, runtime, now, verifier, store,
                                          executor, {}, application);
}

}  // namespace kelmar::launch::RegistryScopedRecipes
