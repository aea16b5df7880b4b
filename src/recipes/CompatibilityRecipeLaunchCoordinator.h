#pragma once
// Launch decisions drawn from the compatibility recipe catalog. The catalog's cache and
// its verification are the recipe subsystem's; until a verified catalog is cached, the
// decision falls back to what the runtime's correction tree already carries.
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "library/SteamLibraryInventory.h"

namespace kelmar::recipes {

// The cache of the signed recipe catalog in a folder.
class CompatibilityRecipeCatalogStore {
 public:
  explicit CompatibilityRecipeCatalogStore(std::filesystem::path directory) : directory_(std::move(directory)) {}
  const std::filesystem::path& directory() const { return directory_; }
  // The verified catalog's bytes; absent while none is cached.
  std::optional<std::string> cachedCatalog() const { return std::nullopt; }

 private:
  std::filesystem::path directory_;
};

// The verifier of signed catalogs for the service configuration in force.
struct CompatibilityRecipeCatalogVerifier {
  static CompatibilityRecipeCatalogVerifier current() { return {}; }
};

namespace CompatibilityRecipeLaunchCoordinator {

// Whether the Direct3D 11 driver-version wrapper is wanted. Without a verified cached
// catalog (or without knowing the installed games): whether
// <wine root>/lib/kelmar-backends/d3dmetal-dxgi/x86_64-windows/d3d11.dll carries the
// wrapper's marker (false when it cannot be read). Never throws.
bool d3d11VideoRecipeActive(const std::filesystem::path& wineRoot,
                            const std::optional<std::vector<library::SteamInstalledGame>>& inventory,
                            std::chrono::system_clock::time_point now, const CompatibilityRecipeCatalogVerifier& verifier,
                            const CompatibilityRecipeCatalogStore& store);

}  // namespace CompatibilityRecipeLaunchCoordinator
}  // namespace kelmar::recipes
