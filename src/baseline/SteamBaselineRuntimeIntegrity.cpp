/*
 * Tests a Wine root against a fixed list of the Direct3D 10 bridge files and collects the ones
 * that are missing. The locator rejects a runtime on any gap, while the health report names the
 * gaps.
 */
#include "baseline/SteamBaselineRuntimeIntegrity.h"

namespace fs = std::filesystem;

namespace kelmar::baseline::SteamBaselineRuntimeIntegrity {

const std::vector<std::string>& d3d10BridgeRequiredRelativePaths() {
  // Created on first use and never destroyed, so the reference stays valid through program exit.
  static const std::vector<std::string>& paths = *new std::vector<std::string>{
      "lib/wine/x86_64-windows/d2d1.dll",      "lib/wine/x86_64-windows/d2d1_wine.dll",
      "lib/wine/x86_64-windows/d3d10_1.dll",   "lib/wine/x86_64-windows/d3d10core.dll",
      "lib/wine/x86_64-windows/d3dcompiler_47.dll", "lib/wine/x86_64-windows/dxgi.dll",
      "lib/wine/i386-windows/d2d1.dll",        "lib/wine/i386-windows/d2d1_wine.dll",
      "lib/wine/i386-windows/d3d10.dll",       "lib/wine/i386-windows/d3d10_1.dll",
      "lib/wine/i386-windows/d3d10core.dll",   "lib/wine/i386-windows/d3dcompiler_47.dll",
      "lib/wine/i386-windows/dxgi.dll",
  };
  return paths;
}

SteamBaselineRuntimeD3D10BridgeStatus d3d10BridgeStatus(const std::optional<fs::path>& wineRoot) {
  SteamBaselineRuntimeD3D10BridgeStatus status{d3d10BridgeRequiredRelativePaths(), {}};
  for (const auto& path : status.requiredRelativePaths) {
    std::error_code ec;
    // The overload with an error code does not throw, so one unreadable path cannot end the loop.
    // Links are followed, and a link without a target counts as missing.
    const auto type = wineRoot ? fs::status(*wineRoot / path, ec).type() : fs::file_type::not_found;
    if (type == fs::file_type::not_found || type == fs::file_type::none || type == fs::file_type::directory) {
      status.missingRelativePaths.push_back(path);
    }
  }
  return status;
}

}  // namespace kelmar::baseline::SteamBaselineRuntimeIntegrity
