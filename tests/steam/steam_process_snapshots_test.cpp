// Steam process snapshots: derived values, the row scoping with its providers, the
// ownership cache, window selection and the window locator's pure steps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "async/Clock.h"
#include "core/AppQuitCoordinator.h"
#include "steam/SteamProcessMonitorSnapshots.h"
#include "steam/SteamWindowLocator.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar::steam;
namespace Monitor = kelmar::steam::SteamProcessMonitor;
using kelmar::platform::WindowList::Bounds;
using kelmar::platform::WindowList::Window;
using kelmar::steam::SteamProcessMonitor::ProcessRow;
using kelmar::testing::TempDir;
using Ownership = WineProcessScope::Ownership;

namespace {

Window window(int64_t pid, double w, double h, std::optional<std::string> title = "Steam", int64_t layer = 0,
              double x = 0, double y = 0) {
  return Window{pid, std::string("steam.exe"), std::move(title), layer, Bounds{x, y, w, h}};
}

ProcessRow snapshotRow(int32_t pid, std::string command, std::string elapsed = "00:10", int64_t rss = 100,
               std::optional<uint64_t> started = 1) {
  return ProcessRow{pid, std::move(elapsed), rss, std::move(command), started};
}

}  // namespace

TEST(SteamProcessSnapshots, WindowClassificationTable) {
  struct Case {
    std::optional<std::string> title, owner;
    bool bootstrap, recovery;
  } cases[] = {
      {"Steam", "steam.exe", false, false},
      {"Steam - Updating", std::nullopt, true, false},
      {std::nullopt, "SteamInstaller", true, false},
      {"Verifying installation", "steam.exe", true, false},
      {"Extracting package", std::nullopt, true, false},
      {"Steam WebHelper", "steamwebhelper.exe", false, true},
      {std::nullopt, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SteamWindowSnapshot w{c.title, 800, 600, 1, c.owner};
    EXPECT_EQ(w.isLikelyBootstrapOnly(), c.bootstrap) << c.title.value_or("-") << " / " << c.owner.value_or("-");
    EXPECT_EQ(w.isLikelyFailureRecovery(), c.recovery) << c.title.value_or("-");
  }
}

TEST(SteamProcessSnapshots, DerivedValues) {
  EXPECT_FALSE(Monitor::makeSnapshot({}, false, std::nullopt));
  const auto uncertainOnly = Monitor::makeSnapshot({}, true, std::nullopt);
  ASSERT_TRUE(uncertainOnly);
  EXPECT_TRUE(uncertainOnly->hasOnlyUnverifiedProcesses());
  EXPECT_TRUE(uncertainOnly->hasAnySteamProcess());

  const SteamWindowSnapshot ready{"Steam", 1024, 768, 10, "steam.exe"};
  const auto full = Monitor::makeSnapshot({snapshotRow(10, "steam.exe", "1-02:03:04", 1000), snapshotRow(20, "steamwebhelper.exe")},
                                          false, ready);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->steamPID, 10);
  EXPECT_EQ(full->webhelperPID, 20);
  EXPECT_EQ(full->processCount, 2);
  EXPECT_EQ(full->totalResidentBytes, 1100 * 1024);
  EXPECT_EQ(full->uptime, "26:03:04");
  EXPECT_TRUE(full->isReadyForUser());
  EXPECT_EQ(full->foregroundCandidatePIDs(), (std::vector<int32_t>{10, 20}));
  EXPECT_FALSE(full->hasOnlyUnverifiedProcesses());

  auto bootstrap = *full;
  bootstrap.window->title = "Steam - Updating";
  EXPECT_FALSE(bootstrap.isReadyForUser());
  EXPECT_TRUE(bootstrap.hasVisibleLaunchWindow());
  EXPECT_FALSE(bootstrap.canAdoptAsExistingRunningSession());

  const auto webhelperOnly = Monitor::makeSnapshot({snapshotRow(20, "steamwebhelper.exe", "05:07")}, false, std::nullopt);
  EXPECT_EQ(webhelperOnly->uptime, "00:05:07");
  EXPECT_FALSE(webhelperOnly->isReadyForUser());
  EXPECT_TRUE(webhelperOnly->canAdoptAsExistingRunningSession());

  auto later = *full;
  later.sampledAt += std::chrono::seconds(1);
  EXPECT_NE(later, *full);
  EXPECT_FALSE(full->memoryLabel().empty());
}

TEST(SteamProcessSnapshots, MainWebhelperTable) {
  using Pairs = std::vector<std::pair<int32_t, std::optional<double>>>;
  struct Case {
    Pairs pairs;
    std::optional<int32_t> expected;
  } cases[] = {
      {{}, std::nullopt},
      {{{30, std::nullopt}, {20, std::nullopt}}, 30},
      {{{30, 5.0}, {20, 9.0}, {25, 9.0}}, 20},
      {{{30, std::nullopt}, {40, 1.0}}, 40},
  };
  for (const auto& c : cases) EXPECT_EQ(Monitor::mainWebhelperPID(c.pairs), c.expected);
  // "Detecting" labels cannot be read: the first webhelper row is the main one.
  const auto snapshot = Monitor::makeSnapshot(
      {snapshotRow(31, "steamwebhelper.exe", "Detecting"), snapshotRow(30, "steamwebhelper.exe", "Detecting")}, false, std::nullopt);
  EXPECT_EQ(snapshot->webhelperPID, 31);
}

// While the client starts a program Wine forks copies of it, named steam.exe for an
// instant; once identifiers wrap around, such a copy comes first in the listing. The
// client is the steam.exe that has run longest, and the uptime is its own.
TEST(SteamProcessSnapshots, TheClientIsTheSteamProcessThatHasRunLongest) {
  struct Case {
    const char* name;
    std::vector<ProcessRow> rows;
    int32_t expected;
  } cases[] = {
      {"a fork copy under a wrapped-around identifier",
       {snapshotRow(310, "steam.exe", "00:01"), snapshotRow(32000, "steam.exe", "02:00"),
        snapshotRow(320, "steamwebhelper.exe", "00:01")},
       32000},
      {"the same running time keeps listing order",
       {snapshotRow(40, "steam.exe", "00:10"), snapshotRow(30, "steam.exe", "00:10")},
       40},
      {"an unreadable running time ranks last",
       {snapshotRow(40, "steam.exe", "Detecting"), snapshotRow(50, "steam.exe", "00:03")},
       50},
      {"none readable keeps listing order",
       {snapshotRow(60, "steam.exe", "Detecting"), snapshotRow(50, "steam.exe", "Detecting")},
       60},
  };
  for (const auto& c : cases) {
    const auto snapshot = Monitor::makeSnapshot(c.rows, false, std::nullopt);
    ASSERT_TRUE(snapshot) << c.name;
    EXPECT_EQ(snapshot->steamPID, c.expected) << c.name;
    EXPECT_EQ(snapshot->processCount, static_cast<int>(c.rows.size())) << c.name;
  }
  const auto wrapped = Monitor::makeSnapshot(cases[0].rows, false, std::nullopt);
  EXPECT_EQ(wrapped->uptime, "00:02:00");
}

TEST(SteamProcessSnapshots, WindowSelectionAndOwners) {
  const std::set<int32_t> pids{10, 20};
  struct Case {
    const char* name;
    std::vector<Window> windows;
    std::optional<int> width;
  } cases[] = {
      {"81 by 81 qualifies", {window(10, 81, 81)}, 81},
      {"80.9 truncates to 80", {window(10, 80.9, 500)}, std::nullopt},
      {"front-most qualifying wins over a larger one behind",
       {window(99, 2000, 2000), window(20, 300, 200), window(10, 1000, 900)}, 300},
      {"layers are not looked at", {window(10, 400, 400, "menu", 101)}, 400},
      {"no owner", {Window{std::nullopt, std::nullopt, "x", 0, Bounds{0, 0, 500, 500}}}, std::nullopt},
      {"missing height counts as 0", {Window{10, std::nullopt, "x", 0, Bounds{0, 0, 500, std::nullopt}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto chosen = Monitor::selectSteamWindow(c.windows, pids);
    EXPECT_EQ(chosen ? std::optional<int>(chosen->width) : std::nullopt, c.width) << c.name;
  }
  EXPECT_EQ(Monitor::windowOwnerProcessIDs({window(10, 81, 81), window(11, 80.9, 300), window(12, 100, 100, "p", 3)}),
            (std::set<int32_t>{10, 12}));
}

TEST(SteamProcessSnapshots, ScopingTable) {
  TempDir temp;
  const fs::path bottle = temp / "steam";
  fs::create_directories(bottle);
  const std::string other = (temp / "other").string();
  fs::create_directories(other);
  const WineProcessScope::Info inBottle{"/usr/lib/wine/wine64", {"C:\\Program Files (x86)\\Steam\\Steam.exe"},
                                        bottle.string() + "/"};
  const WineProcessScope::Info preloaderHelper{
      "/usr/lib/wine/wine64-preloader",
      {"/usr/lib/wine/wine64", "C:\\Program Files (x86)\\Steam\\bin\\cef\\steamwebhelper.exe", "--type=gpu"},
      bottle.string()};
  const WineProcessScope::Info elsewhere{"/usr/lib/wine/wine64", {"C:\\steam.exe"}, other};
  const WineProcessScope::Info otherProgram{"/usr/lib/wine/wine64", {"C:\\windows\\system32\\services.exe"},
                                            bottle.string()};
  std::map<int32_t, std::optional<WineProcessScope::Info>> infos = {
      {1, inBottle}, {2, preloaderHelper}, {3, elsewhere}, {4, std::nullopt}, {5, otherProgram}, {6, std::nullopt}};
  std::atomic<int> listings = 0;
  auto info = [&](int32_t pid) { return infos.count(pid) ? infos[pid] : std::nullopt; };
  auto noFiles = [&](int32_t) -> std::optional<std::string> {
    ++listings;
    return std::nullopt;
  };

  struct Case {
    const char* name;
    ProcessRow row;
    std::vector<std::string> commands;
    bool uncertain;
  } cases[] = {
      {"steam.exe with the bottle's WINEPREFIX", snapshotRow(1, "Steam.exe"), {"steam.exe"}, false},
      {"preloader running the webhelper", snapshotRow(2, "wine64-preloader"), {"steamwebhelper.exe"}, false},
      {"steam.exe of another bottle", snapshotRow(3, "steam.exe"), {}, false},
      {"steam.exe that cannot be placed", snapshotRow(4, "steam.exe"), {}, true},
      {"a Wine process that is not Steam", snapshotRow(5, "wine64"), {}, false},
      {"an unreadable Wine process", snapshotRow(6, "wineserver"), {}, true},
      {"not Steam, not Wine", snapshotRow(7, "bash"), {}, false},
  };
  for (const auto& c : cases) {
    const auto scoped = Monitor::scopedSteamRows({c.row}, bottle, nullptr, info, noFiles);
    std::vector<std::string> commands;
    for (const auto& r : scoped.rows) {
      commands.push_back(r.command);
      EXPECT_FALSE(r.startTimeMicroseconds) << c.name;
    }
    EXPECT_EQ(commands, c.commands) << c.name;
    EXPECT_EQ(scoped.uncertain, c.uncertain) << c.name;
  }
  // A missing bottle makes unreadable Wine processes foreign, without listing files.
  listings = 0;
  const auto gone = Monitor::scopedSteamRows({snapshotRow(6, "wineserver")}, temp / "missing", nullptr, info, noFiles);
  EXPECT_FALSE(gone.uncertain);
  EXPECT_EQ(listings.load(), 0);
}

TEST(SteamProcessSnapshots, OwnershipCacheKeysAndForgets) {
  TempDir temp;
  const fs::path bottle = temp / "steam";
  fs::create_directories(bottle);
  struct stat status {};
  ASSERT_EQ(::stat(bottle.c_str(), &status), 0);
  // The wineserver folder of this bottle, as Wine names it, in the base folder.
  const fs::path server = WineProcessScope::serverBaseFolder() /
                          WineProcessScope::serverFolderName(static_cast<uint64_t>(status.st_dev), status.st_ino);
  const std::string owned = "p7\nftxt\nn" + (server / "lock").string() + "\n";
  const WineProcessScope::Info noPrefix{"/usr/lib/wine/wine64-preloader", {"C:\\Steam\\steam.exe"}, std::nullopt};

  std::atomic<int> listings = 0;
  std::optional<std::string> answer = owned;
  auto files = [&](int32_t) {
    ++listings;
    return answer;
  };
  auto info = [&](int32_t) { return std::optional(noPrefix); };
  kelmar::async::ManualClock clock;
  Monitor::OwnershipCache cache(clock);
  ProcessRow steam = snapshotRow(7, "steam.exe", "00:01", 1, 111);

  auto scoped = Monitor::scopedSteamRows({steam}, bottle, &cache, info, files);
  ASSERT_EQ(scoped.rows.size(), 1u);
  Monitor::scopedSteamRows({steam}, bottle, &cache, info, files);
  EXPECT_EQ(listings.load(), 1) << "the second sample hits the cache";

  steam.startTimeMicroseconds = 222;  // restarted under the same identifier
  Monitor::scopedSteamRows({steam}, bottle, &cache, info, files);
  EXPECT_EQ(listings.load(), 2);

  // An unknown answer stands for ten seconds: a process that cannot be placed is not
  // listed again on every sample.
  answer = std::nullopt;
  steam.startTimeMicroseconds = 333;
  EXPECT_TRUE(Monitor::scopedSteamRows({steam}, bottle, &cache, info, files).uncertain);
  EXPECT_EQ(listings.load(), 3);
  for (int sample = 0; sample < 9; ++sample) {
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(Monitor::scopedSteamRows({steam}, bottle, &cache, info, files).uncertain);
  }
  EXPECT_EQ(listings.load(), 3);
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(Monitor::scopedSteamRows({steam}, bottle, &cache, info, files).uncertain);
  EXPECT_EQ(listings.load(), 4) << "re-checked once ten seconds have passed";

  // Once it can be placed, the next re-check finds it and the answer is kept.
  answer = owned;
  EXPECT_TRUE(Monitor::scopedSteamRows({steam}, bottle, &cache, info, files).uncertain);
  clock.advance(Monitor::OwnershipCache::kUnknownRecheckInterval);
  EXPECT_EQ(Monitor::scopedSteamRows({steam}, bottle, &cache, info, files).rows.size(), 1u);
  clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(Monitor::scopedSteamRows({steam}, bottle, &cache, info, files).rows.size(), 1u);
  EXPECT_EQ(listings.load(), 5);
  EXPECT_EQ(cache.size(), 1u);

  // A restart under the same identifier is a new process: asked at once.
  answer = std::nullopt;
  steam.startTimeMicroseconds = 444;
  EXPECT_TRUE(Monitor::scopedSteamRows({steam}, bottle, &cache, info, files).uncertain);
  EXPECT_EQ(listings.load(), 6);

  // A Wine process whose start-up record cannot be read waits the same interval.
  auto unreadable = [](int32_t) { return std::optional<WineProcessScope::Info>(); };
  const ProcessRow wineserver = snapshotRow(9, "wineserver", "00:01", 1, 555);
  EXPECT_TRUE(Monitor::scopedSteamRows({wineserver}, bottle, &cache, unreadable, files).uncertain);
  EXPECT_TRUE(Monitor::scopedSteamRows({wineserver}, bottle, &cache, unreadable, files).uncertain);
  EXPECT_EQ(listings.load(), 7);
  clock.advance(Monitor::OwnershipCache::kUnknownRecheckInterval);
  Monitor::scopedSteamRows({wineserver}, bottle, &cache, unreadable, files);
  EXPECT_EQ(listings.load(), 8);

  Monitor::scopedSteamRows({snapshotRow(8, "bash")}, bottle, &cache, info, files);
  EXPECT_EQ(cache.size(), 0u) << "an entry goes once its process is no longer listed";
}

TEST(SteamWindowLocator, PureSteps) {
  namespace L = SteamWindowLocator;
  // The webhelper's chosen window is small; its larger normal window further back wins.
  const std::vector<Window> windows = {window(20, 300, 200, "Steam", 0, 5, 6), window(20, 900, 700, "Steam", 3),
                                       window(20, 800, 600, "Steam", 0, 10, 20), window(20, 80.5, 1000, "thin")};
  EXPECT_EQ(L::largestNormalWindowBounds(windows, 20), (L::Rect{10, 20, 800, 600}));
  EXPECT_EQ(L::largestNormalWindowBounds({window(5, 80.5, 100)}, 5), (L::Rect{0, 0, 80.5, 100}));
  EXPECT_EQ(L::largestNormalWindowBounds({window(5, 100, 100, "a", 0, 1), window(5, 100, 100, "b", 0, 2)}, 5)->x, 1);
  EXPECT_FALSE(L::largestNormalWindowBounds({window(5, 500, 500, "menu", 101)}, 5));
  EXPECT_EQ(L::appKitRect({0, 0, 200, 600}, {0, 0, 1600, 1000}), (L::Rect{0, 400, 200, 600}));

  const std::vector<kelmar::platform::ScreenList::Frame> screens{{0, 0, 1920, 1080}};
  EXPECT_EQ(L::steamWindowFrame(windows, {20}, screens), (L::Rect{10, 20, 800, 600}));
  EXPECT_FALSE(L::steamWindowFrame(std::nullopt, {20}, screens));
  EXPECT_FALSE(L::steamWindowFrame(windows, {}, screens));
  EXPECT_FALSE(L::steamWindowFrame(std::vector<Window>{window(20, 500, 500, "menu", 101)}, {20}, screens));
  EXPECT_FALSE(L::steamWindowFrame(windows, {20}, {}));
}

// The core platform's "may Steam still run?" question is answered by a snapshot: a
// bottle folder that does not exist holds no Steam, whatever else runs on the host.
TEST(SteamProcessSnapshots, BottleProbeAnswersFromTheSnapshot) {
  TempDir temp;
  kelmar::core::SteamBottleProcesses::setProbe(nullptr);
  EXPECT_TRUE(kelmar::core::SteamBottleProcesses::anyRunning(temp / "missing")) << "without a scan: may run";
  Monitor::installBottleProbe();
  EXPECT_FALSE(kelmar::core::SteamBottleProcesses::anyRunning(temp / "missing"));
  EXPECT_FALSE(Monitor::snapshot(temp / "missing").get());
  kelmar::core::SteamBottleProcesses::setProbe(nullptr);
}

// A job of a pool that waits for a snapshot from that same pool could wait for ever (a
// pool of one has no other worker to take it); the check ends the process at the wait
// instead. A job takes the snapshot on its own thread, and gets the same answer.
TEST(SteamProcessSnapshotsDeathTest, AJobOfThePoolThatWaitsForItsSnapshotAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir temp;
  const fs::path bottle = temp / "missing";
  EXPECT_DEATH(
      {
        kelmar::async::WorkerPool pool(1);
        pool.submit(kelmar::async::Priority::utility, [&] { return Monitor::snapshot(bottle, pool).get(); }).get();
      },
      "waits for a result of the same pool");
  kelmar::async::WorkerPool pool(1);
  EXPECT_FALSE(pool.submit(kelmar::async::Priority::utility, [&] { return Monitor::snapshotHere(bottle); }).get());
}
