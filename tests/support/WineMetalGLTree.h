#pragma once
// A stand-in WineMetalGL release tree: Debian's own Wine opengl32.dll builds of both
// architectures in place of the Windows libraries (real PE images of the right
// machine) and files that open with the x86-64 Mach-O header in place of the Unix-side
// libraries.
#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace kelmar::testing::WineMetalGLTree {

inline const std::filesystem::path kDebianX64 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
inline const std::filesystem::path kDebianX86 = "/usr/lib/i386-linux-gnu/wine/i386-windows";

inline std::string machO(unsigned char cpuType = 0x07) {
  std::string bytes = {'\xCF', '\xFA', '\xED', '\xFE', static_cast<char>(cpuType), '\0', '\0', '\x01'};
  return bytes + std::string(56, '\0');
}

inline void copyReal(const std::filesystem::path& source, const std::filesystem::path& destination) {
  std::filesystem::create_directories(destination.parent_path());
  std::filesystem::copy_file(source, destination, std::filesystem::copy_options::overwrite_existing);
}

// The files a valid copy holds, under `folder` ("lib", "forwarder"), plus LICENSES
// when asked.
inline void make(const std::filesystem::path& folder, bool licenses = true) {
  copyReal(kDebianX64 / "opengl32.dll", folder / "lib/wine/x86_64-windows/winemetalgl.dll");
  copyReal(kDebianX86 / "opengl32.dll", folder / "lib/wine/i386-windows/winemetalgl.dll");
  copyReal(kDebianX64 / "opengl32.dll", folder / "forwarder/x86_64-windows/opengl32.dll");
  copyReal(kDebianX86 / "opengl32.dll", folder / "forwarder/i386-windows/opengl32.dll");
  writeFile(folder / "lib/wine/x86_64-unix/winemetalgl.so", machO());
  writeFile(folder / "lib/wine/x86_64-unix/libwinemetalgl.dylib", machO());
  if (licenses) writeFile(folder / "LICENSES/COPYING.LGPL", "LGPL-3.0-or-later\n");
}

}  // namespace kelmar::testing::WineMetalGLTree
