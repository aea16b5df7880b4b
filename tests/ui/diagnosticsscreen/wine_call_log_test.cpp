// The recent Wine calls: which log files are listed, how each is read into a call, the
// title table, the copied text and the day headings.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/diagnostics/rules/DiagnosticsWineCallLog.h"

namespace kelmar::ui::diagnostics {
namespace {

namespace fs = std::filesystem;
namespace Log = DiagnosticsWineCallLog;
using kelmar::testing::writeFile;
using Clock = std::chrono::system_clock;

// Writes the key=value lines that the reader looks for at the top of a log; a test appends its
// output lines directly after them.
std::string header(const std::string& program, const std::string& argv, const std::string& bottle = "steam") {
  return "# Kelmar Wine invocation\nbottle=" + bottle + "\nwine=/opt/wine/bin/wine\nprogram=" + program + "\nargv=" + argv +
         "\nWINEPREFIX=/home/x/bottle\n";
}

// Sets the time explicitly because files written one after another may get stamps too close to
// order. It returns void because ASSERT macros need that, and a failed one leaves just this
// helper, not the test.
void setModified(const fs::path& path, long seconds) {
  struct utimbuf times {seconds, seconds};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

class WineCallLogs : public ::testing::Test {
 protected:
  void SetUp() override { platform::UserDefaults::setStandardForTesting(&defaults_); defaults_.set("kelmar.language", "en"); }
  void TearDown() override { platform::UserDefaults::setStandardForTesting(nullptr); }
  // The defaults file and the log folder both lie in here, so it has to be declared before them.
  kelmar::testing::TempDir temp_;
  platform::UserDefaults defaults_{temp_ / "defaults.json"};
  fs::path logs_ = temp_ / "logs";
};

TEST_F(WineCallLogs, ListsRegularLogFilesNewestFirstUpToForty) {
  for (int i = 0; i < 45; ++i) {
    const auto file = logs_ / ("run-" + std::to_string(i) + ".log");
    writeFile(file, header("steam.exe", "steam.exe"));
    // Each file is one second newer than the last, so run-44 is the newest and run-0 the oldest.
    setModified(file, 1'700'000'000 + i);
  }
  writeFile(logs_ / "CAPS.LOG", "x");
  writeFile(logs_ / ".hidden.log", "x");
  fs::create_directories(logs_ / "folder.log");
  fs::create_symlink(logs_ / "run-44.log", logs_ / "zz-link.log");
  // The latest stamp of all the files: if the upper-case extension were accepted, this one would
  // be listed first.
  setModified(logs_ / "CAPS.LOG", 1'800'000'000);

  // Asking for 100 still gives 40, the fixed upper limit, which leaves run-44 down to run-5.
  const auto files = Log::recentFiles(logs_, 100);
  ASSERT_EQ(files.size(), 40u);
  EXPECT_EQ(files.front().filename(), "run-44.log");
  EXPECT_EQ(files.back().filename(), "run-5.log");
  // Zero and negative limits both mean no files; a negative one must not turn into a huge unsigned
  // count.
  EXPECT_TRUE(Log::recentFiles(logs_, 0).empty());
  EXPECT_TRUE(Log::recentFiles(logs_, -3).empty());
  EXPECT_EQ(Log::recentFiles(logs_, 2).size(), 2u);
  EXPECT_TRUE(Log::recentFiles(temp_ / "missing", 40).empty());
}

TEST_F(WineCallLogs, ReadsTheHeaderAndTheTail) {
  std::string body;
  for (int i = 0; i < 81; ++i) body += "out " + std::to_string(i) + "\n";
  // The path has spaces and parentheses, and the reader has to reduce it to its last component.
  writeFile(logs_ / "a.log", header("C:\\Program Files (x86)\\Steam\\steam.exe", "steam.exe -silent") + body);
  const auto call = Log::call(logs_ / "a.log");
  EXPECT_EQ(call.id, "a.log");
  EXPECT_EQ(call.program, "steam.exe");
  EXPECT_EQ(call.title, "Start Steam");
  EXPECT_EQ(call.bottle, "steam");
  EXPECT_TRUE(call.isTruncated);  // 7 header lines and 81 output lines
  // The last 80 lines are kept, so the 81 output lines push out the whole header and "out 0". The
  // program and bottle above are known nevertheless, because they are not taken from the kept
  // lines.
  ASSERT_EQ(call.lines.size(), 80u);
  EXPECT_EQ(call.lines.back().message, "out 80");
  // Line ids count from the first kept line and carry the file name, which keeps them distinct
  // between logs.
  EXPECT_EQ(call.lines.front().id, "a.log:0");
  EXPECT_EQ(call.lines.front().kind, "log");
  // Leaving out lines does not prevent copying: the file fits the byte budget, so its full text is
  // still held.
  ASSERT_TRUE(call.copySource);
}

TEST_F(WineCallLogs, TailBudgetDecidesTruncationAndCopying) {
  const std::string head = header("wineboot", "wineboot --init");
  // Grows by lines of at most 64 bytes until the budget is met exactly; a remainder of one byte
  // becomes a bare newline.
  std::string exact = head;
  while (exact.size() < Log::kTailBytes) exact += std::string(std::min<std::size_t>(63, Log::kTailBytes - exact.size() - 1), 'x') + "\n";
  ASSERT_EQ(exact.size(), Log::kTailBytes);
  writeFile(logs_ / "exact.log", exact);
  const auto whole = Log::call(logs_ / "exact.log");
  // At exactly the budget the text is kept byte for byte, header included.
  EXPECT_EQ(whole.copySource, exact);
  EXPECT_EQ(whole.title, "wineboot");
  EXPECT_EQ(whole.command, "");

  // Two more bytes take the file over the budget. From here on its full text is not held, and
  // copying gives a notice instead.
  writeFile(logs_ / "cut.log", exact + "y\n");
  const auto cut = Log::call(logs_ / "cut.log");
  EXPECT_TRUE(cut.isTruncated);
  EXPECT_FALSE(cut.copySource);
  EXPECT_EQ(cut.program, "wineboot");  // the head is read apart from the tail
  ASSERT_FALSE(cut.lines.empty());
  // The lines on screen carry no truncation marker as text; isTruncated is what tells the caller.
  EXPECT_EQ(cut.lines.front().message.find("[truncated"), std::string::npos);
  EXPECT_EQ(Log::copyText({cut}, {"", ""}),
            cut.time + "  wineboot\nThis log is too large to copy safely. Use Reveal to find the full file.");
}

TEST_F(WineCallLogs, HeaderLinesBeyondTheHeadBudgetAreNotSeen) {
  // The long line pushes bottle= past the part read as the head, so the field stays empty although
  // the line is in the file.
  std::string text = "# Kelmar Wine invocation\nprogram=steam.exe\n" + std::string(2100, 'p') + "\nbottle=late\n";
  writeFile(logs_ / "late.log", text);
  EXPECT_EQ(Log::call(logs_ / "late.log").bottle, "");
}

TEST_F(WineCallLogs, ProgramNames) {
  struct Case {
    std::string program;
    std::string argv;
    std::optional<std::string> expected;
  };
  // The program field wins and argv is used when it is empty. Unquoted argv does not say where a
  // path with spaces ends, so a drive path is cut at its .exe. Without one, "C:\Games\Tool\run -x"
  // is ambiguous and gives nothing, while "C:\Games\tool" has no space and can be used whole. A
  // plain command such as wineboot ends at its first space.
  const std::vector<Case> cases = {
      {"C:\\Program Files (x86)\\Steam\\steam.exe", "", "steam.exe"},
      {"", "C:\\Program Files (x86)\\Steam\\steam.exe -silent", "steam.exe"},
      {"", "C:\\Games\\Tool\\run -x", std::nullopt},
      {"", "C:\\Games\\tool", "tool"},
      {"", "wineboot --init", "wineboot"},
      {"", "", std::nullopt},
      {"/usr/bin/reg", "reg import a.reg", "reg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + "|" + c.argv);
    EXPECT_EQ(Log::program({"program=" + c.program, "argv=" + c.argv}), c.expected);
  }
}

TEST_F(WineCallLogs, TitleTable) {
  struct Case {
    std::string program;
    std::string argv;
    std::string fileName;
    Log::Description expected;
  };
  // Expected values are the title and the command shown beside it. The log's file name is decisive
  // for the prepare run, even though the program alone would give "Start Steam". Program names and
  // reg verbs match in any case, but -k does not match -K. The command is a fixed spelling where
  // the table has one: -u is shown as --update and IMPORT as import. Anything unknown shows the
  // program name with an empty command, so the name is not printed twice.
  const std::vector<Case> cases = {
      {"steam.exe", "steam.exe", "steam-baseline-runtime-prepare-1.log", {"Prepare Windows Steam", "steam-baseline-runtime-prepare"}},
      {"-k", "-k", "a.log", {"Stop the Windows background service", "wineserver -k"}},
      {"-K", "-K", "a.log", {"-K", ""}},
      {"Steam.EXE", "steam.exe steam://run/570", "a.log", {"Launch a game from your library", "Steam.EXE"}},
      {"Steam.EXE", "steam.exe", "a.log", {"Start Steam", "Steam.EXE"}},
      {"SteamSetup.exe", "SteamSetup.exe /S", "a.log", {"Install Windows Steam", "SteamSetup.exe"}},
      {"DXSETUP.exe", "DXSETUP.exe", "a.log", {"Install the DirectX runtime", "DXSETUP.exe"}},
      {"wineboot", "wineboot -k", "a.log", {"End Windows processes", "wineboot -k"}},
      {"wineboot", "wineboot -u", "a.log", {"Update the Windows environment", "wineboot --update"}},
      {"wineboot", "wineboot --init", "a.log", {"wineboot", ""}},
      {"wineserver", "wineserver -w", "a.log", {"Stop the Windows background service", "wineserver -w"}},
      {"reg", "reg IMPORT x.reg", "a.log", {"Write to the registry", "reg import"}},
      {"reg", "reg export HKCU x.reg", "a.log", {"Read the registry", "reg export"}},
      {"reg", "reg query HKLM", "a.log", {"Read system information", "reg query"}},
      {"reg", "reg", "a.log", {"reg", ""}},
      {"reg", "reg add HKCU", "a.log", {"reg", ""}},
      {"kelmar-input-source-launch.exe", "x --d3d12on7-cleanup", "a.log",
       {"Clean up graphics compatibility settings", "kelmar-input-source-launch.exe"}},
      {"kelmar-input-source-launch.exe", "x", "a.log", {"kelmar-input-source-launch.exe", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + "|" + c.argv);
    EXPECT_EQ(Log::describe(c.program, c.argv, c.fileName), c.expected);
  }
}

TEST_F(WineCallLogs, CopiedTextIsRedactedPerBlockAndAsAWhole) {
  writeFile(logs_ / "one.log", header("steam.exe", "steam.exe") + "opened /home/alice/.steam\n");
  std::string many = header("reg", "reg query HKLM");
  // With the header this goes over the 80 lines kept, so the second block gets the notice about a
  // shortened log.
  for (int i = 0; i < 81; ++i) many += "alice line " + std::to_string(i) + "\n";
  writeFile(logs_ / "two.log", many);
  const auto one = Log::call(logs_ / "one.log");
  const auto two = Log::call(logs_ / "two.log");
  const std::string text = Log::copyText({one, two}, {"/home/alice", "alice"});
  EXPECT_EQ(text.find("alice"), std::string::npos) << text;
  // Exactly one blank line separates the two blocks and none follows the last, which the second
  // search confirms.
  const auto blank = text.find("\n\n");
  ASSERT_NE(blank, std::string::npos);
  EXPECT_EQ(text.find("\n\n", blank + 2), std::string::npos);
  // The heading uses the program name, not the friendlier title, and the notice stands between it
  // and the log's text.
  EXPECT_NE(text.find(two.time + "  reg\nShowing a shortened log. Use Reveal to find the full file.\n"), std::string::npos);
  EXPECT_EQ(Log::copyText({}, {"", ""}), "");

  DiagnosticsWineCall failed;
  failed.time = "09:00";
  failed.program = "gone";
  // Present but empty, which differs from absent: this copies as the heading alone, while an
  // absent source gives the too-large notice.
  failed.copySource = "";
  EXPECT_EQ(Log::copyText({failed}, {"", ""}), "09:00  gone\n");
}

TEST_F(WineCallLogs, ANameSwappedAfterTheListingIsLeftOut) {
  // Has a valid header of its own, so a reader that followed the link would report the program
  // "secret".
  writeFile(temp_ / "secret.txt", "# Kelmar Wine invocation\nprogram=secret\n");
  writeFile(logs_ / "a-link.log", header("steam.exe", "steam.exe"));
  writeFile(logs_ / "b-pipe.log", header("steam.exe", "steam.exe"));
  writeFile(logs_ / "c-kept.log", header("steam.exe", "steam.exe"));
  // The listing is taken while all three are regular files; the swaps below happen between listing
  // and reading.
  const auto files = Log::recentFiles(logs_, 40);
  ASSERT_EQ(files.size(), 3u);
  fs::remove(logs_ / "a-link.log");
  fs::create_symlink(temp_ / "secret.txt", logs_ / "a-link.log");
  fs::remove(logs_ / "b-pipe.log");
  ASSERT_EQ(::mkfifo((logs_ / "b-pipe.log").c_str(), 0600), 0);  // a read would block without O_NONBLOCK

  EXPECT_FALSE(Log::listedCall(logs_ / "a-link.log"));
  EXPECT_FALSE(Log::listedCall(logs_ / "b-pipe.log"));
  // Without a readable header the program falls back to the file name without its extension.
  EXPECT_EQ(Log::call(logs_ / "a-link.log").program, "a-link");  // never the link's target
  // Repeats the pattern a caller needs: read every listed file again through listedCall and leave
  // out those that come back empty.
  const auto snapshot = [&] {
    DiagnosticsLocalSnapshot out;
    for (const auto& file : files) {
      if (auto call = Log::listedCall(file)) out.calls.push_back(*call);
    }
    return out;
  }();
  ASSERT_EQ(snapshot.calls.size(), 1u);
  EXPECT_EQ(snapshot.calls.front().id, "c-kept.log");
  // A file that vanished still shows, without lines.
  fs::remove(logs_ / "c-kept.log");
  const auto gone = Log::listedCall(logs_ / "c-kept.log");
  // A vanished file is treated differently from a replaced one: it keeps its row, and its source
  // is empty but present, so copying gives just the heading.
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->lines.empty());
  EXPECT_EQ(gone->copySource, "");
}

TEST_F(WineCallLogs, SnapshotOfAFolder) {
  // A missing folder counts as a finished load with nothing found, so the screen does not wait for
  // it.
  const auto empty = DiagnosticsLocalSnapshot::loadSync(temp_ / "missing");
  EXPECT_FALSE(empty.isLoading);
  EXPECT_FALSE(empty.latestLogFile);
  // The placeholder before any load, told apart from a finished empty result by this flag alone.
  EXPECT_TRUE(DiagnosticsLocalSnapshot::empty().isLoading);
  writeFile(logs_ / "old.log", header("steam.exe", "steam.exe"));
  writeFile(logs_ / "new.log", header("reg", "reg query HKLM"));
  setModified(logs_ / "old.log", 1'700'000'000);
  setModified(logs_ / "new.log", 1'700'000'100);
  const auto snapshot = DiagnosticsLocalSnapshot::loadSync(logs_);
  EXPECT_EQ(snapshot.latestLogFile, logs_ / "new.log");
  ASSERT_EQ(snapshot.calls.size(), 2u);
  EXPECT_EQ(snapshot.calls[0].title, "Read system information");
}

// A screen reader tells the rows apart: each name says the row's day and all it draws,
// and rows alike in all that are numbered.
TEST_F(WineCallLogs, RowNamesSayTheDayAndTellAlikeRowsApart) {
  // One instant for all files, so rows of the same day show the same time and differ only in what
  // the test varies.
  const long now = static_cast<long>(std::time(nullptr));
  struct File {
    const char* name;
    const char* argv;
    long modified;
  };
  // a, b and c differ only in arguments that the row does not show, so they need numbers. d has
  // another title and e another day, so both stay unnumbered. f has no command, and its name must
  // not end in an empty part.
  const File files[] = {{"a.log", "reg export HKCU a.reg", now},   {"b.log", "reg export HKCU b.reg", now},
                        {"c.log", "reg export HKLM c.reg", now},   {"d.log", "reg query HKLM", now},
                        {"e.log", "reg export HKCU e.reg", now - 86400}, {"f.log", "reg", now}};
  std::vector<DiagnosticsWineCall> calls;
  for (const auto& file : files) {
    writeFile(logs_ / file.name, header("reg", file.argv));
    setModified(logs_ / file.name, file.modified);
    // Numbers are given in the order of this vector, so it follows the table and is not sorted by
    // time.
    calls.push_back(Log::call(logs_ / file.name));
  }
  const std::string at = calls[0].time;
  // The yesterday row uses its own time, since 86400 seconds earlier can be a different clock time
  // when the clocks change.
  const std::vector<std::string> expected = {
      "Today, " + at + ", Read the registry, reg export (1)",
      "Today, " + at + ", Read the registry, reg export (2)",
      "Today, " + at + ", Read the registry, reg export (3)",
      "Today, " + at + ", Read system information, reg query",
      "Yesterday, " + calls[4].time + ", Read the registry, reg export",
      "Today, " + at + ", reg",
  };
  EXPECT_EQ(Log::rowNames(calls), expected);
  EXPECT_TRUE(Log::rowNames({}).empty());
}

TEST_F(WineCallLogs, KeyValueLinesHighlightTheirKey) {
  struct Case {
    std::string line;
    std::optional<std::size_t> separator;
  };
  // The result is the byte offset of the first equals sign. The key before it must not be empty
  // and may hold letters, digits and underscores, so a space or a dot rules the line out. Letters
  // beyond ASCII count too: the three Cyrillic ones take two bytes each in UTF-8, which gives 6.
  const std::vector<Case> cases = {
      {"WINEPREFIX=/home/x", 10},
      {"a_1=b=c", 3},
      {"=starts", std::nullopt},
      {"two words=x", std::nullopt},
      {"dotted.key=x", std::nullopt},
      {"имя=значение", 6},
      {"no equals", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Log::keySeparator(c.line), c.separator) << c.line;
}

TEST_F(WineCallLogs, DayHeadingsAreRelativeForToday) {
  const auto now = Clock::now();
  EXPECT_EQ(Log::dayLabel(now), "Today");
  EXPECT_EQ(Log::dayLabel(now - std::chrono::hours(24)), "Yesterday");
  EXPECT_TRUE(Log::sameDay(now, now));
  EXPECT_FALSE(Log::sameDay(now, now - std::chrono::hours(48)));
}

}  // namespace
}  // namespace kelmar::ui::diagnostics
