#pragma once
// The DXMT component installed in a baseline runtime: <runtime root>/components/dxmt
// itself ("bundled") or one of its version folders, the highest version first. A copy
// is complete when both architectures' backend DLLs are Wine builtins of the right
// machine, both d3d12.dll files are the application's refusing library in its
// installed form, and the Unix side is a thin x86-64 Mach-O file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "graphics/plans/vocabulary/GraphicsBackendRecords.h"

namespace kelmar::baseline {
class SteamBaselineRuntime;
}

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

  static DXMTComponent at(const std::filesystem::path& rootURL, std::string version);
};

namespace DXMTComponentLocator {

// The five Windows libraries each architecture folder must hold as Wine builtins.
const std::vector<std::string>& backendDLLNames();
// What a snapshot lists as missing when no complete copy is found.
const std::vector<std::string>& missingFiles();

// The first complete copy in the runtime; absent without a runtime or a complete copy.
std::optional<DXMTComponent> locate(const baseline::SteamBaselineRuntime* runtime);

// The copy held by `candidate`, when complete; `root` (the components folder) is
// named "bundled", any other folder by its own name.
std::optional<DXMTComponent> component(const std::filesystem::path& candidate, const std::filesystem::path& root);

plans::GraphicsComponentSnapshot snapshot(const baseline::SteamBaselineRuntime* runtime);

// Byte-identical to the refusing library for `machine` with Wine's builtin mark over
// bytes 64 to 95, as it sits in a Wine DLL tree.
bool isBundledStub(const std::filesystem::path& file, std::uint16_t machine);

}  // namespace DXMTComponentLocator
}  // namespace kelmar::graphics::prefix
