#pragma once
// The application's copy of Apple's D3DMetal overlay inside the runtime folder: its
// folder names, what it holds, its identity, and the repair of a publish that stopped
// half-way. Its import lives in AppleGraphicsOverlayImporter; its roll-back after a
// failed runtime preparation sits with the runtime's own publish transaction.
//
// Inside the runtime folder:
//   gptk-overlay-cache                  the published cache
//   gptk-overlay-cache-previous         the cache the latest import replaced
//   gptk-overlay-cache-import-<UUID>    one import's staging folder
//   gptk-overlay-cache.tmp              a staging folder left behind
//   gptk-overlay-cache-failed-<UUID>    a cache set aside while another is promoted
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "baseline/digests/AppleGraphicsOverlayIdentity.h"

namespace kelmar::graphics::wiring::SteamBaselineGPTKOverlayCache {

inline constexpr const char* kCacheID = "gptk-overlay-cache";
inline constexpr const char* kPreviousCacheID = "gptk-overlay-cache-previous";
inline constexpr const char* kStagingPrefix = "gptk-overlay-cache-import-";
inline constexpr const char* kLeftoverStagingName = "gptk-overlay-cache.tmp";
inline constexpr const char* kSetAsidePrefix = "gptk-overlay-cache-failed-";

// The Windows DLLs an overlay carries per architecture, and its Unix modules (each a
// link "<name>.so" to ../../external/libd3dshared.dylib), in this order.
inline constexpr std::array<const char*, 9> kWindowsDLLNames = {
    "d3d10.dll", "d3d10_1.dll", "d3d10core.dll", "d3d11.dll", "d3d12.dll",
    "dxgi.dll",  "nvapi64.dll", "nvngx.dll",     "nvngx-on-metalfx.dll"};
inline constexpr std::array<const char*, 8> kUnixModuleNames = {"atidxx64", "d3d10",   "d3d11", "d3d12",
                                                                "dxgi",     "nvapi64", "nvngx", "nvngx-on-metalfx"};
inline constexpr const char* kUnixModuleLinkTarget = "../../external/libd3dshared.dylib";

std::filesystem::path defaultRoot(const std::filesystem::path& runtimeDir);
std::filesystem::path previousRoot(const std::filesystem::path& runtimeDir);
// "<prefix><new upper-case UUID>" inside the runtime folder.
std::filesystem::path newStagingRoot(const std::filesystem::path& runtimeDir);
std::filesystem::path newSetAsideRoot(const std::filesystem::path& runtimeDir);

// The file operations the folder moves go through, so that a test can fail one of
// them; `rename` throws std::filesystem::filesystem_error.
struct FileOperations {
  std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  static const FileOperations& standard();
};

// 64 characters of 0-9 and a-f.
bool isSHA256Hex(std::string_view text);

// Absent unless the folder (the published cache when none is given) holds a D3DMetal
// component source. The fingerprint is the one a trusted manifest records, else the
// folder's overlay digest (absent when that fails); the version is the component
// source's, else the manifest's (trusted or not). Never throws.
std::optional<baseline::AppleGraphicsOverlayIdentity> identity(const std::optional<std::filesystem::path>& folder,
                                                     const std::filesystem::path& runtimeDir);

// Makes sure a usable cache sits under the published name whenever any usable copy
// exists (previous first, else the newest staging or set-aside folder), keeps the
// newest usable set-aside folder as the previous cache where no usable previous one
// is left (a publish stopped after setting the older previous aside), and removes
// staging and set-aside folders no longer needed. Throws only the file system's error
// of a rename while promoting; after a failed promotion the published folder is back
// in place when the roll-back rename worked. A failed rename to the previous name
// leaves that copy set aside for the next recovery.
void recoverInterruptedPublish(const std::filesystem::path& runtimeDir,
                               const FileOperations& files = FileOperations::standard());

}  // namespace kelmar::graphics::wiring::SteamBaselineGPTKOverlayCache
