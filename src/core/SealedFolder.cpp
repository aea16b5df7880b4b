#include "core/SealedFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/CocoaFileError.h"
#include "base/Error.h"

namespace kelmar::core::SealedFolder {

namespace fs = std::filesystem;

namespace {

// chmod u+w on one entry that lstat says is not a link. Directories are fixed before
// they are listed (pre-order), so a read-only folder's children can be removed.
void addOwnerWrite(const fs::path& entry) {
  struct stat info {};
  if (::lstat(entry.c_str(), &info) != 0) throw PosixError(errno, entry.string());
  if (S_ISLNK(info.st_mode)) return;
  if ((info.st_mode & S_IWUSR) != 0) return;
  if (::chmod(entry.c_str(), (info.st_mode & 07777) | S_IWUSR) != 0) throw PosixError(errno, entry.string());
}

void makeTreeWritable(const fs::path& root) {
  addOwnerWrite(root);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return;
  // The default options do not follow directory links. An error (an unreadable
  // folder) stops the walk, as it makes chmod -R fail.
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) throw std::system_error(ec, root.string());
  for (const fs::recursive_directory_iterator end; it != end;) {
    addOwnerWrite(it->path());
    it.increment(ec);  // descends into the entry just made writable
    if (ec) throw std::system_error(ec, root.string());
  }
}

}  // namespace

void removeSealed(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  try {
    makeTreeWritable(path);
  } catch (...) {
    throw FileWriteNoPermissionError(path, std::current_exception());
  }
  fs::remove_all(path);
}

}  // namespace kelmar::core::SealedFolder
