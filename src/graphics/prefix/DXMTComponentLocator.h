#pragma once
// The DXMT component installed in a baseline runtime: <runtime root>/components/dxmt
// itself ("bundled") or one of its version folders, the highest version first.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::baseline {
class SteamBaselineRuntime;
}

namespace kelmar::graphics::prefix {

struct DXMTComponent {
  std::string version;
  std::filesystem::path rootURL;

  bool operator==(const DXMTComponent&) const = default;
};

namespace DXMTComponentLocator {

// The five Windows libraries each architecture folder must hold as Wine builtins.
const std::vector<std::string>& backendDLLNames();

// The first complete copy in the runtime; absent without a runtime or a complete copy.
std::optional<DXMTComponent> locate(const baseline::SteamBaselineRuntime* runtime);

// The copy held by `candidate`, when complete; `root` (the components folder) is
// named "bundled", any other folder by its own name.
std::optional<DXMTComponent> component(const std::filesystem::path& candidate, const std::filesystem::path& root);

}  // namespace DXMTComponentLocator
}  // namespace kelmar::graphics::prefix
