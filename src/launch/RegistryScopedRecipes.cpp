/*
 * Works out which compatibility recipes apply to the installed games and hands them to the
 * caller's application step. The cached catalog is loaded and matched against the inventory and
 * this application's version, then narrowed by the launch coordinator to the recipes in force.
 * Failures are kept from the caller: a load error is logged, and an exception from the application
 * step ends here.
 */
#include "launch/RegistryScopedRecipes.h"

#include "account/RuntimeComponentAppIdentity.h"
#include "core/KelmarLog.h"
#include "platform/Bundle.h"
#include "recipes/CompatibilityRecipeError.h"
#include "recipes/CompatibilityRecipeInventory.h"
#include "recipes/CompatibilityRecipeLaunchCoordinator.h"

namespace kelmar::launch::RegistryScopedRecipes {

// `now` is passed in rather than read from the clock, so loading the catalog and matching its
// recipes judge time by the same moment.
recipes::CompatibilityRecipeMatchContext matchContext(const recipes::CompatibilityRecipeCatalogVerifier& verifier,
                                                      const Inventory& inventory,
                                                      std::chrono::system_clock::time_point now) {
  const auto identity = account::RuntimeComponentAppIdentity::current(platform::Bundle::main());
  return {verifier.expectedEnvironment, identity.version, identity.build,
          recipes::CompatibilityRecipeInventory::buildIDs(inventory), now};
}

// A game listed twice in the inventory yields one ID: 10, 20, 10 becomes {10, 20}.
std::set<std::uint64_t> installedAppIDs(const Inventory& inventory) {
  std::set<std::uint64_t> ids;
  for (const auto& game : inventory) ids.insert(game.appID);
  return ids;
}

void applyAppPolicies(const Recipes&, const std::filesystem::path&, const core::WineRuntimeLocating*,
                      const baseline::SteamBaselineRuntime*, bool) {}

void applyRegistryScopedRecipes(const std::filesystem::path& steamPrefixURL, const Inventory& inventory,
                                const core::WineRuntimeLocating* runtimeLocator,
                                const baseline::SteamBaselineRuntime* runtime, std::chrono::system_clock::time_point now,
                                const recipes::CompatibilityRecipeCatalogVerifier& verifier,
                                const recipes::CompatibilityRecipeCatalogStore& store,
                                const recipes::CompatibilityRecipeExecutor& executor,
                                const AppPolicyApplication& application) {
  std::optional<recipes::CompatibilityRecipeCatalog> catalog;
  try {
    catalog = store.loadCached(verifier, now);
  } catch (const recipes::CompatibilityRecipeError& error) {
    core::KelmarLog::failure("Load compatibility recipe catalog", error);
    // An error that leaves the desired set unknown must stop here, since going on would present an
    // empty set as the wanted state. After other errors the function continues without a catalog.
    if (error.leavesDesiredSetUnknown()) return;
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Load compatibility recipe catalog", error);
  }

  Recipes matched;
  // Without a catalog `matched` stays empty, and the application step is still called with that
  // empty list.
  if (catalog) matched = catalog->reconciliationRecipes(matchContext(verifier, inventory, now), installedAppIDs(inventory));
  // An absent result differs from an empty one: empty means that no recipe is in force and the
  // locator is still passed on.
  const auto inForce = recipes::CompatibilityRecipeLaunchCoordinator::policyRecipes(matched, executor);
  if (!application) return;
  try {
    // An unreadable recipe switch list hands no locator on, which makes the
    // application leave the registry as it is.
    application(inForce.value_or(Recipes{}), steamPrefixURL, inForce ? runtimeLocator : nullptr, runtime, true);
  } catch (...) {
  }
}

}  // namespace kelmar::launch::RegistryScopedRecipes
