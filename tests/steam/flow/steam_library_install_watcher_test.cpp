// The Steam library install watcher: its relevance rules as tables, its start, retry
// and stop states through a stand-in stream starter, and real inotify events under a
// real steamapps tree.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "outcomes/AntiCheatDetector.h"
#include "steam/flow/SteamLibraryInstallWatcher.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using kelmar::steam::SteamLibraryInstallWatcher;
using kelmar::testing::TempDir;
using namespace std::chrono_literals;

namespace {

// What the watcher reported, for waiting on without sleeping.
struct InstallRecorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<std::string>> notifications;
  int started = 0;

  SteamLibraryInstallWatcher::ChangeHandler onChange() {
    return [this](std::vector<std::string> paths) {
      std::lock_guard lock(mutex);
      notifications.push_back(std::move(paths));
      changed.notify_all();
    };
  }
  std::function<void()> onStarted() {
    return [this] {
      std::lock_guard lock(mutex);
      ++started;
      changed.notify_all();
    };
  }
  // Generous bound: a hung watcher fails the test instead of hanging it.
  bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, done);
  }
};

void touch(const fs::path& path, const std::string& text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::app) << text;
}

}  // namespace

TEST(SteamLibraryInstallWatcher, RelevanceTable) {
  struct Case {
    const char* path;
    bool relevant;
    bool component;
  } cases[] = {
      {"/b/steamapps/appmanifest_730.acf", true, false},
      {"/b/steamapps/APPMANIFEST_730.ACF", true, false},
      {"/b/steamapps/appmanifest_730.acf.tmp", false, false},
      {"/b/steamapps/manifest_730.acf", false, false},
      {"/b/steamapps/libraryfolders.vdf", true, false},
      {"/mnt/Games/SteamApps", true, false},
      {"/b/steamapps/common/Game/version.dll", true, false},
      {"/b/steamapps/common/Game/bin/WINMM.DLL", true, false},
      {"/b/steamapps/common/Game/d3d11.dll", false, false},
      {"/b/steamapps/common/Game/EasyAntiCheat/EasyAntiCheat_EOS_Setup.exe", false, true},
      {"/b/steamapps/common/Game/BEClient_x64.dll", false, true},
      {"/b/steamapps/common/Game/start_protected_game.exe", false, true},
      {"/b/steamapps/downloading/BEClient_x64.dll", false, false},
      {"/b/steamapps/common/Game/readme.txt", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SteamLibraryInstallWatcher::isRelevantSteamAppsEvent(c.path), c.relevant) << c.path;
    EXPECT_EQ(SteamLibraryInstallWatcher::isAntiCheatComponentEvent(c.path), c.component) << c.path;
  }
  namespace AC = kelmar::outcomes::AntiCheatDetector;
  EXPECT_TRUE(AC::isComponentName("battleye"));
  EXPECT_TRUE(AC::isComponentName("GameMon64.des"));
  EXPECT_TRUE(AC::isComponentName("nProtect GameGuard.exe"));
  EXPECT_FALSE(AC::isComponentName("game.exe"));
  EXPECT_FALSE(AC::isComponentName(""));
}

TEST(SteamLibraryInstallWatcher, StartRetryAndStopWithAStandInStream) {
  std::mutex pathsMutex;
  std::vector<std::string> available;
  std::atomic<int> attempts = 0;
  InstallRecorder recorder;
  auto watcher = SteamLibraryInstallWatcher::create(
      "/nowhere", 0.05, 0.05,
      [&] {
        std::lock_guard lock(pathsMutex);
        return available;
      },
      [&](const std::vector<std::string>&) {
        ++attempts;
        return true;
      },
      recorder.onChange());

  watcher->start(recorder.onStarted());
  watcher->start([] { ADD_FAILURE() << "a second start's handler never runs"; });
  // Nothing to watch: retries follow until a steamapps folder exists.
  while (attempts == 0 && watcher->watchedPathsForTesting().empty()) {
    watcher->drainQueue();
    if (!watcher->hasActiveStreamForTesting()) break;
  }
  EXPECT_FALSE(watcher->hasActiveStreamForTesting());
  {
    std::lock_guard lock(pathsMutex);
    available = {"/b/steamapps"};
  }
  ASSERT_TRUE(recorder.waitFor([&] { return recorder.started == 1; }));
  EXPECT_TRUE(watcher->hasActiveStreamForTesting());
  EXPECT_EQ(watcher->watchedPathsForTesting(), std::set<std::string>{"/b/steamapps"});

  watcher->stop();
  watcher->drainQueue();
  EXPECT_FALSE(watcher->hasActiveStreamForTesting());
  EXPECT_TRUE(watcher->watchedPathsForTesting().empty());

  // After a stop a new start works and calls its new handler.
  watcher->start(recorder.onStarted());
  ASSERT_TRUE(recorder.waitFor([&] { return recorder.started == 2; }));
  EXPECT_TRUE(recorder.notifications.empty());
  watcher.reset();  // the release runs the stop steps
}

// The burst, the later library and the retry under real inotify, with the system's
// own debounce (2.0 s) and a short retry.
TEST(SteamLibraryInstallWatcher, RealSteamAppsTree) {
  TempDir temp;
  const fs::path prefix = temp / "bottle";
  const fs::path steam = SteamLibraryInstallWatcher::steamRootURL(prefix);
  fs::create_directories(steam);
  InstallRecorder recorder;
  auto watcher = SteamLibraryInstallWatcher::create(prefix, SteamLibraryInstallWatcher::kStandardDebounceInterval,
                                                    0.2, nullptr, nullptr, recorder.onChange());
  watcher->start(recorder.onStarted());
  watcher->drainQueue();
  EXPECT_EQ(recorder.started, 0) << "nothing can be watched before Steam has a steamapps folder";

  fs::create_directories(steam / "steamapps/common");
  ASSERT_TRUE(recorder.waitFor([&] { return recorder.started == 1; })) << "the retry starts the stream";
  const std::string own = (steam / "steamapps").string();
  EXPECT_EQ(watcher->watchedPathsForTesting(), std::set<std::string>{own});

  // A burst of manifest changes and three component files: one notification.
  for (int i = 0; i < 20; ++i) touch(steam / "steamapps" / ("appmanifest_" + std::to_string(700 + i) + ".acf"));
  fs::create_directories(steam / "steamapps/common/Game/EasyAntiCheat");
  touch(steam / "steamapps/common/Game/EasyAntiCheat/EasyAntiCheat_EOS.sys");
  touch(steam / "steamapps/common/Game/BEClient_x64.dll");
  touch(steam / "steamapps/common/Game/start_protected_game.exe");
  ASSERT_TRUE(recorder.waitFor([&] { return recorder.notifications.size() >= 1; }));

  // A library added later: the next library-list event rebuilds with both folders.
  const fs::path external = temp / "External";
  fs::create_directories(external / "steamapps");
  std::ofstream(steam / "steamapps/libraryfolders.vdf")
      << "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" << steam.string() << "\"\n\t}\n\t\"1\"\n\t{\n"
      << "\t\t\"path\"\t\t\"" << external.string() << "\"\n\t}\n}\n";
  ASSERT_TRUE(recorder.waitFor([&] { return recorder.notifications.size() >= 2; }));
  {
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.notifications.size(), 2u) << "the burst gave one notification";
    std::set<std::string> components(recorder.notifications[0].begin(), recorder.notifications[0].end());
    EXPECT_TRUE(components.contains((steam / "steamapps/common/Game/BEClient_x64.dll").string()));
    EXPECT_TRUE(components.contains((steam / "steamapps/common/Game/start_protected_game.exe").string()));
    EXPECT_TRUE(components.contains((steam / "steamapps/common/Game/EasyAntiCheat").string()));
    EXPECT_TRUE(recorder.notifications[1].empty()) << "only library files changed";
  }
  EXPECT_EQ(watcher->watchedPathsForTesting(), (std::set<std::string>{own, (external / "steamapps").string()}));

  // The new library is watched: an install there is reported.
  touch(external / "steamapps/appmanifest_440.acf");
  ASSERT_TRUE(recorder.waitFor([&] { return recorder.notifications.size() >= 3; }));

  // After a stop nothing fires, not even a pending notification.
  touch(steam / "steamapps/appmanifest_1.acf");
  watcher->stop();
  watcher->drainQueue();
  touch(steam / "steamapps/appmanifest_2.acf");
  EXPECT_FALSE(recorder.waitFor([&] { return recorder.notifications.size() >= 4; }, 4s));
}
