/*
 * Finds a DXVK copy by file presence alone: component tests names, not contents or machine type.
 * locate runs it over the candidate folders through firstComplete, and snapshot reports the
 * outcome.
 */
#include "graphics/prefix/DXVKComponentLocator.h"

#include "baseline/runtime/SteamBaselineRuntimeLayout.h"
#include "graphics/prefix/GraphicsComponentCandidates.h"

namespace fs = std::filesystem;

namespace kelmar::graphics::prefix::DXVKComponentLocator {
namespace {

fs::path componentsFolder(const baseline::SteamBaselineRuntimeLayout& runtime) {
  return runtime.rootURL() / "components" / "dxvk";
}

// The error_code overload doesn't throw; a failed look, such as a denied folder, counts as not
// existing.
bool pathExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

const std::vector<std::string>& dllNames() {
  static const std::vector<std::string>& names = *new std::vector<std::string>{"d3d8.dll", "d3d9.dll", "d3d10core.dll", "d3d11.dll", "dxgi.dll"};
  return names;
}

const std::vector<std::string>& missingFiles() { return dllNames(); }

std::optional<DXVKComponent> component(const fs::path& candidate, const fs::path& root) {
  DXVKComponent c;
  for (const auto& name : dllNames()) {
    if (!pathExists(candidate / name)) return std::nullopt;
    c.dllURLs.push_back(candidate / name);
    // A missing 32-bit DLL is skipped, so the two lists needn't line up by index: with only
    // x32/d3d9.dll present, this one holds a single entry while dllURLs holds five.
    if (pathExists(candidate / "x32" / name)) c.wow64DLLURLs.push_back(candidate / "x32" / name);
  }
  c.version = candidate == root ? "bundled" : candidate.filename().string();
  c.rootURL = candidate;
  return c;
}

std::optional<DXVKComponent> locate(const baseline::SteamBaselineRuntimeLayout* runtime) {
  if (!runtime) return std::nullopt;
  return GraphicsComponentCandidates::firstComplete(componentsFolder(*runtime), component);
}

plans::GraphicsComponentSnapshot snapshot(const baseline::SteamBaselineRuntimeLayout* runtime) {
  // Without a runtime both arguments are absent, so the snapshot carries the missing names but no
  // root path.
  return GraphicsComponentCandidates::snapshotOf(
      locate(runtime), runtime ? std::optional(componentsFolder(*runtime)) : std::nullopt, missingFiles());
}

}  // namespace kelmar::graphics::prefix::DXVKComponentLocator
