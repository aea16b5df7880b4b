/*
 * Fills all the fields from a single stat call, so they describe one file even if the path is
 * replaced meanwhile.
 */
#include "base/FileState.h"

#include <sys/stat.h>

namespace kelmar {

std::optional<FileState> regularFileState(const std::filesystem::path& path) {
  struct stat status {};
  // stat follows symbolic links, so a link yields its target's state.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const auto nanoseconds = [](const timespec& at) { return std::int64_t(at.tv_sec) * 1'000'000'000 + at.tv_nsec; };
  return FileState{status.st_dev, status.st_ino, status.st_size, nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

}  // namespace kelmar
