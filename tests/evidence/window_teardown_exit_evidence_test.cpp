// The window teardown exit verdict over Wine session logs.
#include <gtest/gtest.h>

#include <sys/time.h>

#include "evidence/WindowTeardownExitEvidence.h"
#include "support/TestSupport.h"

namespace kelmar::evidence {
namespace {

namespace Teardown = WindowTeardownExitEvidence;
using Date = std::chrono::system_clock::time_point;
using Record = history::LocalCompatibilityRunRecord;
using std::chrono::seconds;

// The default log name in writeLog spells this same instant, so a run that starts at kTeardownT0 +
// 10 s starts 10 s into the log.
const Date kTeardownT0 = Date(seconds(1'704'164'645));  // 2024-01-02T03:04:05Z
// All three lines carry the prefix 0020:0024, process 0x20 and thread 0x24 in hex. The verdict
// needs all three on the thread that then raises the exception, so changing a prefix or dropping a
// line here turns the true cases false.
const std::string kTeardownSteps =
    "0020:0024:fixme:msctf:ThreadMgr_Destructor Full STS\n"
    "0020:0024:fixme:wtsapi:WTSUnRegisterSessionNotification (0x1) stub\n"
    "0020:0024:fixme:ui:uisettings2_remove_TextScaleFactorChanged iface 0x1, token 0x2 stub!\n";
const std::string kFailFastLine = "0020:0024:err:seh:NtRaiseException Unhandled exception code c0000409 flags 1 addr 0x1\n";

// The modification time stands for the moment the log ended. Only whole seconds are kept. A failed
// ASSERT leaves just this helper, and the calling test runs on with the wrong time.
void setTeardownModified(const std::filesystem::path& url, Date when) {
  const auto s = std::chrono::duration_cast<seconds>(when.time_since_epoch()).count();
  const timeval times[2] = {{s, 0}, {s, 0}};
  ASSERT_EQ(::utimes(url.c_str(), times), 0);
}

// By default the record awaits a verdict: its path lies under steamapps/common, it has the
// fail-fast exit code and no verdict is set. The run lasts 60 s, so a start at T0 + 10 s ends at
// T0 + 70 s. Tests change one field to leave that state.
Record teardownRecord(std::string id, std::int64_t pid, Date start, std::string path = "C:\\Steam\\steamapps\\common\\G\\G.exe") {
  Record record;
  record.id = std::move(id);
  record.processID = pid;
  record.executablePath = std::move(path);
  record.startedAt = start;
  record.endedAt = start + seconds(60);
  record.exitCode = Teardown::kFailFastExitCode;
  return record;
}

TEST(WindowTeardownExitEvidence, VerdictsPerProcess) {
  struct Case {
    const char* label;
    std::string text;
    // Keyed by process id, 0x20 for the log's "0020". A process with no unhandled exception gets
    // no entry at all, which differs from an entry of false.
    std::map<std::int32_t, bool> expected;
  };
  const std::vector<Case> cases = {
      {"teardown then fail-fast on that thread", kTeardownSteps + kFailFastLine, {{0x20, true}}},
      {"fail-fast on another thread",
       kTeardownSteps + "0020:0028:err:seh:NtRaiseException Unhandled exception code c0000409 flags 1\n",
       {{0x20, false}}},
      {"two of the three steps", kTeardownSteps.substr(0, kTeardownSteps.rfind("0020:0024:fixme:ui")) + kFailFastLine,
       {{0x20, false}}},
      {"another exception code",
       kTeardownSteps + "0020:0024:err:seh:NtRaiseException Unhandled exception code c0000005 flags 0\n",
       {{0x20, false}}},
      {"two unhandled exceptions", kTeardownSteps + kFailFastLine + kFailFastLine, {{0x20, false}}},
      {"steps after the exception do not count", kFailFastLine + kTeardownSteps, {{0x20, false}}},
      {"CR LF line ends", [] {
         std::string text = kTeardownSteps + kFailFastLine;
         // After the insert the line feed sits at at + 1, so the search must go on from at + 2. A
         // step of 1 would find the same line feed again and insert without end.
         for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
         return text;
       }(),
       {{0x20, true}}},
      {"no exception", kTeardownSteps, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Teardown::verdicts(c.text), c.expected) << c.label;
}

TEST(WindowTeardownExitEvidence, WhoAwaitsAVerdict) {
  EXPECT_TRUE(Teardown::awaitsVerdict(teardownRecord("a", 0x20, kTeardownT0)));
  // Letter case and the direction of the slashes do not matter when the path is matched.
  EXPECT_TRUE(Teardown::awaitsVerdict(teardownRecord("a", 0x20, kTeardownT0, "c:/x/SteamApps/Common/G/G.exe")));
  EXPECT_FALSE(Teardown::awaitsVerdict(teardownRecord("a", 0x20, kTeardownT0, "C:\\Games\\G\\G.exe")));
  auto decided = teardownRecord("a", 0x20, kTeardownT0);
  // A verdict of false is as final as true; only an unset one is awaited.
  decided.failFastAfterWindowTeardown = false;
  EXPECT_FALSE(Teardown::awaitsVerdict(decided));
  auto other = teardownRecord("a", 0x20, kTeardownT0);
  // This is c0000005 read as a signed 32-bit number: 3221225477 - 4294967296 = -1073741819.
  other.exitCode = -1073741819;
  EXPECT_FALSE(Teardown::awaitsVerdict(other));
}

class WindowTeardownAttachTest : public ::testing::Test {
 protected:
  // The text goes in first, because writing would reset the modification time. A second call with
  // the default name replaces the earlier log, so the folder still holds one.
  void writeLog(const std::string& text, Date end, const std::string& name = "20240102T030405Z-steam-aaaaaaaa.log") {
    testing::writeFile(dir_ / name, text);
    setTeardownModified(dir_ / name, end);
  }
  testing::TempDir dir_;
};

TEST_F(WindowTeardownAttachTest, TheOnlyRunOfTheProcessInTheCoveringLog) {
  writeLog(kTeardownSteps + kFailFastLine, kTeardownT0 + seconds(500));
  const auto run = teardownRecord("a", 0x20, kTeardownT0 + seconds(10));
  // It has the same process id as run but starts 500 s after the log ended, so it does not make
  // run ambiguous.
  const auto outside = teardownRecord("outside", 0x20, kTeardownT0 + seconds(1000));
  const auto out = Teardown::attach({run, outside}, dir_.path(), "steam", kTeardownT0 + seconds(1000));
  EXPECT_EQ(out[0].failFastAfterWindowTeardown, true);
  EXPECT_EQ(out[1].failFastAfterWindowTeardown, std::nullopt);  // recent, and no log covers it

  // Two runs with that process id inside the log: neither can be told.
  const auto twin = teardownRecord("twin", 0x20, kTeardownT0 + seconds(100));
  const auto both = Teardown::attach({run, twin}, dir_.path(), "steam", kTeardownT0 + seconds(1000));
  EXPECT_EQ(both[0].failFastAfterWindowTeardown, false);
  EXPECT_EQ(both[1].failFastAfterWindowTeardown, false);
}

TEST_F(WindowTeardownAttachTest, MarksOnlyTheRunsItDecidesAndKeepsTheRestAsTheyWere) {
  writeLog(kTeardownSteps + kFailFastLine, kTeardownT0 + seconds(500));
  auto decided = teardownRecord("decided", 0x30, kTeardownT0 + seconds(20));
  // Process 0x30 appears nowhere in the log, and the verdict is already set. The further fields
  // are filled so that the whole-record comparison below notices if attach drops or resets one
  // while copying.
  decided.failFastAfterWindowTeardown = false;
  decided.gameName = "G";
  decided.runtimeVersion = "9.0";
  decided.durationSeconds = 60;
  decided.unityShutdownCompleted = true;
  decided.warningCategory = history::LocalCompatibilityWarningCategory::graphicsFallback;
  auto clean = teardownRecord("clean", 0x40, kTeardownT0 + seconds(30));
  clean.exitCode = 0;
  clean.metalFX = false;
  const auto run = teardownRecord("a", 0x20, kTeardownT0 + seconds(10));
  const auto out = Teardown::attach({decided, run, clean}, dir_.path(), "steam", kTeardownT0 + seconds(1000));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], decided);
  EXPECT_EQ(out[2], clean);
  auto marked = run;
  marked.failFastAfterWindowTeardown = true;
  EXPECT_EQ(out[1], marked);
}

// The run ends at T0 + 60 s. With no log in the folder the verdict stays open 300 s after that end
// and is false at 601 s, so the waiting period runs out between the two.
TEST_F(WindowTeardownAttachTest, UndecidedWhileRecentThenFalse) {
  const auto run = teardownRecord("a", 0x20, kTeardownT0);
  const auto end = *run.endedAt;
  EXPECT_EQ(Teardown::attach({run}, dir_.path(), "steam", end + seconds(300))[0].failFastAfterWindowTeardown, std::nullopt);
  EXPECT_EQ(Teardown::attach({run}, dir_.path(), "steam", end + seconds(601))[0].failFastAfterWindowTeardown, false);
  // A covering log that ended with the run may still be written.
  writeLog("0020:0024:fixme:msctf:ThreadMgr_Destructor\n", end + seconds(5));
  EXPECT_EQ(Teardown::attach({run}, dir_.path(), "steam", end + seconds(300))[0].failFastAfterWindowTeardown, std::nullopt);
  // The same text with a later modification time: the log now went on 60 s past the run's end, so
  // its silence about an exception counts, although only 300 s have passed.
  writeLog("0020:0024:fixme:msctf:ThreadMgr_Destructor\n", end + seconds(60));
  EXPECT_EQ(Teardown::attach({run}, dir_.path(), "steam", end + seconds(300))[0].failFastAfterWindowTeardown, false);
}

TEST_F(WindowTeardownAttachTest, ALogAbove20MiBIsNotReadAndGivesFalse) {
  const auto run = teardownRecord("a", 0x20, kTeardownT0 + seconds(10));
  std::string text = kTeardownSteps + kFailFastLine;
  // The padding follows the last line feed, so the lines that decide the verdict stay whole.
  // Exactly kScanLimit bytes are still read; the one space added later goes over the limit.
  text.resize(Teardown::kScanLimit, ' ');
  writeLog(text, kTeardownT0 + seconds(500));
  EXPECT_EQ(Teardown::attach({run}, dir_.path(), "steam", kTeardownT0 + seconds(100))[0].failFastAfterWindowTeardown, true);
  text.push_back(' ');
  writeLog(text, kTeardownT0 + seconds(500));
  // The run ended at T0 + 70 s, just 30 s before this call, so false comes from the log's size and
  // not from the waiting period.
  EXPECT_EQ(Teardown::attach({run}, dir_.path(), "steam", kTeardownT0 + seconds(100))[0].failFastAfterWindowTeardown, false);
}

}  // namespace
}  // namespace kelmar::evidence
