// The run history refresh over a bottle on disk: both documents written, the short cut
// while nothing changed (checked by counting file opens and runs of the Wine binary),
// and the launch snapshot stores it must not write.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>

#include "LogLines.h"
#include "TestSupport.h"
#include "base/Json.h"
#include "launch/journal/LaunchSnapshot.h"
#include "historyrefresh/LocalCompatibilityRefresh.h"
#include "history/RunRecordFixtures.h"
#include "library/ObservedBackendStore.h"
#include "platform/HostArchitecture.h"

namespace kelmar::history {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
namespace Store = LocalCompatibilityStore;
using Date = std::chrono::system_clock::time_point;

Date refreshUTC(const char* text) { return *Json::parseISO8601(text); }

// Records alias calls; its file never exists.
class RefreshTestAliasStore : public historyrefresh::FailureReportAliasStore {
 public:
  explicit RefreshTestAliasStore(fs::path url) : url_(std::move(url)) {}
  fs::path url() const override { return url_; }
  void recordRunKeyAliases(const std::map<std::string, std::string>& aliases) override { runKeyAliases = aliases; }
  void recordLaunchAliases(const std::map<std::string, std::string>& aliases, const std::set<std::string>&) override {
    launchAliases = aliases;
  }
  std::map<std::string, std::string> runKeyAliases, launchAliases;

 private:
  fs::path url_;
};

// Opens of files in the watched folders, counted by name through inotify: the kernel
// queues the event when the file is opened, so after a call returns its opens are there.
class RefreshTestOpenCounter {
 public:
  explicit RefreshTestOpenCounter(const std::vector<fs::path>& folders) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const auto& folder : folders) inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
  }
  ~RefreshTestOpenCounter() { ::close(fd_); }
  // Names opened since the last call.
  std::vector<std::string> drain() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[16384];
    while (true) {
      const auto n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && !(event->mask & IN_ISDIR)) names.emplace_back(event->name);
        at += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  int fd_;
};

// A Steam bottle with Steam's logs, the application's folders, and a runtime whose Wine
// binary counts its runs.
class RefreshTestBottle {
 public:
  RefreshTestBottle() {
    setenv("TZ", "UTC", 1);
    tzset();
    at.bottleID = "steam";
    at.steamPrefixURL = dir / "bottles/steam";
    at.storeURL = dir / "compatibility/local-results.json";
    at.backendPlanStoreURL = dir / "compatibility/backend-plans.json";
    at.backendLaunchesURL = dir / "compatibility/backend-launches.json";
    at.logsDirectory = dir / "logs";
    at.snapshotsURL = dir / "compatibility/launch-snapshots.json";
    at.observedBackendsURL = dir / "compatibility/observed-backends.json";
    at.windowObservationsURL = dir / "observations/window-observations.json";
    at.wineMetalGLRecoveryURL = dir / "compatibility/winemetalgl-recovery.json";
    fs::create_directories(at.logsDirectory);
    fs::create_directories(dir / "compatibility");
    fs::create_directories(steamLogs());
    fs::create_directories(at.steamPrefixURL / "drive_c/windows/system32");
    const auto wine = dir / "runtime/bin/wine";
    kelmar::testing::writeFile(wine, "#!/bin/sh\necho run >> '" + wineRuns().string() + "'\necho wine-8.0\n");
    fs::permissions(wine, fs::perms::owner_all);
    runtime.emplace(dir / "runtime", wine, dir / "runtime/D3DMetal.framework", dir / "runtime/GStreamer.framework");
    historyrefresh::LocalCompatibilityRefresh::resetRefreshCacheForTesting();
  }
  fs::path steamLogs() const { return at.steamPrefixURL / "drive_c/Program Files (x86)/Steam/logs"; }
  fs::path gameProcessLog() const { return steamLogs() / "gameprocess_log.txt"; }
  fs::path wineRuns() const { return dir / "wine-runs.txt"; }
  int wineRunCount() const {
    std::ifstream in(wineRuns());
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }
  void appendLog(const std::string& text) {
    std::ofstream out(gameProcessLog(), std::ios::app | std::ios::binary);
    out << text;
  }
  std::vector<LocalCompatibilityRunRecord> refresh(Date now) {
    return historyrefresh::LocalCompatibilityRefresh::refreshFromSteamLogs(at, aliases, runtime, now);
  }

  kelmar::testing::TempDir dir;
  historyrefresh::LocalCompatibilityRefresh::RefreshLocations at;
  std::optional<baseline::SteamBaselineRuntime> runtime;
  RefreshTestAliasStore aliases{dir.path() / "diagnostics/pending-failure-reports.json"};
};

std::string refreshLogLine(const char* at, const std::string& what) { return std::string("[") + at + "] " + what + "\n"; }
const std::string kRefreshGame = R"("C:\Program Files (x86)\Steam\steamapps\common\Portal\portal.exe" -novid)";

// Two runs of app 220 that ended at 12:01:00 and 12:11:00.
std::string twoRunsLog() {
  return refreshLogLine("2026-12-15 12:00:00", "AppID 220 adding PID 388 as a tracked process " + kRefreshGame) +
         refreshLogLine("2026-12-15 12:01:00", "AppID 220 no longer tracking PID 388, exit code 0") +
         refreshLogLine("2026-12-15 12:10:00", "AppID 220 adding PID 412 as a tracked process " + kRefreshGame) +
         refreshLogLine("2026-12-15 12:11:00", "AppID 220 no longer tracking PID 412, exit code 3");
}

// The first refresh of a bottle beside a damaged document: it must go on, with the two
// runs of its log saved.
std::vector<LocalCompatibilityRunRecord> refreshBesideADamagedDocument(RefreshTestBottle& bottle) {
  std::vector<LocalCompatibilityRunRecord> records;
  EXPECT_NO_THROW(records = bottle.refresh(refreshUTC("2026-12-15T13:00:00Z")));
  EXPECT_EQ(records.size(), 2u);
  EXPECT_EQ(Store::load(bottle.at.storeURL), records);
  return records;
}

launch::LaunchSnapshot refreshSnapshot(const char* id, Date start, Date end) {
  launch::LaunchSnapshot snapshot;
  snapshot.id = id;
  snapshot.steamAppID = 220;
  snapshot.startedAt = start;
  snapshot.stage = launch::LaunchSnapshot::Stage::finished;
  snapshot.attempts = {{launch::GraphicsBackend::dxmt, start, end, std::nullopt, std::nullopt, std::nullopt}};
  return snapshot;
}

TEST(RunHistoryRefresh, WritesTheHistoryAndTheLinkedSnapshots) {
  RefreshTestBottle bottle;
  bottle.appendLog(twoRunsLog());
  ASSERT_TRUE(launch::LaunchSnapshotStore::save(
      {refreshSnapshot("0A0B0C0D-0000-4000-8000-000000000001", refreshUTC("2026-12-15T12:09:50Z"),
                       refreshUTC("2026-12-15T12:10:30Z"))},
      bottle.at.snapshotsURL, refreshUTC("2026-12-15T12:09:50Z")));

  const auto now = refreshUTC("2026-12-15T13:00:00Z");
  const auto records = bottle.refresh(now);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].processID, 412);  // newest first
  EXPECT_EQ(records[0].runtimeVersion, "wine-8.0");
  EXPECT_EQ(records[0].hardware, platform::HostArchitecture::name());  // the host's machine, not a fixed one
  EXPECT_NE(records[0].hardware, "arm64");
  EXPECT_EQ(records[0].highResolution, HighResolutionRunMode::off);  // no state file: an empty history

  const auto stored = Store::load(bottle.at.storeURL);
  EXPECT_EQ(stored, records);
  const auto snapshots = *launch::LaunchSnapshotStore::load(bottle.at.snapshotsURL);
  ASSERT_EQ(snapshots.size(), 1u);
  const auto& attempt = snapshots[0].attempts[0];
  ASSERT_TRUE(attempt.steamSessionRunID);
  EXPECT_EQ(attempt.steamSessionStartedAt, refreshUTC("2026-12-15T12:10:00Z"));
  EXPECT_EQ(attempt.exitCode, 3);
  EXPECT_EQ(attempt.endedAt, refreshUTC("2026-12-15T12:11:00Z"));
  EXPECT_EQ(snapshots[0].exitCode, 3);
  EXPECT_EQ(bottle.aliases.launchAliases,
            (std::map<std::string, std::string>{
                {"compatibility:" + *attempt.steamSessionRunID, "launch:0a0b0c0d-0000-4000-8000-000000000001"}}));
}

TEST(RunHistoryRefresh, UnchangedInputsAnswerFromMemory) {
  RefreshTestBottle bottle;
  bottle.appendLog(twoRunsLog());
  kelmar::testing::writeFile(bottle.steamLogs() / "console_log.txt", "[2026-12-15 12:00:00] Startup\n");
  const auto first = bottle.refresh(refreshUTC("2026-12-15T13:00:00Z"));
  ASSERT_EQ(bottle.wineRunCount(), 1);

  RefreshTestOpenCounter opens({bottle.steamLogs(), bottle.dir / "compatibility", bottle.at.logsDirectory});
  const auto second = bottle.refresh(refreshUTC("2026-12-15T13:00:05Z"));
  EXPECT_EQ(second, first);
  EXPECT_EQ(bottle.wineRunCount(), 1);  // no `wine --version`
  EXPECT_EQ(opens.drain(), std::vector<std::string>{});  // neither the log, the history nor an evidence log

  // A new line in the log changes its stamp: a full rebuild.
  bottle.appendLog(refreshLogLine("2026-12-15 13:00:00", "AppID 220 adding PID 500 as a tracked process " + kRefreshGame));
  const auto third = bottle.refresh(refreshUTC("2026-12-15T13:00:10Z"));
  EXPECT_EQ(third.size(), 3u);
  EXPECT_EQ(bottle.wineRunCount(), 2);
  const auto opened = opens.drain();
  EXPECT_NE(std::find(opened.begin(), opened.end(), "gameprocess_log.txt"), opened.end());
}

// The short cut answers what the rebuild answered to the nanosecond, both while the
// saved document is what the rebuild's records read back as (but for their import
// times, which it keeps in whole seconds) and when it differs in more (a stored record
// this build cannot decode stands in for the imported run of its id).
TEST(RunHistoryRefresh, TheShortCutAnswersTheRebuildsRecordsExactly) {
  RefreshTestBottle bottle;
  bottle.appendLog(twoRunsLog());
  const auto now = refreshUTC("2026-12-15T13:00:00Z") + std::chrono::milliseconds(250);
  const auto first = bottle.refresh(now);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].importedAt, now);
  EXPECT_EQ(Store::load(bottle.at.storeURL)[0].importedAt, refreshUTC("2026-12-15T13:00:00Z"));
  EXPECT_EQ(bottle.refresh(now + std::chrono::seconds(5)), first);
  EXPECT_EQ(bottle.wineRunCount(), 1);

  auto document = json::parse(kelmar::testing::readFile(bottle.at.storeURL));
  document["records"][0]["backend"] = "a-backend-of-a-newer-version";
  kelmar::testing::writeFile(bottle.at.storeURL, document.dump());
  bottle.appendLog(refreshLogLine("2026-12-15 13:00:00", "AppID 220 state changed : Fully Installed,"));
  const auto later = now + std::chrono::seconds(10);
  const auto rebuilt = bottle.refresh(later);
  ASSERT_EQ(rebuilt.size(), 2u);
  EXPECT_EQ(bottle.wineRunCount(), 2);
  EXPECT_EQ(Store::loadHistory(bottle.at.storeURL).undecodable.size(), 1u);
  EXPECT_EQ(bottle.refresh(later + std::chrono::seconds(5)), rebuilt);
  EXPECT_EQ(bottle.wineRunCount(), 2);
}

// Steam writes local times; after the zone changes, the same lines name other instants.
// A refresh then still meets the stored runs by id instead of adding them again.
TEST(RunHistoryRefresh, ATimeZoneChangeAddsNoRunTwice) {
  RefreshTestBottle bottle;
  bottle.appendLog(twoRunsLog());
  const auto first = bottle.refresh(refreshUTC("2026-12-15T13:00:00Z"));
  ASSERT_EQ(first.size(), 2u);

  setenv("TZ", "EST5", 1);
  tzset();
  bottle.appendLog(refreshLogLine("2026-12-15 13:00:00", "AppID 220 adding PID 500 as a tracked process " + kRefreshGame));
  const auto second = bottle.refresh(refreshUTC("2026-12-15T18:00:10Z"));
  setenv("TZ", "UTC", 1);
  tzset();
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[1].id, first[0].id);
  EXPECT_EQ(second[2].id, first[1].id);
}

// Two runs across the end of daylight saving time, stored while the zone was UTC and
// refreshed in New York, where each lasted an hour longer: still two runs, both ended.
TEST(RunHistoryRefresh, AZoneChangeAddsNoRunAcrossADaylightSavingChangeTwice) {
  RefreshTestBottle bottle;
  bottle.appendLog(refreshLogLine("2026-11-01 00:30:00", "AppID 220 adding PID 388 as a tracked process " + kRefreshGame) +
                   refreshLogLine("2026-11-01 00:40:00", "AppID 220 adding PID 412 as a tracked process " + kRefreshGame) +
                   refreshLogLine("2026-11-01 03:00:00", "AppID 220 no longer tracking PID 388, exit code 0") +
                   refreshLogLine("2026-11-01 03:10:00", "AppID 220 no longer tracking PID 412, exit code 3"));
  const auto first = bottle.refresh(refreshUTC("2026-11-02T00:00:00Z"));
  ASSERT_EQ(first.size(), 2u);

  setenv("TZ", "America/New_York", 1);
  tzset();
  bottle.appendLog(refreshLogLine("2026-11-01 04:00:00", "AppID 220 state changed : Fully Installed,"));
  const auto second = bottle.refresh(refreshUTC("2026-11-02T00:00:10Z"));
  setenv("TZ", "UTC", 1);
  tzset();
  ASSERT_EQ(second.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(second[i].id, first[i].id);
    EXPECT_EQ(second[i].startedAt, first[i].startedAt);
    EXPECT_EQ(second[i].endedAt, first[i].endedAt);
    EXPECT_EQ(second[i].durationSeconds, first[i].durationSeconds);
  }
}

TEST(RunHistoryRefresh, WhatForcesARebuild) {
  struct Case {
    const char* name;
    const char* secondRefreshAt;
    bool rebuilds;
  };
  // The last run ended 12:11:00; the first refresh runs at the given moment.
  const std::vector<std::pair<const char*, Case>> cases = {
      {"2026-12-15T12:11:30Z", {"run ended 30 s before the import", "2026-12-15T12:11:35Z", true}},
      {"2026-12-15T12:13:00Z", {"recent end, before its 600 s deadline", "2026-12-15T12:13:05Z", false}},
      {"2026-12-15T12:13:00Z", {"after the 600 s deadline of the last end", "2026-12-15T12:21:01Z", true}},
  };
  for (const auto& [firstAt, c] : cases) {
    SCOPED_TRACE(c.name);
    RefreshTestBottle bottle;
    bottle.appendLog(twoRunsLog());
    bottle.refresh(refreshUTC(firstAt));
    bottle.refresh(refreshUTC(c.secondRefreshAt));
    EXPECT_EQ(bottle.wineRunCount(), c.rebuilds ? 2 : 1);
  }
  // No runtime: the records carry no runtime version and nothing is run.
  RefreshTestBottle bare;
  bare.appendLog(twoRunsLog());
  bare.runtime.reset();
  EXPECT_FALSE(bare.refresh(refreshUTC("2026-12-15T13:00:00Z"))[0].runtimeVersion);
  EXPECT_EQ(bare.wineRunCount(), 0);
}

// A stored history that does not decode as a whole used to fail every refresh, which
// then imported the whole log again on the next poll. It is set aside beside itself with
// its bytes, as the launch preparation does, and the history starts again from the log.
TEST(RunHistoryRefresh, AStoredHistoryThatCannotBeDecodedIsSetAside) {
  for (const std::string damaged : {"{\"schemaVersion\": 2,", "not json at all", "[]"}) {
    SCOPED_TRACE(damaged);
    RefreshTestBottle bottle;
    bottle.appendLog(twoRunsLog());
    kelmar::testing::writeFile(bottle.at.storeURL, damaged);
    kelmar::testing::LogLines log;
    refreshBesideADamagedDocument(bottle);
    std::vector<fs::path> setAside;
    for (const auto& entry : fs::directory_iterator(bottle.at.storeURL.parent_path()))
      if (entry.path().filename().string().starts_with("local-results.json.unreadable-")) setAside.push_back(entry.path());
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_EQ(kelmar::testing::readFile(setAside[0]), damaged);
    EXPECT_EQ(log.count("Set aside unreadable document: "), 1u);

    // The next rebuild reads the history it saved.
    bottle.appendLog(refreshLogLine("2026-12-15 13:00:00", "AppID 220 adding PID 500 as a tracked process " + kRefreshGame));
    EXPECT_EQ(bottle.refresh(refreshUTC("2026-12-15T13:00:10Z")).size(), 3u);
    EXPECT_EQ(log.count("Set aside unreadable document: "), 1u);
  }
}

// One byte that is not UTF-8 keeps every run of the log from being recorded; that is
// logged with its offset, once for each state of the log rather than on every rebuild.
TEST(RunHistoryRefresh, ALogThatIsNotUTF8IsLoggedOncePerStamp) {
  RefreshTestBottle bottle;
  const std::string good = twoRunsLog();
  bottle.appendLog(good + "[2026-12-15 12:12:00] caf\xC3\n");
  const std::string said = "not UTF-8 at byte offset " + std::to_string(good.size() + 25) + ":";
  const auto saying = [&](const kelmar::testing::LogLines& log) {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(said) != l.npos && l.find("gameprocess_log.txt") != l.npos;
    });
  };
  kelmar::testing::LogLines log;
  EXPECT_TRUE(bottle.refresh(refreshUTC("2026-12-15T13:00:00Z")).empty());
  EXPECT_EQ(saying(log), 1) << ::testing::PrintToString(log.lines());
  // Another input changes and the history is rebuilt over the same log: not again.
  kelmar::testing::writeFile(bottle.at.steamPrefixURL / "drive_c/windows/system32/.kelmar-managed-graphics.json", "{}");
  bottle.refresh(refreshUTC("2026-12-15T13:00:05Z"));
  EXPECT_EQ(bottle.wineRunCount(), 2);
  EXPECT_EQ(saying(log), 1);
  // The log grows and still holds the byte: said again for its new state.
  bottle.appendLog(refreshLogLine("2026-12-15 13:00:00", "AppID 220 adding PID 500 as a tracked process " + kRefreshGame));
  EXPECT_TRUE(bottle.refresh(refreshUTC("2026-12-15T13:00:10Z")).empty());
  EXPECT_EQ(saying(log), 2);
}

// A snapshot store this build must not write: the history is saved, the store left as
// it is, and later polls answer from memory instead of rebuilding every time.
TEST(RunHistoryRefresh, AnUnusableSnapshotStoreDoesNotRepeatTheRebuild) {
  const std::vector<std::pair<const char*, std::string>> stores = {
      {"schema 3", json{{"schemaVersion", 3}, {"updatedAt", "2026-12-15T12:00:00Z"}, {"snapshots", json::array()}}.dump()},
      {"unreadable", "{\"schemaVersion\": 2, \"snapshots\": ["},
  };
  for (const auto& [name, text] : stores) {
    SCOPED_TRACE(name);
    RefreshTestBottle bottle;
    bottle.appendLog(twoRunsLog());
    kelmar::testing::writeFile(bottle.at.snapshotsURL, text);
    kelmar::testing::LogLines log;
    const auto first = refreshBesideADamagedDocument(bottle);
    if (::testing::Test::HasFailure()) return;
    RefreshTestOpenCounter opens({bottle.steamLogs(), bottle.dir / "compatibility"});
    for (int poll = 1; poll <= 3; ++poll) {
      EXPECT_EQ(bottle.refresh(refreshUTC("2026-12-15T13:00:00Z") + std::chrono::seconds(5 * poll)), first);
    }
    EXPECT_EQ(bottle.wineRunCount(), 1);
    EXPECT_EQ(opens.drain(), std::vector<std::string>{});
    EXPECT_EQ(kelmar::testing::readFile(bottle.at.snapshotsURL), text);
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(bottle.at.snapshotsURL.string()) != l.npos; }),
              1);
  }
}

// The observed backends a refresh reads again are those of the runs that ended in it: a
// run first seen ended, and a run the stored history held open that has ended since, get
// their windows (an Unreal log written in the window names D3D12); a run the stored
// history already knew as ended gets none, however its game's log stands.
TEST(RunHistoryRefresh, TheRunsThatEndedInARefreshHaveTheirBackendsObserved) {
  const std::string shooter = R"("C:\Program Files (x86)\Steam\steamapps\common\Shooter\ShooterGame\Binaries\Win64\Shooter.exe")";
  const std::string start = refreshLogLine("2026-12-15 12:00:00", "AppID 300 adding PID 388 as a tracked process " + shooter);
  const std::string end = refreshLogLine("2026-12-15 12:01:00", "AppID 300 no longer tracking PID 388, exit code 0");
  // Another game's start, which makes the last refresh rebuild.
  const std::string other = refreshLogLine("2026-12-15 12:05:00", "AppID 220 adding PID 412 as a tracked process " + kRefreshGame);
  struct Case {
    const char* name;
    std::string logBefore;  // the game-process log at the first refresh
    std::string logAfter;   // appended before the second
    bool observed;
  };
  const std::vector<Case> cases = {
      {"a run first seen ended", "", start + end, true},
      {"a stored open run that has ended since", start, end, true},
      {"a run stored as ended", start + end, other, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RefreshTestBottle bottle;
    const fs::path steam = bottle.steamLogs().parent_path();
    kelmar::testing::writeFile(steam / "steamapps/appmanifest_300.acf",
                               "\"AppState\"\n{\n\t\"appid\"\t\t\"300\"\n\t\"name\"\t\t\"Shooter\"\n\t\"StateFlags\"\t\t\"4\"\n"
                               "\t\"installdir\"\t\t\"Shooter\"\n}\n");
    const fs::path game = steam / "steamapps/common/Shooter/ShooterGame";
    kelmar::testing::writeFile(game / "Binaries/Win64/Shooter.exe", "MZ game");
    bottle.appendLog(c.logBefore);
    bottle.refresh(refreshUTC("2026-12-15T12:00:30Z"));
    ASSERT_FALSE(fs::exists(bottle.at.observedBackendsURL)) << "nothing ended yet, or no log of the game";

    // The game's log, written while it ran.
    const fs::path log = game / "Saved/Logs/ShooterGame.log";
    kelmar::testing::writeFile(log, "LogD3D12RHI: Chosen D3D12 Adapter: 0\n");
    fs::last_write_time(log, fs::file_time_type::clock::from_sys(refreshUTC("2026-12-15T12:00:40Z")));
    bottle.appendLog(c.logAfter);
    const auto records = bottle.refresh(refreshUTC("2026-12-15T12:06:00Z"));
    ASSERT_FALSE(records.empty());
    const auto observed = library::ObservedBackendStore::load(bottle.at.observedBackendsURL);
    const auto found = observed.find(300);
    EXPECT_EQ(found != observed.end(), c.observed);
    if (found != observed.end()) {
      EXPECT_EQ(found->second.api, library::ObservedGraphicsAPI::direct3D12);
    }
  }
}

}  // namespace
}  // namespace kelmar::history
