#pragma once
// Crash rounds for writers of persistent files: a forked child runs a writer until it is
// killed with SIGKILL at a random moment, and the caller checks what the kill left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace kelmar::testing {

// A fresh folder in memory (tmpfs, where the machine has one; else the temporary
// folder), removed when the object goes away. Crash rounds write thousands of times
// and check what a killed writer leaves, not what survives a power cut: in memory a
// flush is immediate, so a disk busy with other work cannot stretch the rounds past the
// test's time limit.
class MemoryFolder {
 public:
  MemoryFolder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path parent = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (parent / "kelmar-crash-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = buffer.data();
  }
  ~MemoryFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  MemoryFolder(const MemoryFolder&) = delete;
  MemoryFolder& operator=(const MemoryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Runs `rounds` rounds. In each, a forked child calls `writeForever(started)`, which
// should call `started()` just before its first write and then loop writing, never
// returning; from that moment the child is killed after a random delay of up to
// `maxDelay()` (asked anew each round, so a caller can scale it to how long one write
// takes on this machine), reaped, and `afterKill(round)` runs in this process. A child that ends any other way fails the test. The seed of the
// delays is printed so that a failing sequence can be repeated.
inline void killRounds(int rounds, const std::function<std::chrono::microseconds()>& maxDelay,
                       const std::function<void(const std::function<void()>& started)>& writeForever,
                       const std::function<void(int)>& afterKill, unsigned seed = std::random_device{}()) {
  SCOPED_TRACE("kill delay seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < rounds; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      const auto started = [&] {
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
      };
      try {
        writeForever(started);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "writer failed: %s\n", e.what());
        ::_exit(3);
      }
      ::_exit(4);
    }
    ::close(ready[1]);
    char started = 0;
    const bool childStarted = ::read(ready[0], &started, 1) == 1;
    ::close(ready[0]);
    if (childStarted) {
      std::uniform_int_distribution<long> delay(0, maxDelay().count());
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "round " << round << ": the writer ended on its own (status " << status << ")";
    afterKill(round);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Times writes, so kill delays can cover a few of them: the mean of the writes timed so
// far, times `writes`.
class WriteTimer {
 public:
  template <class Write>
  void time(Write&& write) {
    const auto start = std::chrono::steady_clock::now();
    write();
    total_ += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ++count_;
  }
  std::chrono::microseconds span(int writes) const {
    return count_ == 0 ? std::chrono::microseconds(1000) : total_ * writes / count_;
  }

 private:
  std::chrono::microseconds total_{0};
  long count_ = 0;
};

}  // namespace kelmar::testing
