// The game-process log importer over small logs: each line kind, runs and boundaries,
// helper processes, early-exit retries, the exit code edge, time zones.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <type_traits>

#include "TestSupport.h"
#include "base/Json.h"
#include "history/SteamCompatibilityLogImporter.h"
#include "history/SteamLogTime.h"
#include "historyrefresh/LocalCompatibilityMerge.h"

namespace kelmar::history {
namespace {

namespace Importer = SteamCompatibilityLogImporter;
using Date = Importer::Date;
using Record = LocalCompatibilityRunRecord;

// Log times are local; these tests pick the zone themselves.
class Zone {
 public:
  explicit Zone(const char* name) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    set(name);
  }
  ~Zone() {
    if (previous_) set(previous_->c_str());
    else {
      unsetenv("TZ");
      tzset();
    }
  }
  static void set(const char* name) {
    setenv("TZ", name, 1);
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

Date utc(const char* text) { return *Json::parseISO8601(text); }

constexpr const char* kGame = R"("C:\Program Files (x86)\Steam\steamapps\common\Portal\portal.exe" -novid)";

// The lines are appended piece by piece: the long log below is made of hundreds of
// thousands of them, and a chain of + makes a string for every piece.
void appendAll(std::string&) {}
template <class Piece, class... Pieces>
void appendAll(std::string& line, const Piece& piece, const Pieces&... pieces) {
  if constexpr (std::is_integral_v<Piece>) {
    char digits[24];
    line.append(digits, std::to_chars(digits, digits + sizeof digits, piece).ptr);
  } else {
    line += piece;
  }
  appendAll(line, pieces...);
}
template <class... Pieces>
std::string joined(const Pieces&... pieces) {
  std::string line;
  line.reserve(256);
  appendAll(line, pieces...);
  return line;
}

std::string start(const char* at, std::uint64_t app, std::int64_t pid, const std::string& command = kGame) {
  return joined("[", at, "] AppID ", app, " adding PID ", pid, " as a tracked process ", command, "\n");
}
std::string stop(const char* at, std::uint64_t app, std::int64_t pid, const std::string& code) {
  return joined("[", at, "] AppID ", app, " no longer tracking PID ", pid, ", exit code ", code, "\n");
}
std::string client(const char* at) { return joined("[", at, "] Client version: 1765000000\n"); }
std::string removed(const char* at, std::uint64_t app) { return joined("[", at, "] Remove ", app, " from running list\n"); }

std::vector<Record> importText(const std::string& text) {
  return Importer::importRunsFromText(text, [](std::uint64_t, const std::string&, Date) { return LocalCompatibilityBackend::dxmt; },
                              std::string("8.0"), "14.5", "arm64", utc("2026-12-15T20:00:00Z"));
}

std::vector<std::string> ids(const std::vector<Record>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.id);
  return out;
}

TEST(GameProcessLogImporter, LineKindsRunsAndBoundaries) {
  Zone zone("UTC");
  struct Case {
    const char* name;
    std::string log;
    std::vector<std::string> ids;  // newest first
  };
  const std::string t0 = "2026-12-15 12:00:00";
  const Case cases[] = {
      {"empty text", "", {}},
      {"unrelated lines", "[2026-12-15 12:00:00] AppID 220 state changed : Fully Installed,\nhello\n", {}},
      {"start without any .exe", start("2026-12-15 12:00:00", 220, 9, "\"C:\\games\\run.bat\""), {}},
      {"crash handler", start("2026-12-15 12:00:00", 220, 9, "C:\\x\\CrashHandler64.exe --x"), {}},
      {"crashpad", start("2026-12-15 12:00:00", 220, 9, "C:\\x\\crashpad_handler.EXE"), {}},
      {"error reporter", start("2026-12-15 12:00:00", 220, 9, "C:\\Steam\\SteamErrorReporter.exe"), {}},
      {"overlay", start("2026-12-15 12:00:00", 220, 9, "C:\\Steam\\GameOverlayUI.exe -pid 8"), {}},
      {"launch wrapper", start("2026-12-15 12:00:00", 220, 9, "C:/Kelmar-Input-Source/kelmar-input-source-launch.exe"), {}},
      {"time that does not parse", start("2026-13-15 12:00:00", 220, 9), {}},
      {"a bracket inside the time",
       "[2026-12-15]12:00:00] AppID 220 adding PID 9 as a tracked process C:\\g\\g.exe\n"
       "[2026-12-15 12:00:0]] AppID 220 adding PID 9 as a tracked process C:\\g\\g.exe\n",
       {}},
      {"a time and spaces only", "[2026-12-15 12:00:00]    \n[2026-12-15 12:00:00] \n", {}},
      // Beyond what a date holds: no run, rather than one dated in another century.
      {"time after 2261", start("2300-01-01 00:00:00", 220, 9) + stop("2300-01-01 00:00:05", 220, 9, "0"), {}},
      {"time before 1678", start("1600-01-01 00:00:00", 220, 9), {}},
      {"the last year a date holds", start("2261-12-31 23:59:59", 220, 9), {"220-9-9214646399"}},
      {"app id that overflows", start("2026-12-15 12:00:00", 0, 9).replace(28, 1, "99999999999999999999"), {}},
      {"the same start twice is one run",
       start("2026-12-15 12:00:00", 220, 9) + start("2026-12-15 12:00:00", 220, 9), {"220-9-1797336000"}},
      {"the same start after its stop is a second run",
       start("2026-12-15 12:00:00", 220, 9) + stop("2026-12-15 12:00:05", 220, 9, "0") +
           start("2026-12-15 12:00:00", 220, 9),
       {"220-9-1797336000", "220-9-1797336000"}},
      {"interleaved apps",
       start("2026-12-15 12:00:00", 220, 9) + start("2026-12-15 12:00:01", 440, 10) +
           stop("2026-12-15 12:00:05", 220, 9, "0") + start("2026-12-15 12:00:06", 220, 11) +
           stop("2026-12-15 12:00:07", 440, 10, "0"),
       {"220-11-1797336006", "440-10-1797336001", "220-9-1797336000"}},
      {"a run that outlives one started after it",
       start("2026-12-15 12:00:00", 220, 9) + start("2026-12-15 12:00:01", 440, 10) +
           stop("2026-12-15 12:00:02", 440, 10, "0") + stop("2026-12-15 12:00:05", 220, 9, "0"),
       {"440-10-1797336001", "220-9-1797336000"}},
      {"equal starts keep their collection order",
       start("2026-12-15 12:00:00", 220, 9) + start("2026-12-15 12:00:00", 220, 8) + stop("2026-12-15 12:00:05", 220, 8, "0"),
       {"220-8-1797336000", "220-9-1797336000"}},
      {"carriage returns and other line ends",
       "[2026-12-15 12:00:00] AppID 220 adding PID 9 as a tracked process C:\\g\\steamapps\\common\\G\\g.exe\r\n"
       "[2026-12-15 12:00:03] AppID 220 no longer tracking PID 9, exit code 0\xE2\x80\xA8"
       "[2026-12-15 12:00:04] AppID 220 adding PID 12 as a tracked process C:\\g\\g.exe\v",
       {"220-12-1797336004", "220-9-1797336000"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(importText(c.log)), c.ids) << c.name;
}

TEST(GameProcessLogImporter, RecordFields) {
  Zone zone("UTC");
  std::vector<std::tuple<std::uint64_t, std::string, Date>> asked;
  const std::string log = start("2026-12-15 12:00:00", 220, 388, kGame) + stop("2026-12-15 12:00:10", 220, 388, "0");
  const auto records = Importer::importRunsFromText(
      log,
      [&](std::uint64_t app, const std::string& exe, Date at) {
        asked.emplace_back(app, exe, at);
        return LocalCompatibilityBackend::wineMetalGL;
      },
      std::nullopt, "14.5", "arm64", utc("2026-12-15T20:00:00Z"));
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.id, "220-388-1797336000");
  EXPECT_EQ(r.gameName, "Portal");
  EXPECT_EQ(r.executableName, "portal.exe");
  EXPECT_EQ(r.executablePath, "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Portal\\portal.exe");
  EXPECT_EQ(r.backend, LocalCompatibilityBackend::wineMetalGL);
  EXPECT_EQ(r.runtimeName, "Windows Steam setup");
  EXPECT_FALSE(r.runtimeVersion);
  EXPECT_EQ(r.startedAt, utc("2026-12-15T12:00:00Z"));
  EXPECT_EQ(r.durationSeconds, 10);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.failureCategory);
  EXPECT_FALSE(r.warningCategory);
  EXPECT_FALSE(r.runBoundary);  // neither a client start before it nor a finish after it
  EXPECT_EQ(r.importedAt, utc("2026-12-15T20:00:00Z"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_tuple(std::uint64_t{220}, std::string("portal.exe"), utc("2026-12-15T12:00:00Z")));
}

TEST(GameProcessLogImporter, StopsClientStartsAndRemovals) {
  Zone zone("UTC");
  {
    SCOPED_TRACE("a stop of another app or before the start is ignored");
    const auto records = importText(start("2026-12-15 12:00:10", 220, 9) + stop("2026-12-15 12:00:20", 440, 9, "0") +
                                     stop("2026-12-15 12:00:05", 220, 9, "0"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].endedAt);
  }
  {
    SCOPED_TRACE("a client start finishes the boundary; the run keeps no end");
    const auto records = importText(client("2026-12-15 11:00:00") + start("2026-12-15 12:00:00", 220, 9) +
                                    client("2026-12-15 12:30:00") + stop("2026-12-15 12:40:00", 220, 9, "0"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].endedAt);
    ASSERT_TRUE(records[0].runBoundary);
    EXPECT_EQ(*records[0].runBoundary,
              (CompatibilityRunBoundary{"220-9-1797336000", utc("2026-12-15T11:00:00Z"), utc("2026-12-15T12:00:00Z"),
                                        utc("2026-12-15T12:30:00Z")}));
  }
  {
    SCOPED_TRACE("one boundary for the launcher and the game; a removal ends it");
    const auto records =
        importText(removed("2026-12-15 11:00:00", 220) + start("2026-12-15 12:00:00", 220, 9) +
                   start("2026-12-15 12:00:02", 220, 10) + stop("2026-12-15 12:00:03", 220, 9, "0") +
                   removed("2026-12-15 12:05:00", 220) + start("2026-12-15 12:06:00", 220, 11));
    ASSERT_EQ(ids(records), (std::vector<std::string>{"220-11-1797336360", "220-10-1797336002", "220-9-1797336000"}));
    EXPECT_FALSE(records[0].runBoundary);  // a new boundary, never finished
    EXPECT_FALSE(records[1].endedAt);
    ASSERT_TRUE(records[1].runBoundary && records[2].runBoundary);
    EXPECT_EQ(records[1].runBoundary, records[2].runBoundary);
    EXPECT_EQ(records[1].runBoundary->endedAt, utc("2026-12-15T12:05:00Z"));
  }
  {
    SCOPED_TRACE("a reused process id finishes the old run's boundary");
    const auto records = importText(start("2026-12-15 12:00:00", 220, 9) + start("2026-12-15 12:10:00", 440, 9));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].runBoundary->endedAt, utc("2026-12-15T12:10:00Z"));
  }
}

TEST(GameProcessLogImporter, ExitCodes) {
  Zone zone("UTC");
  struct Case {
    const char* name;
    std::string code;
    std::optional<std::int32_t> exitCode;  // absent: the stop was ignored
    bool crash;
  };
  const Case cases[] = {
      {"clean", "0", 0, false},
      {"ordinary error", "-1", -1, false},
      {"access violation", "-1073741819", -1073741819, true},
      {"written with a plus", "+3", std::nullopt, false},  // the pattern takes digits only
      // Some Steam builds write the status unsigned; it is the same 32 bits.
      {"unsigned rendering", "3221225477", -1073741819, true},
      {"largest unsigned", "4294967295", -1, false},
      {"beyond 32 bits", "4294967296", std::nullopt, false},
      {"below the signed range", "-2147483649", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto records = importText(start("2026-12-15 12:00:00", 220, 9, std::string(kGame) + " --disable-gpu") +
                                    stop("2026-12-15 12:10:00", 220, 9, c.code));
    ASSERT_EQ(records.size(), 1u) << c.name;
    const auto& r = records[0];
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(r.endedAt.has_value(), c.exitCode.has_value()) << c.name;
    EXPECT_EQ(r.failureCategory == DiagnosticsFailureCategory::unknown, c.crash) << c.name;
    EXPECT_EQ(r.warningCategory == LocalCompatibilityWarningCategory::graphicsFallback, !c.crash) << c.name;
  }
}

TEST(GameProcessLogImporter, EarlyExitRetries) {
  Zone zone("UTC");
  struct Case {
    const char* name;
    std::string log;
    bool retried;  // of the first run
  };
  const Case cases[] = {
      {"error after 30 s, started again 60 s later",
       start("2026-12-15 12:00:00", 220, 9) + stop("2026-12-15 12:00:30", 220, 9, "1") + start("2026-12-15 12:01:30", 220, 10),
       true},
      {"started again 121 s later",
       start("2026-12-15 12:00:00", 220, 9) + stop("2026-12-15 12:00:30", 220, 9, "1") + start("2026-12-15 12:02:31", 220, 10),
       false},
      {"ran 181 s", start("2026-12-15 12:00:00", 220, 9) + stop("2026-12-15 12:03:01", 220, 9, "1") + start("2026-12-15 12:03:10", 220, 10),
       false},
      {"clean exit", start("2026-12-15 12:00:00", 220, 9) + stop("2026-12-15 12:00:30", 220, 9, "0") + start("2026-12-15 12:00:40", 220, 10),
       false},
      {"crash", start("2026-12-15 12:00:00", 220, 9) + stop("2026-12-15 12:00:30", 220, 9, "-5") + start("2026-12-15 12:00:40", 220, 10),
       false},
      {"another app started", start("2026-12-15 12:00:00", 220, 9) + stop("2026-12-15 12:00:30", 220, 9, "1") + start("2026-12-15 12:00:40", 440, 10),
       false},
      {"start and end in the same second", start("2026-12-15 12:00:00", 220, 9) + stop("2026-12-15 12:00:00", 220, 9, "1"), true},
  };
  for (const auto& c : cases) {
    const auto records = importText(c.log);
    const auto first = std::find_if(records.begin(), records.end(), [](const Record& r) { return r.processID == 9; });
    ASSERT_NE(first, records.end()) << c.name;
    EXPECT_EQ(first->warningCategory == LocalCompatibilityWarningCategory::retriedAfterEarlyExit, c.retried) << c.name;
  }
}

TEST(GameProcessLogImporter, CommandTextParts) {
  struct Case {
    const char* command;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {R"("C:\Games\A b\a.exe" -x)", R"(C:\Games\A b\a.exe)"},
      {R"(C:\Games\tool.exec\real.EXE --y)", R"(C:\Games\tool.exec\real.EXE)"},
      {R"(""C:\q.exe"" z)", R"(C:\q.exe)"},
      {R"(C:\no\extension)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Importer::executablePath(c.command), c.path) << c.command;
  EXPECT_EQ(Importer::gameName(R"(D:\Lib\SteamApps\Common\Hades\x64\Hades.exe)"), "Hades");
  EXPECT_EQ(Importer::gameName(R"(C:\Other\Hades.exe)"), "");
  EXPECT_EQ(Importer::executableName("C:/a/b.exe"), "b.exe");
  // Read in place: either separator, any case, the first marker that is one.
  const std::pair<std::string, std::string> games[] = {
      {R"(C:\x\steamapps\common\)", ""},
      {R"(C:\x\steamappsX\common\G\g.exe)", ""},
      {R"(C:\x\steamapps\steamapps\COMMON\\G\g.exe)", "G"},
      {"/home/u/steamapps/common/G", "G"},
      {R"(steamapps\common\G\g.exe)", ""},
  };
  for (const auto& [path, game] : games) EXPECT_EQ(Importer::gameName(path), game) << path;
  // The marker at every offset of a long path, so it meets each place a block of the
  // search can end.
  for (std::size_t length = 0; length < 40; ++length) {
    const std::string folder(length, 'a');
    EXPECT_EQ(Importer::gameName("C:" + folder + "\\SteamApps/common\\G\\g.exe"), "G") << length;
    EXPECT_EQ(Importer::gameName(folder + "steamapps/common/G/g.exe"), "") << length;  // not after a separator
    EXPECT_EQ(Importer::gameName("/" + folder + "/steamapps/common/" + folder + "G"), folder + "G") << length;
  }
  const std::pair<std::string, std::string> names[] = {
      {R"(C:\a\)", "a"}, {"b.exe", "b.exe"}, {"///", "///"}, {R"(C:\a/b\c.exe)", "c.exe"}};
  for (const auto& [path, name] : names) EXPECT_EQ(Importer::executableName(path), name) << path;
  const std::pair<std::string, bool> helpers[] = {
      {"C:/Kelmar-Input-Source/kelmar-input-source-launch.EXE", true},
      {R"(C:\kelmar-input-source\kelmar-input-source-launch.exe)", true},
      {R"(D:\kelmar-input-source\kelmar-input-source-launch.exe)", false},
      {R"(D:\g\CrashPad_Handler.exe)", true},
      {R"(D:\crashhandler\game.exe)", false},
      {R"(D:\g\GameOverlayUI.exe)", true},
  };
  for (const auto& [path, helper] : helpers) EXPECT_EQ(Importer::isHelperProcess(path), helper) << path;
  EXPECT_EQ(Importer::warningCategory("game.exe --USE-GL=Disabled"), LocalCompatibilityWarningCategory::graphicsFallback);
  EXPECT_EQ(Importer::warningCategory("game.exe --use-gl=desktop"), std::nullopt);
  EXPECT_EQ(Importer::recordID(220, -5, Date{} + std::chrono::seconds(-1)), "220--5--1");
}

TEST(GameProcessLogImporter, InvalidUTF8ImportsNothing) {
  Zone zone("UTC");
  const std::string good = start("2026-12-15 12:00:00", 220, 9) + stop("2026-12-15 12:00:10", 220, 9, "0");
  EXPECT_EQ(importText(good).size(), 1u);
  EXPECT_TRUE(importText(good + "[2026-12-15 12:00:11] caf\xC3\n").empty());
  EXPECT_TRUE(importText(good + "\xED\xA0\x80\n").empty());  // an encoded surrogate

  // From a file read in pieces: a character across a piece boundary is fine, an invalid
  // byte anywhere, even after the last run, empties the import.
  kelmar::testing::TempDir dir;
  const auto url = dir.path() / "gameprocess_log.txt";
  std::string big = good;
  big += std::string((1 << 20) - big.size() - 1, 'x');
  big += "\xE2\x82\xAC\n";  // the euro sign straddles the first 1 MiB
  big += start("2026-12-15 12:01:00", 220, 10);
  kelmar::testing::writeFile(url, big);
  int resolved = 0;
  const auto resolver = [&](std::uint64_t, const std::string&, Date) {
    ++resolved;
    return LocalCompatibilityBackend::unknown;
  };
  EXPECT_EQ(Importer::importRuns(url, resolver, std::nullopt, "14.5", "arm64", Date{}).size(), 2u);
  kelmar::testing::writeFile(url, big + "\xFF");
  resolved = 0;
  EXPECT_TRUE(Importer::importRuns(url, resolver, std::nullopt, "14.5", "arm64", Date{}).empty());
  EXPECT_EQ(resolved, 0);
  EXPECT_TRUE(Importer::importRuns(dir.path() / "missing.txt", resolver, std::nullopt, "14.5", "arm64", Date{}).empty());
}

// Anything may sit at the log's name in the bottle: a pipe nobody writes to, or a
// folder, imports as no runs at once instead of stalling the refresh.
TEST(GameProcessLogImporter, OnlyARegularFileIsRead) {
  Zone zone("UTC");
  kelmar::testing::TempDir dir;
  const auto fifo = dir.path() / "gameprocess_log.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto resolver = [](std::uint64_t, const std::string&, Date) { return LocalCompatibilityBackend::unknown; };
  EXPECT_TRUE(Importer::importRuns(fifo, resolver, std::nullopt, "14.5", "arm64", Date{}).empty());
  EXPECT_TRUE(Importer::importRuns(dir.path(), resolver, std::nullopt, "14.5", "arm64", Date{}).empty());
  // A link to a regular log is followed, as Steam's own reader would.
  const auto real = dir.path() / "real.txt";
  kelmar::testing::writeFile(real, start("2026-12-15 12:00:00", 220, 9));
  const auto link = dir.path() / "linked.txt";
  std::filesystem::create_symlink(real, link);
  EXPECT_EQ(Importer::importRuns(link, resolver, std::nullopt, "14.5", "arm64", Date{}).size(), 1u);
}

// The file is read in pieces that divide 1 MiB: a sequence split by a piece's end is judged as
// a whole once the next piece comes, and one cut short by the end of the file is not
// UTF-8. Either way a bad one empties the import, and the resolver is never asked.
TEST(GameProcessLogImporter, InvalidUTF8AcrossAPieceEndImportsNothing) {
  Zone zone("UTC");
  constexpr size_t kPiece = 1 << 20;
  const std::string good = start("2026-12-15 12:00:00", 220, 9) + stop("2026-12-15 12:00:10", 220, 9, "0");
  struct Case {
    std::string beforeEnd, afterEnd;  // the bytes on either side of the first piece's end
    size_t runs;
    const char* what;
  };
  const Case cases[] = {
      {"\xF0\x9F", "\x98\x80", 2, "a whole four-byte sequence split in two"},
      {"\xE2", "\x82\xAC", 2, "a whole three-byte sequence split after its lead byte"},
      {"\xE2", "(", 0, "ASCII in place of a continuation byte"},
      {"\xE2\x82", "\xE2\x82\xAC", 0, "a new lead byte in place of the last byte"},
      {"\xF0", "\x8F\xBF\xBF", 0, "an overlong form decided by the next piece"},
      {"\xED", "\xA0\x80", 0, "a surrogate decided by the next piece"},
      {"x", "\x80", 0, "a stray continuation byte first in the next piece"},
  };
  kelmar::testing::TempDir dir;
  const auto url = dir.path() / "gameprocess_log.txt";
  for (const auto& c : cases) {
    std::string text = good;
    text += std::string(kPiece - text.size() - c.beforeEnd.size(), 'x');
    text += c.beforeEnd + c.afterEnd + "\n" + start("2026-12-15 12:01:00", 220, 10);
    ASSERT_EQ(text.substr(kPiece - c.beforeEnd.size(), c.beforeEnd.size()), c.beforeEnd);
    kelmar::testing::writeFile(url, text);
    int resolved = 0;
    const auto resolver = [&](std::uint64_t, const std::string&, Date) {
      ++resolved;
      return LocalCompatibilityBackend::unknown;
    };
    EXPECT_EQ(Importer::importRuns(url, resolver, std::nullopt, "14.5", "arm64", Date{}).size(), c.runs) << c.what;
    EXPECT_EQ(resolved, static_cast<int>(c.runs)) << c.what;
  }
  // Cut short by the end of the file, just after a piece's end and within a piece: the
  // line Steam is still writing, left for the next import with the rest of its sequence;
  // the lines before it count.
  for (const std::string& tail : {std::string(kPiece - good.size(), 'x') + "\xE2\x82", std::string("\xF0\x9F\x98")}) {
    kelmar::testing::writeFile(url, good + tail);
    EXPECT_EQ(Importer::importRuns(url, nullptr, std::nullopt, "14.5", "arm64", Date{}).size(), 1u) << tail.size();
    kelmar::testing::writeFile(url, good + tail + "(\n");
    EXPECT_TRUE(Importer::importRuns(url, nullptr, std::nullopt, "14.5", "arm64", Date{}).empty()) << tail.size();
  }
}

// A log that is not UTF-8 says where: the offset of the first sequence that is not, in
// whichever piece of the file it lies, and none for a log that is.
TEST(GameProcessLogImporter, TheOffsetOfTheFirstInvalidSequence) {
  Zone zone("UTC");
  constexpr size_t kRead = 1 << 16;  // the importer's pieces
  const std::string good = start("2026-12-15 12:00:00", 220, 9) + stop("2026-12-15 12:00:10", 220, 9, "0");
  const auto padded = [&](size_t size) {
    std::string text = good;
    while (text.size() + 80 < size) text.append(79, 'x').push_back('\n');
    text.append(size - text.size() - 1, 'y').push_back('\n');
    return text;
  };
  struct Case {
    std::string text;
    std::optional<std::uint64_t> offset;
    const char* what;
  };
  const Case cases[] = {
      {good + "[2026-12-15 12:00:11] caf\xC3\n", good.size() + 25, "a lead byte without its continuation"},
      {good + "\xED\xA0\x80\n", good.size(), "an encoded surrogate"},
      {padded(kRead - 1) + "\xE2(\n", kRead - 1, "a sequence across the first piece's end"},
      {padded(kRead - 6) + "abcdefghij\xFF\n", kRead + 4, "in a line that began in the previous piece"},
      {padded(3 * kRead + 100) + "\x80\n", 3 * kRead + 100, "a stray continuation in a later piece"},
      {good + "caf\xC3\xA9\n", std::nullopt, "UTF-8"},
      {good + "[2026-12-15 12:00:11] caf\xC3", std::nullopt, "a sequence the end of the file cuts"},
  };
  kelmar::testing::TempDir dir;
  const auto url = dir.path() / "gameprocess_log.txt";
  for (const auto& c : cases) {
    kelmar::testing::writeFile(url, c.text);
    std::optional<std::uint64_t> offset = 12345;
    const auto records = Importer::importRuns(url, nullptr, std::nullopt, "14.5", "arm64", Date{}, &offset);
    EXPECT_EQ(offset, c.offset) << c.what;
    EXPECT_EQ(records.empty(), c.offset.has_value()) << c.what;
  }
}

// Steam may be writing the log's last line while it is read: without its line end it is
// left for the next import, so a cut exit code is never read as another one, nor a cut
// start as a run.
TEST(GameProcessLogImporter, ALineWithoutItsLineEndIsLeftForTheNextImport) {
  Zone zone("UTC");
  const std::string begun = start("2026-12-15 12:00:00", 220, 9);
  const std::string ended = stop("2026-12-15 12:00:10", 220, 9, "3221225477");
  const std::string next = start("2026-12-15 12:01:00", 220, 10, R"("C:\Games\Café\game.exe")");
  kelmar::testing::TempDir dir;
  const auto url = dir.path() / "gameprocess_log.txt";
  const auto both = [&](const std::string& text) {
    kelmar::testing::writeFile(url, text);
    const auto fromFile = Importer::importRuns(url, nullptr, std::nullopt, "14.5", "arm64", Date{});
    EXPECT_EQ(fromFile, Importer::importRunsFromText(text, nullptr, std::nullopt, "14.5", "arm64", Date{}));
    return fromFile;
  };
  const size_t code = ended.find("3221225477");
  for (size_t cut : {code + 2, ended.size() - 1}) {  // "exit code 32", and all but the line feed
    const auto open = both(begun + ended.substr(0, cut));
    ASSERT_EQ(open.size(), 1u) << cut;
    EXPECT_FALSE(open[0].endedAt) << cut;
    EXPECT_FALSE(open[0].exitCode) << cut;
  }
  const auto done = both(begun + ended);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].exitCode, -1073741819);
  // A start cut in its command, even inside a character, is no run yet.
  const size_t accent = next.find("\xC3");
  for (size_t cut : {next.find(".exe") + 2, accent + 1, next.size() - 1})
    EXPECT_EQ(both(begun + ended + next.substr(0, cut)).size(), 1u) << cut;
  EXPECT_EQ(both(begun + ended + next).size(), 2u);
}

// A line cut by a piece's end is joined with the rest of it from the next piece, and
// the lines after it are read where they lie: the file's import equals the text's,
// wherever the cut falls (in a start line, between CR and LF, inside U+2028 ending a
// line, just before a piece's first line feed, in a line longer than a piece).
TEST(GameProcessLogImporter, LinesCutByAPieceEndReadAsInTheText) {
  Zone zone("UTC");
  constexpr size_t kPiece = 1 << 20;
  kelmar::testing::TempDir dir;
  const auto url = dir.path() / "gameprocess_log.txt";
  const std::string first = start("2026-12-15 12:00:00", 220, 9) + stop("2026-12-15 12:00:10", 220, 9, "0");
  const std::string cutLine = start("2026-12-15 12:01:00", 230, 11);
  const std::string after = stop("2026-12-15 12:01:05", 230, 11, "3221225477") + "\u2028" +
                            start("2026-12-15 12:02:00", 240, 12) + "\r\n" + stop("2026-12-15 12:02:30", 240, 12, "1");
  const auto resolver = [](std::uint64_t, const std::string&, Date) { return LocalCompatibilityBackend::dxvk; };
  const auto check = [&](const std::string& text, const std::string& what) {
    kelmar::testing::writeFile(url, text);
    const auto fromFile = Importer::importRuns(url, resolver, std::nullopt, "14.5", "arm64", Date{});
    const auto fromText = Importer::importRunsFromText(text, resolver, std::nullopt, "14.5", "arm64", Date{});
    EXPECT_EQ(fromFile, fromText) << what;
    return fromFile;
  };
  for (size_t cut : {size_t(1), size_t(30), cutLine.size() - 1, cutLine.size()}) {
    std::string text = first + std::string(kPiece - first.size() - cut - 1, 'x') + "\n" + cutLine + after;
    ASSERT_EQ(text.substr(kPiece - cut, cut), cutLine.substr(0, cut));
    EXPECT_EQ(ids(check(text, "cut after " + std::to_string(cut))),
              (std::vector<std::string>{"240-12-1797336120", "230-11-1797336060", "220-9-1797336000"}))
        << cut;
  }
  // CR at the end of a piece, LF first in the next; U+2028 split after each of its bytes.
  for (size_t split : {size_t(0), size_t(1), size_t(2), size_t(3)}) {
    const std::string end = split == 0 ? std::string("\r\n") : std::string("\u2028");
    const size_t before = split == 0 ? 1 : split;
    std::string text = first + std::string(kPiece - first.size() - before, 'y') + end + cutLine + after;
    ASSERT_EQ(text.substr(kPiece - before, before), end.substr(0, before));
    EXPECT_EQ(check(text, "line end split after " + std::to_string(before)).size(), 3u) << split;
  }
  // A line of two pieces and more, with starts on either side.
  const std::string longLine = "[2026-12-15 12:00:30] " + std::string(2 * kPiece + 7, 'z') + "\n";
  EXPECT_EQ(check(first + longLine + cutLine + after, "a line longer than a piece").size(), 3u);
}

TEST(GameProcessLogImporter, MainProcessStart) {
  Zone zone("UTC");
  const std::string log = start("2026-12-15 11:59:59", 220, 8) +
                          start("2026-12-15 12:00:00", 220, 9, "C:\\Steam\\GameOverlayUI.exe") +
                          start("2026-12-15 12:00:00", 440, 10) + start("2026-12-15 12:00:01", 220, 11) +
                          start("2026-12-15 12:00:02", 220, 12);
  const auto found = Importer::mainProcessStart(log, 220, utc("2026-12-15T12:00:00Z") + std::chrono::milliseconds(500),
                                                utc("2026-12-15T12:00:05Z"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->processID, 11);
  EXPECT_EQ(found->startedAt, utc("2026-12-15T12:00:01Z"));
  // The lower bound is rounded down to its second.
  EXPECT_EQ(Importer::mainProcessStart(log, 220, utc("2026-12-15T11:59:59.9Z"), utc("2026-12-15T12:00:05Z"))->processID, 8);
  EXPECT_FALSE(Importer::mainProcessStart(log, 220, utc("2026-12-15T12:00:03Z"), utc("2026-12-15T12:00:05Z")));
}

// Log times carry no zone. Ids used to follow a parse in whatever zone was current, so
// after a zone change a re-import gave every run a new id and the merge kept both.
TEST(GameProcessLogImporter, IdsSurviveATimeZoneChange) {
  const std::string log = client("2026-12-15 08:00:00") + start("2026-12-15 12:00:00", 220, 9) +
                          start("2026-12-15 12:00:05", 220, 10) + stop("2026-12-15 12:00:30", 220, 10, "1") +
                          removed("2026-12-15 12:05:00", 220) + start("2026-12-15 13:00:00", 440, 11);
  std::vector<Record> stored;
  {
    Zone zone("America/New_York");
    stored = importText(log);
  }
  ASSERT_EQ(ids(stored), (std::vector<std::string>{"440-11-1797357600", "220-10-1797354005", "220-9-1797354000"}));

  Zone zone("Asia/Tokyo");
  const auto naive = importText(log);
  EXPECT_NE(ids(naive), ids(stored));  // what the log alone gives in the new zone
  const auto kept = Importer::keepingStoredIdentities(naive, stored);
  EXPECT_EQ(kept, stored);  // ids, times and boundaries as stored

  // A run that first appears after the change keeps its new-zone id; the stored ones
  // still match theirs.
  const auto later = Importer::keepingStoredIdentities(importText(log + start("2026-12-16 09:00:00", 220, 12)), stored);
  ASSERT_EQ(later.size(), 4u);
  EXPECT_EQ(later[0].id, "220-12-1797379200");
  EXPECT_EQ(std::vector<Record>(later.begin() + 1, later.end()), stored);

  // Process ids that merely repeat at another time are other runs.
  const auto reused = Importer::keepingStoredIdentities(importText(start("2026-12-15 12:00:07", 220, 9)), stored);
  EXPECT_EQ(reused[0].id, "220-9-1797303607");

  // Nor is a later run that reused a process ID a whole hour on, once the first run has
  // left the log: it ended otherwise. A run stored while it was still going is met
  // after it ended.
  const auto reusedLater = Importer::keepingStoredIdentities(
      importText(start("2026-12-15 13:00:05", 220, 10) + stop("2026-12-15 13:00:45", 220, 10, "0")), stored);
  EXPECT_EQ(ids(reusedLater), (std::vector<std::string>{"220-10-1797307205"}));
  std::vector<Record> open;
  {
    Zone zone("America/New_York");
    open = importText(start("2026-12-15 12:00:05", 220, 10));
  }
  const auto ended = Importer::keepingStoredIdentities(importText(log), open);
  ASSERT_EQ(ids(ended), (std::vector<std::string>{"220-10-1797354005", "440-11-1797307200", "220-9-1797303600"}));
  EXPECT_EQ(ended[0].exitCode, 1);
  EXPECT_EQ(ended[0].durationSeconds, 25);
}

// A run across a change of daylight saving time lasts an hour more or less in a zone
// that made the change than in one that did not: its end is matched as a reading of its
// own, so a re-import after the zone changed adds no run twice, either way round.
TEST(GameProcessLogImporter, IdsSurviveAZoneChangeAcrossADaylightSavingChange) {
  // New York leaves daylight saving time at 02:00 on 1 November 2026.
  const std::string log = client("2026-11-01 00:00:00") + start("2026-11-01 00:30:00", 220, 9) +
                          start("2026-11-01 00:40:00", 220, 10) + stop("2026-11-01 03:00:00", 220, 9, "0") +
                          stop("2026-11-01 03:10:00", 220, 10, "1") + removed("2026-11-01 03:20:00", 220);
  for (const auto& [before, after] : {std::pair("UTC", "America/New_York"), std::pair("America/New_York", "UTC")}) {
    SCOPED_TRACE(std::string(before) + " then " + after);
    std::vector<Record> stored;
    {
      Zone zone(before);
      stored = importText(log);
    }
    ASSERT_EQ(stored.size(), 2u);
    Zone zone(after);
    const auto naive = importText(log);
    ASSERT_EQ(naive.size(), 2u);
    EXPECT_EQ(std::fabs(*naive[0].durationSeconds - *stored[0].durationSeconds), 3600.0);
    EXPECT_NE(ids(naive), ids(stored));
    const auto kept = Importer::keepingStoredIdentities(naive, stored);
    EXPECT_EQ(kept, stored);  // ids, times, durations and boundaries as stored
    const auto merged = historyrefresh::LocalCompatibilityRefresh::merge(stored, kept);
    EXPECT_EQ(ids(merged), ids(stored));
    for (const auto& r : merged) EXPECT_TRUE(r.endedAt) << r.id;

    // A later run that reused a process ID and ended a few seconds otherwise is still
    // another run.
    const auto reused = Importer::keepingStoredIdentities(
        importText(start("2026-11-01 00:30:00", 220, 9) + stop("2026-11-01 03:00:07", 220, 9, "0")), stored);
    EXPECT_NE(reused[0].id, stored[1].id);
  }
}

// In the hour repeated when daylight saving time ends, a stop that reads earlier than
// its start is the second pass of that hour, and a re-import reads it the same way.
TEST(GameProcessLogImporter, TheRepeatedHourFollowsTheLogsOrder) {
  Zone zone("America/New_York");
  const std::string log = start("2026-11-01 01:50:00", 220, 9) + stop("2026-11-01 01:10:00", 220, 9, "0") +
                          start("2026-11-01 01:20:00", 220, 10);
  const auto records = importText(log);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].startedAt, utc("2026-11-01T05:50:00Z"));  // 01:50 daylight time
  EXPECT_EQ(records[1].endedAt, utc("2026-11-01T06:10:00Z"));    // 01:10 standard time
  EXPECT_EQ(records[1].durationSeconds, 1200);
  EXPECT_EQ(records[0].startedAt, utc("2026-11-01T06:20:00Z"));
  EXPECT_EQ(importText(log), records);
}

// The reader that keeps the day of its last reading must read every text, in any
// order, exactly as the plain parse does: times on a kept day that are no times, a day
// that changes, dates before 1970 and the edges of the range the dates can hold.
TEST(GameProcessLogImporter, ReadingsThatKeepTheirDayReadAsTheTextSays) {
  const char* const readings[] = {
      "2026-03-08 01:59:59", "2026-03-08 02:00:00", "2026-03-08 23:59:59", "2026-03-08 24:00:00",
      "2026-03-08 12:60:00", "2026-03-08 12:00:60", "2026-03-08 1a:00:00", "2026-03-08 12-00:00",
      "2026-03-08 12:00",    "2026-03-08T12:00:00", "2026-03-08 12:00:00 ", "2026-03-09 00:00:00",
      "2026-03-08 00:00:01", "1969-12-31 23:59:59", "1969-12-31 00:00:00", "1969-12-31 12:34:56",
      "1678-01-01 00:00:00", "1678-01-01 23:59:59", "1677-12-31 23:59:59", "2261-12-31 23:59:59",
      "2262-01-01 00:00:00", "2024-02-29 10:00:00", "2023-02-29 10:00:00", "2023-02-29 11:00:00",
      "2024-02-29 10:00:01", "0000-00-00 00:00:00", "2026-13-01 00:00:00", "2026-03-08 00:00:00"};
  SteamLogTime::WallReader read;
  for (const char* text : readings) EXPECT_EQ(read(text), SteamLogTime::wallSeconds(text)) << text;
  // Every time of day reads as its digits say, and a byte next to the digits in place of
  // any one of them (or a time past the day's end) makes no time.
  const std::int64_t day = *SteamLogTime::wallSeconds("2026-03-08 00:00:00");
  char text[] = "2026-03-08 00:00:00";
  for (int second = 0; second < 86400; second += 7) {
    std::snprintf(text + 11, 9, "%02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
    ASSERT_EQ(SteamLogTime::wallSeconds(text), day + second) << text;
  }
  for (const int at : {11, 12, 14, 15, 17, 18}) {
    for (const char wrong : {'/', ':', 'a', ' '}) {
      std::snprintf(text + 11, 9, "12:34:56");
      text[at] = wrong;
      EXPECT_EQ(SteamLogTime::wallSeconds(text), std::nullopt) << text;
    }
  }
  for (const char* late : {"2026-03-08 24:00:00", "2026-03-08 29:00:00", "2026-03-08 23:60:00", "2026-03-08 23:59:60",
                           "2026-03-08 99:99:99"})
    EXPECT_EQ(SteamLogTime::wallSeconds(late), std::nullopt) << late;
}

// A reading kept between imports goes on where it stopped when Steam only appended to
// the log: at every step the records are those of a whole import of the file as it is
// then, whatever the step cut (a line, a character, a run between its start and its
// stop, a retry after an early exit, a boundary a client start ends).
TEST(GameProcessLogImporter, AResumedReadingGivesTheWholeImportsRecords) {
  Zone zone("Europe/Berlin");
  kelmar::testing::TempDir dir;
  const auto url = dir.path() / "gameprocess_log.txt";
  const auto resolver = [](std::uint64_t app, const std::string&, Date) {
    return app == 220 ? LocalCompatibilityBackend::dxmt : LocalCompatibilityBackend::unknown;
  };
  const auto whole = [&] { return Importer::importRuns(url, resolver, std::string("8.0"), "14.5", "arm64", utc("2026-12-15T20:00:00Z")); };
  Importer::KeptReading kept;
  const auto resumed = [&] {
    return Importer::importRunsResuming(url, resolver, std::string("8.0"), "14.5", "arm64", utc("2026-12-15T20:00:00Z"), kept);
  };
  const std::string log = start("2026-12-15 12:00:00", 220, 9) + stop("2026-12-15 12:00:20", 220, 9, "1") +
                          start("2026-12-15 12:01:00", 220, 10, R"("C:\Games\Café\game.exe" --disable-gpu)") +
                          start("2026-12-15 12:01:05", 330, 11) + "[2026-12-15 12:01:06] AppID 330 state changed : App Running,\r\n" +
                          stop("2026-12-15 12:30:00", 330, 11, "0") + client("2026-12-15 13:00:00") +
                          start("2026-12-15 13:00:05", 330, 12) + removed("2026-12-15 13:40:00", 330) +
                          stop("2026-12-15 13:40:01", 220, 10, "-1073741819") + start("2026-12-15 14:00:00", 440, 13);
  std::vector<size_t> cuts = {0, 1, log.find("exit code") + 10, log.find("Café") + 4, log.find("\r\n") + 1,
                              log.find("Client version"), log.find("Remove"), log.size() - 3, log.size()};
  std::string written;
  for (size_t cut : cuts) {
    written = log.substr(0, cut);
    kelmar::testing::writeFile(url, written);  // the same file, written again no shorter
    EXPECT_EQ(resumed(), whole()) << cut;
    EXPECT_TRUE(kept) << cut;
  }
  EXPECT_EQ(resumed().size(), 5u);

  // Nothing new: the same records again.
  EXPECT_EQ(resumed(), whole());
  // Another zone resolves every reading afresh.
  Zone::set("America/New_York");
  EXPECT_EQ(resumed(), whole());
  Zone::set("Europe/Berlin");
  EXPECT_EQ(resumed(), whole());
}

// A kept reading that is not of the file as it now is reads the whole file: another file
// at the name, one cut shorter, or bytes changed where the reading began or stopped. A
// log that stops being UTF-8 imports nothing, as a whole import does, and keeps nothing.
TEST(GameProcessLogImporter, AReadingOfAnotherFileIsReadAgainWhole) {
  Zone zone("UTC");
  kelmar::testing::TempDir dir;
  const auto url = dir.path() / "gameprocess_log.txt";
  const auto whole = [&] { return Importer::importRuns(url, nullptr, std::nullopt, "14.5", "arm64", Date{}); };
  Importer::KeptReading kept;
  std::optional<std::uint64_t> invalid;
  const auto resumed = [&] { return Importer::importRunsResuming(url, nullptr, std::nullopt, "14.5", "arm64", Date{}, kept, &invalid); };
  std::string filler;
  for (int i = 0; i < 200; ++i) filler += "[2026-12-15 11:00:00] AppID 9 state changed : Fully Installed,\n";
  const std::string first = start("2026-12-15 12:00:00", 220, 9) + filler + stop("2026-12-15 12:00:30", 220, 9, "0");
  const std::string second = start("2026-12-15 12:00:00", 220, 7) + filler + stop("2026-12-15 12:00:30", 220, 7, "0");
  const auto reset = [&] {
    kelmar::testing::writeFile(url, first);
    ASSERT_EQ(resumed(), whole());
  };

  reset();
  {
    // Another file renamed over the log, longer than the reading.
    kelmar::testing::writeFile(dir.path() / "other.txt", second + start("2026-12-15 13:00:00", 220, 8));
    std::filesystem::rename(dir.path() / "other.txt", url);
    const auto records = resumed();
    EXPECT_EQ(records, whole());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].processID, 7);
  }
  reset();
  kelmar::testing::writeFile(url, first.substr(0, 40));  // cut shorter
  EXPECT_EQ(resumed(), whole());
  reset();
  kelmar::testing::writeFile(url, second + stop("2026-12-15 12:00:31", 220, 9, "0"));  // the first line changed
  EXPECT_EQ(resumed(), whole());
  reset();
  {
    std::string changedEnd = first;
    changedEnd.replace(changedEnd.size() - 2, 1, "5");  // the exit code the reading stopped after
    kelmar::testing::writeFile(url, changedEnd + start("2026-12-15 13:00:00", 220, 8));
    const auto records = resumed();
    EXPECT_EQ(records, whole());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].exitCode, 5);
  }

  reset();
  kelmar::testing::writeFile(url, first + "[2026-12-15 13:00:00] \xFF\n");
  EXPECT_TRUE(resumed().empty());
  EXPECT_EQ(invalid, first.size() + 22);
  EXPECT_FALSE(kept);
  std::filesystem::remove(url);
  EXPECT_TRUE(resumed().empty());
  EXPECT_FALSE(kept);
}

// A long log read in parts has room for its records made while its events are taken in
// order, as many as its tracked starts; a start logged twice, a process ID taken again
// while its run is open and runs still open at the end make fewer runs than that, and
// the records are still exactly the text's, whole or kept to read on.
TEST(GameProcessLogImporter, ALongLogWithFewerRunsThanStartsReadsAsInOnePass) {
  Zone zone("UTC");
  const std::string filler = "[2026-12-15 11:00:00] AppID 1 state changed : Fully Installed,\n";
  struct Case {
    const char* what;
    int repeatedStarts;  // starts logged twice, of every block's runs
    bool reusedPID;      // a block's next run takes the process ID of one still open
    bool openAtEnd;      // the last block's runs never stop
  };
  const Case cases[] = {
      {"one start a run", 0, false, false},
      {"starts logged twice", 2, false, false},
      {"process IDs taken again", 0, true, false},
      {"all, open at the end", 2, true, true},
  };
  kelmar::testing::TempDir dir;
  const auto url = dir.path() / "gameprocess_log.txt";
  for (const auto& c : cases) {
    std::string text;
    text.reserve((9u << 20) + 4096);
    std::int64_t pid = 100;
    std::size_t blocks = 0;
    while (text.size() < (9u << 20)) {
      for (int i = 0; i < 2000; ++i) text += filler;
      const bool last = text.size() >= (9u << 20);
      const std::string at = "2026-12-15 12:" + std::string(blocks % 60 < 10 ? "0" : "") + std::to_string(blocks % 60) + ":00";
      const std::string end = "2026-12-15 12:" + std::string(blocks % 60 < 10 ? "0" : "") + std::to_string(blocks % 60) + ":30";
      const std::uint64_t app = 200 + blocks % 7;
      for (int run = 0; run < 3; ++run) {
        const std::int64_t id = c.reusedPID && run == 2 ? pid - 1 : pid++;
        const std::string line = c.reusedPID && run == 2 ? start(at.c_str(), app, id, R"("C:\Games\Other\other.exe")")
                                                         : start(at.c_str(), app, id);
        text += line;
        if (run < c.repeatedStarts) text += line;
      }
      if (!(last && c.openAtEnd))
        for (std::int64_t id = pid - 2; id < pid; ++id) text += stop(end.c_str(), app, id, blocks % 3 ? "0" : "1");
      if (!(last && c.openAtEnd)) text += removed(end.c_str(), app);
      ++blocks;
    }
    kelmar::testing::writeFile(url, text);
    const auto resolver = [](std::uint64_t app, const std::string&, Date) {
      return app % 2 ? LocalCompatibilityBackend::dxmt : LocalCompatibilityBackend::unknown;
    };
    const auto fromText = Importer::importRunsFromText(text, resolver, std::string("8.0"), "14.5", "arm64", utc("2026-12-16T00:00:00Z"));
    ASSERT_GE(fromText.size(), blocks * 2) << c.what;
    EXPECT_TRUE(Importer::importRuns(url, resolver, std::string("8.0"), "14.5", "arm64", utc("2026-12-16T00:00:00Z")) == fromText)
        << c.what;
    Importer::KeptReading kept;
    EXPECT_TRUE(Importer::importRunsResuming(url, resolver, std::string("8.0"), "14.5", "arm64", utc("2026-12-16T00:00:00Z"),
                                             kept) == fromText)
        << c.what;
  }
}

// A long log is read in parts side by side and its records filled side by side: the
// file's records are the text's (read in one pass), wherever the parts' cuts fall among
// line ends of every kind and characters of several bytes, every record is made from its
// own run, and a byte that is not UTF-8 far into the log gives the offset one pass gives.
TEST(GameProcessLogImporter, ALongLogReadInPartsReadsAsInOnePass) {
  Zone zone("Europe/Berlin");
  std::mt19937 random(5);
  std::string text;
  std::int64_t pid = 100;
  long seconds = 0;
  const auto stamp = [&](long at) {
    const std::time_t t = 1'765'000'000 + at;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf);
  };
  const char* ends[] = {"\n", "\r\n", "\u2028", "\n", "\n"};
  const std::string helperCommand = R"("C:\Games\CrashHandler64.exe")";
  text.reserve((20u << 20) + 4096);
  while (text.size() < (20u << 20)) {
    const std::uint64_t app = 200 + random() % 30;
    const char* end = ends[random() % 5];
    appendAll(text, "[", stamp(seconds), "] AppID ", app, " state changed : Fully Installed, Café", end);
    const std::int64_t game = pid++, helper = pid++;
    std::string line = start(stamp(seconds + 1).c_str(), app, game,
                             joined("\"C:\\Games\\Jeu d'été ", app, "\\game.exe\"", random() % 9 == 0 ? " --disable-gpu" : ""));
    text.append(line, 0, line.size() - 1);
    text += end;
    text += start(stamp(seconds + 1).c_str(), app, helper, helperCommand);
    if (random() % 50 == 0) text += client(stamp(seconds + 2).c_str());
    const long length = random() % 7 == 0 ? 30 : 3000;
    const char* code = random() % 4 == 0 ? "1" : "0";
    text += stop(stamp(seconds + length).c_str(), app, game, code);
    if (random() % 3 == 0) text += removed(stamp(seconds + length + 1).c_str(), app);
    seconds += length + (random() % 2 ? 60 : 200);
  }
  kelmar::testing::TempDir dir;
  const auto url = dir.path() / "gameprocess_log.txt";
  kelmar::testing::writeFile(url, text);
  const auto resolver = [](std::uint64_t app, const std::string& exe, Date) {
    return app % 2 == 0 && exe == "game.exe" ? LocalCompatibilityBackend::dxmt : LocalCompatibilityBackend::unknown;
  };
  const auto fromFile = Importer::importRuns(url, resolver, std::nullopt, "14.5", "arm64", Date{});
  ASSERT_GT(fromFile.size(), 40000u);
  EXPECT_TRUE(fromFile == Importer::importRunsFromText(text, resolver, std::nullopt, "14.5", "arm64", Date{}));
  std::size_t retried = 0, fallbacks = 0;
  for (std::size_t i = 0; i < fromFile.size(); ++i) {
    const Record& r = fromFile[i];
    ASSERT_EQ(r.id, Importer::recordID(r.steamAppID, r.processID, r.startedAt)) << i;
    ASSERT_EQ(r.executableName, "game.exe") << i;
    ASSERT_EQ(r.executablePath, "C:\\Games\\Jeu d'été " + std::to_string(r.steamAppID) + "\\game.exe") << i;
    ASSERT_EQ(r.backend, r.steamAppID % 2 == 0 ? LocalCompatibilityBackend::dxmt : LocalCompatibilityBackend::unknown) << i;
    if (i > 0) {
      ASSERT_GE(fromFile[i - 1].startedAt, r.startedAt) << i;
    }
    retried += r.warningCategory == LocalCompatibilityWarningCategory::retriedAfterEarlyExit;
    fallbacks += r.warningCategory == LocalCompatibilityWarningCategory::graphicsFallback;
  }
  EXPECT_GT(retried, 10u);
  EXPECT_GT(fallbacks, 100u);

  {
    // A reading kept to go on later reads the long log in parts too, and goes on where
    // the last part stopped: in a start line it cut in two.
    const std::string next = start(stamp(seconds).c_str(), 777, pid);
    kelmar::testing::writeFile(url, text + next.substr(0, 30));
    Importer::KeptReading kept;
    const auto resumed = [&] { return Importer::importRunsResuming(url, resolver, std::nullopt, "14.5", "arm64", Date{}, kept); };
    const auto whole = [&] { return Importer::importRuns(url, resolver, std::nullopt, "14.5", "arm64", Date{}); };
    EXPECT_TRUE(resumed() == fromFile);
    ASSERT_TRUE(kept);
    kelmar::testing::writeFile(url, text + next);
    const auto onward = resumed();
    ASSERT_EQ(onward.size(), fromFile.size() + 1);
    EXPECT_EQ(onward.front().steamAppID, 777u);
    EXPECT_TRUE(onward == whole());
  }

  std::string broken = text;
  const std::size_t bad = broken.find('\n', 15u << 20) + 5;
  broken[bad] = '\xFF';
  kelmar::testing::writeFile(url, broken);
  std::optional<std::uint64_t> invalid;
  EXPECT_TRUE(Importer::importRuns(url, resolver, std::nullopt, "14.5", "arm64", Date{}, &invalid).empty());
  EXPECT_EQ(invalid, bad);
}

}  // namespace
}  // namespace kelmar::history
