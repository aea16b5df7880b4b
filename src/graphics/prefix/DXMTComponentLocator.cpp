#include "graphics/prefix/DXMTComponentLocator.h"

#include <unicode/coll.h>

#include <algorithm>
#include <memory>

#include "baseline/SteamBaselineRuntime.h"
#include "graphics/wiring/WinePEMarks.h"

namespace fs = std::filesystem;

namespace kelmar::graphics::prefix::DXMTComponentLocator {
namespace {

namespace marks = wiring::GraphicsBackendRouting;

// Finder-like order: numeric-aware, so 1.10 sorts above 1.9.
bool greaterName(const fs::path& a, const fs::path& b) {
  static const std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (c) c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return c;
  }();
  const std::string an = a.filename().string(), bn = b.filename().string();
  if (!collator) return an > bn;
  UErrorCode status = U_ZERO_ERROR;
  return collator->compareUTF8(an, bn, status) == UCOL_GREATER;
}

}  // namespace

const std::vector<std::string>& backendDLLNames() {
  static const std::vector<std::string> names{"d3d11.dll", "dxgi.dll", "d3d10core.dll", "d3d12.dll", "winemetal.dll"};
  return names;
}

std::optional<DXMTComponent> component(const fs::path& candidate, const fs::path& root) {
  for (auto [folder, machine] : {std::pair{"x86_64-windows", marks::kMachineAMD64},
                                 std::pair{"i386-windows", marks::kMachineI386}}) {
    for (const auto& name : backendDLLNames()) {
      if (!marks::isBuiltinPE(candidate / folder / name, machine)) return std::nullopt;
    }
  }
  if (!marks::isX86_64MachO(candidate / "x86_64-unix" / "winemetal.so")) return std::nullopt;
  const std::string version = candidate == root ? "bundled" : candidate.filename().string();
  return DXMTComponent{version, candidate};
}

std::optional<DXMTComponent> locate(const baseline::SteamBaselineRuntime* runtime) {
  if (!runtime) return std::nullopt;
  const fs::path root = runtime->rootURL() / "components" / "dxmt";
  std::vector<fs::path> candidates{root};
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(".")) continue;
    std::error_code typeError;
    if (it->is_directory(typeError) && !typeError) candidates.push_back(it->path());
  }
  std::stable_sort(candidates.begin(), candidates.end(), greaterName);
  for (const auto& candidate : candidates) {
    if (auto found = component(candidate, root)) return found;
  }
  return std::nullopt;
}

}  // namespace kelmar::graphics::prefix::DXMTComponentLocator
