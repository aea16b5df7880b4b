// The harness's program holds Wine cases (own_process_listing_display_wine_test.cpp),
// whose process listing holds the test's own processes only; its other cases, as in a
// program of their tier alone, see the machine's whole listing.
#include <gtest/gtest.h>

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

TEST(WholeProcessListing, ACaseOfNoWineTierSeesProcessesOfOtherTests) {
  kelmar::testing::TempDir temp;
  const fs::path program = copySleeperTo(temp / "bin/sleeper");
  auto own = startRunningSleeper(program, std::nullopt);
  auto other = startRunningSleeper(program, ChildProcess::Environment{{"HOME", "/tmp/kelmar-test-another/home"}});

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
