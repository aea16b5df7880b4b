// The log source collection over a fixture bottle: the sources in their fixed order with
// the collection's counters, the window of a run, the visit budget, and what a bottle
// holds that is not read (a FIFO named like a log, a folder named like a dump, a linked
// AppData root, a link out of the bottle).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>

#include "MinidumpBuilder.h"
#include "TestSupport.h"
#include "diagnosticsources/DiagnosticsLogSources.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {
namespace {

namespace fs = std::filesystem;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using RunSnapshot = history::DiagnosticsCompatibilityRunSnapshot;
using Clock = std::chrono::system_clock;
using Date = Clock::time_point;

constexpr const char* kGameExe = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Ember Lantern\\EmberLantern.exe";

std::string iso(Date date) {
  const std::time_t t = Clock::to_time_t(date);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return text;
}

void age(const fs::path& path, std::chrono::seconds seconds) {
  fs::last_write_time(path, std::chrono::file_clock::from_sys(Clock::now() - seconds));
}

std::vector<std::string> names(const diagnostics::CollectedLogSources& collected) {
  std::vector<std::string> result;
  for (const auto& source : collected.sources) result.push_back(source.displayName);
  return result;
}

class DiagnosticsLogSources : public ::testing::Test {
 protected:
  void SetUp() override {
    sources_.kelmarLogsDir = dir_ / "logs";
    sources_.steamPrefixURL = dir_ / "bottle";
    const auto& bottle = sources_.steamPrefixURL;
    for (int i = 0; i < 9; ++i) {
      writeFile(dir_ / ("logs/kelmar-" + std::to_string(i) + ".log"), "app " + std::to_string(i));
      age(dir_ / ("logs/kelmar-" + std::to_string(i) + ".log"), std::chrono::seconds(10 + i));
    }
    writeFile(dir_ / "logs/CAPITAL.LOG", "not collected");
    writeFile(dir_ / "logs/winemetalgl/wmgl.log", "metal");
    const auto steamLogs = bottle / "drive_c/Program Files (x86)/Steam/logs";
    writeFile(steamLogs / "console_log.txt", "[old] " + iso(Clock::now() - std::chrono::hours(48)) + " gone\n" +
                                                 "now " + iso(Clock::now()) + " kept\n  continued\n");
    ASSERT_EQ(::mkfifo((steamLogs / "cef_log.txt").c_str(), 0600), 0);
    const auto user = bottle / "drive_c/users/steamuser/AppData/LocalLow";
    writeFile(user / "Studio/EmberLantern/Player.log", "Unity player log\n");
    fs::create_directories(user / "Studio/EmberLantern2");
    ASSERT_EQ(::mkfifo((user / "Studio/EmberLantern2/Player.log").c_str(), 0600), 0);
    fs::create_directories(user / "Studio/EmberLantern/CrashDumps/x.dmp");
    writeFile(dir_ / "outside/EmberLantern/Player.log", "outside the bottle");
    fs::create_directories(user / "Linked");
    fs::create_directory_symlink(dir_ / "outside/EmberLantern", user / "Linked/EmberLantern");
    fs::create_directories(user / "Studio/EmberLantern3");
    fs::create_symlink(dir_ / "outside/EmberLantern/Player.log", user / "Studio/EmberLantern3/Player.log");
    fs::create_directories(bottle / "drive_c/users/other/AppData");
    fs::create_directory_symlink(dir_ / "outside", bottle / "drive_c/users/other/AppData/Roaming");
    diagnostics::testdumps::Minidump dump;
    dump.timestamp = std::uint32_t(Clock::to_time_t(Clock::now()));
    dump.streams.push_back({6, diagnostics::testdumps::exceptionStream(0xC0000005, 0x140001000)});
    dump.modules = {{0x140000000, 0x10000, kGameExe}};
    writeFile(user / "Studio/EmberLantern/CrashDumps/own.dmp", dump.build());
    run_.steamAppID = 4242;
    run_.gameName = "Ember Lantern";
    run_.executableName = "EmberLantern.exe";
    run_.executablePath = kGameExe;
    run_.startedAt = Clock::now() - std::chrono::hours(1);
    run_.endedAt = Clock::now() + std::chrono::hours(1);
  }

  TempDir dir_;
  diagnostics::DiagnosticsPackageSources sources_;
  RunSnapshot run_;
  diagnostics::DiagnosticsLogAdapterCatalog catalog_;
};

TEST_F(DiagnosticsLogSources, ARunGivesTheSourcesInOrderWithTheirCounters) {
  const auto collected = collectLogSources(sources_, nullptr, &run_, nullptr, catalog_, Clock::now());
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) expected.push_back("kelmar/kelmar-" + std::to_string(i) + ".log");
  expected.push_back("winemetalgl/wmgl.log");
  expected.push_back("steam/drive_c/Program Files (x86)/Steam/logs/console_log.txt");
  expected.push_back("game/drive_c/users/steamuser/AppData/LocalLow/Studio/EmberLantern/Player.log");
  expected.push_back("crash/dump");
  EXPECT_EQ(names(collected), expected);
  EXPECT_EQ(collected.metadata.scope, diagnostics::LogCollectionMetadata::Scope::compatibilityRun);
  EXPECT_TRUE(collected.metadata.fileLimitReached);
  EXPECT_EQ(collected.metadata.failedReadCount, 0);
  EXPECT_EQ(collected.metadata.tailTruncatedReadCount, 0);
  EXPECT_EQ(collected.metadata.perFileByteLimit, 262144u);
  EXPECT_FALSE(collected.scanTruncated);
  EXPECT_EQ(collected.unattributedCrashDumps, 0);
  const auto& steam = collected.sources[9];
  EXPECT_TRUE(steam.text.starts_with("now ")) << steam.text;
  EXPECT_EQ(steam.text.find("gone"), std::string::npos);
  EXPECT_NE(steam.text.find("  continued"), std::string::npos);
  EXPECT_EQ(steam.readMetadata->timeFilter, diagnostics::LogTimeCoverage::lineTimestamps);
  EXPECT_EQ(collected.sources[0].readMetadata->timeFilter, diagnostics::LogTimeCoverage::fileModificationTime);
  EXPECT_EQ(collected.sources[10].destinationSubdirectory, "logs/games");
}

TEST_F(DiagnosticsLogSources, UnscopedCollectsEveryLogUnfiltered) {
  const auto collected = collectLogSources(sources_, nullptr, nullptr, nullptr, catalog_, Clock::now());
  EXPECT_EQ(collected.metadata.scope, diagnostics::LogCollectionMetadata::Scope::unscoped);
  const auto all = names(collected);
  EXPECT_EQ(std::count(all.begin(), all.end(), "game/drive_c/users/steamuser/AppData/LocalLow/Studio/EmberLantern/Player.log"), 1);
  for (const auto& name : all) {
    EXPECT_EQ(name.find("EmberLantern2"), std::string::npos) << name;
    EXPECT_EQ(name.find("EmberLantern3"), std::string::npos) << name;
    EXPECT_EQ(name.find("Linked"), std::string::npos) << name;
    EXPECT_EQ(name.find("users/other"), std::string::npos) << name;
    EXPECT_EQ(name.find("CAPITAL"), std::string::npos) << name;
  }
  for (const auto& source : collected.sources) {
    if (source.readMetadata) {
      EXPECT_EQ(source.readMetadata->timeFilter, diagnostics::LogTimeCoverage::unscoped) << source.displayName;
    }
  }
  EXPECT_NE(collected.sources[9].text.find("gone"), std::string::npos);
  EXPECT_EQ(collected.metadata.failedReadCount, 0);
}

TEST_F(DiagnosticsLogSources, ABudgetOfOneStopsTheWalkAtItsFirstEntry) {
  const auto collected = collectLogSources(sources_, nullptr, &run_, nullptr, catalog_, Clock::now(), 1);
  EXPECT_TRUE(collected.scanTruncated);
  for (const auto& name : names(collected)) EXPECT_FALSE(name.starts_with("game/") || name.starts_with("crash/")) << name;
}

TEST_F(DiagnosticsLogSources, ASessionKeepsOnlyFilesInItsWindow) {
  age(dir_ / "logs/kelmar-0.log", std::chrono::hours(3));
  diagnostics::SteamDiagnosticsSession session;
  session.startedAt = Clock::now() - std::chrono::hours(1);
  session.endedAt = Clock::now() - std::chrono::minutes(30);
  const auto collected = collectLogSources(sources_, &session, nullptr, nullptr, catalog_, Clock::now());
  EXPECT_EQ(collected.metadata.scope, diagnostics::LogCollectionMetadata::Scope::steamSession);
  const auto all = names(collected);
  EXPECT_EQ(std::count(all.begin(), all.end(), "kelmar/kelmar-0.log"), 0);
  // Created and last written after the window: left out.
  EXPECT_EQ(std::count(all.begin(), all.end(), "kelmar/kelmar-1.log"), 0);
}

TEST_F(DiagnosticsLogSources, ALogWrittenOnAfterTheWindowIsMarkedRunLinesOnly) {
  struct statx birth {};
  if (::statx(AT_FDCWD, (dir_ / "logs/kelmar-0.log").c_str(), 0, STATX_BTIME, &birth) != 0 ||
      !(birth.stx_mask & STATX_BTIME)) {
    GTEST_SKIP() << "this file system keeps no creation times";
  }
  // Created inside the window, last written ten minutes after its end.
  fs::last_write_time(dir_ / "logs/kelmar-0.log", std::chrono::file_clock::from_sys(Clock::now() + std::chrono::minutes(10)));
  diagnostics::SteamDiagnosticsSession session;
  session.startedAt = Clock::now() - std::chrono::hours(1);
  session.endedAt = Clock::now() - std::chrono::seconds(60);
  const auto collected = collectLogSources(sources_, &session, nullptr, nullptr, catalog_, Clock::now());
  ASSERT_FALSE(collected.sources.empty());
  EXPECT_EQ(collected.sources[0].displayName, "kelmar/kelmar-0.log");
  EXPECT_TRUE(collected.sources[0].runLinesOnly);
  EXPECT_FALSE(collected.sources[1].runLinesOnly);
}

// Every collector at its own limit adds up past the files an upload reads: the oldest
// game logs go first, then the oldest Steam logs, and the manifest says how many went.
TEST(DiagnosticsLogSourcesFileLimit, AFullCollectionDropsTheOldestGameThenSteamLogs) {
  const Date now = Clock::now();
  const auto logs = [&](const char* kind, std::size_t count) {
    std::vector<diagnostics::CollectedLogSource> made;
    for (std::size_t i = 0; i < count; ++i) {
      diagnostics::CollectedLogSource source;
      source.displayName = std::string(kind) + "/" + std::to_string(i);
      source.capturedAt = now - std::chrono::minutes(i);  // newest first, as collected
      made.push_back(std::move(source));
    }
    return made;
  };
  const auto count = [](const std::vector<diagnostics::CollectedLogSource>& sources, const std::string& kind) {
    return std::count_if(sources.begin(), sources.end(),
                         [&](const auto& s) { return s.displayName.starts_with(kind + "/"); });
  };
  const auto has = [](const std::vector<diagnostics::CollectedLogSource>& sources, const std::string& name) {
    return std::any_of(sources.begin(), sources.end(), [&](const auto& s) { return s.displayName == name; });
  };
  struct Case {
    std::size_t game, steam, crash;
    std::int64_t omitted;
    std::size_t gameKept, steamKept;
  };
  // 8 + 8 + 8 launcher + 4 managed = 28 others; 50 logs fit beside the documents.
  for (const Case c : {Case{16, 14, 4, 12, 4, 14}, Case{16, 14, 0, 8, 8, 14}, Case{10, 14, 0, 2, 8, 14},
                       Case{2, 14, 4, 0, 2, 14}, Case{16, 22, 4, 20, 0, 18}}) {
    SCOPED_TRACE(std::to_string(c.game) + " game, " + std::to_string(c.steam) + " Steam");
    diagnostics::LogCollectionMetadata metadata;
    const auto kept = withinFileLimit({logs("app", 8), logs("wmgl", 8), logs("steam", c.steam), logs("launcher", 8),
                                       logs("game", c.game), logs("nwjs", 4), logs("crash", c.crash)},
                                      metadata);
    EXPECT_LE(kept.size(), kCollectedLogLimit);
    EXPECT_EQ(metadata.omittedFileCount, c.omitted);
    EXPECT_EQ(metadata.fileLimitReached, c.omitted > 0);
    EXPECT_EQ(count(kept, "game"), static_cast<std::ptrdiff_t>(c.gameKept));
    EXPECT_EQ(count(kept, "steam"), static_cast<std::ptrdiff_t>(c.steamKept));
    EXPECT_EQ(count(kept, "crash"), static_cast<std::ptrdiff_t>(c.crash));
    EXPECT_EQ(count(kept, "launcher"), 8);
    // What goes is the oldest: the newest of a kind stays while any of it stays.
    if (c.gameKept) {
      EXPECT_TRUE(has(kept, "game/0"));
    }
    if (c.steamKept < c.steam) {
      EXPECT_TRUE(has(kept, "steam/0"));
      EXPECT_FALSE(has(kept, "steam/" + std::to_string(c.steam - 1)));
    }
    if (c.gameKept && c.gameKept < c.game) {
      EXPECT_FALSE(has(kept, "game/" + std::to_string(c.game - 1)));
    }
  }
}

// The application's own log folder: a link there is followed only to a regular file
// inside the folder, never out of it.
TEST(DiagnosticsLogSourcesLinks, AnApplicationLogLinkStaysInsideItsFolder) {
  const TempDir dir;
  diagnostics::DiagnosticsPackageSources sources;
  sources.kelmarLogsDir = dir / "logs";
  sources.steamPrefixURL = dir / "bottle";
  writeFile(dir / "logs/own.log", "own");
  writeFile(dir / "logs/old/kept.txt", "kept inside");
  writeFile(dir / "elsewhere/secret.txt", "secret outside");
  fs::create_symlink(dir / "elsewhere/secret.txt", dir / "logs/linked.log");
  fs::create_symlink("old/kept.txt", dir / "logs/inside.log");
  fs::create_symlink("../logs/../elsewhere/secret.txt", dir / "logs/dotted.log");
  ASSERT_EQ(::mkfifo((dir / "logs/old/pipe").c_str(), 0600), 0);
  fs::create_symlink("old/pipe", dir / "logs/pipe.log");
  const diagnostics::DiagnosticsLogAdapterCatalog catalog;
  const auto collected = collectLogSources(sources, nullptr, nullptr, nullptr, catalog, Clock::now());
  std::map<std::string, std::string> texts;
  for (const auto& source : collected.sources) texts[source.displayName] = source.text;
  EXPECT_EQ(texts, (std::map<std::string, std::string>{{"kelmar/inside.log", "kept inside"}, {"kelmar/own.log", "own"}}));
  EXPECT_EQ(collected.metadata.failedReadCount, 0);
}

TEST(DiagnosticsSmokeResult, TheNewestResultBelowTheRoot) {
  const TempDir dir;
  diagnostics::DiagnosticsPackageSources sources;
  EXPECT_FALSE(latestSmokeResultSource(sources));
  sources.smokeRootURL = dir / "smoke";
  EXPECT_FALSE(latestSmokeResultSource(sources));
  writeFile(dir / "smoke/a/result.json", "{\"old\":true}");
  age(dir / "smoke/a/result.json", std::chrono::seconds(100));
  writeFile(dir / "smoke/b/c/result.json", "{\"new\":true}");
  writeFile(dir / "smoke/b/other.json", "{}");
  const auto source = latestSmokeResultSource(sources);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->text, "{\"new\":true}");
  EXPECT_EQ(source->displayName, "smoke/result.json");
  EXPECT_EQ(source->destinationSubdirectory, "smoke");
}

}  // namespace
}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
