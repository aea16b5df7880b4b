/*
 * Replaces an item through the injected exchange call, then deletes the old item, which by then
 * sits under the replacement's name. Where the exchange is unsupported, two plain renames go
 * through a hidden sibling name. One helper builds that name's prefix, so the later recognition of
 * leftovers matches what the fallback creates.
 */
#include "platform/ItemReplacement.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/Error.h"
#include "base/Uuid.h"

namespace fs = std::filesystem;

namespace kelmar::platform::ItemReplacement {
namespace {

void removeQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::string setAsidePrefix(const fs::path& original) { return "." + original.filename().string() + ".replaced-"; }

bool renameOrErrno(const fs::path& from, const fs::path& to, int& error) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  error = errno;
  return false;
}

}  // namespace

int exchangeNames(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

void replace(const fs::path& original, const fs::path& replacement, const Exchange& exchange) {
  if (exchange(replacement, original) == 0) {
    removeQuietly(replacement);
    return;
  }
  // Read at once, since building paths or strings may overwrite errno.
  const int exchangeError = errno;
  if (exchangeError != EINVAL && exchangeError != EXDEV && exchangeError != ENOSYS)
    throw PosixError(exchangeError, "replace " + original.string() + " with " + replacement.string());

  const fs::path aside = original.parent_path() / (setAsidePrefix(original) + Uuid::random());
  int error = 0;
  if (!renameOrErrno(original, aside, error)) throw PosixError(error, "set aside " + original.string());
  if (!renameOrErrno(replacement, original, error)) {
    // The restore has its own error variable, so the exception still reports why the rename-in
    // failed.
    int restoreError = 0;
    renameOrErrno(aside, original, restoreError);
    throw PosixError(error, "move " + replacement.string() + " to " + original.string());
  }
  removeQuietly(aside);
}

bool isSetAsideCopy(const fs::path& original, std::string_view name) {
  const std::string prefix = setAsidePrefix(original);
  // The bare prefix with nothing after it does not count as a copy.
  return name.size() > prefix.size() && name.starts_with(prefix);
}

}  // namespace kelmar::platform::ItemReplacement
