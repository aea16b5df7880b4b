#pragma once
// A child process started and seen running its own program: its start copies the test
// process first, whose argument block (and environment) it shows until its exec.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "base/ChildProcess.h"

namespace kelmar::testing {

// A copy of sleep at `path` (its folders made), to run under a name of the test's choosing.
inline std::filesystem::path copySleeperTo(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file("/bin/sleep", path);
  return path;
}

// `program 600` (a copy of sleep), under `environment` when given; a failure is added when
// it does not show its own arguments within 30 s.
inline ChildProcess startRunningSleeper(const std::filesystem::path& program,
                                        std::optional<ChildProcess::Environment> environment) {
  ChildProcess::Options options;
  options.executable = program;
  options.arguments = {"600"};
  options.environment = std::move(environment);
  ChildProcess child = ChildProcess::start(options);
  const std::string arguments = program.string() + std::string("\0" "600\0", 5);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    std::ifstream in("/proc/" + std::to_string(child.pid()) + "/cmdline", std::ios::binary);
    if (std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) == arguments) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << program << " never ran";
      break;
    }
    std::this_thread::yield();
  }
  return child;
}

}  // namespace kelmar::testing
