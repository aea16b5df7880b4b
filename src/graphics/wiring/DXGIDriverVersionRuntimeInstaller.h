#pragma once
// The D3DMetal driver-version correction tree below a Wine root
// (lib/kelmar-backends/d3dmetal-dxgi): its place, the markers its wrappers carry, and
// whether a tree is complete. Building the tree needs the wrapper deliverables, which
// this system does not ship yet; until it does, `prepare` builds nothing and a tree is
// ready only when one is already in place and the switch is on.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kelmar::platform {
class UserDefaults;
}

namespace kelmar::graphics::wiring::DXGIDriverVersionRuntimeInstaller {

inline constexpr const char* derivedRelativePath = "lib/kelmar-backends/d3dmetal-dxgi";
// Carried by the driver-version wrapper dxgi.dll.
inline constexpr const char* marker = "KELMAR_DXGI_DRIVER_VERSION_WRAPPER_V1";
// Carried by the wrapper d3d11.dll that adds the Direct3D 11 video interfaces.
inline constexpr const char* d3d11Marker = "KELMAR_D3D11_VIDEO_INTERFACES_V1";
inline constexpr const char* kEnabledDefaultsKey = "DXGIDriverVersionCorrectionEnabled";

// One expected entry of a complete tree: a file with these bytes, or a link.
struct ExpectedEntry {
  std::optional<std::string> contents;
  std::optional<std::filesystem::path> linkTarget;
  bool operator==(const ExpectedEntry&) const = default;
};
using ExpectedContents = std::map<std::string, ExpectedEntry>;

std::filesystem::path derivedDirectory(const std::filesystem::path& wineRoot);

// The application's own Direct3D 11 proxy in the bundle, when it ships one.
std::optional<std::filesystem::path> bundledD3D11Wrapper();

// Absent while the wrapper deliverables are not shipped.
std::optional<ExpectedContents> expectedContents(const std::filesystem::path& wineRoot, const platform::UserDefaults& defaults,
                                                 const std::optional<std::filesystem::path>& d3d11Wrapper);

// The folder holds exactly (or, with allowExtraFiles, at least) the expected entries.
bool matches(const ExpectedContents& expected, const std::filesystem::path& folder, bool allowExtraFiles);

// Builds nothing while there is nothing to build from; gives the tree's place when a
// tree is ready.
std::optional<std::filesystem::path> prepare(const std::filesystem::path& wineRoot, const platform::UserDefaults& defaults,
                                             const std::optional<std::filesystem::path>& d3d11Wrapper);

// The tree when the switch is on and it holds the three provider libraries.
std::optional<std::filesystem::path> readyDirectory(const std::filesystem::path& wineRoot,
                                                    const platform::UserDefaults& defaults);

}  // namespace kelmar::graphics::wiring::DXGIDriverVersionRuntimeInstaller
