#pragma once
// Launch decisions drawn from the compatibility recipe catalog. The catalog's cache and
// its verification are the recipe subsystem's; until a verified catalog is cached, the
// decision falls back to what the runtime's correction tree already carries.
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "library/SteamLibraryInventory.h"
#include "recipes/CompatibilityRecipe.h"
#include "recipes/CompatibilityRecipeCatalogStore.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"
#include "recipes/CompatibilityRecipeExecutor.h"

namespace kelmar::recipes {

namespace CompatibilityRecipeLaunchCoordinator {

// Whether the Direct3D 11 driver-version wrapper is wanted. Without a verified cached
// catalog (or without knowing the installed games): whether
// <wine root>/lib/kelmar-backends/d3dmetal-dxgi/x86_64-windows/d3d11.dll carries the
// wrapper's marker (false when it cannot be read). Never throws.
bool d3d11VideoRecipeActive(const std::filesystem::path& wineRoot,
                            const std::optional<std::vector<library::SteamInstalledGame>>& inventory,
                            std::chrono::system_clock::time_point now, const CompatibilityRecipeCatalogVerifier& verifier,
                            const CompatibilityRecipeCatalogStore& store);

// The recipes whose app policies may be applied: those whose app ID parses and is not
// switched off in the executor's managed manifest, in input order. Absent when the
// manifest cannot be loaded.
std::optional<std::vector<CompatibilityRecipe>> policyRecipes(const std::vector<CompatibilityRecipe>& recipes,
                                                              const CompatibilityRecipeExecutor& executor);

}  // namespace CompatibilityRecipeLaunchCoordinator
}  // namespace kelmar::recipes
