#pragma once
// The one way the system writes a whole document: a temporary file in the same
// folder, flushed to disk, then renamed over the destination.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

// A writer killed mid-write leaves the old document whole and its own temporary, which
// it held locked; the next write of that document removes every temporary no writer
// holds, so crashes leave no growing litter beside a store.
namespace kelmar::AtomicFile {

// Writes `bytes` to `path` atomically. Creates no folders. Throws PosixError (with the
// path in its text) when any step fails; the destination is then left as it was.
void write(const std::filesystem::path& path, std::string_view bytes);

// The version of a document that one writer's last write replaced, which that writer
// keeps open and locked under a temporary's name, so its next write of the document
// overwrites pages the file system already holds instead of allocating a new file. The
// file is removed when this is let go; one left by a writer that died is removed like
// any abandoned temporary. Held by one writer at a time; move-only.
// A document's bytes handed over in pieces, in order: each call gives the next one, and
// nothing once the document is whole. A call may wait for its piece to be made; what it
// throws fails the write, which then leaves the destination as it was.
using Pieces = std::function<std::optional<std::string_view>()>;

class ReplacedVersion {
 public:
  ReplacedVersion() = default;
  ReplacedVersion(ReplacedVersion&& other) noexcept;
  ReplacedVersion& operator=(ReplacedVersion&& other) noexcept;
  ReplacedVersion(const ReplacedVersion&) = delete;
  ReplacedVersion& operator=(const ReplacedVersion&) = delete;
  ~ReplacedVersion();
  bool held() const { return fd_ >= 0; }
  void release();  // removes the kept file

 private:
  friend void writeReusing(const std::filesystem::path&, const Pieces&, ReplacedVersion&);
  int fd_ = -1;
  std::filesystem::path name_;
};

// write(path, bytes), with `replaced` as its temporary when no one else has that file
// open (a reader still holding an earlier version keeps it whole), and then holding the
// version this write replaced. The destination still changes in one step from the old
// document to the new one, written and flushed in full; where the file system cannot
// swap two names in one step, or the old document cannot be kept, it is replaced as
// write(path, bytes) does and `replaced` is left empty.
void writeReusing(const std::filesystem::path& path, std::string_view bytes, ReplacedVersion& replaced);
// The same for a document given in pieces. Each piece is written as it comes, and the
// disk is set to work on what has come while the rest is made: the flush at the end
// then waits for the last pieces only.
void writeReusing(const std::filesystem::path& path, const Pieces& pieces, ReplacedVersion& replaced);

// The versions that writes through it replaced, one a document for up to `documents`
// documents, each written over by the next write of its document: for documents
// rewritten whole and often, where pages the file system already holds cost a fraction
// of a new file's. Safe from any thread; writes of one document may run side by side
// (each takes the kept version for itself, and one without writes a new file). Made
// with new and never destroyed, as writes may run at exit: what it keeps is released at
// exit, after the exit handlers registered later than its making and before those
// registered earlier, whose writes keep nothing.
class KeptVersions {
 public:
  explicit KeptVersions(std::size_t documents);
  KeptVersions(const KeptVersions&) = delete;
  KeptVersions& operator=(const KeptVersions&) = delete;
  // writeReusing over the version kept for `path`, then keeps the one this write
  // replaced, letting go of other documents' beyond `documents`.
  void write(const std::filesystem::path& path, std::string_view bytes);
  void write(const std::filesystem::path& path, const Pieces& pieces);

 private:
  ~KeptVersions() = default;
  static void releaseNewestAtExit();
  const std::size_t documents_;
  std::mutex lock_;
  std::map<std::filesystem::path, ReplacedVersion> replaced_;
  bool exiting_ = false;  // then nothing is kept: a kept version is a temporary only its holder removes
};

// Writes `bytes` to `path` in place (created or truncated), for files whose name a
// reader expects while they are written, such as temporary files handed to a tool.
// Throws PosixError when any step fails.
void writeInPlace(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file; throws PosixError when it cannot be read.
std::string read(const std::filesystem::path& path);

// Where a document that cannot be decoded is kept when it is set aside at `at`:
// "<path>.unreadable-<YYYYMMDDTHHMMSSZ>" (UTC).
std::filesystem::path setAsideName(const std::filesystem::path& path, std::chrono::system_clock::time_point at);

// Moves an undecodable document to its set-aside name (with "-2", "-3", ... when that
// is taken), keeping its bytes, so the next write does not replace what may still be
// recovered. Returns where it went; throws PosixError when it cannot be moved.
std::filesystem::path setAside(const std::filesystem::path& path);

}  // namespace kelmar::AtomicFile
