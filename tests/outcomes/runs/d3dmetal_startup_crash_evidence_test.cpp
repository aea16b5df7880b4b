// The D3DMetal start-up crash mark over a bottle with a game's own Unity player log and
// the crash dumps of its run.
#include <gtest/gtest.h>

#include <sys/time.h>

#include "../../diagnostics/MinidumpBuilder.h"
#include "outcomes/runs/D3DMetalStartupCrashEvidence.h"
#include "support/TestSupport.h"

namespace kelmar::outcomes {
namespace {

namespace Crash = D3DMetalStartupCrashEvidence;
using Date = std::chrono::system_clock::time_point;
using Record = history::LocalCompatibilityRunRecord;
using history::LocalCompatibilityBackend;
using std::chrono::seconds;

// A whole second, because writeCrashFile sets file times without microseconds. The dump's own
// timestamp, 1'700'000'008, falls 8 seconds after it, inside the ten-second run.
const Date kCrashT0 = Date(seconds(1'700'000'000));
const std::string kCrashGamePath = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Foo\\Foo.exe";

// Writes first and sets the times afterwards, since writing would stamp the file with the present.
// A failed ASSERT returns from this helper only; the calling test goes on.
void writeCrashFile(const std::filesystem::path& url, const std::string& bytes, Date when) {
  std::filesystem::create_directories(url.parent_path());
  testing::writeFile(url, bytes);
  const auto s = std::chrono::duration_cast<seconds>(when.time_since_epoch()).count();
  const timeval times[2] = {{s, 0}, {s, 0}};
  ASSERT_EQ(::utimes(url.c_str(), times), 0);
}

// The record that the evidence fits. The duration parameter changes durationSeconds alone: endedAt
// stays ten seconds after the start, so waits counted from the end are the same for each record
// built here.
Record crashRecord(LocalCompatibilityBackend backend = LocalCompatibilityBackend::d3DMetal,
                   std::optional<double> duration = 10) {
  Record record;
  record.id = "100-32-1700000000";
  record.steamAppID = 100;
  record.gameName = "Foo";
  record.executableName = "Foo.exe";
  record.executablePath = kCrashGamePath;
  record.processID = 32;
  record.backend = backend;
  record.startedAt = kCrashT0;
  record.endedAt = kCrashT0 + seconds(10);
  record.durationSeconds = duration;
  // The access violation 0xC0000005 read as a signed 32-bit number, the same code crashDump puts
  // in its exception stream.
  record.exitCode = -1073741819;
  return record;
}

// The fault address 0x180000010 lies 0x10 bytes into the second module, which spans 0x180000000 up
// to 0x180020000, so the module named by the caller is the faulting one. The first module carries
// the path of the run's executable.
std::string crashDump(const std::string& faultingModule) {
  diagnostics::testdumps::Minidump dump;
  dump.timestamp = 1'700'000'008;
  dump.streams.push_back({6, diagnostics::testdumps::exceptionStream(0xC0000005, 0x180000010)});
  dump.modules = {{0x140000000, 0x10000, kCrashGamePath},
                  {0x180000000, 0x20000, "C:\\windows\\system32\\" + faultingModule}};
  return dump.build();
}

class D3DMetalStartupCrashTest : public ::testing::Test {
 protected:
  // The data path is the folder of kCrashGamePath with forward slashes, which ties the log to the
  // game; the device line is what the tests vary.
  void writePlayerLog(const std::string& device) {
    writeCrashFile(prefix_ / "drive_c/users/steamuser/AppData/LocalLow/Maker/Foo/Player.log",
                   "Loading player data from C:/Program Files (x86)/Steam/steamapps/common/Foo/Foo_Data/data.unity3d\n" +
                       device + "\n",
                   kCrashT0 + seconds(9));
  }
  void writeDump(const std::string& name, const std::string& bytes) {
    writeCrashFile(prefix_ / "drive_c/users/steamuser/AppData/Local/CrashDumps" / name, bytes, kCrashT0 + seconds(9));
  }
  // Three answers are possible: true and false are decisions, and nullopt means undecided or not
  // examined. The time is passed in, so the waits are tested without sleeping.
  std::optional<bool> markAt(Date now, const Record& record = crashRecord()) {
    return Crash::attach({record}, prefix_.path(), now)[0].d3dMetalD3D11StartupCrash;
  }
  testing::TempDir prefix_;
};

TEST_F(D3DMetalStartupCrashTest, ADumpFaultingInD3DMetalMarksTheRun) {
  writePlayerLog("Version:  Direct3D 11.0 [level 11.1]");
  writeDump("Foo.exe.1.dmp", crashDump("other.dll"));
  // A dump that faults elsewhere settles the answer only ten seconds after the end, with no
  // further waiting.
  EXPECT_EQ(markAt(kCrashT0 + seconds(20)), false);
  // The first dump stays in place, so one matching dump among several is enough. The capitals show
  // that the module name is compared without regard to case.
  writeDump("Foo.exe.2.dmp", crashDump("D3DMETAL.DLL"));
  EXPECT_EQ(markAt(kCrashT0 + seconds(20)), true);
}

TEST_F(D3DMetalStartupCrashTest, AnotherAPIIsRuledOutAtOnce) {
  // The dump below would mark a Direct3D 11 run; the log turns the answer into false, not into
  // nullopt.
  writePlayerLog("Version:  Direct3D 12 [level 12.1]");
  writeDump("Foo.exe.1.dmp", crashDump("D3DMetal.dll"));
  EXPECT_EQ(markAt(kCrashT0 + seconds(20)), false);
}

TEST_F(D3DMetalStartupCrashTest, WaitsForTheDumpThenForTheLog) {
  writePlayerLog("Version:  Direct3D 11.0 [level 11.1]");
  const auto end = *crashRecord().endedAt;
  // With the log present and no dump, the wait lasts through second 60 after the end; at 61 the
  // missing dump means false.
  EXPECT_EQ(markAt(end + seconds(60)), std::nullopt);
  EXPECT_EQ(markAt(end + seconds(61)), false);
  // Files that are no dump, or of no size, count as none.
  writeDump("empty.dmp", "");
  // The bytes begin with the minidump signature but do not parse. Were either file taken for a
  // dump that faults elsewhere, the answer 30 seconds after the end would already be false.
  writeDump("junk.dmp", "MDMP but not really a dump at all....");
  EXPECT_EQ(markAt(end + seconds(30)), std::nullopt);

  // Without a player log the wait is longer: still undecided at 600 seconds, false at 601.
  std::filesystem::remove_all(prefix_ / "drive_c/users/steamuser/AppData/LocalLow");
  EXPECT_EQ(markAt(end + seconds(600)), std::nullopt);
  EXPECT_EQ(markAt(end + seconds(601)), false);
}

TEST_F(D3DMetalStartupCrashTest, MarksOnlyTheRunsItDecidesAndKeepsTheRestAsTheyWere) {
  writePlayerLog("Version:  Direct3D 11.0 [level 11.1]");
  writeDump("Foo.exe.2.dmp", crashDump("D3DMetal.dll"));
  // Earlier runs of the same executable on a backend the mark does not examine.
  auto onDXVK = crashRecord(LocalCompatibilityBackend::dxvk);
  // Its own id, process and times keep this record distinct from the run that is to be marked.
  onDXVK.id = "100-30-1699990000";
  onDXVK.processID = 30;
  onDXVK.startedAt = kCrashT0 - seconds(10000);
  onDXVK.endedAt = onDXVK.startedAt + seconds(10);
  // Set so that the whole-record comparison below would show a field that attach dropped or reset.
  onDXVK.runtimeVersion = "9.0";
  onDXVK.unityShutdownCompleted = false;
  auto tooLong = crashRecord(LocalCompatibilityBackend::d3DMetal, 181);
  tooLong.id = "100-31-1699980000";
  tooLong.startedAt = kCrashT0 - seconds(20000);
  tooLong.endedAt = tooLong.startedAt + seconds(181);
  tooLong.failFastAfterWindowTeardown = false;
  const auto run = crashRecord();
  const auto out = Crash::attach({onDXVK, run, tooLong}, prefix_.path(), kCrashT0 + seconds(20));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], onDXVK);
  EXPECT_EQ(out[2], tooLong);
  // The expected record is the input with the mark alone changed, so this also checks that attach
  // altered nothing else in it.
  auto marked = run;
  marked.d3dMetalD3D11StartupCrash = true;
  EXPECT_EQ(out[1], marked);
}

TEST_F(D3DMetalStartupCrashTest, RunsThatAreNeverExamined) {
  writePlayerLog("Version:  Direct3D 11.0 [level 11.1]");
  writeDump("Foo.exe.2.dmp", crashDump("D3DMetal.dll"));
  // At 5000 seconds after the start both waits, 60 and 600 seconds, are long over, and the
  // evidence would mark a run that is examined. So nullopt here comes from the record itself: its
  // duration, a missing duration, or its backend.
  for (const auto& record : {crashRecord(LocalCompatibilityBackend::d3DMetal, 181),
                             crashRecord(LocalCompatibilityBackend::d3DMetal, std::nullopt),
                             crashRecord(LocalCompatibilityBackend::dxmt), crashRecord(LocalCompatibilityBackend::dxvk),
                             crashRecord(LocalCompatibilityBackend::wineMetalGL)}) {
    EXPECT_EQ(markAt(kCrashT0 + seconds(5000), record), std::nullopt);
  }
  // The backend and duration qualify, but this exit code is not the access violation.
  auto error = crashRecord();
  error.exitCode = -1;
  EXPECT_EQ(markAt(kCrashT0 + seconds(5000), error), std::nullopt);
  // The counterpart to the loop: the built-in backend is examined like D3DMetal and marked on the
  // same evidence.
  EXPECT_EQ(markAt(kCrashT0 + seconds(20), crashRecord(LocalCompatibilityBackend::wineBuiltin)), true);
}

}  // namespace
}  // namespace kelmar::outcomes
