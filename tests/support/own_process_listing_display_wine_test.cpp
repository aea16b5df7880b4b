// Display Wine tests run side by side with games of the same stand-in names; in their
// programs the process listing the application reads for running games holds only the
// test's own processes, so another test's game never counts as this one's.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "base/ChildProcess.h"
#include "steam/SteamProcessMonitor.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using kelmar::ChildProcess;

namespace {

ChildProcess startGame(const fs::path& game, std::optional<ChildProcess::Environment> environment) {
  ChildProcess::Options options;
  options.executable = game;
  options.arguments = {"600"};
  options.environment = std::move(environment);
  return ChildProcess::start(options);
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
  (void)own.terminate(std::chrono::seconds(5));
  (void)other.terminate(std::chrono::seconds(5));
}

}  // namespace
