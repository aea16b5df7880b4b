#include "baseline/FileContentSearch.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <tuple>

namespace fs = std::filesystem;

namespace kelmar::baseline::FileContentSearch {
namespace {

struct State {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modifiedNanoseconds = 0;
  bool operator==(const State&) const = default;
};

struct Remembered {
  State state;
  bool answer = false;
};

std::mutex& cacheMutex() {
  static std::mutex m;
  return m;
}
std::map<std::pair<std::string, std::string>, Remembered>& cache() {
  static auto* c = new std::map<std::pair<std::string, std::string>, Remembered>();
  return *c;
}
std::atomic<size_t> reads{0};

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
  const State state{info.st_dev, info.st_ino, info.st_size,
                    static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000LL + info.st_mtim.tv_nsec};
  auto key = std::make_pair(file.string(), std::string(needle));
  {
    std::lock_guard guard(cacheMutex());
    auto it = cache().find(key);
    if (it != cache().end() && it->second.state == state) {
      ::close(fd);
      return it->second.answer;
    }
  }
  ++reads;
  const auto answer = search(fd, needle);
  ::close(fd);
  if (!answer) return false;
  std::lock_guard guard(cacheMutex());
  cache().insert_or_assign(std::move(key), Remembered{state, *answer});
  return *answer;
}

bool containsCString(const fs::path& file, std::string_view value) {
  std::string needle(value);
  needle.push_back('\0');
  return contains(file, needle);
}

size_t readCount() { return reads.load(); }

}  // namespace kelmar::baseline::FileContentSearch
