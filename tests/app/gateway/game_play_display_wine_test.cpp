// The Play flow of the gateway model over the stand-in Steam under Wine on the test
// display: Steam started for a Play when it is stopped, the game asked for through a
// second Steam.exe with steam://run/, its processes seen to run and end, a second Play
// refused while it runs, a hand-off that exits non-zero, the container switch that
// stops a running Steam and starts it again, and a second Wine prefix running a program
// of the game's name, which none of the checks for a running game takes for this
// bottle's.
//
// Steam's launch sequence is not part of this model's files: the launch hook here does
// what the tests of the state machine do, the launch as the sequence begins it and
// Steam.exe under Wine, after the flow's step before Steam's start.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async/MainThread.h"
#include "app/gateway/GameLaunchEnvironmentError.h"
#include "app/gateway/GamePlayCoordinator.h"
#include "app/compatibility/WebView2InstallEnvironment.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "core/BottleManager.h"
#include "core/WineBottleRuns.h"
#include "evidence/SteamAppRunAttribution.h"
#include "evidence/SteamGameWindowObservationRecorder.h"
#include "game_play_test_support.h"
#include "gateway_fixture.h"
#include "gateway_launch_stand_in.h"
#include "platform/UserDefaults.h"
#include "stand_in_steam_bottle.h"
#include "steam/HighResolutionMode.h"
#include "steam/SpawnedProcess.h"
#include "steam/SteamProcessMonitor.h"
#include "support/SteamStandIns.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"
#include "ui/presentation/GamePlayPresentation.h"

namespace kelmar::app::gateway {
namespace game_play_display_wine_test {

namespace fs = std::filesystem;
namespace kit = kelmar::testing::WineTestKit;
namespace standIns = kelmar::testing::SteamStandIns;
using State = SteamGatewaySteamState;

constexpr std::uint64_t kApp = 3100421;
constexpr const char* kGameFolder = "PlayGame";
constexpr const char* kGameExecutable = "road-game.exe";
constexpr auto kLimit = std::chrono::minutes(4);

// The stand-in game under Wine in `prefix`, from the game folder of its stand-in
// Steam library, for ten minutes or until the object goes (its prefix's server then
// stopped).
class GameUnderWine {
 public:
  explicit GameUnderWine(const fs::path& prefix)
      : prefix_(prefix),
        process_(kit::wineBinary(),
                 {kit::wineBinary().string(),
                  std::string(standIns::kSteamFolderWindows) + "\\steamapps\\common\\" + kGameFolder + "\\" +
                      kGameExecutable,
                  "--seconds=600"},
                 {{"WINEPREFIX=" + prefix.string(), "WINEDEBUG=" + std::string(kit::kWineDebug),
                   "WINEDLLOVERRIDES=mscoree,mshtml="}}) {}
  ~GameUnderWine() {
    ::kill(process_.pid(), SIGKILL);
    process_.waitForEnd();
    kit::stopServer(prefix_);
  }
  GameUnderWine(const GameUnderWine&) = delete;
  GameUnderWine& operator=(const GameUnderWine&) = delete;
  std::int32_t pid() const { return process_.pid(); }

 private:
  fs::path prefix_;
  kelmar::testing::SpawnedProcess process_;
};

class PlayUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "the session fixture provides the display";
    if (!fs::exists(standIns::steamExe())) GTEST_SKIP() << "the Windows build is off";
    testing::installStandInSteam(prefix_);
    installGame();

    RuntimeGatewayModel::Services services;
    services.authSessionStore = std::make_shared<testing::MemorySessionStore>();
    RuntimeGatewayModel::Environment environment;
    environment.userDefaults = &defaults_;
    environment.quitCoordinator = &quit_;
    model_ = std::make_unique<RuntimeGatewayModel>(std::move(services), std::move(environment));
    // The app request's runtime: Wine of the test kit.
    const fs::path root = temp_.path() / "runtime";
    model_->set(&RuntimeGatewayState::steamBaselineRuntime,
                std::optional<baseline::SteamBaselineRuntime>(baseline::SteamBaselineRuntime(
                    root, kit::wineBinary(), root / "external/D3DMetal.framework/D3DMetal", root / "gst")));
    model_->operations().beginSteamLaunch = [this](std::function<void(std::stop_token)> before, std::stop_token,
                                                   std::function<void(std::exception_ptr)> done) {
      ++launches_;
      steam_.reset();
      fs::remove(testing::standInSteamFolder(prefix_) / standIns::kQuitRequestFile);
      testing::beginLaunchAsTheLaunchSequence(*model_, "play-launch-" + std::to_string(launches_));
      done(nullptr);
      beforeStart_ = std::async(std::launch::async, [this, before] {
        if (before) before({});
        async::mainThread().post([this] { steam_ = std::make_unique<testing::RunningStandInSteam>(prefix_); });
      });
    };
    // What the stop sequence does to the model, then Steam asked to quit.
    model_->operations().stopSteam = [this] {
      ++stops_;
      model_->state().steamStopCleanupStarted = true;
      model_->set(&RuntimeGatewayState::steamState, State::stopping);
      if (steam_) steam_->requestQuit();
    };
    model_->steamProcessObserver().start();
  }

  void TearDown() override {
    if (beforeStart_.valid()) beforeStart_.wait();
    model_.reset();
    steam_.reset();
  }

  // The game in Steam's own library, running 8 s through its launch options, so the
  // flow's looks every 2 s see it.
  void installGame() {
    standIns::installLibraryGames(prefix_, {{kApp, "Play Game", kGameFolder, kGameExecutable, "%command% --seconds=8 --exit=0"}});
  }

  static graphics::plans::GraphicsBackendPlan plan() {
    graphics::plans::GraphicsBackendPlan plan;
    plan.steamAppID = kApp;
    plan.gameName = "Play Game";
    plan.analysis.executableNames = {kGameExecutable};
    return plan;
  }

  // Steam started as the Start Steam action starts it, up to a usable session.
  void startSteam() {
    steam_.reset();
    fs::remove(testing::standInSteamFolder(prefix_) / standIns::kQuitRequestFile);
    testing::beginLaunchAsTheLaunchSequence(*model_, "started-by-the-test");
    steam_ = std::make_unique<testing::RunningStandInSteam>(prefix_);
    ASSERT_FALSE(steam_->execFailed());
    ASSERT_TRUE(runUntil([&] { return model_->state().steamSessionIsUsable(); })) << "Steam never came up";
  }

  // The stand-in Steam logs a run's end on its next look at the game's processes, so
  // the line may follow the moment the coordinator saw the game go: it is waited for.
  int gameRunsEndedOnceLogged(int expected) {
    runUntil([&] { return gameRunsEnded() >= expected; });
    return gameRunsEnded();
  }

  int gameRunsEnded() {
    const std::string text =
        kelmar::testing::readFile(testing::standInSteamFolder(prefix_) / "logs/gameprocess_log.txt");
    const std::string removed = "Remove " + std::to_string(kApp) + " from running list";
    return static_cast<int>(kelmar::testing::occurrences(text, removed));
  }

  // What a Play that never reached its phase leaves to read: the phases it went
  // through, whether a handed-off request still waits for the running Steam to take it,
  // and the stand-in Steam's own record of the game's runs.
  std::string story(const testing::PhaseRecord& phases) {
    std::string text = "phases:";
    for (const auto& phase : phases.seen) text += " " + std::string(rawValue(phase.kase));
    const fs::path folder = testing::standInSteamFolder(prefix_);
    text += std::string("\nrequest waiting for Steam: ") + (fs::exists(folder / "kelmar-stand-in-launch") ? "yes" : "no");
    text += "\nSteam running: " + std::string(steam_ ? "yes" : "no");
    try {
      text += "\ngame log:\n" + kelmar::testing::readFile(folder / "logs/gameprocess_log.txt");
    } catch (const std::exception& error) {
      text += std::string("\n") + error.what();
    }
    return text;
  }

  bool runUntil(const std::function<bool()>& done) {
    return kelmar::testing::testMainThread().runUntil(done, kLimit);
  }

  // A second Wine prefix, as a person with two has, holding the game's program at the
  // same place as the bottle's Steam library has it.
  fs::path otherPrefix() {
    const fs::path other = temp_.path() / "other-prefix";
    if (!fs::exists(other)) {
      kit::copyTemplatePrefix(other);
      standIns::installLibraryGames(other, {{kApp, "Play Game", kGameFolder, kGameExecutable, ""}});
    }
    return other;
  }

  // Whether the process listing shows the game's program at `pid` under its Windows path.
  bool listed(std::int32_t pid) {
    return runUntil([&] {
      const auto lines = steam::SteamProcessMonitor::processCommandLines();
      const auto line = lines.find(pid);
      return line != lines.end() &&
             !evidence::SteamAppRunAttribution::hostProcesses(plan(), {{pid, line->second}}).empty();
    });
  }

  // The app requests are recorded in the process-wide log: left as found.
  steam::SteamAppRequestLog::ScopedLogForTesting requestLog_;
  const fs::path prefix_ = core::BottleManager::steamBottleURL();
  kelmar::testing::TempDir temp_;
  platform::UserDefaults defaults_{temp_.path() / "defaults.json"};
  core::AppQuitCoordinator quit_{[](std::function<void(core::AppQuitCoordinator::Outcome)> done) {
    done(core::AppQuitCoordinator::Outcome::settled);
  }};
  std::unique_ptr<RuntimeGatewayModel> model_;
  std::unique_ptr<testing::RunningStandInSteam> steam_;
  std::future<void> beforeStart_;
  int launches_ = 0;
  int stops_ = 0;
};

TEST_F(PlayUnderWine, PlayStartsAStoppedSteamThenRunsTheGameAndAgainThroughTheRunningSteam) {
  GamePlayCoordinator& coordinator = model_->gamePlayCoordinator(kApp, std::nullopt);
  {
    testing::PhaseRecord phases(coordinator);
    ASSERT_TRUE(coordinator.play(plan()));
    ASSERT_TRUE(runUntil([&] { return coordinator.phase() == ui::GamePlayPhase::running() || coordinator.phase().isFailed(); }))
        << "phase " << rawValue(coordinator.phase().kase) << "\n" << story(phases);
    ASSERT_EQ(coordinator.phase(), ui::GamePlayPhase::running());
    EXPECT_EQ(launches_, 1);
    // A second Play while the game runs is refused and changes nothing.
    EXPECT_FALSE(coordinator.play(plan()));
    EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::running());
    ASSERT_TRUE(runUntil([&] { return !coordinator.phase().isBusy(); })) << story(phases);
    EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::idle());
    EXPECT_EQ(phases.seen, (std::vector<ui::GamePlayPhase>{ui::GamePlayPhase::startingSteam(), ui::GamePlayPhase::sending(),
                                                       ui::GamePlayPhase::requested(), ui::GamePlayPhase::running(),
                                                       ui::GamePlayPhase::idle()}));
    EXPECT_EQ(gameRunsEndedOnceLogged(1), 1);
  }
  // Steam runs now: Play hands steam://run/ to it; no second Steam start.
  {
    testing::PhaseRecord phases(coordinator);
    ASSERT_TRUE(coordinator.play(plan()));
    ASSERT_TRUE(runUntil([&] { return !coordinator.phase().isBusy(); })) << story(phases);
    EXPECT_EQ(phases.seen, (std::vector<ui::GamePlayPhase>{ui::GamePlayPhase::sending(), ui::GamePlayPhase::requested(),
                                                       ui::GamePlayPhase::running(), ui::GamePlayPhase::idle()}));
    EXPECT_EQ(launches_, 1);
    EXPECT_EQ(gameRunsEndedOnceLogged(2), 2);
    EXPECT_EQ(model_->state().steamState(), State::running);
    EXPECT_EQ(model_->state().runtimeMutation(), ui::RuntimeGatewayMutation::idle);
  }
}

// The hand-off's exit status is the request's answer: the stand-in refuses with the
// status it is given.
TEST_F(PlayUnderWine, AHandOffThatExitsNonZeroIsAFailedRequest) {
  startSteam();
  SteamAppRequest request = model_->steamAppRequest();
  request.runWine = [](const std::string& bottle, std::vector<std::string> command,
                       const core::WineRuntimeLocating& runtime, double timeout, std::stop_token stop) {
    command.push_back("-kelmar-exit=1");
    return core::WineRunner::run(bottle, command, runtime, false, core::WineRunner::CommandPurpose::standard, stop,
                                 timeout);
  };
  try {
    if (const auto error = testing::callOnWorker([&] { request.run(kApp); })) std::rethrow_exception(error);
    ADD_FAILURE() << "the request went through";
  } catch (const GameLaunchEnvironmentError& error) {
    EXPECT_EQ(error, GameLaunchEnvironmentError::appIDRequestFailed(1));
  }
  EXPECT_EQ(model_->state().steamState(), State::running) << "the running Steam is untouched";
  EXPECT_EQ(gameRunsEnded(), 0);
}

TEST_F(PlayUnderWine, TheHighResolutionSwitchRestartsARunningSteam) {
  startSteam();
  std::optional<std::optional<HighResolutionSwitchBlock>> answer;
  model_->setHighResolutionMode(true, [&](std::optional<HighResolutionSwitchBlock> block) { answer = block; });
  ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, std::nullopt);
  EXPECT_EQ(defaults_.boolean(steam::HighResolutionMode::kPreferenceKey), true);
  EXPECT_EQ(stops_, 1);
  ASSERT_TRUE(runUntil([&] { return launches_ == 1; })) << "Steam was not started again after the stop";
  ASSERT_TRUE(runUntil([&] { return model_->state().steamSessionIsUsable(); })) << "the new Steam never came up";
  EXPECT_FALSE(model_->state().relaunchSteamAfterStop);
}

// Every check that looks for a running game of the bottle, with the game's program
// running under Wine in a second prefix and then in the bottle too: only the bottle's
// counts.
TEST_F(PlayUnderWine, OnlyTheBottlesGameCountsForEachCheckForARunningGame) {
  struct Check {
    const char* name;
    std::function<bool()> seesAGame;
  };
  GamePlayCoordinator& coordinator = model_->gamePlayCoordinator(kApp, std::nullopt);
  const std::vector<Check> checks = {
      {"the Play flow's look for the game",
       [&] {
         std::stop_source stop;
         return !evidence::SteamAppRunAttribution::hostProcesses(plan(), coordinator.environment().commandLines(stop.get_token()))
                     .empty();
       }},
      {"the WebView2 install blocker",
       [&] {
         compatibility::WebView2InstallEnvironmentParts::Reads reads;
         reads.scan = [](const fs::path&) { return std::vector<library::SteamInstalledGame>{}; };
         reads.plans = [](const std::vector<library::SteamInstalledGame>&) {
           return std::vector<graphics::plans::GraphicsBackendPlan>{plan()};
         };
         const auto blocker = compatibility::WebView2InstallEnvironmentParts::runningBlocker(prefix_, reads);
         EXPECT_TRUE(!blocker || blocker->name == std::optional<std::string>("Play Game")) << "the blocker names the game";
         return blocker.has_value();
       }},
      {"the high-resolution switch block",
       [&] {
         std::optional<std::optional<HighResolutionSwitchBlock>> answer;
         model_->highResolutionSwitchBlock([&](std::optional<HighResolutionSwitchBlock> block) { answer = block; });
         EXPECT_TRUE(runUntil([&] { return answer.has_value(); }));
         return answer && *answer == HighResolutionSwitchBlock::gameRunning;
       }},
      {"the game window watch",
       [&] {
         struct NoInhibitor final : evidence::DisplaySleepInhibiting {
           std::optional<std::uint32_t> inhibit(const std::string&, const std::string&) override { return 1; }
           bool uninhibit(std::uint32_t) override { return true; }
         } inhibitor;
         namespace Recorder = evidence::SteamGameWindowObservationRecorder;
         Recorder::Sources sources;
         sources.inhibitor = &inhibitor;
         sources.recordResources = [](Recorder::Date) {};
         std::stop_source stop;
         bool seen = false;
         sources.sampled = [&](const Recorder::Observations& observations) {
           for (const auto& o : observations) seen = seen || o.executableName == kGameExecutable;
           stop.request_stop();
         };
         const fs::path store = temp_.path() / "window-observations.json";
         fs::remove(store);
         Recorder::observeWhileRunning(stop.get_token(), prefix_, store, nullptr, sources);
         return seen;
       }},
  };

  // The switch's own state blocks nothing: Steam is stopped.
  ASSERT_TRUE(runUntil([&] { return model_->state().steamState() == State::stopped; }));
  GameUnderWine theirs(otherPrefix());
  ASSERT_TRUE(listed(theirs.pid())) << "the other prefix's game runs";
  for (const auto& check : checks) EXPECT_FALSE(check.seesAGame()) << check.name << ": another prefix's game";

  GameUnderWine ours(prefix_);
  ASSERT_TRUE(listed(ours.pid())) << "the bottle's game runs";
  for (const auto& check : checks) EXPECT_TRUE(check.seesAGame()) << check.name << ": the bottle's game";
}

// Steam took the request but could not start the game, so the flow waits for a game
// that never comes; then Steam stops, by the user's Stop Steam or by quitting itself.
// The wait ends as Steam is stopped, not at its 180 s limit, and Play is offered again.
TEST_F(PlayUnderWine, SteamStoppedWhileTheFlowWaitsForTheGameEndsTheWait) {
  struct Case {
    const char* name;
    bool byStopSteam;
  };
  const std::vector<Case> cases = {{"the user stops Steam", true}, {"Steam quits by itself", false}};
  const fs::path gameFolder = testing::standInSteamFolder(prefix_) / "steamapps/common" / kGameFolder;
  kelmar::testing::writeFile(gameFolder / "kelmar-stand-in-executable", "missing-game.exe");
  GamePlayCoordinator& coordinator = model_->gamePlayCoordinator(kApp, std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startSteam();
    const fs::path log = testing::standInSteamFolder(prefix_) / "logs/gameprocess_log.txt";
    const auto failedStarts = [&] {
      return fs::exists(log) ? kelmar::testing::occurrences(kelmar::testing::readFile(log),
                                                            "AppID " + std::to_string(kApp) + " failed to start")
                             : 0;
    };
    const std::size_t failedBefore = failedStarts();
    testing::PhaseRecord phases(coordinator);
    ASSERT_TRUE(coordinator.play(plan()));
    // Steam may refuse the game before the flow has posted its request's phase: the wait
    // is for both.
    ASSERT_TRUE(runUntil([&] {
      return (failedStarts() > failedBefore && coordinator.phase() != ui::GamePlayPhase::sending()) ||
             coordinator.phase().isFailed();
    })) << story(phases);
    ASSERT_EQ(coordinator.phase(), ui::GamePlayPhase::requested()) << story(phases);

    if (c.byStopSteam) {
      model_->operations().stopSteam();
    } else {
      steam_->requestQuit();
    }
    ASSERT_TRUE(runUntil([&] { return model_->state().steamState() == State::stopped; })) << story(phases);
    EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::idle()) << "still waiting with Steam stopped";
    const auto offered =
        ui::GameLaunchPresenter::presentation(coordinator.phase(), coordinator.steamState(), coordinator.notice());
    ASSERT_TRUE(offered.primary);
    EXPECT_EQ(offered.primary->kind, ui::GameLaunchAction::Kind::play);
    EXPECT_FALSE(offered.primary->isDisabled) << "Play is not offered again";
    EXPECT_EQ(phases.seen, (std::vector<ui::GamePlayPhase>{ui::GamePlayPhase::sending(), ui::GamePlayPhase::requested(),
                                                       ui::GamePlayPhase::idle()}))
        << story(phases);
    ASSERT_TRUE(runUntil([&] { return !coordinator.flowsRunning(); })) << "the flow's watch did not stop";
  }
  EXPECT_EQ(stops_, 1);
}

// With the game's program running in a second prefix, Play still asks Steam for the
// bottle's game, follows it while it runs and sees it end.
TEST_F(PlayUnderWine, PlayStartsTheBottlesGameWhileAnotherPrefixRunsOneOfItsName) {
  GameUnderWine theirs(otherPrefix());
  ASSERT_TRUE(listed(theirs.pid())) << "the other prefix's game runs";
  startSteam();
  GamePlayCoordinator& coordinator = model_->gamePlayCoordinator(kApp, std::nullopt);
  testing::PhaseRecord phases(coordinator);
  ASSERT_TRUE(coordinator.play(plan()));
  ASSERT_TRUE(runUntil([&] { return !coordinator.phase().isBusy(); })) << story(phases);
  EXPECT_EQ(phases.seen, (std::vector<ui::GamePlayPhase>{ui::GamePlayPhase::sending(), ui::GamePlayPhase::requested(),
                                                     ui::GamePlayPhase::running(), ui::GamePlayPhase::idle()}))
      << story(phases);
  EXPECT_EQ(gameRunsEndedOnceLogged(1), 1) << "Steam ran the bottle's game";
}

}  // namespace game_play_display_wine_test
}  // namespace kelmar::app::gateway
