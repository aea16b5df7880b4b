#include "graphics/wiring/SteamBaselineGPTKOverlayCache.h"

#include <fstream>
#include <sstream>

#include "base/Json.h"
#include "baseline/SteamBaselineRuntimeCurrentness.h"

namespace fs = std::filesystem;

namespace kelmar::graphics::wiring::SteamBaselineGPTKOverlayCache {
namespace {

struct OverlayManifest {
  std::string id;
  int64_t schemaVersion = 0;
  std::optional<std::string> d3dMetalVersion;
  std::string sourceFingerprintSHA256;

  bool trusted() const { return schemaVersion >= 3 && id == kCacheID && isSHA256Hex(sourceFingerprintSHA256); }
};

std::optional<OverlayManifest> readManifest(const fs::path& folder) {
  std::ifstream in(folder / "manifest.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  try {
    const auto document = Json::parse(text.str());
    OverlayManifest m;
    m.id = Json::required<std::string>(document, "id");
    m.schemaVersion = Json::required<int64_t>(document, "schemaVersion");
    Json::required<std::string>(document, "source");
    Json::required<std::string>(document, "sourceKind");
    m.sourceFingerprintSHA256 = Json::required<std::string>(document, "sourceFingerprintSHA256");
    Json::requiredDateISO(document, "importedAt");
    m.d3dMetalVersion = Json::optional<std::string>(document, "d3dMetalVersion");
    return m;
  } catch (...) {
    return std::nullopt;
  }
}

// A D3DMetal component source in the overlay's layout.
bool holdsD3DMetal(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder / "lib/external/D3DMetal.framework/D3DMetal", ec) &&
         fs::exists(folder / "lib/external/libd3dshared.dylib", ec);
}

}  // namespace

fs::path defaultRoot(const fs::path& runtimeDir) { return runtimeDir / kCacheID; }
fs::path previousRoot(const fs::path& runtimeDir) { return runtimeDir / kPreviousCacheID; }

bool isSHA256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<AppleGraphicsOverlayIdentity> identity(const std::optional<fs::path>& folder, const fs::path& runtimeDir) {
  const fs::path f = folder.value_or(defaultRoot(runtimeDir));
  if (!holdsD3DMetal(f)) return std::nullopt;
  const auto manifest = readManifest(f);
  if (manifest && manifest->trusted()) return AppleGraphicsOverlayIdentity{manifest->d3dMetalVersion, manifest->sourceFingerprintSHA256};
  try {
    return AppleGraphicsOverlayIdentity{manifest ? manifest->d3dMetalVersion : std::nullopt,
                                        baseline::SteamBaselineRuntimeCurrentness::appleGraphicsOverlaySHA256(f)};
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace kelmar::graphics::wiring::SteamBaselineGPTKOverlayCache
