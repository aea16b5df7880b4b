#include "base/OutsideFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/Error.h"

namespace kelmar {

namespace {

constexpr std::uint64_t kBlockSize = 16 * 1024;
// A parser that wanders over more of a file than this starts its cache again.
constexpr std::size_t kCachedBlocks = 256;
constexpr std::size_t kSearchBlock = 1 << 20;

// pread until `count` bytes, the end of the file or an error: the byte count, or -1.
ssize_t readFully(int fd, char* out, std::size_t count, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

std::optional<OutsideFile> OutsideFile::open(const std::filesystem::path& path, std::optional<std::uint64_t> limit,
                                             Links links) {
  OutsideFile result;
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (links == Links::refuse ? O_NOFOLLOW : 0);
  do {
    result.file_.reset(::open(path.c_str(), flags));
  } while (!result.file_ && errno == EINTR);
  if (!result.file_) {
    // With links refused, ELOOP also comes from links among the folders above the last
    // component that loop; such a path leads to no file, and only a link in the last
    // place is answered as a link.
    if (errno == ELOOP && links == Links::refuse) {
      struct stat status {};
      errno = ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) ? ELOOP : ENOENT;
    }
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(result.file_.get(), &status) != 0) return std::nullopt;
  if (!S_ISREG(status.st_mode) || status.st_size < 0) {
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return std::nullopt;
  }
  result.size_ = static_cast<std::uint64_t>(status.st_size);
  result.identity_ = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                      result.size_,
                      status.st_mtim.tv_sec,
                      status.st_mtim.tv_nsec,
                      status.st_ctim.tv_sec,
                      status.st_ctim.tv_nsec};
  if (limit && result.size_ > *limit) {
    errno = EFBIG;
    return std::nullopt;
  }
  return result;
}

std::optional<std::string> OutsideFile::read(std::uint64_t offset, std::size_t count) const {
  std::string bytes;
  if (!readInto(offset, count, bytes)) return std::nullopt;
  return bytes;
}

bool OutsideFile::readInto(std::uint64_t offset, std::size_t count, std::string& bytes) const {
  bytes.clear();
  if (offset >= size_) return true;
  // A file may have grown since it was opened; the size then still bounds the read.
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
  bytes.resize(count);
  const ssize_t got = readFully(file_.get(), bytes.data(), count, offset);
  if (got < 0) {
    bytes.clear();
    return false;
  }
  bytes.resize(static_cast<std::size_t>(got));
  return true;
}

std::optional<bool> OutsideFile::find(std::initializer_list<std::string_view> needles, std::uint64_t limit) const {
  std::size_t longest = 0;
  for (const auto needle : needles) longest = std::max(longest, needle.size());
  if (longest == 0) return false;
  const std::uint64_t end = std::min(size_, limit);
  // Each block keeps the end of the one before it, so a needle across the seam is seen.
  std::string window;
  window.reserve(kSearchBlock + longest);
  std::string block(kSearchBlock, '\0');
  for (std::uint64_t offset = 0; offset < end;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kSearchBlock, end - offset));
    const ssize_t got = readFully(file_.get(), block.data(), want, offset);
    if (got < 0) return std::nullopt;
    if (got == 0) return false;  // the file shrank
    window.append(block.data(), static_cast<std::size_t>(got));
    for (const auto needle : needles) {
      if (!needle.empty() && ::memmem(window.data(), window.size(), needle.data(), needle.size())) return true;
    }
    offset += static_cast<std::uint64_t>(got);
    if (static_cast<std::size_t>(got) < want) return false;  // the file shrank
    if (window.size() > longest - 1) window.erase(0, window.size() - (longest - 1));
  }
  return false;
}

const std::vector<std::uint8_t>& OutsideFile::block(std::uint64_t index) const {
  if (lastBlock_ && lastIndex_ == index) return *lastBlock_;
  auto found = blocks_.find(index);
  if (found == blocks_.end()) {
    if (blocks_.size() >= kCachedBlocks) blocks_.clear();
    std::vector<std::uint8_t> bytes(kBlockSize, 0);
    const std::uint64_t offset = index * kBlockSize;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, size_ - offset));
    // A short read or a failing one leaves zeros: the parser then finds no structure
    // where the file no longer has one.
    (void)readFully(file_.get(), reinterpret_cast<char*>(bytes.data()), want, offset);
    found = blocks_.emplace(index, std::move(bytes)).first;
  }
  lastBlock_ = &found->second;
  lastIndex_ = index;
  return found->second;
}

std::uint8_t OutsideFile::byteAt(std::uint64_t offset) const {
  return block(offset / kBlockSize)[static_cast<std::size_t>(offset % kBlockSize)];
}

void OutsideFile::copy(std::uint64_t offset, std::size_t count, std::uint8_t* out) const {
  while (count > 0) {
    const auto& bytes = block(offset / kBlockSize);
    const auto within = static_cast<std::size_t>(offset % kBlockSize);
    const std::size_t n = std::min<std::size_t>(count, kBlockSize - within);
    std::memcpy(out, bytes.data() + within, n);
    out += n;
    offset += n;
    count -= n;
  }
}

std::optional<std::string> readOutsideFile(const std::filesystem::path& path, std::uint64_t limit,
                                           OutsideFile::Links links) {
  const auto file = OutsideFile::open(path, limit, links);
  if (!file) return std::nullopt;
  return file->read(0, static_cast<std::size_t>(file->size()));
}

std::string readOutsideFileOrThrow(const std::filesystem::path& path, std::uint64_t limit,
                                   OutsideFile::Links links) {
  const auto file = OutsideFile::open(path, limit, links);
  if (!file) throw PosixError(errno, "Cannot read " + path.string());
  auto bytes = file->read(0, static_cast<std::size_t>(file->size()));
  if (!bytes) throw PosixError(errno, "Cannot read " + path.string());
  return std::move(*bytes);
}

std::optional<std::string> readOutsideFileHead(const std::filesystem::path& path, std::size_t limit,
                                               OutsideFile::Links links) {
  const auto file = OutsideFile::open(path, std::nullopt, links);
  if (!file) return std::nullopt;
  return file->head(limit);
}

void OutsideFile::prefetch(std::uint64_t count) const {
  const std::uint64_t length = std::min(count, size_);
  if (length > 0) ::posix_fadvise(file_.get(), 0, static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

}  // namespace kelmar
