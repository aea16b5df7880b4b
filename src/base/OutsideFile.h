#pragma once
// The one reader of files that anything outside the application may put in place and
// change while they are read: files found in game folders and bottles, and logs written
// by Wine and games. Such a file is opened without blocking (a pipe or device named like
// a DLL or a log never stalls a scan), only a regular file is read, every read is a
// pread of at most what the caller asks for, and a file that shrinks meanwhile reads
// short instead of faulting as a memory map would.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/FileDescriptor.h"

namespace kelmar {

class OutsideFile {
 public:
  // Whether a symbolic link as the last component of the path is read as its target.
  // A game's own files follow links, as any reader of them would; a file that a host
  // trusts by its name (a request, a receipt, its own manifest in a bottle) refuses
  // them, so a name replaced by a link never makes it read what lies elsewhere.
  enum class Links { follow, refuse };

  // The most bytes of a Windows module (a DLL or a program) that a reader takes whole:
  // far above any real one, so a larger file at such a name reads as unreadable.
  static constexpr std::uint64_t kModuleLimit = 256ULL * 1024 * 1024;

  // Absent when the path is not a regular file that can be opened for reading, or is
  // larger than `limit` bytes; errno then tells which (EISDIR or EINVAL for what is no
  // regular file, EFBIG for one over the limit, ELOOP for a link that is refused).
  static std::optional<OutsideFile> open(const std::filesystem::path& path,
                                         std::optional<std::uint64_t> limit = std::nullopt,
                                         Links links = Links::follow);
  // Whether the errno left by a failed open() with Links::refuse says that the path's
  // last component is a link.
  static bool isRefusedLink(int error) { return error == ELOOP; }
  // Whether the errno left by a failed open() says that something other than a regular
  // file or a folder stands at the path (a pipe, a socket, a device): a reader that looked
  // for a file by that name says so in the log rather than skipping it without a word.
  static bool isNoRegularFile(int error) { return error == EINVAL; }

  // The size when the file was opened.
  std::uint64_t size() const { return size_; }

  // What tells one version of a file from another without reading it: a cache keyed by
  // it never serves the bytes of a file that was replaced or written since.
  struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    // A rewrite that keeps the size and puts the old modification time back (as copying
    // tools do) still moves the change time.
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    auto operator<=>(const Identity&) const = default;
  };
  const Identity& identity() const { return identity_; }

  // Up to `count` bytes from `offset`: fewer at the end of the file; absent on a read
  // error.
  std::optional<std::string> read(std::uint64_t offset, std::size_t count) const;
  // The same into `bytes`, whose room is reused: a reader that walks a large file in
  // pieces allocates (and clears) its buffer once. False on a read error.
  bool readInto(std::uint64_t offset, std::size_t count, std::string& bytes) const;
  // The first `count` bytes, or the whole file when it is shorter.
  std::optional<std::string> head(std::size_t count) const { return read(0, count); }

  // Whether any of the needles occurs in the first `limit` bytes (the whole file by
  // default). Read in blocks, so a large file costs no more memory than one block.
  // Absent on a read error.
  std::optional<bool> find(std::initializer_list<std::string_view> needles,
                           std::uint64_t limit = UINT64_MAX) const;
  // The same, with a read error answered as false.
  bool contains(std::initializer_list<std::string_view> needles, std::uint64_t limit = UINT64_MAX) const {
    return find(needles, limit).value_or(false);
  }

  // Asks the kernel to start reading the first `count` bytes into its cache and returns
  // at once: a scan that will read several files starts them all before it waits on the
  // first. Nothing is read here, and nothing fails.
  void prefetch(std::uint64_t count) const;

  // One byte through a small cache of blocks, for parsers that wander through a file
  // (a PE image's headers and tables). Bytes past the end of a file that shrank after
  // it was opened read as zero. `offset` must be below size().
  std::uint8_t byteAt(std::uint64_t offset) const;
  // `count` bytes from `offset` through the same cache; the range must lie below size().
  void copy(std::uint64_t offset, std::size_t count, std::uint8_t* out) const;

 private:
  OutsideFile() = default;
  const std::vector<std::uint8_t>& block(std::uint64_t index) const;

  FileDescriptor file_;
  std::uint64_t size_ = 0;
  Identity identity_;
  mutable std::map<std::uint64_t, std::vector<std::uint8_t>> blocks_;
  mutable const std::vector<std::uint8_t>* lastBlock_ = nullptr;
  mutable std::uint64_t lastIndex_ = 0;
};

// The whole text of a regular file of at most `limit` bytes; absent when the path is no
// such file or cannot be read. Never blocks on a pipe or device.
std::optional<std::string> readOutsideFile(const std::filesystem::path& path, std::uint64_t limit,
                                           OutsideFile::Links links = OutsideFile::Links::follow);

// The same, for readers that throw: PosixError with the reason (EINVAL for what is no
// regular file, EFBIG for one over the limit) when the path is no such file or cannot be
// read.
std::string readOutsideFileOrThrow(const std::filesystem::path& path, std::uint64_t limit,
                                   OutsideFile::Links links = OutsideFile::Links::follow);

// The first `limit` bytes of a regular file (all of it when shorter); absent when the
// path is no such file or cannot be read.
std::optional<std::string> readOutsideFileHead(const std::filesystem::path& path, std::size_t limit,
                                               OutsideFile::Links links = OutsideFile::Links::follow);

}  // namespace kelmar
