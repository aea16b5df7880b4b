#pragma once
// Shared fixtures of the wiring tests: Debian's Wine builtins as real templates, the
// mingw-built wrapper and provider stand-ins, and a stand-in runtime's Wine root laid
// out with D3DMetal and the wrappers the driver-version tree is derived from.
#include <filesystem>
#include <string>

#include "support/StandInRuntime.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::testing::WiringFixtures {

namespace fs = std::filesystem;

inline const fs::path kDebianWindows64 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
inline const fs::path kDebianUnix64 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-unix";

// A Debian Wine builtin DLL (carries "Wine builtin DLL" at offset 64).
inline fs::path debianBuiltin(const std::string& name) { return kDebianWindows64 / name; }

// A mingw-built fixture of tests/fixtures/windows/wiring-dlls.
inline fs::path wiringDLL(const std::string& name, const std::string& arch = "x86_64") {
  return WineTestKit::windowsFixtureDir(arch) / ("wiring-" + name + ".dll");
}

// The application's Direct3D 11 proxy as this build made it.
inline fs::path builtD3D11Proxy() { return WineTestKit::windowsBinaryDir("x86_64") / "kelmard3d11.dll"; }

inline void copyInto(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// A DXMT component's three placeholder templates at `component`: the two 64-bit ones
// copied from the given Wine builtins, the 32-bit winemetal.dll from the mingw fixture.
inline void writeDXMTTemplates(const fs::path& component, const fs::path& winemetal64, const fs::path& nvngx64) {
  copyInto(winemetal64, component / "x86_64-windows/winemetal.dll");
  copyInto(nvngx64, component / "x86_64-windows/nvngx.dll");
  copyInto(wiringDLL("winemetal", "i686"), component / "i386-windows/winemetal.dll");
}

// A stand-in runtime (the suite's kit) at <folder>/runtime whose D3DMetal DLLs are the
// provider stand-ins and whose lib/wine carries the DXGI, Direct3D 12 and core wrappers.
// Returns the Wine root.
inline fs::path wrapperRuntime(const fs::path& folder) {
  const fs::path root = BaselineRuntimeKit::assemble(folder / "runtime");
  const fs::path wine = BaselineRuntimeKit::wineRoot(root);
  const fs::path d3dMetal = wine / "lib/kelmar-backends/d3dmetal/x86_64-windows";
  copyInto(wiringDLL("dxgi-provider"), d3dMetal / "dxgi.dll");
  copyInto(wiringDLL("d3d12-provider"), d3dMetal / "d3d12.dll");
  copyInto(wiringDLL("d3d11-provider"), d3dMetal / "d3d11.dll");
  writeFile(d3dMetal / "nvapi64.dll", "D3DMetal's own helper\n");
  writeFile(wine / "lib/kelmar-backends/d3dmetal/i386-windows/dxgi.dll", "32-bit D3DMetal side\n");
  writeFile(wine / "lib/kelmar-backends/d3dmetal/x86_64-windows/.hidden", "not mirrored\n");
  const fs::path wineWindows = wine / "lib/wine/x86_64-windows";
  copyInto(wiringDLL("dxgi-wrapper"), wineWindows / "kelmardxgi.dll");
  copyInto(wiringDLL("d3d12-wrapper"), wineWindows / "kelmard3d12.dll");
  copyInto(wiringDLL("d3d12core"), wineWindows / "kelmard3d12core.dll");
  return wine;
}

}  // namespace kelmar::testing::WiringFixtures
