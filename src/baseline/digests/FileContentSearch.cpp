#include "baseline/digests/FileContentSearch.h"

#include <atomic>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/OutsideFile.h"

namespace fs = std::filesystem;

namespace kelmar::baseline::FileContentSearch {
namespace {

// The file's version: device, inode, size, modification and change times.
using State = OutsideFile::Identity;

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

}  // namespace

bool contains(const fs::path& file, std::string_view needle) {
  // Opened without blocking and read in overlapping pieces rather than mapped: a pipe
  // named like a module never stalls a check, and a module rewritten in place while
  // mapped would end the process with SIGBUS.
  const auto opened = OutsideFile::open(file);
  if (!opened) return false;
  const State state = opened->identity();
  Key key(file.string(), std::string(needle));
  {
    std::lock_guard guard(cacheMutex());
    if (const auto answer = cache().find(key, state)) return *answer;
  }
  ++reads;
  // A failed read is not remembered: the next call tries again.
  const auto answer = needle.empty() ? std::optional(true) : opened->find({needle});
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
