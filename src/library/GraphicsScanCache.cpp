/*
 * Keeps folder listings and per-file answers in process-wide maps behind one mutex. listing()
 * checks its own entries against a fresh stat, while module() and magic() hand back what is
 * stored, for the caller to compare with regularFileIdentity(). Whatever is to be kept must first
 * pass settled(). Listings and module facts are shared and constant, so a caller may go on using
 * one after the cache has dropped it.
 */
#include "library/GraphicsScanCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <unordered_map>
#include <mutex>

#include "base/FileDescriptor.h"

namespace kelmar::library::GraphicsScanCache {
namespace fs = std::filesystem;

namespace {

// A write's change time is the kernel's coarse clock, and some file systems keep whole
// or even two seconds: what changed more recently may change again unseen.
std::atomic<std::int64_t> gSettledNanoseconds{3'000'000'000};
// Bounds of what is kept, far above a large library's unchanged scan: past them
// everything is dropped and kept again from the next scans.
constexpr std::size_t kMaxKeptEntries = 400'000;
constexpr std::size_t kMaxKeptFiles = 40'000;

// Two identities are equal when all seven fields are, so a file replaced under the same path shows
// by its inode even when size and modification time match.
OutsideFile::Identity identityOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::uint64_t>(status.st_size), status.st_mtim.tv_sec, status.st_mtim.tv_nsec,
          status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
}

struct KeptListing {
  OutsideFile::Identity identity;
  std::shared_ptr<const Listing> listing;
};

// The mutex guards every other member. `entries` is the sum of the entry counts of the listings in
// `folders`, so each change to that map must adjust it.
struct Kept {
  std::mutex mutex;
  std::unordered_map<std::string, KeptListing> folders;
  std::size_t entries = 0;
  std::unordered_map<std::string, std::shared_ptr<const ModuleFacts>> modules;
  std::unordered_map<std::string, std::pair<OutsideFile::Identity, bool>> magics;
};

// Never destroyed, so a scan still running while the program exits finds the maps and the mutex
// intact.
Kept& kept() {
  static Kept& instance = *new Kept();
  return instance;
}

// One open and read of the folder; the identity is the open folder's own.
std::shared_ptr<Listing> readListing(const fs::path& folder, std::optional<OutsideFile::Identity>& identity) {
  const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return nullptr;
  struct stat status {};
  // When fstat fails the identity stays absent: the listing still reaches the caller, but
  // listing() does not keep it.
  if (::fstat(fd.get(), &status) == 0) identity = identityOf(status);
  auto out = std::make_shared<Listing>();
  // The records are read in place through a dirent64 pointer, so the buffer needs that type's
  // alignment.
  alignas(dirent64) char buffer[16384];
  for (;;) {
    const ssize_t got = ::getdents64(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the folder; a negative result is an error, and the entries read so far
    // are returned marked incomplete.
    if (got <= 0) {
      out->complete = got == 0;
      return out;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      // Advanced before the "." and ".." test, since its `continue` would otherwise meet the same
      // record forever.
      at += entry->d_reclen;
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat entryStatus {};
        // An entry that vanished since it was read, or is none of the three kinds, stays listed as
        // DT_UNKNOWN.
        if (::fstatat(fd.get(), entry->d_name, &entryStatus, AT_SYMLINK_NOFOLLOW) == 0) {
          type = S_ISDIR(entryStatus.st_mode)   ? DT_DIR
                 : S_ISREG(entryStatus.st_mode) ? DT_REG
                 : S_ISLNK(entryStatus.st_mode) ? DT_LNK
                                                : DT_UNKNOWN;
        }
      }
      out->entries.push_back({std::string(name), type});
    }
  }
}

}  // namespace

const FolderEntry* Listing::find(std::string_view name) const {
  for (const auto& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

void setSettledAge(std::int64_t nanoseconds) { gSettledNanoseconds = nanoseconds; }

bool settled(const OutsideFile::Identity& identity) {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const std::int64_t changed = identity.changedSeconds * 1'000'000'000 + identity.changedNanoseconds;
  const std::int64_t current = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  // With the 3 s default, a change 2.9 s or exactly 3 s ago is not settled, one 3.1 s ago is. A
  // change time ahead of the clock gives a negative age and is not settled either.
  return current - changed > gSettledNanoseconds.load();
}

std::shared_ptr<const Listing> listing(const fs::path& folder) {
  auto& cache = kept();
  std::optional<OutsideFile::Identity> keptIdentity;
  std::shared_ptr<const Listing> keptListing;
  {
    // The lock covers just the lookup; the stat and the read below run without it, so a slow file
    // system does not hold up other threads.
    const std::lock_guard lock(cache.mutex);
    const auto found = cache.folders.find(folder.native());
    if (found != cache.folders.end()) {
      keptIdentity = found->second.identity;
      keptListing = found->second.listing;
    }
  }
  // A folder never listed is opened at once; one listed before costs a stat.
  struct stat status {};
  if (keptIdentity && ::stat(folder.c_str(), &status) == 0 && identityOf(status) == *keptIdentity) return keptListing;
  // The identity is the open folder's, taken before its entries are read: a change
  // during the read moves its times past the ones kept.
  std::optional<OutsideFile::Identity> identity;
  std::shared_ptr<const Listing> read = readListing(folder, identity);
  if (!read || !read->complete || !identity || !settled(*identity)) return read;
  const std::lock_guard lock(cache.mutex);
  // The bound counts entries, not folders: with 399,990 kept, a listing of 20 empties the map
  // first. A listing about to be replaced still counts here.
  if (cache.entries + read->entries.size() > kMaxKeptEntries) {
    cache.folders.clear();
    cache.entries = 0;
  }
  auto [at, inserted] = cache.folders.try_emplace(folder.native());
  // The folder may have been listed before, or by another thread since the lookup. Its old count
  // leaves the sum before the listing is overwritten: 500 kept, 10 replaced by 12, gives 502. A
  // fresh slot holds a null listing, hence the test.
  if (!inserted) cache.entries -= at->second.listing->entries.size();
  at->second = {*identity, read};
  cache.entries += read->entries.size();
  return read;
}

std::optional<OutsideFile::Identity> regularFileIdentity(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) return std::nullopt;
  return identityOf(status);
}

std::shared_ptr<const ModuleFacts> module(const std::string& path) {
  auto& cache = kept();
  const std::lock_guard lock(cache.mutex);
  const auto found = cache.modules.find(path);
  return found == cache.modules.end() ? nullptr : found->second;
}

void storeModule(const std::string& path, std::shared_ptr<const ModuleFacts> facts) {
  if (!facts || !settled(facts->identity)) return;
  auto& cache = kept();
  const std::lock_guard lock(cache.mutex);
  // Modules and magics are bounded separately, so up to 40,000 of each can be kept.
  if (cache.modules.size() >= kMaxKeptFiles) cache.modules.clear();
  cache.modules.insert_or_assign(path, std::move(facts));
}

std::optional<std::pair<OutsideFile::Identity, bool>> magic(const std::string& path) {
  auto& cache = kept();
  const std::lock_guard lock(cache.mutex);
  const auto found = cache.magics.find(path);
  if (found == cache.magics.end()) return std::nullopt;
  return found->second;
}

void storeMagic(const std::string& path, const OutsideFile::Identity& identity, bool isMZ) {
  if (!settled(identity)) return;
  auto& cache = kept();
  const std::lock_guard lock(cache.mutex);
  if (cache.magics.size() >= kMaxKeptFiles) cache.magics.clear();
  cache.magics.insert_or_assign(path, std::pair{identity, isMZ});
}

void forget() {
  auto& cache = kept();
  const std::lock_guard lock(cache.mutex);
  cache.folders.clear();
  cache.entries = 0;
  cache.modules.clear();
  cache.magics.clear();
}

std::size_t keptFolders() {
  auto& cache = kept();
  const std::lock_guard lock(cache.mutex);
  return cache.folders.size();
}

// A path with both module facts and a magic counts twice.
std::size_t keptFiles() {
  auto& cache = kept();
  const std::lock_guard lock(cache.mutex);
  return cache.modules.size() + cache.magics.size();
}

}  // namespace kelmar::library::GraphicsScanCache
