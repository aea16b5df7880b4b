// Display Wine tests run side by side with games of the same stand-in names; in their
// programs the process listing the application reads for running games holds only the
// test's own processes, so another test's game never counts as this one's.
#include <gtest/gtest.h>

#include <algorithm>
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

// The game started and running (its start copies this process first, whose argument
// block and environment it shows until then).
ChildProcess startGame(const fs::path& game, std::optional<ChildProcess::Environment> environment) {
  ChildProcess::Options options;
  options.executable = game;
  options.arguments = {"600"};
  options.environment = std::move(environment);
  ChildProcess child = ChildProcess::start(options);
  const std::string arguments = game.string() + std::string("\0" "600\0", 5);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    std::ifstream in("/proc/" + std::to_string(child.pid()) + "/cmdline", std::ios::binary);
    if (std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) == arguments) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << game << " never ran";
      break;
    }
    std::this_thread::yield();
  }
  return child;
}

TEST(OwnProcessListing, AnotherTestsGameOfTheSameNameIsNotListed) {
  kelmar::testing::TempDir temp;
  const fs::path game = temp / "prefix/drive_c/Program Files (x86)/Steam/steamapps/common/Game/game.exe";
  fs::create_directories(game.parent_path());
  fs::copy_file("/bin/sleep", game);
  auto own = startGame(game, std::nullopt);
  // Another test's game: its environment names that test's folder, not this one's.
  auto other = startGame(game, ChildProcess::Environment{{"HOME", "/tmp/kelmar-test-another/home"},
                                                         {"WINEPREFIX", "/tmp/kelmar-test-another/prefix"}});

  const auto lines = kelmar::steam::SteamProcessMonitor::processCommandLines();
  ASSERT_TRUE(lines.count(own.pid())) << "the test's own game is listed";
  EXPECT_EQ(lines.at(own.pid()), game.string() + " 600");
  EXPECT_FALSE(lines.count(other.pid())) << "another test's game is not";
  // The kernel's rows, which the Steam checks and the clean-ups read, the same.
  const auto rows = kelmar::steam::SteamProcessMonitor::nativeProcessRows();
  ASSERT_TRUE(rows);
  const auto listed = [&](pid_t pid) {
    return std::any_of(rows->begin(), rows->end(), [&](const auto& row) { return row.pid == pid; });
  };
  EXPECT_TRUE(listed(own.pid()));
  EXPECT_FALSE(listed(other.pid()));
  (void)own.terminate(std::chrono::seconds(5));
  (void)other.terminate(std::chrono::seconds(5));
}

}  // namespace
