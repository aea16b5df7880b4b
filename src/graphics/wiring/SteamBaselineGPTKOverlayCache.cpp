/*
 * Names the overlay cache's folders, decides whether a folder holds a usable overlay, and puts a
 * runtime folder in order after a publish that stopped half-way. A folder counts as usable exactly
 * when identity() gives a value, and recovery puts that question to the published cache, the
 * previous one and, where needed, the leftovers. Recovery works in a fixed order: list the
 * leftovers, fill the published name, fill the previous name, delete what remains. The folders are
 * its only lasting state, so an interrupted recovery is picked up by the next one.
 */
#include "graphics/wiring/SteamBaselineGPTKOverlayCache.h"

#include <algorithm>
#include <vector>

#include "base/Uuid.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "graphics/wiring/AppleGraphicsOverlayManifest.h"
#include "host/ExternalSteamRuntimeLocator.h"

namespace fs = std::filesystem;

namespace kelmar::graphics::wiring::SteamBaselineGPTKOverlayCache {
namespace {

// A file, folder or link, dangling or not.
bool overlayItemExists(const fs::path& path) {
  std::error_code ec;
  // The status is that of the link itself, not its target; an item whose status cannot be read
  // counts as absent.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// A folder that cannot be deleted raises no error; if it has a staging or set-aside name, the next
// recovery finds it again.
void removeOverlayItemQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

struct OverlayLeftover {
  fs::path path;
  // Absent when the time could not be read; such a copy sorts as the oldest.
  std::optional<fs::file_time_type> modified;
  bool isSetAside = false;
};

}  // namespace

fs::path defaultRoot(const fs::path& runtimeDir) { return runtimeDir / kCacheID; }
fs::path previousRoot(const fs::path& runtimeDir) { return runtimeDir / kPreviousCacheID; }
fs::path newStagingRoot(const fs::path& runtimeDir) { return runtimeDir / (kStagingPrefix + Uuid::random()); }
fs::path newSetAsideRoot(const fs::path& runtimeDir) { return runtimeDir / (kSetAsidePrefix + Uuid::random()); }

const FileOperations& FileOperations::standard() {
  // Allocated once and never freed, so the reference stays valid even while other statics are
  // destroyed at exit.
  static const FileOperations& operations = *new FileOperations{[](const fs::path& from, const fs::path& to) { fs::rename(from, to); }};
  return operations;
}

bool isSHA256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<baseline::AppleGraphicsOverlayIdentity> identity(const std::optional<fs::path>& folder, const fs::path& runtimeDir) {
  try {
    const fs::path f = folder.value_or(defaultRoot(runtimeDir));
    const auto source = host::ExternalSteamRuntimeLocator::componentSource(f);
    if (!source) return std::nullopt;
    const auto manifest = AppleGraphicsOverlayManifest::read(f);
    auto version = source->d3dMetalVersion;
    if (!version && manifest) version = manifest->d3dMetalVersion;
    // Only the fingerprint depends on trust: a trusted manifest spares digesting the folder.
    if (manifest && manifest->trusted()) return baseline::AppleGraphicsOverlayIdentity{version, manifest->sourceFingerprintSHA256};
    // A failed digest still gives an identity, just without a fingerprint, so the folder remains
    // usable for recovery.
    return baseline::AppleGraphicsOverlayIdentity{version, baseline::SteamBaselineRuntimeCurrentness::appleGraphicsOverlaySHA256(f)};
  } catch (...) {
    return std::nullopt;
  }
}

void recoverInterruptedPublish(const fs::path& runtimeDir, const FileOperations& files) {
  const fs::path current = defaultRoot(runtimeDir);
  const fs::path previous = previousRoot(runtimeDir);

  std::vector<OverlayLeftover> leftovers;
  {
    std::error_code ec;
    // A missing or unreadable runtime folder ends the listing without an error; what was found
    // until then is still handled.
    for (fs::directory_iterator it(runtimeDir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(".")) continue;
      const bool isStaging = name.starts_with(kStagingPrefix) || name == kLeftoverStagingName;
      const bool isSetAside = name.starts_with(kSetAsidePrefix);
      if (!isStaging && !isSetAside) continue;
      std::error_code timeError;
      const auto modified = fs::last_write_time(it->path(), timeError);
      leftovers.push_back({it->path(), timeError ? std::nullopt : std::optional(modified), isSetAside});
    }
  }
  // Staging folders first: of two usable copies equally new, a staging folder is promoted.
  std::stable_partition(leftovers.begin(), leftovers.end(), [](const OverlayLeftover& l) { return !l.isSetAside; });
  std::vector<OverlayLeftover> usable;
  bool usableKnown = false;
  // Worked out at most once and only on demand, since identity() may have to digest whole folders.
  // When a leftover is promoted, the list dates from before that move and still names it, so later
  // loops must skip it.
  const auto usableLeftovers = [&]() -> const std::vector<OverlayLeftover>& {
    if (usableKnown) return usable;
    usableKnown = true;
    for (const auto& leftover : leftovers) {
      if (identity(leftover.path, runtimeDir)) usable.push_back(leftover);
    }
    // Newest first; the stable sort keeps staging folders ahead of set-aside ones of the same
    // time.
    std::stable_sort(usable.begin(), usable.end(), [](const OverlayLeftover& a, const OverlayLeftover& b) {
      const auto earliest = fs::file_time_type::min();
      return a.modified.value_or(earliest) > b.modified.value_or(earliest);
    });
    return usable;
  };

  // Asked before any rename, because promoting the previous cache empties its name.
  const bool previousUsable = identity(previous, runtimeDir).has_value();
  std::optional<fs::path> promoted;
  if (!identity(current, runtimeDir)) {
    if (previousUsable) {
      promoted = previous;
    } else if (!usableLeftovers().empty()) {
      promoted = usableLeftovers().front().path;
    }
    if (!promoted) {
      // With no usable copy anywhere the leftovers go, while the published and previous folders
      // stay as they are.
      for (const auto& leftover : leftovers) removeOverlayItemQuietly(leftover.path);
      return;
    }
    const fs::path aside = newSetAsideRoot(runtimeDir);
    // The unusable folder must leave the published name first, as a folder cannot be renamed onto
    // one that has contents.
    if (overlayItemExists(current)) files.rename(current, aside);
    try {
      files.rename(*promoted, current);
    } catch (...) {
      // Rolls back only when the published name is free. A failure of the roll-back is swallowed,
      // so the caller gets the promotion's own error.
      if (overlayItemExists(aside) && !overlayItemExists(current)) {
        try {
          files.rename(aside, current);
        } catch (...) {
        }
      }
      throw;
    }
    // This folder was made after the listing, so the clean-up at the end does not know it.
    if (overlayItemExists(aside)) removeOverlayItemQuietly(aside);
  }

  // A publish stopped after it set the older previous cache aside: that copy is the
  // previous one again, unless a usable previous cache is still in place.
  std::optional<fs::path> keptAsPrevious;
  // For example, with no usable published or previous cache, a usable staging folder from 10:00 is
  // promoted and a usable set-aside folder from 09:00 becomes the previous cache.
  if (!previousUsable || promoted == previous) {
    for (const auto& leftover : usableLeftovers()) {
      if (!leftover.isSetAside || leftover.path == promoted) continue;
      // What still sits here is not usable, for a usable previous cache has either been promoted
      // away or kept this block from running.
      if (overlayItemExists(previous)) removeOverlayItemQuietly(previous);
      try {
        files.rename(leftover.path, previous);
      } catch (...) {
        // The published cache stands; the copy stays set aside for the next recovery.
      }
      // Noted even when the rename failed, or the loop below would delete the copy.
      keptAsPrevious = leftover.path;
      break;
    }
  }
  for (const auto& leftover : leftovers) {
    if (leftover.path == promoted || leftover.path == keptAsPrevious) continue;
    removeOverlayItemQuietly(leftover.path);
  }
}

}  // namespace kelmar::graphics::wiring::SteamBaselineGPTKOverlayCache
