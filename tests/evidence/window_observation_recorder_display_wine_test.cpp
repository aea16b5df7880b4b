// The window observation recorder on the test display with real Wine: a stand-in game
// installed under steamapps/common maps a window, and the recorder, reading the real
// process listing and window list, stores its first-window time and, when it ends,
// reports nothing; a stand-in that never draws a window is reported when it ends. The
// recorder itself keeps to the test bottle's processes, beside other tests' games.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/ChildProcess.h"
#include "evidence/SteamGameWindowObservationRecorder.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::evidence {
namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
namespace Recorder = SteamGameWindowObservationRecorder;
using Host = SteamGameWindowSampler::HostProcess;

class DisplayTestInhibitor final : public DisplaySleepInhibiting {
 public:
  std::optional<std::uint32_t> inhibit(const std::string&, const std::string&) override { return 1; }
  bool uninhibit(std::uint32_t) override { return true; }
};

// What the recorder's thread reports, awaited on the test's thread.
class RecorderReports {
 public:
  void sampled(const Recorder::Observations& observations) {
    std::lock_guard lock(mutex_);
    observations_ = observations;
    changed_.notify_all();
  }
  void ended(const std::vector<Host>& hosts) {
    std::lock_guard lock(mutex_);
    ended_.push_back(hosts);
    changed_.notify_all();
  }
  template <class Predicate>
  bool waitFor(Predicate predicate, std::chrono::seconds limit = std::chrono::seconds(180)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return predicate(observations_, ended_); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Recorder::Observations observations_;
  std::vector<std::vector<Host>> ended_;
};

// Starts the command line the way Steam starts a game: from a Windows process (the
// stand-in's launcher mode), so the game's process is Wine's own and no loader process
// names the game's path.
void launchStandIn(const fs::path& prefix, const std::string& commandLine) {
  ChildProcess::Options options;
  options.executable = Kit::wineBinary();
  options.arguments = {"C:\\evidence-launcher\\Launch.exe"};
  auto environment = ChildProcess::currentEnvironment();
  environment["EVIDENCE_LAUNCH"] = commandLine;
  environment["WINEPREFIX"] = prefix.string();
  environment["WINEDEBUG"] = kelmar::testing::WineTestKit::kWineDebug;
  environment["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  options.environment = environment;
  options.standardOutput = ChildProcess::Stream::capture();
  options.standardError = ChildProcess::Stream::capture();
  ChildProcess launcher = ChildProcess::start(options);
  const auto exit = launcher.waitFor(std::chrono::seconds(120));
  ASSERT_TRUE(exit) << "the launcher did not end";
}

bool observed(const Recorder::Observations& observations, const std::string& name, bool withWindow) {
  return std::any_of(observations.begin(), observations.end(),
                     [&](const auto& o) { return o.executableName == name && (!withWindow || o.sawWindow()); });
}

TEST(WindowObservationRecorderDisplay, AWindowedGameIsRecordedAndAWindowlessOneReported) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "the session fixture provides the display";
  testing::TempDir temp;
  const fs::path prefix = temp / "steam";
  Kit::copyTemplatePrefix(prefix);
  const fs::path game = prefix / "drive_c/Program Files (x86)/Steam/steamapps/common/Game";
  fs::create_directories(game);
  fs::copy_file(Kit::windowsFixtureDir("x86_64") / "evidence-window-game.exe", game / "Game.exe");
  fs::copy_file(Kit::windowsFixtureDir("x86_64") / "evidence-window-game.exe", game / "Quiet.exe");
  fs::create_directories(prefix / "drive_c/evidence-launcher");
  fs::copy_file(Kit::windowsFixtureDir("x86_64") / "evidence-window-game.exe", prefix / "drive_c/evidence-launcher/Launch.exe");
  const fs::path store = temp / "compatibility/window-observations.json";

  RecorderReports reports;
  DisplayTestInhibitor inhibitor;
  Recorder::Sources sources;
  sources.inhibitor = &inhibitor;
  sources.recordResources = [](Recorder::Date) {};
  sources.sampled = [&](const Recorder::Observations& list) { reports.sampled(list); };
  std::stop_source stop;
  std::thread recorder([&] {
    Recorder::observeWhileRunning(stop.get_token(), prefix, store,
                                  [&](const std::vector<Host>& hosts) { reports.ended(hosts); }, sources);
  });
  struct Finish {
    std::stop_source& stop;
    std::thread& recorder;
    fs::path prefix;
    ~Finish() {
      stop.request_stop();
      recorder.join();
      Kit::stopServer(prefix);
    }
  } finish{stop, recorder, prefix};

  launchStandIn(prefix, "\"C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game\\Game.exe\"");
  ASSERT_TRUE(reports.waitFor([](const auto& list, const auto&) { return observed(list, "Game.exe", true); }));
  std::ofstream(game / "quit") << "";
  ASSERT_TRUE(reports.waitFor([](const auto&, const auto& ended) { return ended.size() == 1; }));
  fs::remove(game / "quit");

  launchStandIn(prefix, "\"C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game\\Quiet.exe\" --no-window");
  ASSERT_TRUE(reports.waitFor([](const auto& list, const auto&) { return observed(list, "Quiet.exe", false); }));
  std::ofstream(game / "quit") << "";
  ASSERT_TRUE(reports.waitFor([](const auto&, const auto& ended) { return ended.size() == 2; }));

  std::vector<std::vector<Host>> ended;
  reports.waitFor([&](const auto&, const auto& all) {
    ended = all;
    return true;
  });
  EXPECT_TRUE(ended[0].empty()) << "the game drew a window";
  ASSERT_EQ(ended[1].size(), 1u);
  EXPECT_EQ(ended[1][0].executableName, "Quiet.exe");
  EXPECT_EQ(ended[1][0].installDirectoryName, "Game");

  const auto stored = SteamGameWindowObservationStore::load(store);
  ASSERT_TRUE(observed(stored, "Game.exe", true));
  EXPECT_TRUE(observed(stored, "Quiet.exe", false));
  EXPECT_FALSE(observed(stored, "Quiet.exe", true));
}

}  // namespace
}  // namespace kelmar::evidence
