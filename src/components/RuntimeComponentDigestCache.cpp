#include "components/RuntimeComponentDigestCache.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <tuple>

#include "base/Sha256.h"

namespace kelmar::components::RuntimeComponentDigestCache {

namespace {

// File times come from a coarse clock (a few milliseconds per tick, whole seconds on
// some file systems), so a file written again within the tick of its last change could
// keep size and times. A digest is remembered only for a file left alone for this long
// before it was looked at, by both times; a later write then always carries a later
// change time.
constexpr long long kSettledSeconds = 2;
// A handful of archives are in use at a time; the bound only stops a long-running
// process from collecting digests of files long gone.
constexpr size_t kMaximumEntries = 256;

struct Key {
  unsigned long long device, inode;
  long long size, seconds, nanoseconds, changedSeconds, changedNanoseconds;
  auto tie() const { return std::tie(device, inode, size, seconds, nanoseconds, changedSeconds, changedNanoseconds); }
  bool operator<(const Key& o) const { return tie() < o.tie(); }
};

Key keyOf(const FileState& s) {
  return {s.device,          s.inode,          s.size, s.modifiedSeconds, s.modifiedNanoseconds,
          s.changedSeconds, s.changedNanoseconds};
}

struct Memory {
  std::mutex mutex;
  std::map<Key, std::string> digests;
  Statistics statistics;
  std::function<long long()> clock;
};

Memory& memory() {
  static Memory m;
  return m;
}

long long nowSeconds() {
  auto& m = memory();
  {
    std::lock_guard lock(m.mutex);
    if (m.clock) return m.clock();
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec);
}

bool settled(const FileState& s) {
  return std::max(s.modifiedSeconds, s.changedSeconds) + kSettledSeconds <= nowSeconds();
}

}  // namespace

FileState currentState(const std::filesystem::path& path) {
  struct stat info {};
  FileState s;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return s;
  s.valid = true;
  s.device = static_cast<unsigned long long>(info.st_dev);
  s.inode = static_cast<unsigned long long>(info.st_ino);
  s.size = static_cast<long long>(info.st_size);
  s.modifiedSeconds = static_cast<long long>(info.st_mtim.tv_sec);
  s.modifiedNanoseconds = static_cast<long long>(info.st_mtim.tv_nsec);
  s.changedSeconds = static_cast<long long>(info.st_ctim.tv_sec);
  s.changedNanoseconds = static_cast<long long>(info.st_ctim.tv_nsec);
  return s;
}

void remember(const std::filesystem::path& path, const FileState& before, const std::string& digest) {
  if (!before.valid || !settled(before) || currentState(path) != before) return;
  auto& m = memory();
  std::lock_guard lock(m.mutex);
  if (m.digests.size() >= kMaximumEntries) m.digests.clear();
  m.digests.insert_or_assign(keyOf(before), digest);
}

std::string sha256Hex(const std::filesystem::path& path, std::stop_token stop) {
  const FileState before = currentState(path);
  if (before.valid) {
    auto& m = memory();
    std::lock_guard lock(m.mutex);
    if (auto it = m.digests.find(keyOf(before)); it != m.digests.end()) {
      ++m.statistics.hits;
      return it->second;
    }
    ++m.statistics.misses;
  }
  // Hashed outside the lock: other callers need not wait for a large file.
  std::string digest = Sha256::hexOfFile(path, stop);
  remember(path, before, digest);
  return digest;
}

void setClock(std::function<long long()> clock) {
  auto& m = memory();
  std::lock_guard lock(m.mutex);
  m.clock = std::move(clock);
}

Statistics statistics() {
  auto& m = memory();
  std::lock_guard lock(m.mutex);
  return m.statistics;
}

void clear() {
  auto& m = memory();
  std::lock_guard lock(m.mutex);
  m.digests.clear();
  m.statistics = {};
}

}  // namespace kelmar::components::RuntimeComponentDigestCache
