#include "recipes/CompatibilityRecipeLaunchCoordinator.h"

#include <fstream>

#include "graphics/wiring/DXGIDriverVersionRuntimeInstaller.h"

namespace fs = std::filesystem;

namespace kelmar::recipes::CompatibilityRecipeLaunchCoordinator {

bool d3d11VideoRecipeActive(const fs::path& wineRoot, const std::optional<std::vector<library::SteamInstalledGame>>&,
                            std::chrono::system_clock::time_point, const CompatibilityRecipeCatalogVerifier&,
                            const CompatibilityRecipeCatalogStore&) {
  namespace dxgi = graphics::wiring::DXGIDriverVersionRuntimeInstaller;
  std::ifstream in(dxgi::derivedDirectory(wineRoot) / "x86_64-windows/d3d11.dll", std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.find(dxgi::d3d11Marker) != std::string::npos;
}

std::optional<std::vector<CompatibilityRecipe>> policyRecipes(const std::vector<CompatibilityRecipe>& recipes,
                                                              const CompatibilityRecipeExecutor& executor) {
  CompatibilityRecipeManagedManifest manifest;
  try {
    manifest = executor.loadManifest();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::vector<CompatibilityRecipe> out;
  for (const auto& recipe : recipes) {
    const auto appID = parseUnsignedDecimal(recipe.steamAppID);
    if (appID && !manifest.disabledAppIDs.count(*appID)) out.push_back(recipe);
  }
  return out;
}

}  // namespace kelmar::recipes::CompatibilityRecipeLaunchCoordinator
