// Steam console relaunch requests: which waiting records are examined, the markers
// around a run and the 600 s after which an open question is settled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/Json.h"
#include "history/RunRecordFixtures.h"
#include "history/SteamGameActionLog.h"

namespace kelmar::history {
namespace {

using testing::RecordBuilder;
using testing::t;
namespace ActionLog = SteamGameActionLog;

// Console times are local; each test picks the zone and puts the previous one back.
class ConsoleZone {
 public:
  explicit ConsoleZone(const char* name) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    set(name);
  }
  ~ConsoleZone() {
    if (previous_) {
      set(previous_->c_str());
    } else {
      unsetenv("TZ");
      tzset();
    }
  }

 private:
  static void set(const char* name) {
    setenv("TZ", name, 1);
    tzset();
  }
  std::optional<std::string> previous_;
};

// t(0) is 2026-12-15T12:00:00Z; with the zone set to UTC these are its console times.

std::string at(int seconds) {
  const std::time_t base = 1797336000 + seconds;
  std::tm tm{};
  gmtime_r(&base, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "[%Y-%m-%d %H:%M:%S] ", &tm);
  return buf;
}

std::string addedLine(int seconds, int pid = 100, int app = 220) {
  return at(seconds) + "Game process added : AppID " + std::to_string(app) + " \"C:\\g.exe\", ProcID " + std::to_string(pid) +
         ", IP 0.0.0.0:0";
}
std::string runLine(int seconds, const std::string& tail = "", int app = 220) {
  return at(seconds) + "ExecCommandLine: \"C:\\Steam\\steam.exe\" steam://run/" + std::to_string(app) + tail;
}

// A run of app 220, process 100, from t(0) to t(5) with exit code 1.
LocalCompatibilityRunRecord waiting() { return RecordBuilder("220-100-0", 220, t(0)).ran(5).exit(1); }

TEST(SteamConsoleRelaunch, TheAnswerFromTheLines) {
  ConsoleZone zone("UTC");
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::optional<bool> answer;
  };
  const Case cases[] = {
      {"a relaunch command", {addedLine(0), runLine(6)}, true},
      {"a relaunch with arguments after a non-digit", {addedLine(0), runLine(6, "//-fullscreen")}, true},
      {"a longer app id is passed over", {addedLine(0), runLine(6, "0")}, std::nullopt},
      {"a silent command is passed over", {addedLine(0), at(6) + "ExecCommandLine: steam.exe -silent steam://run/220"}, std::nullopt},
      {"the added line 3 s away does not count", {addedLine(3), runLine(6)}, std::nullopt},
      {"a later added line within 2 s does", {addedLine(-3), addedLine(2), runLine(6)}, true},
      {"the added line without a time does not count", {"Game process added : AppID 220 \"C:\\g.exe\", ProcID 100,", runLine(6)}, std::nullopt},
      {"another process's added line does not count", {addedLine(0, 101), runLine(6)}, std::nullopt},
      {"the added line is the last", {addedLine(0)}, std::nullopt},
      {"removed first", {addedLine(0), at(5) + "Game process removed: AppID 220 \"C:\\g.exe\", ProcID 100, IP", runLine(6)}, false},
      {"added again first", {addedLine(0), addedLine(4, 101), runLine(6)}, false},
      {"updated under another process", {addedLine(0), at(4) + "Game process updated : AppID 220 \"x\", ProcID 101, IP", runLine(6)}, false},
      {"updated under the same process is passed over",
       {addedLine(0), at(4) + "Game process updated : AppID 220 \"x\", ProcID 100, IP", runLine(6)}, true},
      {"a line more than 2 s after the end", {addedLine(0), runLine(8)}, false},
      {"another app's lines are passed over", {addedLine(0), addedLine(1, 300, 440), runLine(6)}, true},
      // Times centuries apart, whose difference overflows a time point's count.
      {"an added line centuries before", {"[1690-12-15 12:00:00] Game process added : AppID 220 \"C:\\g.exe\", ProcID 100, IP",
                                          runLine(6)}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ActionLog::relaunchRequested(c.lines, 220, 100, t(0), t(5)), c.answer) << c.name;
  // A run recorded as ending centuries before a line: that line lies after its end.
  const ActionLog::Date longAgo = ActionLog::Date{} + std::chrono::seconds(-8805758400);
  EXPECT_EQ(ActionLog::relaunchRequested({"[1690-12-15 12:00:00] Game process added : AppID 220 \"C:\\g.exe\", ProcID 100, IP",
                                          runLine(6)},
                                         220, 100, longAgo, longAgo + std::chrono::seconds(5)),
            false);
}

TEST(SteamConsoleRelaunch, WaitingRecordsAndTheFiles) {
  ConsoleZone zone("UTC");
  kelmar::testing::TempDir dir;
  const auto logs = ActionLog::consoleLogURLs(dir.path());
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], dir.path() / "drive_c/Program Files (x86)/Steam/logs/console_log.previous.txt");
  EXPECT_EQ(logs[1].filename(), "console_log.txt");

  // Records that never wait: clean exit, crash, long run, no duration, no end, decided.
  const std::vector<LocalCompatibilityRunRecord> settled = {
      RecordBuilder("a", 220, t(0)).ran(5).exit(0), RecordBuilder("b", 220, t(0)).ran(5).exit(-5),
      RecordBuilder("c", 220, t(0)).ran(181).exit(1), RecordBuilder("d", 220, t(0)).set("endedAt", "2026-12-15T12:00:05Z"),
      RecordBuilder("e", 220, t(0)).exit(1), RecordBuilder("f", 220, t(0)).ran(5).exit(1).set("steamRelaunchRequested", false)};
  EXPECT_EQ(ActionLog::attachRelaunchRequests(settled, dir.path(), t(10'000)), settled);

  // Nothing in the logs yet: still open at 599 s after the end, false at 601 s.
  auto noExit = waiting();
  noExit.exitCode.reset();
  const std::vector<LocalCompatibilityRunRecord> open = {waiting(), noExit};
  EXPECT_EQ(ActionLog::attachRelaunchRequests(open, dir.path(), t(5 + 599)), open);
  const auto late = ActionLog::attachRelaunchRequests(open, dir.path(), t(5 + 601));
  EXPECT_EQ(late[0].steamRelaunchRequested, false);
  EXPECT_EQ(late[1].steamRelaunchRequested, false);

  // The previous log holds the added line, the current one the command; CRLF ends, a
  // byte that is not UTF-8 and lines of no interest change nothing.
  kelmar::testing::writeFile(logs[0], "noise\r\n" + addedLine(0) + "\r\n\xFF\r\n");
  kelmar::testing::writeFile(logs[1], runLine(6) + "\r\n");
  const auto found = ActionLog::attachRelaunchRequests({waiting(), RecordBuilder("x", 220, t(0)).ran(5).exit(0)}, dir.path(), t(6));
  EXPECT_EQ(found[0].steamRelaunchRequested, true);
  EXPECT_FALSE(found[1].steamRelaunchRequested);

  // A pipe at the previous log's name counts as an empty log, read without waiting
  // for a writer.
  std::filesystem::remove(logs[0]);
  ASSERT_EQ(::mkfifo(logs[0].c_str(), 0600), 0);
  kelmar::testing::writeFile(logs[1], addedLine(0) + "\n" + runLine(6) + "\n");
  EXPECT_EQ(ActionLog::attachRelaunchRequests({waiting()}, dir.path(), t(6))[0].steamRelaunchRequested, true);
}

TEST(SteamConsoleRelaunch, TimesOfTheRepeatedHourFollowTheLines) {
  // Berlin leaves daylight saving time on 2026-10-25: 02:30 is 00:30Z and again 01:30Z.
  ConsoleZone zone("Europe/Berlin");
  const std::string added = "Game process added : AppID 220 \"C:\\g.exe\", ProcID 100, IP 0.0.0.0:0";
  const std::string relaunch = "ExecCommandLine: \"C:\\Steam\\steam.exe\" steam://run/220";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* startedAt;
  };
  const Case cases[] = {
      {"the first pass", {"[2026-10-25 02:30:00] " + added, "[2026-10-25 02:30:06] " + relaunch}, "2026-10-25T00:30:00Z"},
      {"the second pass, after a line of the first",
       {"[2026-10-25 02:50:00] ExecCommandLine: \"C:\\Steam\\steam.exe\" steam://open/games",
        "[2026-10-25 02:30:00] " + added, "[2026-10-25 02:30:06] " + relaunch},
       "2026-10-25T01:30:00Z"},
  };
  for (const auto& c : cases) {
    const auto startedAt = *Json::parseISO8601(c.startedAt);
    EXPECT_EQ(ActionLog::relaunchRequested(c.lines, 220, 100, startedAt, startedAt + std::chrono::seconds(5)), true)
        << c.name;
  }
}

TEST(SteamConsoleRelaunch, ALaterRecordOfTheSameIdDecides) {
  ConsoleZone zone("UTC");
  kelmar::testing::TempDir dir;
  const auto logs = ActionLog::consoleLogURLs(dir.path());
  kelmar::testing::writeFile(logs[1], addedLine(0) + "\n" + runLine(6) + "\n");
  // The same id twice: the second, a run that Steam did not restart (another process),
  // settles both copies.
  const auto second = RecordBuilder("220-100-0", 220, t(0)).pid(101).ran(5).exit(1).build();
  const auto out = ActionLog::attachRelaunchRequests({waiting(), second}, dir.path(), t(5 + 601));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].steamRelaunchRequested, false);
  EXPECT_EQ(out[1].steamRelaunchRequested, false);
  EXPECT_EQ(out[1].processID, 101);
}

}  // namespace
}  // namespace kelmar::history
