// The walk of a bottle's application-data folders for a run's crash dumps and game
// logs, and the log adapters' words for a run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>

#include "outcomes/runs/DiagnosticsAppDataScan.h"
#include "support/TestSupport.h"

namespace kelmar::diagnostics {
namespace {

using history::DiagnosticsCompatibilityRunSnapshot;
using Date = std::chrono::system_clock::time_point;
using std::chrono::seconds;

// The common origin of the file dates and run times below. It is a whole second, because
// writeDated sets no microseconds.
const Date kScanT0 = Date(seconds(1'700'000'000));

// One byte of content keeps the file from being empty. The times are set after the write, which
// would otherwise leave the present as the file's date.
void writeDated(const std::filesystem::path& url, Date when) {
  std::filesystem::create_directories(url.parent_path());
  testing::writeFile(url, "x");
  const auto s = std::chrono::duration_cast<seconds>(when.time_since_epoch()).count();
  const timeval times[2] = {{s, 0}, {s, 0}};
  ASSERT_EQ(::utimes(url.c_str(), times), 0);
}

// A run of 100 seconds whose name, executable and folder each give words to match paths against.
// Tests change single fields to weaken those words.
DiagnosticsCompatibilityRunSnapshot scanRun() {
  DiagnosticsCompatibilityRunSnapshot run;
  run.steamAppID = 4000;
  run.gameName = "Ember Lantern";
  run.executableName = "EmberLantern.exe";
  run.executablePath = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Ember Lantern\\bin\\x64\\EmberLantern.exe";
  run.startedAt = kScanT0;
  run.endedAt = kScanT0 + seconds(100);
  return run;
}

TEST(DiagnosticsLogAdapterCatalog, TheWordsOfARun) {
  // With no adapters loaded, the words come from the run alone.
  const DiagnosticsLogAdapterCatalog empty;
  const auto run = scanRun();
  // The order is part of the check. The game's name and its install folder give the same words,
  // which appear once. The folders bin, steamapps and common give none, while x64 does.
  EXPECT_EQ(empty.recentGameLogMatchTokens(run),
            (std::vector<std::string>{"4000", "ember lantern", "emberlantern", "x64", "emberlantern exe"}));
  // Lower case, with the underscore and the dot turned into spaces, so differently written names
  // can be compared.
  EXPECT_EQ(DiagnosticsLogAdapterCatalog::searchableText("Ember_Lantern.exe"), "ember lantern exe");
  // This path holds the word "emberlantern"; the next one holds none of the five. With no run to
  // compare with, a path is accepted whatever it says.
  EXPECT_TRUE(empty.shouldCollectRecentGameLog("/p/drive_c/users/u/AppData/Local/EmberLantern/Player.log", &run));
  EXPECT_FALSE(empty.shouldCollectRecentGameLog("/p/drive_c/users/u/AppData/Local/Other/Player.log", &run));
  EXPECT_TRUE(empty.shouldCollectRecentGameLog("/anything", nullptr));
  // The path tested below contains both "Game" and "12", yet it is refused: words this short or
  // general do not tie a log to a game.
  auto generic = scanRun();
  generic.steamAppID = 12;
  generic.gameName = "Game";
  generic.executableName = "";
  generic.executablePath = "";
  EXPECT_FALSE(empty.shouldCollectRecentGameLog("/p/Game/12/Player.log", &generic));

  testing::TempDir dir;
  testing::writeFile(dir / "adapters.json", R"({"schemaVersion":1,"adapters":[{"id":"a","displayName":"A",
    "requiresFailureRun":false,"match":{"steamAppIDs":[4000]},"knownLogPaths":[{"root":"windowsUsers",
    "relativePath":"AppData/Local/Ember/*.log"}],"gameLogPathTokens":["Lantern Works"]}]})");
  const auto catalog = DiagnosticsLogAdapterCatalog::load(dir / "adapters.json");
  ASSERT_EQ(catalog.adapters.size(), 1u);
  // The adapter applies because its app ID 4000 is the run's. Its token joins after the run's own
  // words, in lower case.
  EXPECT_EQ(catalog.recentGameLogMatchTokens(run).back(), "lantern works");
  // The root is "elsewhere" where the valid file has "windowsUsers", and the match is empty.
  // Loading throws rather than returning a catalog without the adapter.
  testing::writeFile(dir / "bad.json", R"({"schemaVersion":1,"adapters":[{"id":"a","displayName":"A",
    "requiresFailureRun":false,"match":{},"knownLogPaths":[{"root":"elsewhere","relativePath":"x"}],"gameLogPathTokens":[]}]})");
  EXPECT_ANY_THROW(DiagnosticsLogAdapterCatalog::load(dir / "bad.json"));
}

TEST(DiagnosticsAppDataScan, CrashDumpsAndGameLogsOfTheRun) {
  testing::TempDir prefix;
  const auto user = prefix / "drive_c/users/steamuser";
  const auto run = scanRun();
  writeDated(user / "AppData/Local/CrashDumps/EmberLantern.exe.77.dmp", kScanT0 + seconds(50));
  // In time, but neither in a CrashDumps folder nor under a path that names the game, so it is
  // left out.
  writeDated(user / "AppData/Local/Elsewhere/unrelated.dmp", kScanT0 + seconds(50));
  // Outside CrashDumps, yet kept, because its folder carries the game's name.
  writeDated(user / "AppData/LocalLow/Maker/Ember Lantern/x.dmp", kScanT0 + seconds(50));
  // Dumps are held to the run's time: one second before the start is too early, and 161, which is
  // 61 seconds after the end, is too late.
  writeDated(user / "AppData/Local/CrashDumps/early.dmp", kScanT0 - seconds(1));
  writeDated(user / "AppData/Local/CrashDumps/late.dmp", kScanT0 + seconds(161));
  // Logs get more room before the start than dumps: 59 seconds early is still accepted here.
  writeDated(user / "AppData/LocalLow/Maker/Ember Lantern/Player.log", kScanT0 - seconds(59));
  // The date fits, but the name marks the log of an earlier session.
  writeDated(user / "AppData/LocalLow/Maker/Ember Lantern/Player-prev.log", kScanT0);
  // The Public folder is no user's own, so a dump with a fitting date there is not found.
  writeDated(prefix / "drive_c/users/Public/AppData/Local/CrashDumps/public.dmp", kScanT0 + seconds(50));
  const auto scan = outcomes::DiagnosticsAppDataScan::scanAppData(prefix.path(), nullptr, &run, nullptr, {}, kScanT0 + seconds(500), 40000);
  std::vector<std::string> dumps;
  for (const auto& url : scan.crashDumps) dumps.push_back(url.filename().string());
  // Directory order is not fixed, so the names are sorted before comparing.
  std::sort(dumps.begin(), dumps.end());
  EXPECT_EQ(dumps, (std::vector<std::string>{"EmberLantern.exe.77.dmp", "x.dmp"}));
  ASSERT_EQ(scan.gameLogs.size(), 1u);
  EXPECT_EQ(scan.gameLogs[0].filename(), "Player.log");
  EXPECT_FALSE(scan.truncated);

  // The last argument bounds the walk. With 1 it stops before reaching a dump and says so through
  // truncated, which lets a caller tell a cut walk from an empty one.
  const auto cut = outcomes::DiagnosticsAppDataScan::scanAppData(prefix.path(), nullptr, &run, nullptr, {}, kScanT0 + seconds(500), 1);
  EXPECT_TRUE(cut.truncated);
  EXPECT_TRUE(cut.crashDumps.empty());
  // A prefix that does not exist gives an empty result and no exception.
  EXPECT_TRUE(outcomes::DiagnosticsAppDataScan::scanAppData(prefix / "none", nullptr, &run, nullptr, {}, kScanT0, 40000).crashDumps.empty());
}

TEST(DiagnosticsAppDataScan, LinkedFoldersAreNotWalked) {
  testing::TempDir prefix;
  testing::TempDir outside;
  const auto run = scanRun();
  // Each of these three files has a fitting name and date and sits where one of the links below
  // would lead, so following a link would add a dump to the result.
  writeDated(outside / "CrashDumps/EmberLantern.exe.1.dmp", kScanT0 + seconds(50));
  writeDated(outside / "Local/CrashDumps/EmberLantern.exe.2.dmp", kScanT0 + seconds(50));
  writeDated(outside / "AppData/Local/CrashDumps/EmberLantern.exe.3.dmp", kScanT0 + seconds(50));
  const auto users = prefix / "drive_c/users";
  std::filesystem::create_directories(users / "rooted/AppData");
  // The target resolves to the outside folder itself, so following this link would reach the first
  // dump as AppData/Local/CrashDumps.
  std::filesystem::create_directory_symlink(outside / "CrashDumps/..", users / "rooted/AppData/Local");
  std::filesystem::create_directories(users / "apps");
  // The link is one level higher: through it the second dump would be at AppData/Local/CrashDumps.
  std::filesystem::create_directory_symlink(outside.path(), users / "apps/AppData");
  // Here the user folder itself is the link, and it would lead to the third dump.
  std::filesystem::create_directory_symlink(outside.path(), users / "linkeduser");
  writeDated(users / "real/AppData/Local/CrashDumps/EmberLantern.exe.4.dmp", kScanT0 + seconds(50));

  // Only real/AppData/Local exists without a link on the way, so it is the single root.
  const auto roots = outcomes::DiagnosticsAppDataScan::windowsAppDataRoots(prefix.path());
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0], users / "real/AppData/Local");
  const auto scan = outcomes::DiagnosticsAppDataScan::scanAppData(prefix.path(), nullptr, &run, nullptr, {}, kScanT0 + seconds(500), 40000);
  ASSERT_EQ(scan.crashDumps.size(), 1u);
  EXPECT_EQ(scan.crashDumps[0].filename(), "EmberLantern.exe.4.dmp");
}

// While it lives, this process can open only `spare` more descriptors: a folder that
// needs one more cannot be listed.
class DescriptorLimit {
 public:
  // A new descriptor takes the lowest free number below the soft limit, so the limit is raised
  // from 0 until it has passed `spare` free numbers. With 0, 1, 2 and 5 open and a spare of 2, it
  // passes 3 and 4 and stops at 5.
  explicit DescriptorLimit(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    std::set<int> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) open.insert(std::stoi(entry.path().filename()));
    // Listing /proc/self/fd opens a descriptor that appears in its own listing and is closed by
    // now. The fcntl check in the loop therefore counts such a number as free.
    rlim_t limit = 0;
    for (int free = 0; free < spare; ++limit)
      if (!open.count(static_cast<int>(limit)) || ::fcntl(static_cast<int>(limit), F_GETFD) < 0) ++free;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without privileges.
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    applied_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  // Gives the process its former limit back when the scope ends, so later code can open files
  // again.
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool applied() const { return applied_; }

 private:
  rlimit saved_{};
  bool applied_ = false;
};

// Without a run the walk judges the session's or the game scope's window and the game
// itself before the caps: eighty older or foreign logs leave the window's own in place.
TEST(DiagnosticsAppDataScan, TheWindowAndTheGameAreJudgedBeforeTheCaps) {
  testing::TempDir prefix;
  const auto local = prefix / "drive_c/users/steamuser/AppData/Local";
  // 85 of each kind is more than the cap of 80, so if the cap came before the checks, unwanted
  // files could crowd out the wanted ones.
  for (int i = 0; i < 85; ++i) {
    writeDated(local / ("Older" + std::to_string(i) + "/Player.log"), kScanT0 - std::chrono::hours(48));
    // Inside the session's window but of another game: these count for the session and are dropped
    // by the scope. Their dumps are 48 hours old and fall out by date.
    writeDated(local / ("Other" + std::to_string(i) + "/Player.log"), kScanT0 + seconds(30));
    writeDated(local / ("Other" + std::to_string(i) + "/CrashDumps/other.dmp"), kScanT0 - std::chrono::hours(48));
  }
  writeDated(local / "Maker/Ember Lantern/Player.log", kScanT0 + seconds(30));
  writeDated(local / "Maker/Ember Lantern/CrashDumps/own.dmp", kScanT0 + seconds(40));
  const Date now = kScanT0 + seconds(500);

  SteamDiagnosticsSession session;
  session.startedAt = kScanT0 + seconds(10);
  session.endedAt = kScanT0 + seconds(100);
  const auto inSession = outcomes::DiagnosticsAppDataScan::scanAppData(prefix.path(), &session, nullptr, nullptr, {}, now, 40000);
  EXPECT_EQ(inSession.gameLogs.size(), 80u) << "the 86 logs of the session's window fill the cap";
  // Which 80 of the 86 are kept is left open; what matters is that no log from before the window
  // took a place.
  EXPECT_EQ(std::count_if(inSession.gameLogs.begin(), inSession.gameLogs.end(),
                          [](const auto& url) { return url.string().find("/Older") != std::string::npos; }),
            0);
  // 85 dumps are too old, and the remaining one, 40 seconds after the origin, lies in the
  // session's window of 10 to 100 seconds.
  ASSERT_EQ(inSession.crashDumps.size(), 1u);
  EXPECT_EQ(inSession.crashDumps[0].filename(), "own.dmp");

  DiagnosticsGameLogScope scope;
  scope.steamAppID = 4000;
  scope.gameName = "Ember Lantern";
  scope.startedAt = kScanT0;
  scope.endedAt = kScanT0 + seconds(100);
  // The session is passed as well, but the scope narrows the result to its game: of 86 logs in the
  // window, one remains. Applying the cap first could have lost it.
  const auto inScope = outcomes::DiagnosticsAppDataScan::scanAppData(prefix.path(), &session, nullptr, &scope, {}, now, 40000);
  ASSERT_EQ(inScope.gameLogs.size(), 1u);
  EXPECT_EQ(inScope.gameLogs[0], local / "Maker/Ember Lantern/Player.log");
  ASSERT_EQ(inScope.crashDumps.size(), 1u);
  EXPECT_EQ(inScope.crashDumps[0].filename(), "own.dmp");
}

// Folders and pipes named like a log or a dump are no finds and take no place, and a
// folder that cannot be listed is left out while the walk goes on.
TEST(DiagnosticsAppDataScan, OnlyFilesAreFoundAndAnUnlistableFolderIsSkipped) {
  testing::TempDir prefix;
  const auto local = prefix / "drive_c/users/steamuser/AppData/Local";
  for (int i = 0; i < 90; ++i) {
    // Folders with the names of finds, and 90 of them, more than the cap of 80 logs. If they took
    // places, the real logs below would be pushed out.
    std::filesystem::create_directories(local / ("Game" + std::to_string(i) + "/Player.log/inner"));
    std::filesystem::create_directories(local / ("Game" + std::to_string(i) + "/CrashDumps/folder.dmp"));
  }
  std::filesystem::create_directories(local / "Piped");
  // Opening a pipe for reading blocks until a writer comes, so the walk has to tell it from a file
  // without opening it.
  ASSERT_EQ(::mkfifo((local / "Piped/Player.log").c_str(), 0600), 0);
  // Three folders deep, where the walk runs out of descriptors below. A folder stays open
  // while it has entries left, and these have plenty.
  writeDated(local / "Deep/Deeper/Deepest/Player.log", kScanT0);
  for (int i = 0; i < 200; ++i) {
    testing::writeFile(local / ("Deep/filler" + std::to_string(i)), "");
    testing::writeFile(local / ("Deep/Deeper/filler" + std::to_string(i)), "");
  }
  // These sit one folder below the root, so they stay within reach when descriptors run short.
  for (int i = 0; i < 30; ++i) writeDated(local / ("Real" + std::to_string(i) + "/Player.log"), kScanT0);
  writeDated(local / "Real0/real.dmp", kScanT0);

  const auto all = outcomes::DiagnosticsAppDataScan::scanAppData(prefix.path(), nullptr, nullptr, nullptr, {}, kScanT0, 40000);
  // The 30 logs under Real folders and the one in Deepest; the 90 folders and the pipe add
  // nothing.
  EXPECT_EQ(all.gameLogs.size(), 31u);
  EXPECT_EQ(std::count(all.gameLogs.begin(), all.gameLogs.end(), local / "Deep/Deeper/Deepest/Player.log"), 1);
  EXPECT_EQ(all.crashDumps.size(), 1u);

  // The root and one folder below it can be listed, a folder two below cannot.
  std::optional<outcomes::DiagnosticsAppDataScan::AppDataScan> limited;
  {
    // The root Local takes one descriptor and a folder such as Real0 or Deep the other. Listing
    // Deeper would need a third while both are open, so the log in Deepest is out of reach. The
    // block ends before the expectations run, which gives the descriptors back.
    const DescriptorLimit limit(2);
    ASSERT_TRUE(limit.applied());
    limited = outcomes::DiagnosticsAppDataScan::scanAppData(prefix.path(), nullptr, nullptr, nullptr, {}, kScanT0, 40000);
  }
  const auto& scan = *limited;
  // One fewer than without the limit: only the log in Deepest is lost, and the walk goes on to the
  // Real folders.
  EXPECT_EQ(scan.gameLogs.size(), 30u);
  for (const auto& url : scan.gameLogs) EXPECT_EQ(url.parent_path().filename().string().rfind("Real", 0), 0u) << url;
  ASSERT_EQ(scan.crashDumps.size(), 1u);
  EXPECT_EQ(scan.crashDumps[0].filename(), "real.dmp");
  // A folder that was skipped does not count as a truncated walk.
  EXPECT_FALSE(scan.truncated);
}

TEST(DiagnosticsAppDataScan, GameLogNames) {
  EXPECT_TRUE(outcomes::DiagnosticsAppDataScan::looksLikeGameLog("/x/Player.log"));
  EXPECT_TRUE(outcomes::DiagnosticsAppDataScan::looksLikeGameLog("/x/output_log.txt"));
  // The log of the previous start is refused by name. Game.log is accepted only below a logs
  // folder, as the next two lines show.
  EXPECT_FALSE(outcomes::DiagnosticsAppDataScan::looksLikeGameLog("/x/Player-prev.log"));
  EXPECT_FALSE(outcomes::DiagnosticsAppDataScan::looksLikeGameLog("/x/Game.log"));
  EXPECT_TRUE(outcomes::DiagnosticsAppDataScan::looksLikeGameLog("/x/Saved/Logs/Game.log"));
  EXPECT_TRUE(outcomes::DiagnosticsAppDataScan::looksLikeGameLog("/x/logs/godot2.log"));
  EXPECT_TRUE(outcomes::DiagnosticsAppDataScan::isCrashReportPath("/x/CrashDumps/a.dmp"));
  // This test wants a CrashDumps folder in the path. The walk below, with no run to judge by, also
  // takes E/Crash.DMP by its extension.
  EXPECT_FALSE(outcomes::DiagnosticsAppDataScan::isCrashReportPath("/x/Elsewhere/a.dmp"));

  // The walk finds each name those tests take in any case, and nothing else.
  testing::TempDir prefix;
  const auto local = prefix / "drive_c/users/steamuser/AppData/Local";
  for (const char* name : {"A/PLAYER.LOG", "B/Output_Log.TXT", "C/Saved/Logs/Game.Log", "D/logs/GODOT2.LOG",
                           "E/Crash.DMP", "F/CrashDumps/x.Dmp", "G/Game.log", "H/output_log.txt.bak", "I/player.log.1",
                           "J/dmp", "K/Player-Prev.LOG"})
    writeDated(local / name, kScanT0);
  const auto scan = outcomes::DiagnosticsAppDataScan::scanAppData(prefix.path(), nullptr, nullptr, nullptr, {}, kScanT0, 40000);
  std::vector<std::string> found;
  // Both lists are joined as paths relative to Local, so a file reported twice or in error would
  // show in one comparison.
  for (const auto* urls : {&scan.gameLogs, &scan.crashDumps})
    for (const auto& url : *urls) found.push_back(url.lexically_relative(local).string());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"A/PLAYER.LOG", "B/Output_Log.TXT", "C/Saved/Logs/Game.Log",
                                             "D/logs/GODOT2.LOG", "E/Crash.DMP", "F/CrashDumps/x.Dmp"}));
}

}  // namespace
}  // namespace kelmar::diagnostics
