#pragma once
// DLSS on MetalFX: games that ship NVIDIA DLSS load NVIDIA's NGX library, so the bottle
// gets a folder whose NGX names link to a substitute (the runtime's NGX-on-MetalFX
// library for D3DMetal, the DXMT component's nvngx.dll for DXMT); Wine learns where the
// folder is from the routing environment. Only links that point into a runtime's or a
// DXMT component's own copy count as the system's, so a user's own files and links
// stay. The system's NGX registry rows are taken back from HKEY_LOCAL_MACHINE, and
// whether a game ships DLSS is cached per Steam build in its plan.
//
// A floor of its own above the graphics plans, whose store caches the DLSS scans.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "async/WorkerPool.h"
#include "graphics/plans/vocabulary/GraphicsBackendRecords.h"

namespace kelmar::library {
struct SteamInstalledGame;
}

namespace kelmar::graphics::prefix::MetalFXSupport {

using DLSSScan = plans::GraphicsBackendPlanDLSSScan;

// A game whose install folder holds this file (any folder, any case) ships DLSS.
inline constexpr std::string_view kDLSSFileName = "nvngx_dlss.dll";
// The link names made in an NGX folder, in this order.
inline constexpr std::array<std::string_view, 2> kNGXFileNames = {"nvngx.dll", "_nvngx.dll"};
// Relative to the bottle; C:\kelmar\ngx and C:\kelmar\ngx-dxmt inside Windows.
inline constexpr std::string_view kNGXRelativePath = "drive_c/kelmar/ngx";
inline constexpr std::string_view kDXMTNGXRelativePath = "drive_c/kelmar/ngx-dxmt";

// The registry rows the system regards as its own, in the order they are cleared.
inline constexpr std::string_view kNGXCoreKeyPath = "HKEY_LOCAL_MACHINE\\Software\\NVIDIA Corporation\\Global\\NGXCore";
inline constexpr std::string_view kNGXCoreValueName = "FullPath";
inline constexpr std::string_view kNGXGlobalKeyPath = "HKEY_LOCAL_MACHINE\\Software\\NVIDIA Corporation\\Global";
inline constexpr std::string_view kNVLDDMKMKeyPath = "HKEY_LOCAL_MACHINE\\System\\ControlSet001\\Services\\nvlddmkm";
inline constexpr std::string_view kNGXDriverFlagName = "{41FCC608-8496-4DEF-B43E-7D9BD675A6FF}";

// The bottle's NGX folder for D3DMetal, or for DXMT.
std::filesystem::path ngxDirectory(const std::filesystem::path& prefix, bool dxmt);

// Links both NGX names of the D3DMetal folder to the runtime's NGX-on-MetalFX library
// under `wineRoot`. True when both links point at it. False, untouched, when the
// library is missing or a name is taken by a foreign link or file; false with a
// "Prepare MetalFX NGX files" failure line when the file system refuses (links made
// before then stay). Never throws.
bool ensureNGX(const std::filesystem::path& prefix, const std::filesystem::path& wineRoot);
// The same for the DXMT folder and the nvngx.dll of the DXMT component at `dxmtRoot`.
bool ensureDXMTNGX(const std::filesystem::path& prefix, const std::filesystem::path& dxmtRoot);

// Removes the folder's links that are the system's own, then the folder and
// drive_c/kelmar when they are empty. Never fails, never reports.
void removeNGX(const std::filesystem::path& prefix, bool dxmt);

// Exports a registry key as .reg text (absent when nothing was exported); imports .reg
// text and returns the tool's exit status. Both may throw.
using ExportOperation = std::function<std::optional<std::string>(const std::string& keyPath)>;
using ImportOperation = std::function<std::int32_t(const std::string& content)>;

// Deletes the NGX rows that the bottle's system.reg shows, and a live export confirms,
// to hold the system's own data; rows that are not are left alone. No Wine process runs
// when system.reg shows none. True when at least one row was removed. Throws
// RegistryDefaults::Failure (importFailed for a non-zero import status,
// readBackMismatch when a removed value is still exported), the closures' own errors
// unchanged, and a file error when system.reg exists but cannot be read.
bool clearNGXCorePath(const std::filesystem::path& prefix, const ExportOperation& exportKey,
                      const ImportOperation& importer);

// Registry-file data text: a quoted C:\kelmar\ngx or C:\kelmar\ngx-dxmt (any case,
// trailing backslashes allowed). The text must be a well-formed quoted string whose
// only escapes are doubled backslashes.
bool isOwnNGXCorePath(const std::optional<std::string>& data);
// Any DWORD ("dword:" and eight hexadecimal digits, any case).
bool isNGXDriverFlag(const std::optional<std::string>& data);

// Whether the game ships DLSS, absent when not known: a game that is not ready for
// analysis or has no install folder answers absent at once, without reading anything.
// Otherwise the work runs on a utility-priority worker: a plan's cached scan for the
// game's current build is answered as is; else the install folder is scanned and the
// result recorded in the game's plan (under the plan store's lock, skipped when an
// equal scan is stored meanwhile; a failure there is logged as "Record DLSS scan" and
// does not change the answer). The future never holds an exception.
async::PoolFuture<std::optional<DLSSScan>> shipsDLSS(const library::SteamInstalledGame& game,
                                                     const std::filesystem::path& storeURL);
// The same answer on the calling thread (blocking), for callers that already run on a
// worker: they must not wait for the pool's.
std::optional<DLSSScan> shipsDLSSNow(const library::SteamInstalledGame& game, const std::filesystem::path& storeURL);

// Whether `installRoot` holds kDLSSFileName anywhere below it (symbolic links are not
// followed). Stops at the first match. Absent when the folder cannot be listed, or
// when no match was found and some entry could not be read.
std::optional<bool> shipsDLSS(const std::filesystem::path& installRoot);

}  // namespace kelmar::graphics::prefix::MetalFXSupport
