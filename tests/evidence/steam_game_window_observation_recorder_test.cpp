// The window observation recorder's loop, driven by scripted samples on a manual clock:
// the stored observations, the display-sleep request, the resource samples and the
// callback when the game's processes have gone.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "base/ChildProcess.h"
#include "evidence/SteamGameWindowObservationRecorder.h"
#include "steam/SteamProcessMonitor.h"
#include "support/TestSupport.h"

namespace kelmar::evidence {
namespace {

namespace Recorder = SteamGameWindowObservationRecorder;
using Host = SteamGameWindowSampler::HostProcess;
using CommandLines = std::map<std::int32_t, std::string>;
using WindowSet = std::optional<std::set<std::int32_t>>;

// Feeds the observation loop from a script and collects the results in the fixture's vectors and
// the store file. One read of the process list takes one step off the script and sets its window
// set aside, the window source then answers for that same step, and the sampled callback notes
// whether the display was held. Once the script is empty, the next process read asks the loop to
// stop. Clock, inhibitor and collected results belong to the fixture, so they carry over when one
// test runs the loop twice.
class CountingInhibitor final : public DisplaySleepInhibiting {
 public:
  std::optional<std::uint32_t> inhibit(const std::string& application, const std::string& reason) override {
    ++requests;
    lastReason = reason;
    // Refusals are used up before a hold is granted: with refusals set to 2, the first two
    // requests return nothing and the third gets cookie 7. Refused requests count in requests too.
    if (refusals > 0) {
      --refusals;
      return std::nullopt;
    }
    held = true;
    return 7;
  }
  bool uninhibit(std::uint32_t cookie) override {
    // The loop must hand back exactly the cookie that inhibit gave it.
    EXPECT_EQ(cookie, 7u);
    ++releases;
    held = false;
    return true;
  }
  int requests = 0, releases = 0, refusals = 0;
  bool held = false;
  std::string lastReason;
};

// One sample of the script. A missing window set stands for a window list that could not be read,
// which is a different case from an empty set, where no process owns a window.
struct RecorderStep {
  CommandLines commandLines;
  WindowSet windows;
};

class RecorderTest : public ::testing::Test {
 protected:
  // Runs the loop over the steps, one per sample; it is stopped when they run out.
  void run(std::deque<RecorderStep> steps) {
    std::stop_source stop;
    bool stopping = false;
    std::deque<WindowSet> windows;
    Recorder::Sources sources;
    sources.clock = &clock_;
    sources.inhibitor = &inhibitor_;
    sources.commandLines = [&]() -> CommandLines {
      // The read after the last step ends the run. It still has to return a listing, and the
      // stopping flag keeps the sampled callback from overwriting the last real step's entry in
      // heldDuring.
      if (steps.empty()) {
        stopping = true;
        stop.request_stop();
        return {};
      }
      auto step = std::move(steps.front());
      steps.pop_front();
      windows.push_back(step.windows);
      // A placeholder that the sampled callback replaces with the inhibitor's state once this step
      // has been handled.
      heldDuring.push_back(false);
      return step.commandLines;
    };
    sources.windowOwners = [&]() -> WindowSet {
      ++windowReads;
      // Process lists are read before window owners, so the last set pushed belongs to the current
      // step.
      return windows.empty() ? WindowSet{} : windows.back();
    };
    sources.recordResources = [&](Recorder::Date at) { resourceSamples.push_back(at); };
    sources.sampled = [&](const Recorder::Observations&) {
      if (!stopping && !heldDuring.empty()) heldDuring.back() = inhibitor_.held;
    };
    // The scripted processes are all the bottle's.
    sources.ownedByBottle = [](std::int32_t) { return true; };
    Recorder::observeWhileRunning(stop.get_token(), dir_ / "bottle", store(),
                                  [&](const std::vector<Host>& hosts) { ended.push_back(hosts); }, sources);
  }
  std::filesystem::path store() const { return dir_ / "compatibility/window-observations.json"; }

  testing::TempDir dir_;
  async::ManualClock clock_;
  CountingInhibitor inhibitor_;
  std::vector<Recorder::Date> resourceSamples;
  // One entry per callback call, so its size shows how often the end of the games was reported,
  // even when the reported host list is empty.
  std::vector<std::vector<Host>> ended;
  std::vector<bool> heldDuring;
  int windowReads = 0;
};

const CommandLines kRecorderGame = {{40, "C:\\Steam\\steamapps\\common\\Game\\Game.exe"}};
const CommandLines kRecorderLauncherAndGame = {{30, "C:\\Steam\\steamapps\\common\\Game\\Launcher.exe"},
                                               {40, "C:\\Steam\\steamapps\\common\\Game\\Game.exe"}};

TEST_F(RecorderTest, AGameThatShowedAWindowIsRecordedAndEndsWithAnEmptyList) {
  const auto start = clock_.now();
  // Samples lie two seconds apart: the process is seen at 0, 2 and 4 s and owns a window at 2 s
  // alone. Losing the window at 4 s neither clears the first window time nor counts as a failed
  // launch.
  run({{kRecorderGame, std::set<std::int32_t>{}}, {kRecorderGame, std::set<std::int32_t>{40}},
       {kRecorderGame, std::set<std::int32_t>{}}, {{}, std::set<std::int32_t>{}}, {{}, std::set<std::int32_t>{}}});
  const auto stored = SteamGameWindowObservationStore::load(store());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].executableName, "Game.exe");
  EXPECT_EQ(stored[0].firstSeenAt, start);
  EXPECT_EQ(stored[0].firstWindowAt, start + std::chrono::seconds(2));
  EXPECT_EQ(stored[0].lastSeenAt, start + std::chrono::seconds(4));
  ASSERT_EQ(ended.size(), 1u);  // once, not again for the second empty sample
  EXPECT_TRUE(ended[0].empty());
  // The hold follows the process, not its window: it is there at the first, window-less sample and
  // gone at the first sample without the game.
  EXPECT_EQ(heldDuring, (std::vector<bool>{true, true, true, false, false}));
  EXPECT_EQ(inhibitor_.lastReason, "Kelmar game running");
  EXPECT_FALSE(inhibitor_.held);
  EXPECT_EQ(windowReads, 3);  // only while host processes exist
}

TEST_F(RecorderTest, HostsThatNeverDrewAWindowAreReportedTogether) {
  run({{kRecorderLauncherAndGame, std::set<std::int32_t>{}}, {kRecorderLauncherAndGame, std::set<std::int32_t>{}},
       {{}, std::set<std::int32_t>{}}});
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0], (std::vector<Host>{{30, "Launcher.exe", "Game"}, {40, "Game.exe", "Game"}}));

  // One of them showing a window leaves nothing to report.
  ended.clear();
  // New process ids keep these two hosts apart from the observations that the first run left in
  // the same store. The launcher's window is enough, although the game itself drew none.
  run({{{{31, "C:\\Steam\\steamapps\\common\\Game\\Launcher.exe"}, {41, "C:\\Steam\\steamapps\\common\\Game\\Game.exe"}},
        std::set<std::int32_t>{31}},
       {{}, std::set<std::int32_t>{}}});
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_TRUE(ended[0].empty());
}

TEST_F(RecorderTest, AnUnreadableWindowListChangesNothingButHoldsTheDisplay) {
  run({{kRecorderGame, std::nullopt}, {kRecorderGame, std::nullopt}});
  // Without a readable window list nobody can tell "no window" from "unknown", so no observation
  // is made and the store file is not even created.
  EXPECT_TRUE(SteamGameWindowObservationStore::load(store()).empty());
  EXPECT_FALSE(std::filesystem::exists(store()));
  EXPECT_EQ(heldDuring, (std::vector<bool>{true, true}));
  EXPECT_EQ(inhibitor_.releases, 1);  // released when the loop ended
}

TEST_F(RecorderTest, ResourceSamplesEveryFifteenthSampleAndARefusedRequestIsRetried) {
  inhibitor_.refusals = 2;
  std::deque<RecorderStep> steps;
  // Samples 0 to 30 fall at 0 to 60 s, so the samples at index 0, 15 and 30 give resource readings
  // at 0, 30 and 60 s. The empty step at 62 s restarts the count, which is why the game's return
  // at 64 s is measured at once.
  for (int i = 0; i < 31; ++i) steps.push_back({kRecorderGame, std::set<std::int32_t>{40}});
  steps.push_back({{}, std::set<std::int32_t>{}});
  steps.push_back({kRecorderGame, std::set<std::int32_t>{40}});
  const auto start = clock_.now();
  run(steps);
  const std::vector<Recorder::Date> expected = {start, start + std::chrono::seconds(30), start + std::chrono::seconds(60),
                                                start + std::chrono::seconds(64)};
  EXPECT_EQ(resourceSamples, expected);
  EXPECT_FALSE(heldDuring[0]);
  EXPECT_FALSE(heldDuring[1]);
  EXPECT_TRUE(heldDuring[2]);
  EXPECT_EQ(inhibitor_.requests, 4);  // two refused, one held through the game, one after the gap
}

TEST_F(RecorderTest, ASaveThatFailsIsWrittenWithTheNextChange) {
  std::filesystem::create_directories(dir_.path());
  // A plain file where the store's folder belongs makes the first save fail.
  testing::writeFile(dir_ / "compatibility", "in the way");
  std::deque<RecorderStep> steps = {{kRecorderGame, std::set<std::int32_t>{}}};
  std::stop_source stop;
  int samples = 0;
  Recorder::Sources sources;
  sources.clock = &clock_;
  sources.inhibitor = &inhibitor_;
  sources.windowOwners = [] { return WindowSet{std::set<std::int32_t>{}}; };
  sources.recordResources = [](Recorder::Date) {};
  sources.commandLines = [&]() -> CommandLines {
    // The obstacle goes away during the second read, after the first sample's save has already
    // failed. The loop must have survived that failure to get here.
    if (++samples == 2) std::filesystem::remove(dir_ / "compatibility");
    // The fourth read asks for the stop but still lists the game, and that sample counts: reads at
    // 0, 2, 4 and 6 s give a last sighting six seconds after the first.
    if (samples == 4) stop.request_stop();
    return kRecorderGame;
  };
  sources.ownedByBottle = [](std::int32_t) { return true; };
  Recorder::observeWhileRunning(stop.get_token(), dir_ / "bottle", store(), nullptr, sources);
  const auto stored = SteamGameWindowObservationStore::load(store());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].lastSeenAt, stored[0].firstSeenAt + std::chrono::seconds(6));
}

// Two Wine prefixes run a game of the same name: only the watched bottle's counts, so a
// window-less game of another prefix is never reported as this bottle's failed launch.
// Real processes, told apart as the process scope tells them, by their WINEPREFIX.
TEST_F(RecorderTest, AGameOfAnotherPrefixIsNotThisBottles) {
  namespace fs = std::filesystem;
  const fs::path ours = dir_ / "ours", theirs = dir_ / "theirs";
  // A program whose argv[0] is a game's path under steamapps/common, as Wine gives it.
  const fs::path game = dir_ / "steamapps/common/Game/Game.exe";
  fs::create_directories(game.parent_path());
  // The link gives a harmless sleeping program the path of a game, so its command line passes for
  // a game host without Wine being started.
  fs::create_symlink("/bin/sleep", game);
  std::vector<kelmar::ChildProcess> games;
  // Both processes share executable and arguments, which leaves WINEPREFIX as the difference
  // between them.
  for (const auto& prefix : {ours, theirs}) {
    fs::create_directories(prefix / "drive_c");
    kelmar::ChildProcess::Options options;
    options.executable = game;
    options.arguments = {"300"};
    options.environment = kelmar::ChildProcess::currentEnvironment();
    (*options.environment)["WINEPREFIX"] = prefix.string();
    games.push_back(kelmar::ChildProcess::start(options));
  }
  const std::int32_t ourGame = games[0].pid(), theirGame = games[1].pid();

  std::stop_source stop;
  int samples = 0;
  Recorder::Sources sources;
  sources.clock = &clock_;
  sources.inhibitor = &inhibitor_;
  sources.windowOwners = [] { return WindowSet{std::set<std::int32_t>{}}; };
  sources.recordResources = [](Recorder::Date) {};
  // The machine's listing, narrowed to this test's two games; both end after a sample.
  sources.commandLines = [&]() -> CommandLines {
    // Ending the games before the listing is taken makes the second sample the first one without
    // them, which triggers the report. The third read then stops the loop.
    if (++samples == 2) {
      for (auto& child : games) child.terminate(std::chrono::seconds(5));
    }
    if (samples == 3) stop.request_stop();
    CommandLines lines;
    for (auto& [pid, line] : steam::SteamProcessMonitor::processCommandLines()) {
      if (pid == ourGame || pid == theirGame) lines.emplace(pid, line);
    }
    // If one game were absent from the first listing, the test could pass without having told the
    // two apart.
    if (samples == 1) {
      EXPECT_EQ(lines.size(), 2u) << "both games are listed";
    }
    return lines;
  };
  // Unlike in the scripted tests, ownedByBottle is not replaced here, so the loop's default
  // ownership check decides, given the first prefix as its bottle.
  Recorder::observeWhileRunning(stop.get_token(), ours, store(),
                                [&](const std::vector<Host>& hosts) { ended.push_back(hosts); }, sources);

  const auto stored = SteamGameWindowObservationStore::load(store());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].hostProcessID, ourGame);
  ASSERT_EQ(ended.size(), 1u);
  ASSERT_EQ(ended[0].size(), 1u) << "only this bottle's game that drew no window";
  EXPECT_EQ(ended[0][0].processID, ourGame);
  EXPECT_EQ(ended[0][0].executableName, "Game.exe");
  EXPECT_FALSE(inhibitor_.held);
}

}  // namespace
}  // namespace kelmar::evidence
