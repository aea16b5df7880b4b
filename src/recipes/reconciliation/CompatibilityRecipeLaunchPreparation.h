#pragma once
// Turns the cached, verified recipe catalog into applied state in the Steam bottle while
// Steam is not running: the Wine app policies (registry values through `reg import`, the
// image-path table through the policy-paths tool) and the launch options of every Steam
// account. Stateless. Blocking: call it on a worker thread; `stop` cancels between and
// during the Wine runs.
//
// It reads the backend plans and, through PrepareHooks::standard(), reconciles the
// launch options above the launch wrapper's hosts; the matching it starts from is
// recipes/CompatibilityRecipeLaunchCoordinator.h, below both.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>

#include "recipes/CompatibilityRecipeCatalogStore.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeLaunchCoordinator.h"

namespace kelmar::baseline {
class SteamBaselineRuntimeLayout;
}
namespace kelmar::core {
class WineRuntimeLocating;
}

namespace kelmar::recipes::CompatibilityRecipeLaunchCoordinator {

// The reconciliation of the Steam accounts' launch options (all matched recipes, the
// catalog's revision or 0, the bottle, whether Steam runs, now). Throws its failures.
using ReconcileLaunchOptions =
    std::function<CompatibilityRecipeApplySummary(const CompatibilityRecipeExecutor& executor, const Recipes& recipes,
                                                  std::int64_t catalogRevision, const std::filesystem::path& steamPrefixURL,
                                                  bool steamIsRunning, Date now)>;

struct PrepareHooks {
  // Empty: launch options are not reconciled and prepare reports that it did not run.
  ReconcileLaunchOptions reconcileLaunchOptions;
  // Whether Steam processes of the built-in Steam bottle exist (or could not be ruled
  // out). Empty: the process monitor's snapshot of that bottle.
  std::function<bool()> steamIsRunning;

  // What the application's callers pass: the one place the launch-option
  // reconciliation is bound.
  static PrepareHooks standard();
};

// The whole recipe application before a Steam start: two Steam checks, the catalog
// load and match, the app-policy pass, then the launch options. True when the
// launch-option reconciliation ran to its end (deferred included). Never throws.
bool prepare(const std::filesystem::path& steamPrefixURL, const Inventory& inventory,
             const core::WineRuntimeLocating* runtimeLocator, const baseline::SteamBaselineRuntimeLayout* runtime, Date now,
             const CompatibilityRecipeCatalogVerifier& verifier, const CompatibilityRecipeCatalogStore& store,
             const CompatibilityRecipeExecutor& executor, const PrepareHooks& hooks = {}, std::stop_token stop = {});

// An app-policy pass (recipes, bottle, runtime locator, runtime, additiveOnly); may throw.
using AppPolicyPass =
    std::function<void(const Recipes& recipes, const std::filesystem::path& bottleURL,
                       const core::WineRuntimeLocating* runtimeLocator, const baseline::SteamBaselineRuntimeLayout* runtime,
                       bool additiveOnly)>;

// Only the additive part of the app policies (no launch options, no removals, no
// image-path table), with no Steam check, so it may run while Steam runs. `pass`
// (empty: applyAppPolicies with `stop`) does the writing. Never throws.
void applyRegistryScopedRecipes(const std::filesystem::path& steamPrefixURL, const Inventory& inventory,
                                const core::WineRuntimeLocating* runtimeLocator,
                                const baseline::SteamBaselineRuntimeLayout* runtime, Date now,
                                const CompatibilityRecipeCatalogVerifier& verifier,
                                const CompatibilityRecipeCatalogStore& store,
                                const CompatibilityRecipeExecutor& executor, std::stop_token stop = {},
                                const AppPolicyPass& pass = {});

// The app-policy pass over already filtered recipes. Without a runtime locator it does
// nothing. Logs its own failures; throws only CancellationError.
void applyAppPolicies(const Recipes& recipes, const std::filesystem::path& bottleURL,
                      const core::WineRuntimeLocating* runtimeLocator, const baseline::SteamBaselineRuntimeLayout* runtime,
                      bool additiveOnly, std::stop_token stop = {});

}  // namespace kelmar::recipes::CompatibilityRecipeLaunchCoordinator
