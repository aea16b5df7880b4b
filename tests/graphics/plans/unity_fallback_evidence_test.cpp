// The refresh of a plan's Unity fallback flag from engine logs written since the last
// look, under the display and synchronisation modes the plan's outcomes were bound in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/Json.h"
#include "base/JsonDates.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/plans/UnityFallbackEvidence.h"
#include "support/TestSupport.h"

namespace unity_fallback_evidence_test {

namespace fs = std::filesystem;
using namespace kelmar::graphics::plans;
namespace Store = GraphicsBackendPlanStore;
using Store::ModeHistoryEntry;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using Log = kelmar::evidence::UnityD3D9FallbackEvidence::Log;

namespace {

// Times count from a fixed moment, so results do not depend on when the test runs. Only their
// order matters: log times, mode changes and the plan's check time are all compared with each
// other.
Date at(int seconds) { return Date(std::chrono::seconds(1'760'000'000 + seconds)); }

// One device failure followed by ten shader complaints. The clean log in the fixture shares only
// the first line, so the two differ in the repeated complaints.
std::string brokenLog() {
  std::string text = "d3d11: failed to create D3D11 device\n";
  for (int i = 0; i < 10; ++i) text += "Desired shader compiler platform 4 is not available in shader blob\n";
  return text;
}

class UnityFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    // Some tests call SetUp() again to start over with a new plan. That resets the plan and the
    // two log files but not the mode histories, which such a test has to set itself.
    plan = GraphicsBackendPlan{};
    plan.steamAppID = 367520;
    plan.gameName = "Hollow";
    plan.analysis.api = GraphicsAPIKind::d3d10Or11;
    plan.lastKnownGoodBackend = GraphicsBackend::wineBuiltin;
    plan.baselineGraphicsAvailable = false;
    writeFile(broken, brokenLog());
    writeFile(clean, "d3d11: failed to create D3D11 device\nall fine\n");
  }

  // Each log with the time the test gives it; histories both empty (every mode off).
  void refresh(std::vector<Log> logs) {
    // The modes and the log list are passed as callables. The last one replaces the real search
    // for logs, so a log's time is the one the test names, whatever the file on disk says.
    Store::refreshUnityFallbackEvidence(
        plan, [&] { return highResolution; }, [&] { return msync; }, [logs](const GraphicsBackendPlan&) { return logs; });
  }

  // Must stay declared before the two paths: members are initialised in declaration order, and
  // both paths are built from this folder.
  TempDir temp;
  fs::path broken = temp / "Player.log";
  fs::path clean = temp / "output_log.txt";
  GraphicsBackendPlan plan;
  // An empty history and a missing one are different. Empty means the mode is known to have been
  // off throughout, while nullopt means nothing is known and stops the whole refresh.
  std::optional<std::vector<ModeHistoryEntry>> highResolution = std::vector<ModeHistoryEntry>{};
  std::optional<std::vector<ModeHistoryEntry>> msync = std::vector<ModeHistoryEntry>{};
};

TEST_F(UnityFallback, AFreshBrokenLogSetsTheFlagAndTheCheckTime) {
  // The broken log is the older of the two, yet the check time becomes at(5), the time of the
  // newest log and not of the one that set the flag.
  refresh({{clean, at(5)}, {broken, at(3)}});
  EXPECT_EQ(plan.unityD3D9FallbackBroken, true);
  EXPECT_EQ(plan.unityLogCheckedAt, at(5));
}

TEST_F(UnityFallback, OnlyBuiltinRestingD3D11PlansWithoutBaselineAreExamined) {
  struct Case {
    const char* name;
    std::function<void(GraphicsBackendPlan&)> change;
  };
  const Case cases[] = {
      {"baseline unknown", [](auto& p) { p.baselineGraphicsAvailable.reset(); }},
      {"baseline available", [](auto& p) { p.baselineGraphicsAvailable = true; }},
      {"not resting on builtin", [](auto& p) { p.lastKnownGoodBackend = GraphicsBackend::d3DMetal; }},
      {"latest decisive outcome not builtin", [](auto& p) { p.latestDecisiveOutcomeIsBuiltinSuccess = false; }},
      {"Direct3D 9", [](auto& p) { p.analysis.api = GraphicsAPIKind::d3d9; }},
  };
  for (const auto& c : cases) {
    SetUp();
    c.change(plan);
    const auto before = plan;
    refresh({{broken, at(3)}});
    // Comparing the whole plan also shows that the check time did not move, so a plan that
    // qualifies later can still have this log read.
    EXPECT_EQ(plan, before) << c.name;
  }
  SetUp();
  // An API that could not be determined is examined like Direct3D 10 or 11; only a known other API
  // such as Direct3D 9 rules the plan out.
  plan.analysis.api = GraphicsAPIKind::unknown;
  refresh({{broken, at(3)}});
  EXPECT_EQ(plan.unityD3D9FallbackBroken, true);
}

TEST_F(UnityFallback, ALogAtTheCheckTimeIsNotReadAgain) {
  plan.unityLogCheckedAt = at(3);
  const auto before = plan;
  // A log must be strictly newer than the check time. At an equal time it counts as already read,
  // even though its contents would set the flag.
  refresh({{broken, at(3)}});
  EXPECT_EQ(plan, before);
}

TEST_F(UnityFallback, LogsFromAnotherModeAreSkippedButMoveTheCheckTime) {
  // High resolution was on from at(2); the plan's outcomes were bound with it off.
  highResolution = std::vector<ModeHistoryEntry>{{at(2), true}};
  refresh({{broken, at(3)}});
  EXPECT_FALSE(plan.unityD3D9FallbackBroken);
  EXPECT_EQ(plan.unityLogCheckedAt, at(3));

  // The reverse: outcomes with high resolution on, the log from before it was enabled.
  SetUp();
  // High resolution starts at at(4), so the log from at(3) was written with it off and does not
  // match the plan. The log at at(6) falls after the switch and after the check time left by the
  // first refresh, so it is read and sets the flag.
  plan.outcomeHighResolution = true;
  highResolution = std::vector<ModeHistoryEntry>{{at(4), true}};
  refresh({{broken, at(3)}});
  EXPECT_FALSE(plan.unityD3D9FallbackBroken);
  refresh({{broken, at(6)}});
  EXPECT_EQ(plan.unityD3D9FallbackBroken, true);
}

TEST_F(UnityFallback, AnUnknownMSyncModeSkipsTheLog) {
  msync = std::vector<ModeHistoryEntry>{{at(1), std::nullopt}};
  refresh({{broken, at(3)}});
  EXPECT_FALSE(plan.unityD3D9FallbackBroken);
  // The mode is unknown from at(1) and known to be off from at(4). The log at at(5) takes the
  // latest entry before it, which matches the plan's outcomes.
  msync = std::vector<ModeHistoryEntry>{{at(1), std::nullopt}, {at(4), false}};
  refresh({{broken, at(5)}});
  EXPECT_EQ(plan.unityD3D9FallbackBroken, true);
}

TEST_F(UnityFallback, MissingHistoriesOrUnknownTimesChangeNothing) {
  highResolution.reset();
  auto before = plan;
  // Unlike a log from another mode, a missing history leaves even the check time alone, so the log
  // can be read once the history is available.
  refresh({{broken, at(3)}});
  EXPECT_EQ(plan, before);

  highResolution = std::vector<ModeHistoryEntry>{};
  msync.reset();
  refresh({{broken, at(3)}});
  EXPECT_EQ(plan, before);

  // A fresh log without a time is not read, and the check time stays.
  msync = std::vector<ModeHistoryEntry>{};
  // A check time is set beforehand so that the comparison would also catch it being cleared or
  // moved.
  plan.unityLogCheckedAt = at(1);
  before = plan;
  refresh({{broken, std::nullopt}});
  EXPECT_EQ(plan, before);
}

TEST_F(UnityFallback, EvidenceBeyondTheFirstFourMebibytesIsNotSeen) {
  const auto big = temp / "big.log";
  // The filler alone uses up the 4 MiB, which puts the first line of evidence just past the part
  // that is read. The check time still advances to at(3), and the missing second file does not
  // disturb the result.
  writeFile(big, std::string(4 * 1024 * 1024, '.') + "\n" + brokenLog());
  refresh({{big, at(3)}, {temp / "missing.log", at(2)}});
  EXPECT_FALSE(plan.unityD3D9FallbackBroken);
  EXPECT_EQ(plan.unityLogCheckedAt, at(3));
}

TEST_F(UnityFallback, ALogDatedBeyondTheClockLeavesAPlansDocumentThatReadsBack) {
  // A log in the game's data folder, found by the real lister, dated in the year 2302.
  const fs::path root = temp / "common/Hollow";
  // The data folder is the executable's name without its extension plus "_Data", so it has to
  // agree with "Hollow.exe" in the plan's relative paths for the log to be found.
  const fs::path log = root / "Hollow_Data/output_log.txt";
  writeFile(log, brokenLog());
  const timespec times[2] = {{10'500'000'000, 0}, {10'500'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, log.c_str(), times, 0), 0);
  struct stat status {};
  ASSERT_EQ(::stat(log.c_str(), &status), 0);
  // Some file systems clamp or cut times this far ahead. The time is read back first, because the
  // test would prove nothing with a smaller one.
  if (status.st_mtim.tv_sec != times[1].tv_sec) GTEST_SKIP() << "this file system keeps no such time";
  plan.installRootPath = root.string();
  plan.analysis.executableRelativePaths = {"Hollow.exe"};

  // Without the fourth argument the logs are searched on disk and their times come from the file
  // system. Both histories are empty, so the modes count as off even at that distant time.
  Store::refreshUnityFallbackEvidence(plan, [&] { return highResolution; }, [&] { return msync; });
  EXPECT_EQ(plan.unityD3D9FallbackBroken, true);
  ASSERT_TRUE(plan.unityLogCheckedAt);
  EXPECT_EQ(*plan.unityLogCheckedAt, kelmar::Json::latestStorableDate());  // the latest time a document keeps

  const fs::path store = temp / "backend-plans.json";
  Store::save({plan}, store, at(0));
  const auto loaded = Store::load(store);
  ASSERT_EQ(loaded.size(), 1u);  // read, not set aside
  EXPECT_EQ(loaded[0].unityD3D9FallbackBroken, true);
  // The capped time must come back from the document exactly, or the same log could look new after
  // a reload.
  EXPECT_EQ(loaded[0].unityLogCheckedAt, plan.unityLogCheckedAt);
  EXPECT_TRUE(fs::exists(store));
}

}  // namespace

}  // namespace unity_fallback_evidence_test
