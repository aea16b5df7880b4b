#pragma once
// The DXVK component installed in a baseline runtime: <runtime root>/components/dxvk
// itself ("bundled") or one of its version folders, the highest version first. A copy
// holds the five 64-bit DLLs at its top; the 32-bit ones in x32/ are optional.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "graphics/plans/vocabulary/GraphicsBackendRecords.h"

namespace kelmar::baseline {
class SteamBaselineRuntimeLayout;
}

namespace kelmar::graphics::prefix {

struct DXVKComponent {
  std::string version;  // "bundled" or the version folder's name
  std::filesystem::path rootURL;
  std::vector<std::filesystem::path> dllURLs;       // always all five names
  std::vector<std::filesystem::path> wow64DLLURLs;  // x32/ those of the five that exist

  bool operator==(const DXVKComponent&) const = default;
};

namespace DXVKComponentLocator {

// "d3d8.dll", "d3d9.dll", "d3d10core.dll", "d3d11.dll", "dxgi.dll".
const std::vector<std::string>& dllNames();
// What a snapshot lists as missing when no complete copy is found (the same five).
const std::vector<std::string>& missingFiles();

std::optional<DXVKComponent> locate(const baseline::SteamBaselineRuntimeLayout* runtime);
std::optional<DXVKComponent> component(const std::filesystem::path& candidate, const std::filesystem::path& root);
plans::GraphicsComponentSnapshot snapshot(const baseline::SteamBaselineRuntimeLayout* runtime);

}  // namespace DXVKComponentLocator
}  // namespace kelmar::graphics::prefix
