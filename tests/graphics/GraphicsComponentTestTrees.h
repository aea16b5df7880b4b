#pragma once
// Stand-in DXMT and DXVK trees for tests, from real things: Debian's Wine builtin DLLs
// (they carry Wine's builtin mark at offset 64) under the component's names, the
// application's refusing d3d12.dll from the build tree's bundle stamped with that mark,
// and a file that opens with the x86-64 Mach-O header where the macOS side goes.
#include <cstring>
#include <filesystem>
#include <string>

#include "base/AtomicFile.h"
#include "graphics/prefix/D3D12Unavailable.h"
#include "graphics/wiring/WinePEMarks.h"
#include "platform/Bundle.h"
#include "support/TestSupport.h"

// Skips a test that needs the bundle's refusing Direct3D 12 builds when this build
// carries none (a build with the Windows programs switched off, as the sanitizer pass).
#define KELMAR_SKIP_WITHOUT_D3D12_STUBS()                                                        \
  if (!::kelmar::graphics::prefix::D3D12Unavailable::source(0x8664, ::kelmar::platform::Bundle::main()) || \
      !::kelmar::graphics::prefix::D3D12Unavailable::source(0x014C, ::kelmar::platform::Bundle::main()))   \
  GTEST_SKIP() << "this build carries no Windows libraries"

namespace kelmar::testing::GraphicsComponentTestTrees {

namespace fs = std::filesystem;

inline fs::path debianWineDLLs(const std::string& arch) {
  return arch == "x86_64" ? fs::path("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows")
                          : fs::path("/usr/lib/i386-linux-gnu/wine/i386-windows");
}

// The bundle's stub for a machine with Wine's builtin mark over bytes 64 to 95.
inline std::string installedStub(uint16_t machine) {
  const auto source = graphics::prefix::D3D12Unavailable::source(machine, platform::Bundle::main());
  if (!source) throw std::runtime_error("the build tree's bundle has no d3d12-unavailable resource");
  std::string bytes = AtomicFile::read(*source);
  const auto& mark = graphics::wiring::GraphicsBackendRouting::builtinMark();
  std::memcpy(bytes.data() + 64, mark.data(), mark.size());
  return bytes;
}

inline std::string thinMachO() { return std::string("\xCF\xFA\xED\xFE\x07\x00\x00\x01", 8) + "stand-in"; }

// A complete DXMT copy in `folder`. winemetal.dll, which Wine lacks, is Wine's d3d11.dll.
inline void makeDXMT(const fs::path& folder) {
  for (auto [arch, dir, machine] : {std::tuple{"x86_64", "x86_64-windows", graphics::wiring::GraphicsBackendRouting::kMachineAMD64},
                                    std::tuple{"i686", "i386-windows", graphics::wiring::GraphicsBackendRouting::kMachineI386}}) {
    const fs::path wine = debianWineDLLs(arch);
    fs::create_directories(folder / dir);
    for (const char* name : {"d3d11.dll", "dxgi.dll", "d3d10core.dll"}) {
      fs::copy_file(wine / name, folder / dir / name, fs::copy_options::overwrite_existing);
    }
    fs::copy_file(wine / "d3d11.dll", folder / dir / "winemetal.dll", fs::copy_options::overwrite_existing);
    writeFile(folder / dir / "d3d12.dll", installedStub(machine));
  }
  writeFile(folder / "x86_64-unix" / "winemetal.so", thinMachO());
}

// A complete DXVK copy in `folder`: Wine's DLLs under DXVK's five names, x32 optional.
inline void makeDXVK(const fs::path& folder, bool withX32 = true) {
  for (const char* name : {"d3d8.dll", "d3d9.dll", "d3d10core.dll", "d3d11.dll", "dxgi.dll"}) {
    fs::create_directories(folder);
    fs::copy_file(debianWineDLLs("x86_64") / name, folder / name, fs::copy_options::overwrite_existing);
    if (withX32) {
      fs::create_directories(folder / "x32");
      fs::copy_file(debianWineDLLs("i686") / "d3d11.dll", folder / "x32" / name, fs::copy_options::overwrite_existing);
    }
  }
}

}  // namespace kelmar::testing::GraphicsComponentTestTrees
