#include "graphics/wiring/GraphicsBackendRouting.h"

#include "baseline/FileContentSearch.h"
#include "baseline/SteamBaselineRuntime.h"
#include "baseline/SteamBaselineRuntimeCurrentness.h"

namespace fs = std::filesystem;

namespace kelmar::graphics::wiring::GraphicsBackendRouting {
namespace {

using baseline::FileContentSearch::contains;

bool existsAt(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

fs::path ntdll(const fs::path& wineRoot) { return wineRoot / "lib/wine/x86_64-unix/ntdll.so"; }

}  // namespace

fs::path wineRoot(const fs::path& wineBinary) { return wineBinary.parent_path().parent_path(); }
fs::path wineRoot(const baseline::SteamBaselineRuntime& runtime) { return wineRoot(runtime.wineBinaryURL()); }

bool isReady(const fs::path& runtimeRoot, const fs::path& wineRoot) {
  auto manifest = baseline::SteamBaselineRuntimeCurrentness::manifest(runtimeRoot);
  if (!manifest || manifest->graphicsBackendRouting != true) return false;
  if (!contains(ntdll(wineRoot), kRoutesProtocolMarker)) return false;
  const fs::path shared = wineRoot / "lib/external/libd3dshared.dylib";
  std::error_code ec;
  if (!fs::exists(shared, ec)) return false;
  const fs::path resolvedShared = fs::canonical(shared, ec);
  if (ec) return false;
  const fs::path backend = wineRoot / kD3DMetalBackendRelativePath;
  for (const char* name : {"d3d11", "dxgi", "d3d12"}) {
    const fs::path dll = backend / "x86_64-windows" / (std::string(name) + ".dll");
    if (!isBuiltinPE(dll, kMachineAMD64) || !contains(dll, "__wine_unix_call")) return false;
    const fs::path unixSide = backend / "x86_64-unix" / (std::string(name) + ".so");
    if (!existsAt(unixSide)) return false;
    const fs::path resolved = fs::canonical(unixSide, ec);
    if (ec || resolved != resolvedShared) return false;
  }
  return true;
}

MetalFXRouteMarkers metalFXRouteMarkers(const fs::path& wineRoot) {
  return {contains(ntdll(wineRoot), kMetalFXRouteMarker), contains(ntdll(wineRoot), kDXMTMetalFXRouteMarker)};
}

bool metalFXComponentsPresent(const fs::path& wineRoot) {
  const fs::path metalFX = wineRoot / kMetalFXBackendRelativePath;
  for (const fs::path& file :
       {wineRoot / kD3DMetalBackendRelativePath / "x86_64-windows/nvngx-on-metalfx.dll",
        metalFX / "x86_64-windows/nvngx.dll", metalFX / "x86_64-windows/_nvngx.dll", metalFX / "x86_64-unix/nvngx.so",
        metalFX / "x86_64-unix/_nvngx.so"}) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return false;
  }
  return true;
}

bool dxmtComponentSupportsMetalFX(const fs::path& dxmtRoot) {
  std::error_code ec;
  if (!fs::exists(dxmtRoot / "x86_64-windows/nvngx.dll", ec)) return false;
  return contains(dxmtRoot / "x86_64-windows/dxgi.dll", kDXMTNGXPathMarker);
}

std::map<std::string, std::string> environment(const baseline::SteamBaselineRuntime& runtime,
                                               const std::optional<prefix::DXMTComponent>& dxmt,
                                               const platform::UserDefaults&) {
  const fs::path root = wineRoot(runtime);
  std::map<std::string, std::string> env;
  // The driver-version wrapper tree takes this variable's place once it exists.
  env["KELMAR_GFX_DIR_D3DMETAL"] = (root / kD3DMetalBackendRelativePath).string();
  if (dxmt) env["KELMAR_GFX_DIR_DXMT"] = dxmt->rootURL.string();
  const auto markers = metalFXRouteMarkers(root);
  if (markers.d3dMetal && metalFXComponentsPresent(root)) {
    env["KELMAR_GFX_DIR_METALFX"] = (root / kMetalFXBackendRelativePath).string();
    env["KELMAR_METALFX_NGX_PATH"] = "C:\\kelmar\\ngx";
  }
  if (markers.dxmt && dxmt && dxmtComponentSupportsMetalFX(dxmt->rootURL)) {
    env["KELMAR_DXMT_NGX_PATH"] = "C:\\kelmar\\ngx-dxmt";
  }
  return env;
}

}  // namespace kelmar::graphics::wiring::GraphicsBackendRouting
