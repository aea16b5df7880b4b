#include "baseline/FileContentSearch.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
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

bool search(int fd, off_t size, std::string_view needle) {
  if (size <= 0) return needle.empty();
  void* mapped = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return false;
  const bool found = ::memmem(mapped, static_cast<size_t>(size), needle.data(), needle.size()) != nullptr;
  ::munmap(mapped, static_cast<size_t>(size));
  return found;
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
  const bool answer = search(fd, info.st_size, needle);
  ::close(fd);
  std::lock_guard guard(cacheMutex());
  cache().insert_or_assign(std::move(key), Remembered{state, answer});
  return answer;
}

bool containsCString(const fs::path& file, std::string_view value) {
  std::string needle(value);
  needle.push_back('\0');
  return contains(file, needle);
}

size_t readCount() { return reads.load(); }

}  // namespace kelmar::baseline::FileContentSearch
