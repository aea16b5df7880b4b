// Display Wine tests run side by side with games of the same stand-in names; in their
// programs the process listing the application reads for running games holds only the
// test's own processes, so another test's game never counts as this one's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/ChildProcess.h"
#include "steam/SteamProcessMonitor.h"
#include "support/RunningChild.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using kelmar::ChildProcess;
using kelmar::testing::copySleeperTo;
using kelmar::testing::startRunningSleeper;

namespace {

TEST(OwnProcessListing, AnotherTestsGameOfTheSameNameIsNotListed) {
  kelmar::testing::TempDir temp;
  const fs::path game = copySleeperTo(temp / "prefix/drive_c/Program Files (x86)/Steam/steamapps/common/Game/game.exe");
  auto own = startRunningSleeper(game, std::nullopt);
  // Another test's game: its environment names that test's folder, not this one's.
  auto other = startRunningSleeper(game, ChildProcess::Environment{{"HOME", "/tmp/kelmar-test-another/home"},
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
