/*
 * Compares the Wine Mono version the runtime expects with the files reachable through its data
 * link, and returns at the first case that fits: no runtime, unknown version, complete, not
 * installed, or installed but not usable.
 */
#include "baseline/WineMonoComponentSnapshot.h"

#include <system_error>

#include "baseline/SteamBaselineRuntime.h"

namespace fs = std::filesystem;

namespace kelmar::baseline::WineMonoComponentLocator {

graphics::plans::GraphicsComponentSnapshot snapshot(const SteamBaselineRuntime* runtime) {
  graphics::plans::GraphicsComponentSnapshot out;
  if (!runtime) {
    out.missingFiles = kRequiredFiles;
    return out;
  }
  const auto release = installed(runtime);
  const auto expected = expectedVersion(wineRoot(*runtime));
  if (!expected) {
    if (release) out.version = release->version;
    // missingFiles stays empty here: without a version there is no folder name to check.
    out.rootPath = "Wine Mono version unknown";
    return out;
  }
  // Seen through the runtime's link, as Wine sees it.
  const fs::path linked = dataDirectoryLinkURL(wineRoot(*runtime)) / ("wine-mono-" + *expected);
  std::vector<std::string> missing;
  for (const std::string& file : kRequiredFiles) {
    std::error_code ec;
    if (!fs::exists(linked / file, ec)) missing.push_back(file);
  }
  if (missing.empty()) {
    out.available = true;
    out.version = expected;
    out.rootPath = linked.string();
    return out;
  }
  out.missingFiles = missing;
  if (!release) {
    out.rootPath = "not installed";
    return out;
  }
  out.version = release->version;
  // Equal versions mean the release was found but some required file is not visible through the
  // link; otherwise the text names the version wanted.
  out.rootPath = release->version == *expected ? "not linked" : "Wine expects " + *expected;
  return out;
}

}  // namespace kelmar::baseline::WineMonoComponentLocator
