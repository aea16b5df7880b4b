#pragma once
// The WineMetalGL copies installed in a baseline runtime, which of them the component
// lock allows, and the variables a Wine process needs to use one.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelmar::baseline {
class SteamBaselineRuntime;
}
namespace kelmar::components {
class RuntimeComponentStore;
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

// The copy a folder holds: both architectures' Windows libraries with the right PE
// machine and the x86-64 Mach-O Unix side.
std::optional<WineMetalGLComponent> component(const std::filesystem::path& folder);

// Every valid copy in <runtime root>/components/winemetalgl, the highest version first.
std::vector<WineMetalGLComponent> installed(const baseline::SteamBaselineRuntime& runtime);

// Unknown lock: the first installed copy; withdrawn: none; a version: that exact copy.
std::optional<WineMetalGLComponent> locate(const baseline::SteamBaselineRuntime* runtime, const Release& release);

// WINEDLLPATH (after an existing non-empty value), KELMAR_GFX_DIR_MESAGL,
// WINEMETALGL_X87 and WINEMETALGL_LOG_FILE.
std::map<std::string, std::string> environment(const WineMetalGLComponent& component,
                                               const std::optional<std::string>& existingDLLPath);

}  // namespace WineMetalGLComponentLocator
}  // namespace kelmar::graphics::installers
