#include "baseline/SteamBaselineRuntimeTransaction.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/Uuid.h"
#include "graphics/wiring/SteamBaselineGPTKOverlayCache.h"

namespace fs = std::filesystem;

namespace kelmar::baseline {
namespace {

// One family of folders published by renames beside each other.
struct Family {
  fs::path current;
  fs::path previous;
  std::string failedPrefix;  // file-name prefix of the failed folders
  fs::path runtimeDir;

  fs::path newFailed() const { return runtimeDir / (failedPrefix + Uuid::random()); }
};

Family runtimeFamily(const fs::path& runtimeDir) {
  const fs::path current = runtimeDir / "steam-baseline";
  return {current, current.string() + ".previous", "steam-baseline.failed-", runtimeDir};
}

Family overlayFamily(const fs::path& runtimeDir) {
  namespace cache = graphics::wiring::SteamBaselineGPTKOverlayCache;
  return {cache::defaultRoot(runtimeDir), cache::previousRoot(runtimeDir), "gptk-overlay-cache-failed-", runtimeDir};
}

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A move never replaces what is at the destination.
void moveItem(const fs::path& from, const fs::path& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    throw fs::filesystem_error("cannot move", from, to, std::error_code(errno, std::generic_category()));
  }
}

void removeQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

void removeFailed(const Family& family) {
  std::error_code ec;
  for (fs::directory_iterator it(family.runtimeDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".")) continue;
    if (name.starts_with(family.failedPrefix)) removeQuietly(it->path());
  }
}

void restore(const Family& family) {
  if (!present(family.previous)) return;
  const fs::path failed = family.newFailed();
  if (present(family.current)) moveItem(family.current, failed);  // fails with nothing changed
  try {
    moveItem(family.previous, family.current);
  } catch (...) {
    // Never leave the folder without a runtime: the rejected one goes back.
    if (present(failed) && !present(family.current)) {
      std::error_code ignored;
      fs::rename(failed, family.current, ignored);
    }
    throw;
  }
  if (present(failed)) removeQuietly(failed);
  removeFailed(family);
}

}  // namespace

namespace SteamBaselineRuntimeTransaction {

void commit(const fs::path& runtimeDir) {
  const Family family = runtimeFamily(runtimeDir);
  if (!present(family.previous)) return;
  // One rename closes the publish; only then is the old copy deleted. Deleting it in
  // place would leave a half-deleted ".previous" after a crash, which the next
  // recovery would put back in place of the complete new runtime.
  const fs::path failed = family.newFailed();
  moveItem(family.previous, failed);
  removeQuietly(failed);
}

void restorePrevious(const fs::path& runtimeDir) { restore(runtimeFamily(runtimeDir)); }

void removeFailedPublications(const fs::path& runtimeDir) { removeFailed(runtimeFamily(runtimeDir)); }

void removeStagingPublication(const fs::path& runtimeDir) {
  const fs::path staging = runtimeFamily(runtimeDir).current.string() + ".tmp";
  if (present(staging)) removeQuietly(staging);
}

void recoverInterruptedPublish(const fs::path& runtimeDir) {
  if (present(runtimeFamily(runtimeDir).previous)) {
    restorePrevious(runtimeDir);
  } else {
    removeFailedPublications(runtimeDir);
  }
  removeStagingPublication(runtimeDir);
}

}  // namespace SteamBaselineRuntimeTransaction

namespace SteamBaselineGPTKOverlayCacheTransaction {

void restorePrevious(const fs::path& runtimeDir) { restore(overlayFamily(runtimeDir)); }
void removeFailedPublications(const fs::path& runtimeDir) { removeFailed(overlayFamily(runtimeDir)); }

}  // namespace SteamBaselineGPTKOverlayCacheTransaction
}  // namespace kelmar::baseline
