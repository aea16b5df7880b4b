#include "graphics/wiring/SteamBaselineGPTKOverlayCache.h"

#include <algorithm>
#include <vector>

#include "base/Uuid.h"
#include "baseline/SteamBaselineRuntimeCurrentness.h"
#include "graphics/wiring/AppleGraphicsOverlayManifest.h"
#include "host/ExternalSteamRuntimeLocator.h"

namespace fs = std::filesystem;

namespace kelmar::graphics::wiring::SteamBaselineGPTKOverlayCache {
namespace {

// A file, folder or link, dangling or not.
bool overlayItemExists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

void removeOverlayItemQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

struct OverlayLeftover {
  fs::path path;
  std::optional<fs::file_time_type> modified;
};

}  // namespace

fs::path defaultRoot(const fs::path& runtimeDir) { return runtimeDir / kCacheID; }
fs::path previousRoot(const fs::path& runtimeDir) { return runtimeDir / kPreviousCacheID; }
fs::path newStagingRoot(const fs::path& runtimeDir) { return runtimeDir / (kStagingPrefix + Uuid::random()); }
fs::path newSetAsideRoot(const fs::path& runtimeDir) { return runtimeDir / (kSetAsidePrefix + Uuid::random()); }

const FileOperations& FileOperations::standard() {
  static const FileOperations operations{[](const fs::path& from, const fs::path& to) { fs::rename(from, to); }};
  return operations;
}

bool isSHA256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<AppleGraphicsOverlayIdentity> identity(const std::optional<fs::path>& folder, const fs::path& runtimeDir) {
  try {
    const fs::path f = folder.value_or(defaultRoot(runtimeDir));
    const auto source = host::ExternalSteamRuntimeLocator::componentSource(f);
    if (!source) return std::nullopt;
    const auto manifest = AppleGraphicsOverlayManifest::read(f);
    auto version = source->d3dMetalVersion;
    if (!version && manifest) version = manifest->d3dMetalVersion;
    if (manifest && manifest->trusted()) return AppleGraphicsOverlayIdentity{version, manifest->sourceFingerprintSHA256};
    return AppleGraphicsOverlayIdentity{version, baseline::SteamBaselineRuntimeCurrentness::appleGraphicsOverlaySHA256(f)};
  } catch (...) {
    return std::nullopt;
  }
}

void recoverInterruptedPublish(const fs::path& runtimeDir, const FileOperations& files) {
  const fs::path current = defaultRoot(runtimeDir);
  const fs::path previous = previousRoot(runtimeDir);

  std::vector<OverlayLeftover> staging;
  std::vector<OverlayLeftover> setAside;
  {
    std::error_code ec;
    for (fs::directory_iterator it(runtimeDir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(".")) continue;
      const bool isStaging = name.starts_with(kStagingPrefix) || name == kLeftoverStagingName;
      const bool isSetAside = name.starts_with(kSetAsidePrefix);
      if (!isStaging && !isSetAside) continue;
      std::error_code timeError;
      const auto modified = fs::last_write_time(it->path(), timeError);
      OverlayLeftover entry{it->path(), timeError ? std::nullopt : std::optional(modified)};
      (isStaging ? staging : setAside).push_back(std::move(entry));
    }
  }
  std::vector<OverlayLeftover> leftovers = staging;
  leftovers.insert(leftovers.end(), setAside.begin(), setAside.end());
  const auto removeLeftoversExcept = [&](const std::optional<fs::path>& kept) {
    for (const auto& leftover : leftovers) {
      if (kept && leftover.path == *kept) continue;
      removeOverlayItemQuietly(leftover.path);
    }
  };

  if (identity(current, runtimeDir)) {
    removeLeftoversExcept(std::nullopt);
    return;
  }

  std::optional<fs::path> candidate;
  if (identity(previous, runtimeDir)) {
    candidate = previous;
  } else {
    std::vector<OverlayLeftover> usable;
    for (const auto& leftover : leftovers) {
      if (identity(leftover.path, runtimeDir)) usable.push_back(leftover);
    }
    std::stable_sort(usable.begin(), usable.end(), [](const OverlayLeftover& a, const OverlayLeftover& b) {
      const auto earliest = fs::file_time_type::min();
      return a.modified.value_or(earliest) > b.modified.value_or(earliest);
    });
    if (!usable.empty()) candidate = usable.front().path;
  }
  if (!candidate) {
    removeLeftoversExcept(std::nullopt);
    return;
  }

  const fs::path aside = newSetAsideRoot(runtimeDir);
  if (overlayItemExists(current)) files.rename(current, aside);
  try {
    files.rename(*candidate, current);
  } catch (...) {
    if (overlayItemExists(aside) && !overlayItemExists(current)) {
      try {
        files.rename(aside, current);
      } catch (...) {
      }
    }
    throw;
  }
  if (overlayItemExists(aside)) removeOverlayItemQuietly(aside);
  removeLeftoversExcept(candidate);
}

}  // namespace kelmar::graphics::wiring::SteamBaselineGPTKOverlayCache
