// The foreground rule: a target only for the tracked, active launch not yet brought
// forward, with a window ready for the user and candidates to try.
#include <gtest/gtest.h>

#include "app/gateway/SteamWindowForeground.h"
#include "gateway_fixture.h"

namespace kelmar::app::gateway {
namespace {

using testing::makeSteamSnapshot;
using testing::SnapshotOptions;

// Each row that expects no target departs from the first row in one respect, so a failure points
// at the condition that broke. The "K" row is the counterpart to "L": an earlier foregrounded ID
// blocks nothing, since it counts only when it equals the tracked launch.
TEST(SteamWindowForegroundCoordinator, GivesATargetOnlyWhenEveryConditionHolds) {
  const SnapshotOptions ready{.steam = 100, .webhelper = 101, .windowTitle = "Steam", .windowOwner = 55};
  struct Row {
    const char* name;
    std::optional<std::string> tracked;
    std::optional<std::string> active;
    std::optional<std::string> foregrounded;
    SnapshotOptions snapshot;
    bool target;
  };
  const Row rows[] = {
      {"ready, tracked and active", "L", "L", std::nullopt, ready, true},
      {"no launch tracked", std::nullopt, "L", std::nullopt, ready, false},
      {"no active launch", "L", std::nullopt, std::nullopt, ready, false},
      {"tracked launch not the active one", "L", "M", std::nullopt, ready, false},
      {"already brought forward", "L", "L", "L", ready, false},
      {"an earlier launch brought forward", "L", "L", "K", ready, true},
      {"no window", "L", "L", std::nullopt, {.steam = 100, .webhelper = 101}, false},
      {"no web helper", "L", "L", std::nullopt, {.steam = 100, .windowTitle = "Steam", .windowOwner = 55}, false},
      {"updater window", "L", "L", std::nullopt,
       {.steam = 100, .webhelper = 101, .windowTitle = "Steam - Updating", .windowOwner = 55}, false},
      {"failure-recovery window", "L", "L", std::nullopt,
       {.steam = 100, .webhelper = 101, .windowTitle = "steam webhelper", .windowOwner = 55}, false},
  };
  for (const Row& row : rows) {
    // The initialiser fills the fields in order, the tracked launch first and then the
    // foregrounded one. A new coordinator for each row keeps results from carrying over.
    SteamWindowForegroundCoordinator coordinator{row.tracked, row.foregrounded};
    const auto target = coordinator.targetIfNeeded(makeSteamSnapshot(row.snapshot), row.active);
    EXPECT_EQ(target.has_value(), row.target) << row.name;
    if (target) {
      EXPECT_EQ(target->launchID, *row.active);
      // Vector equality checks order as well as content: the window's owner 55 comes first, then
      // Steam's 100, then the web helper's 101.
      EXPECT_EQ(target->candidatePIDs, (std::vector<int32_t>{55, 100, 101})) << "owner, steam.exe, web helper";
      EXPECT_EQ(target->windowTitle, "Steam");
      EXPECT_EQ(target->ownerName, "steam.exe");
    }
  }
}

// The two refused calls come first, a failed activation of L and a success for M, so the record is
// still empty when the accepted one arrives.
TEST(SteamWindowForegroundCoordinator, RecordsOnlyASuccessForTheTrackedLaunch) {
  SteamWindowForegroundCoordinator coordinator;
  coordinator.beginLaunch("L");
  SteamWindowForegroundTarget target{"L", {1}, {}, {}};
  coordinator.recordActivation(target, false);
  EXPECT_FALSE(coordinator.foregroundedLaunchID);
  coordinator.recordActivation(SteamWindowForegroundTarget{"M", {1}, {}, {}}, true);
  EXPECT_FALSE(coordinator.foregroundedLaunchID);
  coordinator.recordActivation(target, true);
  EXPECT_EQ(coordinator.foregroundedLaunchID, "L");
  // A new launch replaces the tracked ID and also clears the record of L, so N starts as not yet
  // brought forward.
  coordinator.beginLaunch("N");
  EXPECT_EQ(coordinator.trackedLaunchID, "N");
  EXPECT_FALSE(coordinator.foregroundedLaunchID);
}

// With no process to try, activation has to report failure rather than succeed without having done
// anything.
TEST(SteamWindowForegroundActivator, AnEmptyCandidateListFails) {
  EXPECT_FALSE(SteamWindowForegroundActivator::activate(SteamWindowForegroundTarget{"L", {}, {}, {}}));
}

}  // namespace
}  // namespace kelmar::app::gateway
