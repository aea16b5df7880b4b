#pragma once
// Graphics routing: the bottle's drives and how host folders map to Windows paths
// through them; whether a prepared runtime can follow the bottle's route table at all,
// and the variables that tell its loader where each backend's DLLs lie. Nothing is
// cached here beyond the content checks' memory of unchanged files.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// The NGX-on-MetalFX library under the Wine root, and DXMT's NGX library under the
// DXMT component's root: the sources of the bottle's NGX links.
inline constexpr const char* kMetalFXBridgeRelativePath =
    "lib/kelmar-backends/d3dmetal/x86_64-windows/nvngx-on-metalfx.dll";
inline constexpr const char* kDXMTNGXRelativePath = "x86_64-windows/nvngx.dll";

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

// Drives (GraphicsBackendRoutingDrives.cpp).
struct Drive {
  char letter = 'C';                                  // upper case
  std::filesystem::path root;                         // host folder, lexically normalised
  std::vector<std::filesystem::path> libraryRoots;    // Steam libraries on this drive
  bool operator==(const Drive&) const = default;
};

// One drive per "<letter>:" symbolic link in the bottle's dosdevices folder, in name
// order; relative link targets are resolved against that folder. Never fails.
std::vector<Drive> mappedDrives(const std::filesystem::path& bottleURL);

// mappedDrives with each drive's Steam library folders filled in. Never fails.
std::vector<Drive> drives(const std::filesystem::path& bottleURL);

// The host folder of a Windows Steam library path on one drive (never C: or Z:), or
// absent when the path is not on that drive, holds "." or "..", or the drive's root
// does not exist.
std::optional<std::filesystem::path> libraryRoot(std::string_view steamPath, const Drive& drive);

// The Windows form ("D:\Games\X") of a host folder through the drives: library roots
// first, then C:, then Z:. Absent when no drive covers it or a component holds a
// backslash or an equals sign.
std::optional<std::string> windowsDirectory(const std::filesystem::path& unixPath, const std::vector<Drive>& drives);

}  // namespace kelmar::graphics::wiring::GraphicsBackendRouting
