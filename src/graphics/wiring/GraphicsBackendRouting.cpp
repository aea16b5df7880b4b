/*
 * Judges from the files on disk whether a runtime can follow graphics routes and whether the
 * MetalFX variants can be offered. The answers combine marker strings found inside binaries, the
 * presence of files and the targets links resolve to; a file system error counts as no. The two
 * supports functions pair a marker in the loader with the files that route needs. They do not call
 * isReady, so their answer says nothing about basic routing.
 */
#include "graphics/wiring/GraphicsBackendRouting.h"

#include "baseline/digests/FileContentSearch.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "baseline/runtime/SteamBaselineRuntimeLayout.h"

namespace fs = std::filesystem;

namespace kelmar::graphics::wiring::GraphicsBackendRouting {
namespace {

using baseline::FileContentSearch::contains;

// A link counts as present whether or not its target exists; isReady leaves that to canonical,
// which fails on a dangling one.
bool existsAt(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

fs::path ntdll(const fs::path& wineRoot) { return wineRoot / "lib/wine/x86_64-unix/ntdll.so"; }

}  // namespace

// For example, /r/wine/bin/wine gives /r/wine.
fs::path wineRoot(const fs::path& wineBinary) { return wineBinary.parent_path().parent_path(); }
fs::path wineRoot(const baseline::SteamBaselineRuntimeLayout& runtime) { return wineRoot(runtime.wineBinaryURL()); }
fs::path d3dMetalDirectory(const fs::path& wineRoot) { return wineRoot / kD3DMetalBackendRelativePath; }

bool isReady(const fs::path& runtimeRoot, const fs::path& wineRoot) {
  auto manifest = baseline::SteamBaselineRuntimeCurrentness::manifest(runtimeRoot);
  if (!manifest || manifest->graphicsBackendRouting != true) return false;
  if (!contains(ntdll(wineRoot), kRoutesProtocolMarker)) return false;
  const fs::path shared = wineRoot / "lib/external/libd3dshared.dylib";
  std::error_code ec;
  if (!fs::exists(shared, ec)) return false;
  // Both sides are compared as canonical paths, so the number of links in between and the way they
  // are spelled make no difference.
  const fs::path resolvedShared = fs::canonical(shared, ec);
  if (ec) return false;
  const fs::path backend = wineRoot / kD3DMetalBackendRelativePath;
  for (const char* name : kD3DMetalRequiredDLLNames) {
    const fs::path dll = backend / "x86_64-windows" / name;
    if (!isBuiltinPE(dll, kMachineAMD64) || !contains(dll, "__wine_unix_call")) return false;
    // For d3d11.dll this is x86_64-unix/d3d11.so. All three Unix sides must end at the one shared
    // library; a separate copy with equal content fails.
    const fs::path unixSide = backend / "x86_64-unix" / fs::path(name).replace_extension(".so");
    if (!existsAt(unixSide)) return false;
    const fs::path resolved = fs::canonical(unixSide, ec);
    if (ec || resolved != resolvedShared) return false;
  }
  return true;
}

MetalFXRouteMarkers metalFXRouteMarkers(const fs::path& wineRoot) {
  // Filled in field order, d3dMetal before dxmt. The markers are independent, so a runtime may
  // carry just one.
  return {contains(ntdll(wineRoot), kMetalFXRouteMarker), contains(ntdll(wineRoot), kDXMTMetalFXRouteMarker)};
}

bool metalFXComponentsPresent(const fs::path& wineRoot) {
  const fs::path metalFX = wineRoot / kMetalFXBackendRelativePath;
  for (const fs::path& file :
       {wineRoot / kD3DMetalBackendRelativePath / "x86_64-windows/nvngx-on-metalfx.dll",
        metalFX / "x86_64-windows/nvngx.dll", metalFX / "x86_64-windows/_nvngx.dll", metalFX / "x86_64-unix/nvngx.so",
        metalFX / "x86_64-unix/_nvngx.so"}) {
    std::error_code ec;
    // Links are followed here, so a dangling one counts as missing.
    if (!fs::exists(file, ec)) return false;
  }
  return true;
}

bool dxmtComponentSupportsMetalFX(const fs::path& dxmtRoot) {
  std::error_code ec;
  if (!fs::exists(dxmtRoot / "x86_64-windows/nvngx.dll", ec)) return false;
  return contains(dxmtRoot / "x86_64-windows/dxgi.dll", kDXMTNGXPathMarker);
}

bool supportsMetalFX(const fs::path& wineRoot) {
  return metalFXRouteMarkers(wineRoot).d3dMetal && metalFXComponentsPresent(wineRoot);
}

bool supportsDXMTMetalFX(const fs::path& wineRoot, const std::optional<fs::path>& dxmtRoot) {
  // The root is tested before it is dereferenced: without a DXMT component the answer is false.
  return metalFXRouteMarkers(wineRoot).dxmt && dxmtRoot && dxmtComponentSupportsMetalFX(*dxmtRoot);
}

}  // namespace kelmar::graphics::wiring::GraphicsBackendRouting
