// The harness's program holds Wine cases (own_process_listing_display_wine_test.cpp),
// whose process listing holds the test's own processes only; its other cases, as in a
// program of their tier alone, see the machine's whole listing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "base/ChildProcess.h"
#include "steam/SteamProcessMonitor.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using kelmar::ChildProcess;

namespace {

// A sleeper started and running under `environment` (its start copies this process
// first, whose argument block shows until then).
ChildProcess startSleeper(const fs::path& program, std::optional<ChildProcess::Environment> environment) {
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

TEST(WholeProcessListing, ACaseOfNoWineTierSeesProcessesOfOtherTests) {
  kelmar::testing::TempDir temp;
  const fs::path program = temp / "bin/sleeper";
  fs::create_directories(program.parent_path());
  fs::copy_file("/bin/sleep", program);
  auto own = startSleeper(program, std::nullopt);
  auto other = startSleeper(program, ChildProcess::Environment{{"HOME", "/tmp/kelmar-test-another/home"}});

  const auto lines = kelmar::steam::SteamProcessMonitor::processCommandLines();
  EXPECT_TRUE(lines.count(own.pid()));
  EXPECT_TRUE(lines.count(other.pid())) << "a process of another test's folder is listed";
  const auto rows = kelmar::steam::SteamProcessMonitor::nativeProcessRows();
  ASSERT_TRUE(rows);
  bool listed = false;
  for (const auto& row : *rows) listed = listed || row.pid == other.pid();
  EXPECT_TRUE(listed) << "in the kernel's rows as well";
  (void)own.terminate(std::chrono::seconds(5));
  (void)other.terminate(std::chrono::seconds(5));
}

}  // namespace
