// The run record's in-memory form: packed tight, its evidence held apart, and still the
// same record. The documents below are the bytes a build with every member held in place
// wrote for the same records; a record read back equals the one saved, field for field.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "history/OutOfLineOptional.h"
#include "history/RunRecordFixtures.h"
#include "history/SteamCompatibilityLogImporter.h"

namespace kelmar::history {
namespace {

using Record = LocalCompatibilityRunRecord;
using testing::RecordBuilder;
using testing::t;
namespace Store = LocalCompatibilityStore;

// Every field present, with texts that take the writer's slow paths: a path longer than
// any page of the writer's pieces, letters of two, three and four bytes, quotes, slashes
// and a tab.
Record everyField() {
  // The literal is split after \x9C because a hex escape takes in the hex digits that follow it:
  // joined to "berspiel" it would swallow the b and the e and no longer fit a char. The star needs
  // no split, since a backslash ends its last escape.
  std::string path = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\\xC3\x9C" "berspiel \xE6\x98\x9F\\";
  // A pass adds 32 bytes, or 33 once the number has two digits, so the twelve together add 10 * 32
  // + 2 * 33 = 386.
  for (int i = 0; i < 12; ++i) path += "sehr lange Verzeichnisse \xF0\x9F\x8E\xAE/" + std::to_string(i) + "\\";
  path += "\"Spiel\".exe";
  // The app ID and the process ID are 1000 and 500 times 2^32, so a field cut to 32 bits would
  // read back as 0. The last part of the id is t(0) in seconds since 1970.
  Record r = RecordBuilder("4294967296000-2147483648000-1797336000", 4294967296000, t(0))
                 .executable("\"Spiel\".exe", path)
                 .pid(2147483648000)
                 .backend(LocalCompatibilityBackend::dxvk)
                 .ran(12.5)
                 .exit(-1073741819)
                 .build();
  r.gameName = "\xC3\x9C" "berspiel \xE6\x98\x9F";
  r.endedAt = t(13);  // whole seconds, as stored; the duration keeps its fraction
  r.runtimeVersion = "wine-9.0 (Staging)";
  r.failureCategory = DiagnosticsFailureCategory::mediaFailure;
  SteamGameLogEvidence evidence;
  evidence.hardErrorCount = 3;
  // A double cannot hold 2^63 - 1 and would round it to 2^63, so a writer or reader that takes
  // counts through floating point fails on this value.
  evidence.softErrorCount = std::numeric_limits<std::int64_t>::max();
  evidence.excerpt = {"err:d3d:wined3d_adapter \xE2\x80\x94 no device", "\tindented \"quoted\" C:\\path/x", ""};
  evidence.showedWindow = true;
  // False is a value here: it is written as false, while a flag left unset has no key at all, as
  // in the third record of the document.
  evidence.backendInitializationFailed = false;
  evidence.scannerVersion = 11;
  evidence.wineD3DFeatureLevelUnsupported = true;
  evidence.openGLLegacyContextOnly = false;
  evidence.rosettaHardwareBreakpointsUnsupported = true;
  evidence.rosettaCpuFidelityInvalidatedBySystemUpdate = false;
  r.logEvidence = evidence;
  r.warningCategory = LocalCompatibilityWarningCategory::retriedAfterEarlyExit;
  r.importedAt = t(3600);
  // The members are id, client start, start and end, so the dates land in the document as
  // 11:58:20, 11:59:50 and 12:01:00. All three are dates: swapped arguments would still compile
  // and show up only in the compared bytes.
  r.runBoundary = CompatibilityRunBoundary{"4294967296000-2147483647999-1797335990", t(-100), t(-10), t(60)};
  r.highResolution = HighResolutionRunMode::off;
  r.msync = HighResolutionRunMode::on;
  r.unityShutdownCompleted = false;
  r.d3dMetalD3D11StartupCrash = true;
  r.steamRelaunchRequested = false;
  r.failFastAfterWindowTeardown = true;
  r.metalFX = false;
  return r;
}

// Present but empty: texts, the evidence with nothing in it, a boundary without its
// optional dates, a zero duration and exit.
Record emptyFields() {
  // Empty text and zero are values the writer must not take for absent: the id, the texts, the app
  // ID and the process ID of this record stand in the document as "" and 0.
  Record r = RecordBuilder("", 0, t(-7200)).executable("", "").pid(0).backend(LocalCompatibilityBackend::d3DMetal).build();
  r.gameName = "";
  r.runtimeName = "";
  r.runtimeVersion = "";
  r.macOSVersion = "";
  r.hardware = "";
  r.endedAt = t(-7200);
  r.durationSeconds = 0;
  r.exitCode = 0;
  r.failureCategory = DiagnosticsFailureCategory::unknown;
  // The evidence is present but default. It is written as an object with an empty excerpt and two
  // zero counts, its unset flags left out, and must not read back as no evidence.
  r.logEvidence = SteamGameLogEvidence{};
  r.warningCategory = LocalCompatibilityWarningCategory::graphicsFallback;
  r.runBoundary = CompatibilityRunBoundary{"", std::nullopt, t(-7200), std::nullopt};
  r.highResolution = HighResolutionRunMode::unknown;
  r.msync = HighResolutionRunMode::unknown;
  return r;
}

// Every optional field absent.
Record absentFields() { return RecordBuilder("220-9-1797332400", 220, t(-3600)).build(); }

// The delimiter is needed: "wine-9.0 (Staging)" holds a parenthesis followed by a quote, which
// would end a plain raw string there. The records stand newest start first (12:00, 11:00, 10:00)
// and the keys of an object in byte order, so runBoundary comes before runtimeName. The line break
// before the closing delimiter is part of the expected bytes.
constexpr const char* kEveryKindDocument = R"doc({
  "records" : [
    {
      "backend" : "dxvk",
      "d3dMetalD3D11StartupCrash" : true,
      "durationSeconds" : 12.5,
      "endedAt" : "2026-12-15T12:00:13Z",
      "executableName" : "\"Spiel\".exe",
      "executablePath" : "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Überspiel 星\\sehr lange Verzeichnisse 🎮\/0\\sehr lange Verzeichnisse 🎮\/1\\sehr lange Verzeichnisse 🎮\/2\\sehr lange Verzeichnisse 🎮\/3\\sehr lange Verzeichnisse 🎮\/4\\sehr lange Verzeichnisse 🎮\/5\\sehr lange Verzeichnisse 🎮\/6\\sehr lange Verzeichnisse 🎮\/7\\sehr lange Verzeichnisse 🎮\/8\\sehr lange Verzeichnisse 🎮\/9\\sehr lange Verzeichnisse 🎮\/10\\sehr lange Verzeichnisse 🎮\/11\\\"Spiel\".exe",
      "exitCode" : -1073741819,
      "failFastAfterWindowTeardown" : true,
      "failureCategory" : "media_failure",
      "gameName" : "Überspiel 星",
      "hardware" : "arm64",
      "highResolution" : "off",
      "id" : "4294967296000-2147483648000-1797336000",
      "importedAt" : "2026-12-15T13:00:00Z",
      "logEvidence" : {
        "backendInitializationFailed" : false,
        "excerpt" : [
          "err:d3d:wined3d_adapter — no device",
          "\tindented \"quoted\" C:\\path\/x",
          ""
        ],
        "hardErrorCount" : 3,
        "openGLLegacyContextOnly" : false,
        "rosettaCpuFidelityInvalidatedBySystemUpdate" : false,
        "rosettaHardwareBreakpointsUnsupported" : true,
        "scannerVersion" : 11,
        "showedWindow" : true,
        "softErrorCount" : 9223372036854775807,
        "wineD3DFeatureLevelUnsupported" : true
      },
      "macOSVersion" : "14.5",
      "metalFX" : false,
      "msync" : "on",
      "processID" : 2147483648000,
      "runBoundary" : {
        "clientStartedAt" : "2026-12-15T11:58:20Z",
        "endedAt" : "2026-12-15T12:01:00Z",
        "id" : "4294967296000-2147483647999-1797335990",
        "startedAt" : "2026-12-15T11:59:50Z"
      },
      "runtimeName" : "Windows Steam setup",
      "runtimeVersion" : "wine-9.0 (Staging)",
      "source" : "steam_gameprocess_log",
      "startedAt" : "2026-12-15T12:00:00Z",
      "steamAppID" : 4294967296000,
      "steamRelaunchRequested" : false,
      "unityShutdownCompleted" : false,
      "warningCategory" : "retried_after_early_exit"
    },
    {
      "backend" : "wine_builtin",
      "executableName" : "Game.exe",
      "executablePath" : "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game\\Game.exe",
      "gameName" : "Game",
      "hardware" : "arm64",
      "id" : "220-9-1797332400",
      "importedAt" : "2026-12-15T11:00:00Z",
      "macOSVersion" : "14.5",
      "processID" : 100,
      "runtimeName" : "Windows Steam setup",
      "source" : "steam_gameprocess_log",
      "startedAt" : "2026-12-15T11:00:00Z",
      "steamAppID" : 220
    },
    {
      "backend" : "d3dmetal",
      "durationSeconds" : 0,
      "endedAt" : "2026-12-15T10:00:00Z",
      "executableName" : "",
      "executablePath" : "",
      "exitCode" : 0,
      "failureCategory" : "unknown",
      "gameName" : "",
      "hardware" : "",
      "highResolution" : "unknown",
      "id" : "",
      "importedAt" : "2026-12-15T10:00:00Z",
      "logEvidence" : {
        "excerpt" : [],
        "hardErrorCount" : 0,
        "softErrorCount" : 0
      },
      "macOSVersion" : "",
      "msync" : "unknown",
      "processID" : 0,
      "runBoundary" : {
        "id" : "",
        "startedAt" : "2026-12-15T10:00:00Z"
      },
      "runtimeName" : "",
      "runtimeVersion" : "",
      "source" : "steam_gameprocess_log",
      "startedAt" : "2026-12-15T10:00:00Z",
      "steamAppID" : 0,
      "warningCategory" : "graphics_fallback"
    }
  ],
  "schemaVersion" : 2,
  "updatedAt" : "2026-12-15T12:08:20Z"
}
)doc";

TEST(RunRecordInMemoryForm, EveryKindOfFieldReadsBackAndWritesTheSameDocument) {
  // The point of the packed form: the record array of a long import stays this small.
  EXPECT_LE(sizeof(Record), 456u);
  kelmar::testing::TempDir dir;
  const auto url = dir.path() / "local-results.json";
  // These start at t(-3600), t(0) and t(-7200), and the store writes the newest first. Stored
  // index 0 is therefore records[1], index 1 is records[0] and index 2 stays, which is why the
  // indexes below are crossed.
  const std::vector<Record> records = {absentFields(), everyField(), emptyFields()};
  Store::save(records, url, t(500));
  EXPECT_EQ(kelmar::testing::readFile(url), kEveryKindDocument);
  // The tree of each record (the other writer) gives the same document's records.
  const auto document = nlohmann::json::parse(kEveryKindDocument);
  // Parsed trees compare by value, not by spelling: key order, spacing and \/ against / make no
  // difference, and a duration written as 0 equals 0.0. This checks the keys and their values; the
  // bytes were checked above.
  EXPECT_EQ(document["records"][0], nlohmann::json(records[1]));
  EXPECT_EQ(document["records"][1], nlohmann::json(records[0]));
  EXPECT_EQ(document["records"][2], nlohmann::json(records[2]));

  // Read back from the remembered document and from the file alike.
  const auto remembered = Store::load(url);
  // This path never went through Store::save, so its load has just the text of the file to go by.
  const auto other = dir.path() / "written-elsewhere.json";
  kelmar::testing::writeFile(other, kEveryKindDocument);
  const auto parsed = Store::load(other);
  for (const auto* loaded : {&remembered, &parsed}) {
    ASSERT_EQ(loaded->size(), 3u);
    EXPECT_EQ((*loaded)[0], records[1]);
    EXPECT_EQ((*loaded)[1], records[0]);
    EXPECT_EQ((*loaded)[2], records[2]);
    ASSERT_TRUE((*loaded)[0].logEvidence);
    // Comparing the evidence itself leaves the holder's own == out of it, so a mistake in that
    // operator cannot hide a lost field.
    EXPECT_EQ(*(*loaded)[0].logEvidence, *records[1].logEvidence);
    EXPECT_FALSE((*loaded)[1].logEvidence);
    ASSERT_TRUE((*loaded)[2].logEvidence);
    EXPECT_EQ(*(*loaded)[2].logEvidence, SteamGameLogEvidence{});
  }
}

// An import of a small log with each kind of run: ended, crashed, on software rendering,
// retried after an early exit, still open; under a client start and an app's removal.
constexpr const char* kImportLog =
    "[2026-12-15 12:00:00] Client version: 1765800000\n"
    "[2026-12-15 12:00:05] AppID 220 adding PID 388 as a tracked process "
    "\"C:\\Program Files (x86)\\Steam\\steamapps\\common\\\xC3\x9C" "berspiel\\bin\\spiel.exe\" -windowed\n"
    "[2026-12-15 12:00:06] AppID 220 adding PID 389 as a tracked process \"C:\\x\\CrashHandler64.exe\"\n"
    "[2026-12-15 12:01:05] AppID 220 no longer tracking PID 388, exit code 3221225477\n"
    "[2026-12-15 12:01:06] Remove 220 from running list\n"
    "[2026-12-15 12:02:00] AppID 440 adding PID 500 as a tracked process "
    "\"C:\\Steam\\steamapps\\common\\Web\\web.exe\" --disable-gpu\n"
    "[2026-12-15 12:02:30] AppID 440 no longer tracking PID 500, exit code 0\n"
    "[2026-12-15 12:03:00] AppID 570 adding PID 600 as a tracked process C:\\Games\\Dota\\dota.exe\n"
    "[2026-12-15 12:03:10] AppID 570 no longer tracking PID 600, exit code 1\n"
    "[2026-12-15 12:03:40] AppID 570 adding PID 601 as a tracked process C:\\Games\\Dota\\dota.exe\n";

// Of the five processes in the log four become records; the crash handler, PID 389, gives none.
// Exit code 3221225477 is stored as the signed 32-bit number with the same bits: 3221225477 -
// 4294967296 = -1073741819. Both runs of app 570 share the boundary named after the first,
// 570-600-1797336180, while the boundary of app 220 has an end because the log removes that app at
// 12:01:06. The game name is the folder under steamapps\common, so the dota path, which has no
// such folder, gives "".
constexpr const char* kImportDocument = R"doc({
  "records" : [
    {
      "backend" : "dxmt",
      "executableName" : "dota.exe",
      "executablePath" : "C:\\Games\\Dota\\dota.exe",
      "gameName" : "",
      "hardware" : "arm64",
      "id" : "570-601-1797336220",
      "importedAt" : "2026-12-15T13:00:00Z",
      "macOSVersion" : "14.5",
      "processID" : 601,
      "runBoundary" : {
        "clientStartedAt" : "2026-12-15T12:00:00Z",
        "id" : "570-600-1797336180",
        "startedAt" : "2026-12-15T12:03:00Z"
      },
      "runtimeName" : "Windows Steam setup",
      "runtimeVersion" : "wine-9.0",
      "source" : "steam_gameprocess_log",
      "startedAt" : "2026-12-15T12:03:40Z",
      "steamAppID" : 570
    },
    {
      "backend" : "dxmt",
      "durationSeconds" : 10,
      "endedAt" : "2026-12-15T12:03:10Z",
      "executableName" : "dota.exe",
      "executablePath" : "C:\\Games\\Dota\\dota.exe",
      "exitCode" : 1,
      "gameName" : "",
      "hardware" : "arm64",
      "id" : "570-600-1797336180",
      "importedAt" : "2026-12-15T13:00:00Z",
      "macOSVersion" : "14.5",
      "processID" : 600,
      "runBoundary" : {
        "clientStartedAt" : "2026-12-15T12:00:00Z",
        "id" : "570-600-1797336180",
        "startedAt" : "2026-12-15T12:03:00Z"
      },
      "runtimeName" : "Windows Steam setup",
      "runtimeVersion" : "wine-9.0",
      "source" : "steam_gameprocess_log",
      "startedAt" : "2026-12-15T12:03:00Z",
      "steamAppID" : 570,
      "warningCategory" : "retried_after_early_exit"
    },
    {
      "backend" : "dxmt",
      "durationSeconds" : 30,
      "endedAt" : "2026-12-15T12:02:30Z",
      "executableName" : "web.exe",
      "executablePath" : "C:\\Steam\\steamapps\\common\\Web\\web.exe",
      "exitCode" : 0,
      "gameName" : "Web",
      "hardware" : "arm64",
      "id" : "440-500-1797336120",
      "importedAt" : "2026-12-15T13:00:00Z",
      "macOSVersion" : "14.5",
      "processID" : 500,
      "runBoundary" : {
        "clientStartedAt" : "2026-12-15T12:00:00Z",
        "id" : "440-500-1797336120",
        "startedAt" : "2026-12-15T12:02:00Z"
      },
      "runtimeName" : "Windows Steam setup",
      "runtimeVersion" : "wine-9.0",
      "source" : "steam_gameprocess_log",
      "startedAt" : "2026-12-15T12:02:00Z",
      "steamAppID" : 440,
      "warningCategory" : "graphics_fallback"
    },
    {
      "backend" : "dxmt",
      "durationSeconds" : 60,
      "endedAt" : "2026-12-15T12:01:05Z",
      "executableName" : "spiel.exe",
      "executablePath" : "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Überspiel\\bin\\spiel.exe",
      "exitCode" : -1073741819,
      "failureCategory" : "unknown",
      "gameName" : "Überspiel",
      "hardware" : "arm64",
      "id" : "220-388-1797336005",
      "importedAt" : "2026-12-15T13:00:00Z",
      "macOSVersion" : "14.5",
      "processID" : 388,
      "runBoundary" : {
        "clientStartedAt" : "2026-12-15T12:00:00Z",
        "endedAt" : "2026-12-15T12:01:06Z",
        "id" : "220-388-1797336005",
        "startedAt" : "2026-12-15T12:00:05Z"
      },
      "runtimeName" : "Windows Steam setup",
      "runtimeVersion" : "wine-9.0",
      "source" : "steam_gameprocess_log",
      "startedAt" : "2026-12-15T12:00:05Z",
      "steamAppID" : 220
    }
  ],
  "schemaVersion" : 2,
  "updatedAt" : "2026-12-15T13:00:00Z"
}
)doc";

// The times in the log carry no zone, so the import runs with UTC as the local one. In a zone one
// hour ahead 12:00:05 would become 11:00:05Z, and the ids, which end in the start's seconds, would
// be off by 3600 too.
TEST(RunRecordInMemoryForm, AnImportWritesTheSameDocument) {
  const char* zone = std::getenv("TZ");
  // The zone is copied into a string because the pointer from getenv may no longer be good once
  // setenv changes the variable.
  const std::optional<std::string> previous = zone ? std::optional<std::string>(zone) : std::nullopt;
  setenv("TZ", "UTC", 1);
  tzset();
  const auto records = SteamCompatibilityLogImporter::importRunsFromText(
      kImportLog, [](std::uint64_t, const std::string&, Record::Date) { return LocalCompatibilityBackend::dxmt; },
      std::string("wine-9.0"), "14.5", "arm64", t(3600));
  // The zone goes back before anything is checked, so a failed check cannot leave UTC to later
  // tests. If TZ was not set it is removed, because an empty TZ does not mean the same as a
  // missing one.
  if (previous) setenv("TZ", previous->c_str(), 1);
  else unsetenv("TZ");
  tzset();
  kelmar::testing::TempDir dir;
  const auto url = dir.path() / "local-results.json";
  Store::save(records, url, t(3600));
  EXPECT_EQ(kelmar::testing::readFile(url), kImportDocument);
  // Nothing is reordered here, so the importer must already return the records in the order the
  // store keeps, newest start first.
  EXPECT_EQ(Store::load(url), records);
}

// The holder goes through copies, comparisons and conversions. The blocks share `held`, so each
// must leave it equal to `some` for the next.
TEST(RunRecordInMemoryForm, EvidenceHeldApartReadsAsAnOptional) {
  SteamGameLogEvidence some;
  some.hardErrorCount = 2;
  some.excerpt = {"line"};
  OutOfLineOptional<SteamGameLogEvidence> held = some;
  {
    SCOPED_TRACE("a copy is a value of its own, in both directions");
    auto copy = held;
    copy->excerpt.push_back("more");
    EXPECT_EQ(held->excerpt.size(), 1u);
    OutOfLineOptional<SteamGameLogEvidence> assigned;
    assigned = held;
    // Here the source changes after the assignment; if the two shared one value, `assigned` would
    // read 9 instead of 2.
    held->hardErrorCount = 9;
    EXPECT_EQ(assigned->hardErrorCount, 2);
    // `assigned` already holds evidence with one line, so its value must be replaced, while `copy`
    // on the right keeps its own two lines.
    assigned = copy;  // over a held value
    EXPECT_EQ(assigned->excerpt.size(), 2u);
    EXPECT_EQ(copy->excerpt.size(), 2u);
    assigned = OutOfLineOptional<SteamGameLogEvidence>();
    EXPECT_FALSE(assigned);
    // Takes back the 9 set above; the comparisons in the next blocks count on `held` being equal
    // to `some`.
    held->hardErrorCount = 2;
  }
  {
    SCOPED_TRACE("compared as optionals are");
    const OutOfLineOptional<SteamGameLogEvidence> none, alsoNone = std::nullopt, same = some;
    // Differs from `some` in one count, so a comparison that looked no further than whether both
    // hold something would call them equal.
    SteamGameLogEvidence other = some;
    other.softErrorCount = 1;
    const std::optional<SteamGameLogEvidence> plainSome = some, plainNone;
    EXPECT_TRUE(none == alsoNone);
    EXPECT_TRUE(none == std::nullopt);
    EXPECT_TRUE(none == plainNone);
    EXPECT_FALSE(none == held);
    EXPECT_FALSE(held == none);
    EXPECT_TRUE(held == same);
    EXPECT_TRUE(held == plainSome);
    EXPECT_TRUE(plainSome == held);
    EXPECT_FALSE(held == OutOfLineOptional<SteamGameLogEvidence>(other));
    EXPECT_FALSE(held == plainNone);
    EXPECT_FALSE(held == std::nullopt);
    EXPECT_TRUE(held != std::nullopt);
    EXPECT_TRUE(held == some);
    EXPECT_TRUE(some == held);
    EXPECT_FALSE(held == other);
    EXPECT_FALSE(none == some);
  }
  {
    SCOPED_TRACE("to and from std::optional");
    // Written with =, so the conversion has to be implicit; code that takes a std::optional can
    // then be handed the holder as it is.
    const std::optional<SteamGameLogEvidence> back = held;
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, some);
    const std::optional<SteamGameLogEvidence> empty = OutOfLineOptional<SteamGameLogEvidence>();
    EXPECT_FALSE(empty);
    OutOfLineOptional<SteamGameLogEvidence> fromPlain = std::optional<SteamGameLogEvidence>(some);
    EXPECT_EQ(fromPlain, held);
    fromPlain = std::optional<SteamGameLogEvidence>();
    EXPECT_FALSE(fromPlain.has_value());
    // An empty holder throws the same type as an empty std::optional, so one handler fits both.
    // The cast to void marks the result as unused.
    EXPECT_THROW((void)fromPlain.value(), std::bad_optional_access);
    EXPECT_EQ(fromPlain.value_or(some), some);
    fromPlain.emplace().softErrorCount = 4;
    EXPECT_EQ(fromPlain->softErrorCount, 4);
    fromPlain.reset();
    EXPECT_FALSE(fromPlain);
  }
  {
    SCOPED_TRACE("a record copied, moved and compared with its evidence");
    Record record = absentFields();
    record.logEvidence = some;
    Record copy = record;
    // Copying a record must copy its evidence too; with a shared one the original would now read
    // 5.
    copy.logEvidence->hardErrorCount = 5;
    EXPECT_EQ(record.logEvidence->hardErrorCount, 2);
    // The two records differ in nothing but this count, so record equality has to look into the
    // evidence. Once the count is set back, two separately held copies must be equal again, which
    // a comparison of addresses would deny.
    EXPECT_NE(copy, record);
    copy.logEvidence->hardErrorCount = 2;
    EXPECT_EQ(copy, record);
    const Record moved = std::move(copy);
    EXPECT_EQ(moved, record);
    // Clearing the evidence gives a record without any; clearing the warning must bring the
    // evidence along unchanged.
    EXPECT_EQ(record.withLogEvidence(std::nullopt).logEvidence, std::nullopt);
    EXPECT_EQ(record.withWarningCategory(std::nullopt).logEvidence, record.logEvidence);
  }
}

}  // namespace
}  // namespace kelmar::history
