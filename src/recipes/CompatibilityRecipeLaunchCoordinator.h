#pragma once
// Turns the cached, verified recipe catalog into applied state in the Steam bottle while
// Steam is not running: the Wine app policies (registry values through `reg import`, the
// image-path table through the policy-paths tool) and the launch options of every Steam
// account. Stateless. Blocking: call it on a worker thread; `stop` cancels between and
// during the Wine runs.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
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

namespace kelmar::recipes {

namespace CompatibilityRecipeLaunchCoordinator {

using Inventory = std::vector<library::SteamInstalledGame>;
using Recipes = std::vector<CompatibilityRecipe>;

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

// The match context of the installed games: the verifier's environment, this build's
// version and build, the installed build IDs, `now`.
CompatibilityRecipeMatchContext matchContext(const CompatibilityRecipeCatalogVerifier& verifier,
                                             const Inventory& inventory, Date now);
// Every listed game counts as installed, whatever its state flags.
std::set<std::uint64_t> installedAppIDs(const Inventory& inventory);

// The recipes whose app policies may be applied: those whose app ID parses and is not
// switched off in the executor's managed manifest, in input order. Absent when the
// manifest cannot be loaded.
std::optional<Recipes> policyRecipes(const Recipes& recipes, const CompatibilityRecipeExecutor& executor);

// Some active recipe enables the Direct3D 11 video-interface policy.
bool requestsD3D11VideoInterfaces(const Recipes& recipes);

// Whether the bottle needs the Direct3D 11 video-interface wrapper. When the wanted
// state cannot be known (no inventory, an untrusted catalog, an unreadable recipe
// switch list): whether the wrapper in place carries its marker. Never throws.
bool d3d11VideoRecipeActive(const std::filesystem::path& wineRoot, const std::optional<Inventory>& inventory, Date now,
                            const CompatibilityRecipeCatalogVerifier& verifier,
                            const CompatibilityRecipeCatalogStore& store,
                            const CompatibilityRecipeExecutor& executor = CompatibilityRecipeExecutor());

// The app-policy pass over already filtered recipes. Without a runtime locator it does
// nothing. Logs its own failures; throws only CancellationError.
void applyAppPolicies(const Recipes& recipes, const std::filesystem::path& bottleURL,
                      const core::WineRuntimeLocating* runtimeLocator, const baseline::SteamBaselineRuntimeLayout* runtime,
                      bool additiveOnly, std::stop_token stop = {});

// Fixed names of the policy-paths tool's files in the bottle's system32, and the
// command line the Windows side sees.
inline constexpr const char* kPathHelperFileName = "kelmar-app-policy-paths.exe";
inline constexpr const char* kPathTableFileName = ".kelmar-app-policy-paths-desired";
inline constexpr const char* kPathHelperWindowsPath = "C:\\windows\\system32\\kelmar-app-policy-paths.exe";
inline constexpr const char* kPathTableWindowsPath = "C:\\windows\\system32\\.kelmar-app-policy-paths-desired";
inline constexpr double kPathHelperTimeLimitSeconds = 60;

// The application's copy of the tool (resource kelmar-app-policy-paths.exe), if any.
std::optional<std::filesystem::path> bundledPathHelper();

// Copies the tool into `system32URL` when its bytes differ, writes `table` as the table
// file, runs the tool through Wine (60 s) and removes the table file again. Returns the
// tool's exit status, or -1 when it hit its time limit. Throws a file-not-found error
// when the tool is missing (nothing written), the file system's errors, the Wine
// runner's errors, CancellationError.
std::int32_t runPathHelper(const std::string& table, const std::filesystem::path& system32URL,
                           const std::string& bottle, const core::WineRuntimeLocating& runtimeLocator,
                           std::stop_token stop = {});
// The same with the tool taken from `tool` (absent: missing).
std::int32_t runPathHelper(const std::optional<std::filesystem::path>& tool, const std::string& table,
                           const std::filesystem::path& system32URL, const std::string& bottle,
                           const core::WineRuntimeLocating& runtimeLocator, std::stop_token stop = {});

}  // namespace CompatibilityRecipeLaunchCoordinator
}  // namespace kelmar::recipes
