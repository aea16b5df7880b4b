#pragma once
// The WineMetalGL component: its install from a verified release archive, the copies
// installed in a baseline runtime, which of them the component lock allows, what plans
// and diagnostics are told of it, and the variables a Wine process needs to use one.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "graphics/installers/archive/BundledGraphicsComponentInstaller.h"
#include "graphics/plans/vocabulary/GraphicsBackendRecords.h"

namespace kelmar::baseline {
class SteamBaselineRuntimeLayout;
}
namespace kelmar::components {
class RuntimeComponentStore;
struct RuntimeComponentLockEntry;
}

namespace kelmar::graphics::installers {

struct WineMetalGLComponent {
  std::string version;  // the version folder's name
  std::filesystem::path rootURL;

  std::filesystem::path wineDLLPathURL() const { return rootURL / "lib" / "wine"; }
  bool operator==(const WineMetalGLComponent&) const = default;
};

namespace WineMetalGLComponentLocator {

inline constexpr const char* kSubpath = "components/winemetalgl";
inline constexpr const char* kLogSubdirectory = "winemetalgl";

// What the component lock says about WineMetalGL.
struct Current {
  std::string version;
  bool operator==(const Current&) const = default;
};
struct Withdrawn {
  bool operator==(const Withdrawn&) const = default;
};
struct Indeterminate {
  bool operator==(const Indeterminate&) const = default;
};
using Release = std::variant<Current, Withdrawn, Indeterminate>;

Release release(const components::RuntimeComponentStore& store);
// The same for the application's own store (its default cache and lock file).
Release release();

// The Windows libraries a copy must hold, with the PE machine of each, then the
// x86-64 Mach-O libraries of its Unix side; both in the order they are checked.
struct WindowsFile {
  const char* path;
  std::uint16_t machine;
};
inline constexpr WindowsFile kWindowsFiles[] = {
    {"lib/wine/x86_64-windows/winemetalgl.dll", 0x8664},
    {"lib/wine/i386-windows/winemetalgl.dll", 0x014C},
    {"forwarder/x86_64-windows/opengl32.dll", 0x8664},
    {"forwarder/i386-windows/opengl32.dll", 0x014C},
};
inline constexpr const char* kUnixFiles[] = {
    "lib/wine/x86_64-unix/winemetalgl.so",
    "lib/wine/x86_64-unix/libwinemetalgl.dylib",
};

// The copy a folder holds: both architectures' Windows libraries with the right PE
// machine and the x86-64 Mach-O Unix side.
std::optional<WineMetalGLComponent> component(const std::filesystem::path& folder);

// Every valid copy in <runtime root>/components/winemetalgl, the highest version first.
std::vector<WineMetalGLComponent> installed(const baseline::SteamBaselineRuntimeLayout& runtime);

// Unknown lock: the first installed copy; withdrawn: none; a version: that exact copy.
std::optional<WineMetalGLComponent> locate(const baseline::SteamBaselineRuntimeLayout* runtime, const Release& release);

// The component for plans and diagnostics: the copy the application's lock allows, or
// unavailable with all six required paths missing.
plans::GraphicsComponentSnapshot snapshot(const baseline::SteamBaselineRuntimeLayout* runtime);
// The same under a given release state.
plans::GraphicsComponentSnapshot snapshot(const baseline::SteamBaselineRuntimeLayout* runtime, const Release& release);

// WINEDLLPATH (after an existing non-empty value), KELMAR_GFX_DIR_MESAGL,
// WINEMETALGL_X87 and WINEMETALGL_LOG_FILE.
std::map<std::string, std::string> environment(const WineMetalGLComponent& component,
                                               const std::optional<std::string>& existingDLLPath);

// A withdrawn release: removes <runtime root>/components/winemetalgl (every installed
// version) and <cacheRoot>/winemetalgl (the store's cached archives), logging each
// removal ("Remove withdrawn WineMetalGL") and each failure; never throws.
void removeWithdrawn(const baseline::SteamBaselineRuntimeLayout& runtime, const std::filesystem::path& cacheRoot);

}  // namespace WineMetalGLComponentLocator

namespace WineMetalGLBundledComponentInstaller {

// The pinned release. No digest is pinned: an archive installs only with the lock's
// digest (or, in development builds, a side file's).
const BundledGraphicsComponentMetadata& metadata();

// Staged from the release folder, in this order, each when present.
inline constexpr const char* kStagedItems[] = {"lib", "forwarder", "LICENSES"};

// Brings the runtime's copy up to the lock entry's release (archive at its localPath),
// or without an entry installs the archive KELMAR_WINEMETALGL_COMPONENT_ARCHIVE names.
// Returns the installed or already present copy, or nothing when there is no archive;
// throws BundledGraphicsComponentInstallerError ("WineMetalGL") or the file error.
std::optional<WineMetalGLComponent> installIfAvailable(const baseline::SteamBaselineRuntimeLayout& runtime,
                                                       const std::optional<components::RuntimeComponentLockEntry>& release,
                                                       std::chrono::system_clock::time_point now);

}  // namespace WineMetalGLBundledComponentInstaller
}  // namespace kelmar::graphics::installers
