#pragma once
// The recipe catalog matched against the installed games, the recipes in force, the
// Direct3D 11 video-interface wanted state and the policy-paths tool's run: the parts of
// the recipe application before a Steam start that stand below the backend plans and
// the launch wrapper's hosts. The application itself (app policies, then launch
// options) is recipes/reconciliation/CompatibilityRecipeLaunchPreparation.h.
#include <chrono>
#include <cstdint>
#include <filesystem>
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

namespace kelmar::core {
class WineRuntimeLocating;
}

namespace kelmar::recipes {

namespace CompatibilityRecipeLaunchCoordinator {

using Inventory = std::vector<library::SteamInstalledGame>;
using Recipes = std::vector<CompatibilityRecipe>;

// The matched recipes and the catalog's revision.
struct Matched {
  Recipes recipes;
  std::int64_t revision = 0;
};
// The cached catalog's recipes for the installed games; absent when the wanted set
// cannot be known (the cache does not verify). No cached catalog: no recipes, so
// everything applied earlier is withdrawn. Logs its failures.
std::optional<Matched> loadAndMatch(const Inventory& inventory, Date now, const CompatibilityRecipeCatalogVerifier& verifier,
                                    const CompatibilityRecipeCatalogStore& store);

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
