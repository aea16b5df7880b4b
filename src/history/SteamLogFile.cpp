/*
 * Opens a log and reads it to its end in blocks; read takes its descriptor from openRegular, so
 * both refuse the same paths.
 */
#include "history/SteamLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace kelmar::history::SteamLogFile {

FileDescriptor openRegular(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fd;
  // The type is asked of the open descriptor, not the path, so a file swapped in later cannot
  // change the answer.
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return FileDescriptor();
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return FileDescriptor();
  }
  return fd;
}

std::optional<std::string> read(const std::filesystem::path& path) {
  const FileDescriptor fd = openRegular(path);
  if (!fd) return std::nullopt;
  std::string out;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = readRetrying(fd.get(), buffer, sizeof buffer);
    // A failure drops the blocks gathered so far, so a partial log is not taken for a whole one;
    // an empty file gives an empty string.
    if (got < 0) return std::nullopt;
    if (got == 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace kelmar::history::SteamLogFile
