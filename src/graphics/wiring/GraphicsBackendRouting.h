#pragma once
// Graphics routing: whether a prepared runtime can follow the bottle's route table at all,
// and the variables that tell its loader where each backend's DLLs lie. Nothing is
// cached here beyond the content checks' memory of unchanged files.
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/prefix/records/DXMTComponent.h"
#include "library/BottleDrives.h"
#include "graphics/wiring/WinePEMarks.h"

namespace kelmar::baseline {
class SteamBaselineRuntimeLayout;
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

// The D3DMetal DLLs every routing runtime carries, in this order.
inline constexpr std::array<const char*, 3> kD3DMetalRequiredDLLNames = {"d3d11.dll", "dxgi.dll", "d3d12.dll"};

// The folder two levels above the runtime's `wine`.
std::filesystem::path wineRoot(const baseline::SteamBaselineRuntimeLayout& runtime);
std::filesystem::path wineRoot(const std::filesystem::path& wineBinary);
// <wineRoot>/lib/kelmar-backends/d3dmetal
std::filesystem::path d3dMetalDirectory(const std::filesystem::path& wineRoot);

// The runtime's manifest asks for routing, its ntdll.so reads route tables, and the
// D3DMetal backend's three Wine builtins each have a Unix side that resolves to the
// runtime's libd3dshared.dylib. False on any read failure.
bool isReady(const std::filesystem::path& runtimeRoot, const std::filesystem::path& wineRoot);

// Whether ntdll.so carries the two MetalFX route markers (each false when unreadable).
struct MetalFXRouteMarkers {
  bool d3dMetal = false;
  bool dxmt = false;
  bool operator==(const MetalFXRouteMarkers&) const = default;
};
MetalFXRouteMarkers metalFXRouteMarkers(const std::filesystem::path& wineRoot);
// The NGX-on-MetalFX bridge and the four NGX files of the MetalFX backend all exist.
bool metalFXComponentsPresent(const std::filesystem::path& wineRoot);
// DXMT's nvngx.dll exists and its dxgi.dll honours the NGX path variable.
bool dxmtComponentSupportsMetalFX(const std::filesystem::path& dxmtRoot);
// The runtime can route "d3dmetal-metalfx" / "dxmt-metalfx" folders.
bool supportsMetalFX(const std::filesystem::path& wineRoot);
bool supportsDXMTMetalFX(const std::filesystem::path& wineRoot, const std::optional<std::filesystem::path>& dxmtRoot);

// The backend folder variables (KELMAR_GFX_DIR_D3DMETAL always, _DXMT with a DXMT
// component, _METALFX with KELMAR_METALFX_NGX_PATH where the runtime supports MetalFX,
// KELMAR_DXMT_NGX_PATH where DXMT's MetalFX route is supported). Asked for on every Wine
// start, so the answer is kept (GraphicsBackendEnvironment.cpp) while every file and
// folder it read or looked for keeps its identity (device, inode, size, modification
// and change times, from lstat; absence included), for the same Wine root, DXMT root
// and correction setting. An answer computed while one of those items had changed in
// the last two seconds is not kept, as a rewrite within the file system's timestamp
// granularity could not be seen.
std::map<std::string, std::string> environment(const baseline::SteamBaselineRuntimeLayout& runtime,
                                               const std::optional<prefix::DXMTComponent>& dxmt,
                                               const platform::UserDefaults& defaults);
std::map<std::string, std::string> environment(const std::filesystem::path& wineRoot,
                                               const std::optional<prefix::DXMTComponent>& dxmt,
                                               const platform::UserDefaults& defaults);
// The items the kept answer for these roots depends on, for the benchmark's baseline.
std::vector<std::filesystem::path> environmentDependencies(const std::filesystem::path& wineRoot,
                                                           const std::optional<std::filesystem::path>& dxmtRoot);
// Tests: answers computed since the process started (not served from memory), and the
// window within which a recent change keeps an answer from being kept.
std::size_t environmentComputations();
void setEnvironmentRecentChangeWindowForTesting(std::chrono::nanoseconds window);

// The graphics route table (GraphicsBackendRoutingTable.cpp): per game folder, the
// backend the runtime's loader takes instead of its default, D3DMetal. It lives in the
// bottle's user hive as one multi-string value whose entries read "<Windows
// directory>=<backend>"; a directory never holds "=", so an entry splits at its first.
inline constexpr const char* kRoutesKeyPath = "HKEY_CURRENT_USER\\Software\\Kelmar\\GraphicsRoutes";
inline constexpr const char* kRoutesValueName = "Routes";
inline constexpr const char* kDXMTBackend = "dxmt";
inline constexpr const char* kD3DMetalMetalFXBackend = "d3dmetal-metalfx";
inline constexpr const char* kDXMTMetalFXBackend = "dxmt-metalfx";

struct Route {
  std::string windowsDirectory;
  std::string backend;
  std::string entry() const { return windowsDirectory + "=" + backend; }
  bool operator==(const Route&) const = default;
};

// Why a folder got no route.
struct Rejection {
  enum class Case {
    overlapping,         // equals, holds or lies in another routed or kept folder (`with`)
    unmappablePath,      // no Windows directory names the folder
    backendUnavailable,  // its backend is missing from this bottle and runtime
  };
  Case kase = Case::unmappablePath;
  std::string with;  // overlapping only: the directory it collides with

  static Rejection overlapping(std::string with) { return {Case::overlapping, std::move(with)}; }
  static Rejection unmappablePath() { return {Case::unmappablePath, {}}; }
  static Rejection backendUnavailable() { return {Case::backendUnavailable, {}}; }
  // "unmappablePath", "backendUnavailable", or overlapping(with: "C:\\G") with every
  // backslash of the directory doubled.
  std::string text() const;
  bool operator==(const Rejection&) const = default;
};

struct Table {
  std::vector<Route> routes;  // ascending by lower-cased directory
  // By Unix folder for unmappablePath, by Windows directory otherwise.
  std::map<std::string, Rejection> rejections;
  bool operator==(const Table&) const = default;
};

// The routes for the folders of the three routed backends, each group with whether its
// backend is available. `otherDirectories` are the folders of games that keep their own
// backend: no route may equal, hold or lie in one of them. Two claims of one directory
// by different backends, and two nested candidates, reject each other.
Table table(const std::vector<std::filesystem::path>& dxmtDirectories,
            const std::vector<std::filesystem::path>& otherDirectories,
            const std::vector<library::BottleDrives::Drive>& drives, bool dxmtAvailable,
            const std::vector<std::filesystem::path>& metalFXDirectories, bool metalFXAvailable,
            const std::vector<std::filesystem::path>& dxmtMetalFXDirectories, bool dxmtMetalFXAvailable);

// Equal without regard to letter case, or one lies inside the other.
bool overlaps(std::string_view a, std::string_view b);

// REGEDIT4 text that replaces the whole value with `routes` (written even when empty).
std::string registryContent(const std::vector<Route>& routes);
// The value's data as that text writes it: UTF-16LE entries, each ended by a zero unit,
// one more zero unit, as comma-separated lower-case hex bytes ("00,00" when empty).
std::string routesHex(const std::vector<Route>& routes);
// The value's data in the text of a registry export (wrapped lines joined, spaces
// dropped, lower-cased); absent when the export holds no hex(7) "Routes" value.
std::optional<std::string> exportedRoutesHex(std::string_view exportedText);

}  // namespace kelmar::graphics::wiring::GraphicsBackendRouting
