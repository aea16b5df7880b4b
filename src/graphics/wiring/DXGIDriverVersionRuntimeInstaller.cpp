#include "graphics/wiring/DXGIDriverVersionRuntimeInstaller.h"

#include <fstream>
#include <set>

#include "platform/Bundle.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;

namespace kelmar::graphics::wiring::DXGIDriverVersionRuntimeInstaller {

fs::path derivedDirectory(const fs::path& wineRoot) { return wineRoot / derivedRelativePath; }

std::optional<fs::path> bundledD3D11Wrapper() {
  const fs::path candidate = platform::Bundle::main().path() / "Contents/Helpers/d3d11-proxy/d3d11.dll";
  std::error_code ec;
  if (fs::is_regular_file(candidate, ec)) return candidate;
  return std::nullopt;
}

std::optional<ExpectedContents> expectedContents(const fs::path&, const platform::UserDefaults&,
                                                 const std::optional<fs::path>&) {
  return std::nullopt;
}

bool matches(const ExpectedContents& expected, const fs::path& folder, bool allowExtraFiles) {
  std::set<std::string> seen;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory() && !it->is_symlink()) continue;
    const std::string relative = fs::relative(it->path(), folder).string();
    auto wanted = expected.find(relative);
    if (wanted == expected.end()) {
      if (!allowExtraFiles) return false;
      continue;
    }
    if (wanted->second.linkTarget) {
      std::error_code linkError;
      if (!it->is_symlink() || fs::read_symlink(it->path(), linkError) != *wanted->second.linkTarget) return false;
    } else if (wanted->second.contents) {
      std::ifstream in(it->path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.good() && !in.eof()) return false;
      if (bytes != *wanted->second.contents) return false;
    }
    seen.insert(relative);
  }
  if (ec) return false;
  return seen.size() == expected.size();
}

std::optional<fs::path> prepare(const fs::path& wineRoot, const platform::UserDefaults& defaults,
                                const std::optional<fs::path>&) {
  return readyDirectory(wineRoot, defaults);
}

std::optional<fs::path> readyDirectory(const fs::path& wineRoot, const platform::UserDefaults& defaults) {
  if (defaults.boolean(kEnabledDefaultsKey) != true) return std::nullopt;
  const fs::path tree = derivedDirectory(wineRoot);
  for (const char* name : {"rxdg.dll", "rx12.dll", "rx11.dll"}) {
    std::error_code ec;
    if (!fs::is_regular_file(tree / "prefix" / name, ec)) return std::nullopt;
  }
  return tree;
}

}  // namespace kelmar::graphics::wiring::DXGIDriverVersionRuntimeInstaller
