#include "components/RuntimeComponentDigestCache.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>
#include <mutex>
#include <sstream>
#include <tuple>

#include "base/AtomicFile.h"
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
  // The body of each record as last read or written, so an unchanged one is not
  // written again.
  std::map<std::filesystem::path, std::string> records;
};

Memory& memory() {
  static Memory& m = *new Memory();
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

// The record: a first line naming the format and the SHA-256 of the rest, so a torn
// or damaged record is refused whole, then one line per file:
// "<digest> <device> <inode> <size> <mtime s> <mtime ns> <ctime s> <ctime ns> <path>".
constexpr std::string_view kRecordFormat = "kelmar-component-digests 1 ";

bool isDigest(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string recordLine(const std::string& digest, const FileState& s, const std::filesystem::path& path) {
  std::ostringstream out;
  out << digest << ' ' << s.device << ' ' << s.inode << ' ' << s.size << ' ' << s.modifiedSeconds << ' '
      << s.modifiedNanoseconds << ' ' << s.changedSeconds << ' ' << s.changedNanoseconds << ' ' << path.string()
      << '\n';
  return out.str();
}

// The body of a sound record; absent for a missing, damaged or foreign one.
std::optional<std::string> recordBody(const std::filesystem::path& record) {
  std::string text;
  try {
    text = AtomicFile::read(record);
  } catch (...) {
    return std::nullopt;
  }
  const size_t end = text.find('\n');
  if (end == std::string::npos || text.compare(0, kRecordFormat.size(), kRecordFormat) != 0) return std::nullopt;
  std::string body = text.substr(end + 1);
  if (text.substr(kRecordFormat.size(), end - kRecordFormat.size()) != Sha256::hexOf(body)) return std::nullopt;
  return body;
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

void adoptRecord(const std::filesystem::path& record) {
  const std::optional<std::string> body = recordBody(record);
  if (!body) return;
  std::vector<std::pair<Key, std::string>> adopted;
  std::istringstream lines(*body);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string digest;
    FileState recorded;
    recorded.valid = true;
    fields >> digest >> recorded.device >> recorded.inode >> recorded.size >> recorded.modifiedSeconds >>
        recorded.modifiedNanoseconds >> recorded.changedSeconds >> recorded.changedNanoseconds;
    if (!fields || fields.get() != ' ' || !isDigest(digest)) continue;
    std::string path;
    std::getline(fields, path);
    // Only a file that still has the state it had when hashed keeps its digest.
    if (path.empty() || currentState(path) != recorded) continue;
    adopted.emplace_back(keyOf(recorded), std::move(digest));
  }
  auto& m = memory();
  std::lock_guard lock(m.mutex);
  if (m.digests.size() + adopted.size() > kMaximumEntries) m.digests.clear();
  for (auto& [key, digest] : adopted) m.digests.insert_or_assign(key, std::move(digest));
  m.records.insert_or_assign(record, *body);
}

void keepRecord(const std::filesystem::path& record, const std::vector<std::filesystem::path>& files) {
  auto& m = memory();
  std::string body;
  for (const auto& file : files) {
    if (file.string().find('\n') != std::string::npos) continue;
    const FileState state = currentState(file);
    if (!state.valid) continue;
    std::lock_guard lock(m.mutex);
    if (auto it = m.digests.find(keyOf(state)); it != m.digests.end()) body += recordLine(it->second, state, file);
  }
  {
    std::lock_guard lock(m.mutex);
    if (auto it = m.records.find(record); it != m.records.end() && it->second == body) return;
  }
  try {
    AtomicFile::write(record, std::string(kRecordFormat) + Sha256::hexOf(body) + "\n" + body);
  } catch (...) {
    // Only a later start's speed depends on the record.
    return;
  }
  std::lock_guard lock(m.mutex);
  m.records.insert_or_assign(record, std::move(body));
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
  m.records.clear();
  m.statistics = {};
}

}  // namespace kelmar::components::RuntimeComponentDigestCache
