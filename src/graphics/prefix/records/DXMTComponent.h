#pragma once
// One DXMT component copy in a baseline runtime: its root and the files of it that the
// prefix and the routing name. A record only: finding a complete copy is the locator's
// (graphics/prefix/DXMTComponentLocator.h).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kelmar::graphics::prefix {

struct DXMTComponent {
  std::string version;  // "bundled" or the version folder's name
  std::filesystem::path rootURL;
  std::vector<std::filesystem::path> dllURLs;       // x86_64-windows/ d3d11, dxgi, d3d10core
  std::vector<std::filesystem::path> wow64DLLURLs;  // i386-windows/ the same three
  std::vector<std::filesystem::path> supportURLs;   // x86_64-windows/winemetal.dll, x86_64-unix/winemetal.so
  std::filesystem::path winemetalSupportURL;        // x86_64-windows/

  std::filesystem::path backendDirectoryURL() const { return rootURL; }
  bool operator==(const DXMTComponent&) const = default;

  static DXMTComponent at(const std::filesystem::path& rootURL, std::string version) {
    DXMTComponent c;
    c.version = std::move(version);
    c.rootURL = rootURL;
    for (const char* name : {"d3d11.dll", "dxgi.dll", "d3d10core.dll"}) {
      c.dllURLs.push_back(rootURL / "x86_64-windows" / name);
      c.wow64DLLURLs.push_back(rootURL / "i386-windows" / name);
    }
    c.supportURLs = {rootURL / "x86_64-windows" / "winemetal.dll", rootURL / "x86_64-unix" / "winemetal.so"};
    c.winemetalSupportURL = rootURL / "x86_64-windows" / "";
    return c;
  }
};

}  // namespace kelmar::graphics::prefix
