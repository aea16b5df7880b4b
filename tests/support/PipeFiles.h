#pragma once
// Named pipes placed where a reader expects a file from a game folder or a bottle, and
// the check that the reader returns while no writer is there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

namespace kelmar::testing {

inline void makePipe(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// Runs `call` and fails when it does not return while the pipe has no writer; a
// blocked call is then released by opening the pipe for writing, so the test ends.
inline void expectReturnsWithoutAWriter(const std::filesystem::path& pipe, const std::string& what,
                                        const std::function<void()>& call) {
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
    done.get();
    return;
  }
  ADD_FAILURE() << what << " waited for a writer on " << pipe;
  while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    done.wait_for(std::chrono::milliseconds(100));
  }
  done.get();
}

}  // namespace kelmar::testing
