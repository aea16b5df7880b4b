#include "base/AtomicFile.h"
#include "base/AtomicFileSweep.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/Error.h"
#include "base/FileDescriptor.h"

namespace kelmar::AtomicFile {
namespace fs = std::filesystem;

static std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  std::string s(12, '0');
  for (auto& c : s) c = digits[rng() % 16];
  return s;
}

// Temporaries are ".<name>.tmp-<random>" beside the document. A writer holds an
// exclusive flock on its temporary until the rename, so one that nobody holds was left
// by a writer that died, and the next write of the document removes it.
static std::string temporaryPrefix(const fs::path& path) { return "." + path.filename().string() + ".tmp-"; }

static bool namesSameFile(int fd, const fs::path& path) {
  struct stat open {}, named {};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

// Removes the temporaries in `folder` whose names start with `prefix` and contain
// ".tmp-" that no writer holds.
static void removeUnheldTemporaries(const fs::path& folder, const std::string& prefix) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path candidate = it->path();
    const std::string name = candidate.filename().string();
    if (name.rfind(prefix, 0) != 0 || name.find(".tmp-", 1) == std::string::npos) continue;
    const int fd = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && namesSameFile(fd, candidate)) ::unlink(candidate.c_str());
    ::close(fd);
  }
}

static void removeAbandonedTemporaries(const fs::path& path) {
  removeUnheldTemporaries(path.parent_path().empty() ? fs::path(".") : path.parent_path(), temporaryPrefix(path));
}

void removeAbandonedTemporaries(const fs::path& folder, std::string_view documentPrefix) {
  removeUnheldTemporaries(folder, "." + std::string(documentPrefix));
}

// Creates and locks a fresh temporary for `path`. A cleaner may take a temporary in the
// moment between its creation and the lock; then it is made again under a new name.
static std::pair<int, fs::path> lockedTemporary(const fs::path& path) {
  for (;;) {
    const fs::path temp = path.parent_path() / (temporaryPrefix(path) + randomSuffix());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw PosixError(errno, "Cannot write " + path.string());
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        throw PosixError(err, "Cannot write " + path.string());
      }
    }
    if (namesSameFile(fd, temp)) return {fd, temp};
    ::close(fd);
  }
}

void write(const fs::path& path, std::string_view bytes) {
  removeAbandonedTemporaries(path);
  const auto [fd, temp] = lockedTemporary(path);
  const auto fail = [&, fd = fd, temp = temp](int err, const std::string& what) {
    ::unlink(temp.c_str());
    ::close(fd);
    throw PosixError(err, what + path.string());
  };
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "Cannot write ");
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno, "Cannot write ");
  // The lock is held across the rename, so no cleaner takes the temporary first.
  if (::rename(temp.c_str(), path.c_str()) != 0) fail(errno, "Cannot replace ");
  ::close(fd);
}

ReplacedVersion::ReplacedVersion(ReplacedVersion&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

ReplacedVersion& ReplacedVersion::operator=(ReplacedVersion&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

ReplacedVersion::~ReplacedVersion() { release(); }

void ReplacedVersion::release() {
  if (fd_ < 0) return;
  // Under the lock no cleaner takes it; only the file this one holds is removed.
  if (namesSameFile(fd_, name_)) ::unlink(name_.c_str());
  ::close(fd_);
  fd_ = -1;
  name_.clear();
}

// Pieces of a document written so far that the disk is set to work on at once.
constexpr size_t kWritebackStep = size_t(512) << 10;

// Bytes handed over as the one piece of a document.
static Pieces wholeDocument(std::string_view bytes) {
  return [bytes, given = false]() mutable -> std::optional<std::string_view> {
    if (std::exchange(given, true)) return std::nullopt;
    return bytes;
  };
}

// Whether `fd`'s file description is the only one open on its file, in any process: a
// write lease is granted only then. It is given back at once. An open that meets it in
// that moment waits for the release and sends SIGURG, ignored unless handled, instead of
// SIGIO, which would end the process.
static bool openNowhereElse(int fd) {
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return false;
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) return false;
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  return true;
}

void writeReusing(const fs::path& path, std::string_view bytes, ReplacedVersion& replaced) {
  writeReusing(path, wholeDocument(bytes), replaced);
}

void writeReusing(const fs::path& path, const Pieces& pieces, ReplacedVersion& replaced) {
  removeAbandonedTemporaries(path);  // the kept version is locked: it stays
  int fd = -1;
  fs::path temp;
  bool reused = false;
  if (replaced.fd_ >= 0 && namesSameFile(replaced.fd_, replaced.name_) && openNowhereElse(replaced.fd_)) {
    fd = std::exchange(replaced.fd_, -1);
    temp = std::move(replaced.name_);
    replaced.name_.clear();
    reused = true;
  } else {
    replaced.release();  // a reader still has it: it keeps its bytes
    std::tie(fd, temp) = lockedTemporary(path);
  }
  const auto fail = [&](int err, const std::string& what) {
    ::unlink(temp.c_str());
    ::close(fd);
    throw PosixError(err, what + path.string());
  };
  size_t written = 0, handedToDisk = 0;
  for (;;) {
    std::optional<std::string_view> piece;
    try {
      piece = pieces();
    } catch (...) {
      ::unlink(temp.c_str());
      ::close(fd);
      throw;
    }
    if (!piece) break;
    for (size_t done = 0; done < piece->size();) {
      const ssize_t n = ::pwrite(fd, piece->data() + done, piece->size() - done, static_cast<off_t>(written));
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(errno, "Cannot write ");
      }
      done += static_cast<size_t>(n);
      written += static_cast<size_t>(n);
    }
    // Started, not waited for: the flush below waits for it and reports what failed.
    if (written - handedToDisk >= kWritebackStep) {
      ::sync_file_range(fd, static_cast<off_t>(handedToDisk), static_cast<off_t>(written - handedToDisk), SYNC_FILE_RANGE_WRITE);
      handedToDisk = written;
    }
  }
  if (reused && ::ftruncate(fd, static_cast<off_t>(written)) != 0) fail(errno, "Cannot write ");
  if (::fsync(fd) != 0) fail(errno, "Cannot write ");
  // The document being replaced is opened and locked before the two names swap, so it
  // is held under the temporary's name from the moment it gets it.
  const int old = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  struct stat status {};
  const bool keep = old >= 0 && ::fstat(old, &status) == 0 && S_ISREG(status.st_mode) &&
                    ::flock(old, LOCK_EX | LOCK_NB) == 0;
  if (keep && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    ::close(fd);
    if (namesSameFile(old, temp)) {
      replaced.fd_ = old;
      replaced.name_ = std::move(temp);
    } else {
      ::close(old);  // another writer's document came between: left for the cleaners
    }
    return;
  }
  if (old >= 0) ::close(old);
  // The lock is held across the rename, so no cleaner takes the temporary first.
  if (::rename(temp.c_str(), path.c_str()) != 0) fail(errno, "Cannot replace ");
  ::close(fd);
}

// The KeptVersions not yet released, in the order they were made. Never destroyed.
static std::mutex& keptVersionsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
static std::vector<KeptVersions*>& unreleasedKeptVersions() {
  static auto* made = new std::vector<KeptVersions*>;
  return *made;
}

KeptVersions::KeptVersions(std::size_t documents) : documents_(documents) {
  std::lock_guard guard(keptVersionsLock());
  unreleasedKeptVersions().push_back(this);
  std::atexit(releaseNewestAtExit);
}

// Registered once for each one made. Exit handlers run in the reverse order of their
// registration, so each releases the one whose making registered it.
void KeptVersions::releaseNewestAtExit() {
  KeptVersions* newest = nullptr;
  {
    std::lock_guard guard(keptVersionsLock());
    if (unreleasedKeptVersions().empty()) return;
    newest = unreleasedKeptVersions().back();
    unreleasedKeptVersions().pop_back();
  }
  std::lock_guard guard(newest->lock_);
  newest->exiting_ = true;
  newest->replaced_.clear();
}

void KeptVersions::write(const fs::path& path, std::string_view bytes) { write(path, wholeDocument(bytes)); }

void KeptVersions::write(const fs::path& path, const Pieces& pieces) {
  ReplacedVersion replaced;
  {
    std::lock_guard guard(lock_);
    if (const auto found = replaced_.find(path); found != replaced_.end()) {
      replaced = std::move(found->second);
      replaced_.erase(found);
    }
  }
  writeReusing(path, pieces, replaced);
  if (!replaced.held()) return;
  std::lock_guard guard(lock_);
  if (exiting_) return;  // released with this write
  replaced_.insert_or_assign(path, std::move(replaced));
  // Each holds a file open. The one just kept stays, whatever `documents_` is.
  for (auto it = replaced_.begin(); replaced_.size() > documents_ && it != replaced_.end();)
    it = it->first == path ? std::next(it) : replaced_.erase(it);
}

void writeInPlace(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw PosixError(errno, path.string());
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw PosixError(err, path.string());
    }
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) throw PosixError(errno, path.string());
}

std::string read(const fs::path& path) {
  // Opened without blocking and only a regular file read: a pipe or device put at a
  // document's name is refused at once instead of stalling its reader for good.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) throw PosixError(errno, "Cannot read " + path.string());
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throw PosixError(errno, "Cannot read " + path.string());
  if (!S_ISREG(status.st_mode)) throw PosixError(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, "Cannot read " + path.string());
  // Read straight into a string of the file's size. A file that grew since the look at
  // its size is read to its end; one that shrank is cut where it ends.
  const std::size_t expected = status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : 0;
  std::string out(expected + 1, '\0');
  std::size_t size = 0;
  for (;;) {
    if (size == out.size()) out.resize(out.size() + std::max<std::size_t>(out.size(), 65536));
    const ssize_t n = readRetrying(fd.get(), out.data() + size, out.size() - size);
    if (n < 0) throw PosixError(errno, "Cannot read " + path.string());
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
    // All the size promised came in one piece: no second read for the end.
    if (size == expected && expected != 0) break;
  }
  out.resize(size);
  return out;
}

fs::path setAsideName(const fs::path& path, std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  return fs::path(path.string() + ".unreadable-" + stamp);
}

fs::path setAside(const fs::path& path) {
  const fs::path base = setAsideName(path, std::chrono::system_clock::now());
  fs::path target = base;
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(target, ec)); ++n) target = base.string() + "-" + std::to_string(n);
  fs::rename(path, target, ec);
  if (ec) throw PosixError(ec.value(), "set aside " + path.string());
  return target;
}

}  // namespace kelmar::AtomicFile
