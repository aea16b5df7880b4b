#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/HostRoot.h"
#include "steam/SpawnedProcess.h"
#include "steam/SteamProcessMonitor.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace Monitor = kelmar::steam::SteamProcessMonitor;
using Monitor::ProcessRow;
using kelmar::testing::SpawnedProcess;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

fs::path script(const TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  writeFile(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

const ProcessRow* find(const std::vector<ProcessRow>& rows, pid_t pid) {
  for (const auto& r : rows) {
    if (r.pid == pid) return &r;
  }
  return nullptr;
}

}  // namespace

TEST(ElapsedLabels, SecondsAndUptime) {
  struct Case {
    std::string label;
    std::optional<double> seconds;
    std::optional<std::string> uptime;
  };
  const std::vector<Case> cases = {
      {"1-02:03:04", 93'784, "26:03:04"},
      {"05:07", 307, "00:05:07"},
      {"  42\t", 42, "00:00:42"},
      {"10-00:00:00", 864'000, "240:00:00"},
      {"-05:07", 307, "00:05:07"},  // an empty day piece is dropped
      {"1:2:3:4", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"   ", std::nullopt, std::nullopt},
      {"Detecting", std::nullopt, std::nullopt},
      {"x-01:00", std::nullopt, std::nullopt},
      {"1.5:30", 120, "00:02:00"},
      {"-", std::nullopt, std::nullopt},
      {"12::07", 727, "00:12:07"},     // empty clock pieces are dropped too
      {"5-", 5, "00:00:05"},           // a lone piece is the clock part
      {"1--2", 86'398, "23:59:58"},    // the clock part keeps further hyphens
      {"123-04:05:06", 10'641'906, "2956:05:06"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("label \"" + c.label + "\"");
    EXPECT_EQ(Monitor::elapsedSeconds(c.label), c.seconds);
    EXPECT_EQ(Monitor::formattedUptime(c.label), c.uptime);
  }
  EXPECT_EQ(Monitor::formattedUptime(std::nullopt), std::nullopt);
  EXPECT_EQ(Monitor::formattedUptime("-00:-05"), std::nullopt);  // negative seconds
  EXPECT_EQ((ProcessRow{1, "01:00", 0, "x", {}}.elapsedSeconds()), 60);
}

TEST(ElapsedLabels, LabelFromStartTime) {
  const uint64_t now = 1'800'000'000'000'000ull;
  struct Case {
    uint64_t start;
    std::string label;
  };
  const std::vector<Case> cases = {
      {now, "00:00:00"},
      {now - 999'999, "00:00:00"},  // truncated
      {now - 3'723'500'000ull, "01:02:03"},
      {now - 86'399'000'000ull, "23:59:59"},
      {now - 86'400'000'000ull, "1-00:00:00"},
      {now - 93'784'000'000ull, "1-02:03:04"},
      {now + 5'000'000, "00:00:00"},  // a start in the future is not negative
      {now - 10'641'906'000'000ull, "123-04:05:06"},
  };
  for (const auto& c : cases) EXPECT_EQ(Monitor::elapsedLabel(c.start, now), c.label) << c.start;
}

TEST(PSRows, FormattedAndBasicLines) {
  EXPECT_EQ(ProcessRow::fromLine("  812   01:02:03  2048 /usr/bin/game  --flag   two words  "),
            (ProcessRow{812, "01:02:03", 2048, "/usr/bin/game  --flag   two words", std::nullopt}));
  EXPECT_FALSE(ProcessRow::fromLine("812 01:02 notanumber cmd"));
  EXPECT_FALSE(ProcessRow::fromLine("pid 01:02 12 cmd"));
  EXPECT_FALSE(ProcessRow::fromLine("812 01:02 12"));
  EXPECT_FALSE(ProcessRow::fromLine("99999999999 01:02 12 cmd"));  // beyond 32 bits
  EXPECT_EQ(ProcessRow::fromBasicPSLine(" 77 ?        00:00:01 C:\\windows\\steam.exe -silent"),
            (ProcessRow{77, "Detecting", 0, "C:\\windows\\steam.exe -silent", std::nullopt}));
  EXPECT_FALSE(ProcessRow::fromBasicPSLine("PID TTY TIME COMMAND"));
  EXPECT_FALSE(ProcessRow::fromBasicPSLine("77 ? 00:00:01"));
}

// The listings run the host's ps; a stand-in under the host root shows how they read it.
TEST(PSRows, ListingsThroughAStandInPS) {
  TempDir root;
  kelmar::platform::HostRoot::setRoot(root.path());
  fs::create_directories(root / "bin");
  // The formatted form is asked with "-o pid=,...": print it with a bad line, a
  // duplicate and a blank line; the plain form gives a header and one row.
  script(root, "bin/ps",
         "case \"$3\" in\n"
         "  pid=*) printf ' 10 00:01 100 first line\\n\\n 11 00:02 x bad\\n 10 00:03 300 second\\r\\n 12 1-00:00:00 5 c d\\n' ;;\n"
         "  *) printf '  PID TTY      TIME CMD\\n 20 ? 00:00:00 plain cmd\\n' ;;\n"
         "esac");
  const auto rows = Monitor::formattedPSProcessRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (ProcessRow{10, "00:01", 100, "first line", std::nullopt}));
  EXPECT_EQ(rows[2].command, "c d");
  EXPECT_EQ(Monitor::processCommandLines(), (std::map<int32_t, std::string>{{10, "first line"}, {12, "c d"}}));
  EXPECT_EQ(Monitor::basicPSProcessRows(), (std::vector<ProcessRow>{{20, "Detecting", 0, "plain cmd", std::nullopt}}));

  // No formatted rows: the plain listing answers. A failing ps: nothing.
  script(root, "bin/ps", "case \"$3\" in pid=*) exit 0 ;; *) printf 'PID TTY TIME CMD\\n 20 ? 0:00 plain\\n' ;; esac");
  EXPECT_EQ(Monitor::processCommandLines(), (std::map<int32_t, std::string>{{20, "plain"}}));
  script(root, "bin/ps", "echo ' 1 00:01 1 x'; exit 1");
  EXPECT_TRUE(Monitor::formattedPSProcessRows().empty());
  EXPECT_TRUE(Monitor::processCommandLines().empty());
  script(root, "bin/ps", "echo 'PID TTY TIME CMD'");
  EXPECT_TRUE(Monitor::basicPSProcessRows().empty());

  // A test's scope keeps only the rows it accepts, in either form; lifted, all return.
  Monitor::setProcessScopeForTesting([](int32_t pid) { return pid != 10; });
  script(root, "bin/ps", "case \"$3\" in pid=*) printf ' 10 00:01 1 a\\n 12 00:01 1 b\\n' ;; esac");
  EXPECT_EQ(Monitor::processCommandLines(), (std::map<int32_t, std::string>{{12, "b"}}));
  script(root, "bin/ps", "case \"$3\" in pid=*) exit 0 ;; *) printf 'PID TTY TIME CMD\\n 10 ? 0:00 a\\n 20 ? 0:00 c\\n' ;; esac");
  EXPECT_EQ(Monitor::processCommandLines(), (std::map<int32_t, std::string>{{20, "c"}}));
  Monitor::setProcessScopeForTesting({});
  EXPECT_EQ(Monitor::processCommandLines(), (std::map<int32_t, std::string>{{10, "a"}, {20, "c"}}));
  kelmar::platform::HostRoot::setRoot({});
}

TEST(ProcessRows, NativeAndPSListingsSeeARealChild) {
  TempDir temp;
  const fs::path helper = temp / "steamwebhelper.exe";
  fs::copy_file("/bin/sleep", helper);
  SpawnedProcess child(helper, {helper.string(), "60", "1"}, {});
  // Its resident size counts once the program has run; right after exec it may be nothing.
  ASSERT_TRUE(child.waitUntilBlocked());

  const auto native = Monitor::nativeProcessRows();
  ASSERT_TRUE(native);
  const ProcessRow* row = find(*native, child.pid());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->command, "steamwebhelper.exe");
  EXPECT_GT(row->rssKilobytes, 0);
  EXPECT_TRUE(row->startTimeMicroseconds);
  ASSERT_TRUE(row->elapsedSeconds());
  EXPECT_LT(*row->elapsedSeconds(), 60);
  EXPECT_EQ(Monitor::processName(child.pid(), "fallback"), "steamwebhelper.exe");
  EXPECT_EQ(Monitor::processName(999'999'999, "fallback"), "fallback");

  const auto formatted = Monitor::formattedPSProcessRows();
  const ProcessRow* psRow = find(formatted, child.pid());
  ASSERT_TRUE(psRow);
  EXPECT_EQ(psRow->command, helper.string() + " 60 1");
  EXPECT_FALSE(psRow->startTimeMicroseconds);
  EXPECT_TRUE(psRow->elapsedSeconds());
  const auto basic = Monitor::basicPSProcessRows();
  ASSERT_TRUE(find(basic, child.pid()));
  EXPECT_EQ(find(basic, child.pid())->command, helper.string() + " 60 1");
  EXPECT_EQ(Monitor::processCommandLines().at(child.pid()), helper.string() + " 60 1");
}

TEST(ToolRunner, OutputOnlyFromToolsThatSucceedWithUTF8) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> output;
  };
  const std::vector<Case> cases = {
      {"prints", "printf 'one\\ntwo'", "one\ntwo"},
      {"fails-with-output", "echo partial; exit 1", std::nullopt},
      {"not-utf8", "printf '\\377\\376'", std::nullopt},
      {"stderr-only", "echo complaint >&2", ""},
      {"locale", "printf %s \"$LC_ALL\"", "C.UTF-8"},
      {"no-stdin", "cat", ""},
      {"killed", "kill -9 $$", std::nullopt},
  };
  ::setenv("LC_ALL", "en_US.UTF-8", 1);
  for (const auto& c : cases) {
    EXPECT_EQ(Monitor::processOutput(script(dir, c.name, c.body), {}), c.output) << c.name;
  }
  EXPECT_EQ(Monitor::processOutput(script(dir, "args", "printf '%s|' \"$@\""), {"a b", "", "c"}), "a b||c|");
  EXPECT_EQ(Monitor::processOutput(dir / "missing", {}), std::nullopt);
  EXPECT_EQ(Monitor::processOutput(dir.path(), {}), std::nullopt);  // a folder
}

// A hung tool is ended at its time limit, even one that ignores SIGTERM while a helper
// it started keeps the output pipe open.
TEST(ToolRunner, EndsAToolThatOutlivesItsTimeLimit) {
  TempDir dir;
  writeFile(dir / "helper.pid", "");
  const fs::path hung = script(dir, "hung",
                               "trap '' TERM\n"
                               "sleep 300 &\n"
                               "echo $! > '" + (dir / "helper.pid").string() + "'\n"
                               "echo started\n"
                               "wait");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Monitor::processOutput(hung, {}, 0.3), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - start;
  // Time limit, then one second of grace for SIGTERM before SIGKILL.
  EXPECT_GE(took, std::chrono::milliseconds(1200));
  EXPECT_LT(took, std::chrono::seconds(8));
  // The tool itself is gone and reaped; its helper is no child of ours to signal.
  const std::string text = kelmar::testing::readFile(dir / "helper.pid");
  if (!text.empty()) ::kill(std::stoi(text), SIGKILL);
}

// The tool runs in a process group of its own, and the group is ended at the limit: a
// child of the tool that ignores SIGTERM goes with the tool that obeyed it.
TEST(ToolRunner, EndsTheToolsChildrenWithIt) {
  TempDir dir;
  const fs::path pidFile = dir / "child.pid";
  const fs::path tool = script(dir, "parent",
                               "(trap '' TERM; exec sleep 300) &\n"
                               "echo $! > '" + pidFile.string() + "'\n"
                               "wait");
  EXPECT_EQ(Monitor::processOutput(tool, {}, 0.5), std::nullopt);
  const std::string text = kelmar::testing::readFile(pidFile);
  ASSERT_FALSE(text.empty());
  const pid_t child = std::stoi(text);
  // Its end is awaited through a descriptor of the process; none can be had once it is gone.
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (handle < 0) {
    EXPECT_EQ(errno, ESRCH);
    return;
  }
  pollfd ended{handle, POLLIN, 0};
  const bool gone = ::poll(&ended, 1, 10'000) == 1;
  ::close(handle);
  if (!gone) ::kill(child, SIGKILL);
  EXPECT_TRUE(gone) << "the child that ignores SIGTERM outlived the tool";
}

// An answer longer than its limit is no answer, and what runs past it is drained rather
// than kept.
TEST(ToolRunner, AnAnswerOverItsByteLimitIsAbsent) {
  TempDir dir;
  const auto print = [&](const std::string& name, std::size_t bytes) {
    return script(dir, name, "head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' v");
  };
  EXPECT_EQ(Monitor::processOutput(print("fits", 4096), {"--version"}, Monitor::kToolTimeLimitSeconds,
                                   Monitor::kVersionOutputByteLimit),
            std::string(4096, 'v'));
  EXPECT_EQ(Monitor::processOutput(print("over", 4097), {"--version"}, Monitor::kToolTimeLimitSeconds,
                                   Monitor::kVersionOutputByteLimit),
            std::nullopt);
  EXPECT_EQ(Monitor::processOutput(print("flood", 200u << 20), {"--version"}, Monitor::kToolTimeLimitSeconds,
                                   Monitor::kVersionOutputByteLimit),
            std::nullopt);
  EXPECT_EQ(Monitor::processOutput(print("table", Monitor::kTableOutputByteLimit + 1), {}), std::nullopt);
  EXPECT_EQ(Monitor::processOutput(print("table-fits", 1 << 20), {})->size(), 1u << 20);
}
