// The run history refresh's standard evidence steps reach the game evidence: the
// session logs it stamps, the records that wait for a scan or a teardown verdict, and
// each attacher in its place.
#include <gtest/gtest.h>

#include <sys/time.h>

#include "historyrefresh/LocalCompatibilityRefresh.h"
#include "support/TestSupport.h"

namespace kelmar::history {
namespace {

namespace Store = LocalCompatibilityStore;
using std::chrono::seconds;

// The log's file name below spells this same instant. Every other time in the test is an offset
// from it, so changing one means changing the other.
const historyrefresh::LocalCompatibilityRefresh::Date kWiringT0 = historyrefresh::LocalCompatibilityRefresh::Date(seconds(1'704'164'645));  // 2024-01-02T03:04:05Z

// Builds a finished run that matches the log written in the test: process 0x20 is the 0020 that
// begins each log line. The id carries the same facts in decimal: app 100, process 32, start
// 1704164645 + 10 = 1704164655.
LocalCompatibilityRunRecord wiringRecord() {
  LocalCompatibilityRunRecord record;
  record.id = "100-32-1704164655";
  record.steamAppID = 100;
  record.executableName = "G.exe";
  record.executablePath = "C:\\Steam\\steamapps\\common\\G\\G.exe";
  record.processID = 0x20;
  record.backend = LocalCompatibilityBackend::dxvk;
  record.startedAt = kWiringT0 + seconds(10);
  record.endedAt = kWiringT0 + seconds(70);
  record.durationSeconds = 60;
  // The code exceeds the signed 32-bit maximum, so the cast stores it as -1073740791. The log's
  // last line names the same code in hex.
  record.exitCode = static_cast<std::int32_t>(0xC0000409u);
  return record;
}

TEST(RefreshEvidenceWiring, TheStandardStepsAttachTheGameEvidence) {
  kelmar::testing::TempDir logs;
  const auto log = logs / "20240102T030405Z-steam-1a2b3c4d.log";
  kelmar::testing::writeFile(log,
                     "0020:0024:fixme:msctf:ThreadMgr_Destructor Full STS\n"
                     "0020:0024:fixme:wtsapi:WTSUnRegisterSessionNotification (0x1) stub\n"
                     "0020:0024:fixme:ui:uisettings2_remove_TextScaleFactorChanged iface 0x1 stub!\n"
                     "0020:0024:err:seh:NtRaiseException Unhandled exception code c0000409 flags 1 addr 0x1\n");
  // Puts the log's modification time at T0+500, after the run's end at T0+70 and before the test's
  // now at T0+1000. Otherwise the file would carry the real time at which the test runs.
  const timeval times[2] = {{1'704'164'645 + 500, 0}, {1'704'164'645 + 500, 0}};
  ASSERT_EQ(::utimes(log.c_str(), times), 0);

  const auto evidence = historyrefresh::LocalCompatibilityRefresh::RefreshEvidence::standard();
  const auto listed = evidence.sessionLogs(logs.path(), "steam");
  // Stops here on an empty list, since the next line indexes it.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].startedAt, kWiringT0);
  const auto record = wiringRecord();
  // Both waits must hold before any step runs, so that the false results further down show that
  // the steps ended them.
  EXPECT_TRUE(evidence.awaitsSessionLogScan(record));
  EXPECT_TRUE(historyrefresh::LocalCompatibilityRefresh::awaitsWindowTeardownVerdict(record));

  const auto now = kWiringT0 + seconds(1000);
  auto records = evidence.attachSessionLogEvidence({record}, logs.path(), "steam", {}, now);
  ASSERT_TRUE(records[0].logEvidence);
  EXPECT_EQ(records[0].logEvidence->scannerVersion, 11);
  EXPECT_FALSE(evidence.awaitsSessionLogScan(records[0]));
  // Works on the previous step's output, so the record already carries its log evidence here.
  records = evidence.attachWindowTeardownEvidence(records, logs.path(), "steam", now);
  EXPECT_EQ(records[0].failFastAfterWindowTeardown, true);
  EXPECT_FALSE(historyrefresh::LocalCompatibilityRefresh::awaitsWindowTeardownVerdict(records[0]));
  // A crash long over without a player log of its own; a backend the D3DMetal mark
  // does not examine.
  records = evidence.attachUnityShutdownEvidence(records, logs / "drive_c", now);
  // False is a verdict, distinct from the empty value of a run that was not examined.
  EXPECT_EQ(records[0].unityShutdownCompleted, false);
  records = evidence.attachD3DMetalStartupCrashEvidence(records, logs.path(), now);
  EXPECT_EQ(records[0].d3dMetalD3D11StartupCrash, std::nullopt);
  // Only the backend differs from the first record, so it alone turns the empty result into false.
  auto onD3DMetal = wiringRecord();
  onD3DMetal.backend = LocalCompatibilityBackend::d3DMetal;
  EXPECT_EQ(evidence.attachD3DMetalStartupCrashEvidence({onD3DMetal}, logs.path(), now)[0].d3dMetalD3D11StartupCrash, false);
}

}  // namespace
}  // namespace kelmar::history
