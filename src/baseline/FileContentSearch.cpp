#include "baseline/FileContentSearch.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <list>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace kelmar::baseline::FileContentSearch {
namespace {

// The change time is part of it: a rewrite that keeps the size and puts the old
// modification time back (as copying tools do) still moves the change time.
struct State {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modifiedNanoseconds = 0;
  long long changedNanoseconds = 0;
  bool operator==(const State&) const = default;
};

using Key = std::pair<std::string, std::string>;  // path, needle

// The answers, least recently used first in `order`; at most kCapacity of them.
struct Cache {
  struct Remembered {
    State state;
    bool answer = false;
    std::list<Key>::iterator position;
  };
  std::map<Key, Remembered> entries;
  std::list<Key> order;

  std::optional<bool> find(const Key& key, const State& state) {
    auto it = entries.find(key);
    if (it == entries.end() || it->second.state != state) return std::nullopt;
    order.splice(order.end(), order, it->second.position);
    return it->second.answer;
  }
  void remember(Key key, const State& state, bool answer) {
    auto it = entries.find(key);
    if (it != entries.end()) {
      it->second.state = state;
      it->second.answer = answer;
      order.splice(order.end(), order, it->second.position);
      return;
    }
    while (entries.size() >= kCapacity && !order.empty()) {
      entries.erase(order.front());
      order.pop_front();
    }
    order.push_back(key);
    entries.emplace(std::move(key), Remembered{state, answer, std::prev(order.end())});
  }
};

std::mutex& cacheMutex() {
  static std::mutex m;
  return m;
}
Cache& cache() {
  static auto* c = new Cache();
  return *c;
}
std::atomic<size_t> reads{0};

long long nanoseconds(const struct timespec& time) {
  return static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_nsec;
}

// Streams the file rather than mapping it: a module rewritten in place while mapped
// would end the process with SIGBUS. The last needle-length bytes of each chunk are
// kept so that a match across two chunks is found.
// Absent when a read fails (not remembered: the next call tries again).
std::optional<bool> search(int fd, std::string_view needle) {
  if (needle.empty()) return true;
  std::string window;
  std::vector<char> chunk(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return false;
    window.append(chunk.data(), static_cast<size_t>(n));
    if (::memmem(window.data(), window.size(), needle.data(), needle.size())) return true;
    if (window.size() >= needle.size()) window.erase(0, window.size() - (needle.size() - 1));
  }
}

}  // namespace

bool contains(const fs::path& file, std::string_view needle) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  const State state{info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
  Key key(file.string(), std::string(needle));
  {
    std::lock_guard guard(cacheMutex());
    if (const auto answer = cache().find(key, state)) {
      ::close(fd);
      return *answer;
    }
  }
  ++reads;
  const auto answer = search(fd, needle);
  ::close(fd);
  if (!answer) return false;
  std::lock_guard guard(cacheMutex());
  cache().remember(std::move(key), state, *answer);
  return *answer;
}

bool containsCString(const fs::path& file, std::string_view value) {
  std::string needle(value);
  needle.push_back('\0');
  return contains(file, needle);
}

size_t readCount() { return reads.load(); }

size_t rememberedCount() {
  std::lock_guard guard(cacheMutex());
  return cache().entries.size();
}

}  // namespace kelmar::baseline::FileContentSearch
