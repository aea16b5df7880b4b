#pragma once
// The runtime's side of graphics routing: whether a prepared runtime can follow the
// bottle's route table at all, and the variables that tell its loader where each
// backend's DLLs lie. Nothing is cached here beyond the content checks' memory of
// unchanged files.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "graphics/prefix/DXMTComponentLocator.h"
#include "graphics/wiring/WinePEMarks.h"

namespace kelmar::baseline {
class SteamBaselineRuntime;
}
namespace kelmar::platform {
class UserDefaults;
}

namespace kelmar::graphics::wiring::GraphicsBackendRouting {

inline constexpr const char* kRoutesProtocolMarker = "kelmar-graphics-routes-protocol-1:";
inline constexpr const char* kMetalFXRouteMarker = "kelmar-graphics-routes-metalfx-1";
inline constexpr const char* kDXMTMetalFXRouteMarker = "kelmar-graphics-routes-dxmt-metalfx-1";
inline constexpr const char* kDXMTNGXPathMarker = "kelmar-dxmt-nvext-ngx-path-1";
inline constexpr const char* kD3DMetalBackendRelativePath = "lib/kelmar-backends/d3dmetal";
inline constexpr const char* kMetalFXBackendRelativePath = "lib/kelmar-backends/d3dmetal-metalfx";

// The folder two levels above the runtime's `wine`.
std::filesystem::path wineRoot(const baseline::SteamBaselineRuntime& runtime);
std::filesystem::path wineRoot(const std::filesystem::path& wineBinary);

// The runtime's manifest asks for routing, its ntdll.so reads route tables, and the
// D3DMetal backend's three Wine builtins each have a Unix side that resolves to the
// runtime's libd3dshared.dylib. False on any read failure.
bool isReady(const std::filesystem::path& runtimeRoot, const std::filesystem::path& wineRoot);

struct MetalFXRouteMarkers {
  bool d3dMetal = false;
  bool dxmt = false;
};
MetalFXRouteMarkers metalFXRouteMarkers(const std::filesystem::path& wineRoot);
bool metalFXComponentsPresent(const std::filesystem::path& wineRoot);
bool dxmtComponentSupportsMetalFX(const std::filesystem::path& dxmtRoot);

// The backend folder variables (KELMAR_GFX_DIR_*) and NGX paths for Wine.
std::map<std::string, std::string> environment(const baseline::SteamBaselineRuntime& runtime,
                                               const std::optional<prefix::DXMTComponent>& dxmt,
                                               const platform::UserDefaults& defaults);

}  // namespace kelmar::graphics::wiring::GraphicsBackendRouting
