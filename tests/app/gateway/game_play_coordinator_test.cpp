// The Play flow over a fake environment: the phases it moves through, when it refuses,
// how long it waits for the game, the failures it maps errors to, and that a cancel
// is silent and wins over whatever the stopped flow still reports; and the follower of
// the flows' runs, which brings a run's end to the views with no page of the game open.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "async/MainThread.h"
#include "app/gateway/GameLaunchEnvironmentError.h"
#include "app/gateway/GamePlayCoordinator.h"
#include "app/gateway/GamePlayRunFollower.h"
#include "async/Cancellation.h"
#include "async/TaskThreads.h"
#include "core/WineError.h"
#include "game_play_test_support.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"
#include "ui/presentation/GamePlayPresentation.h"

namespace kelmar::app::gateway {
namespace game_play_coordinator_test {

namespace fs = std::filesystem;
using Failure = ui::GamePlayPhase::Failure;
using State = SteamGatewaySteamState;
using Lines = GamePlayEnvironment::CommandLines;

constexpr std::uint64_t kApp = 570;
const std::string kGameLine = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game\\game.exe -dx11";

graphics::plans::GraphicsBackendPlan plan() {
  graphics::plans::GraphicsBackendPlan plan;
  plan.steamAppID = kApp;
  plan.analysis.executableNames = {"game.exe"};
  return plan;
}

// A gate a fake step waits at until the test opens it (or the flow is stopped).
class Latch {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // False when `stop` came first.
  bool wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    return changed_.wait(lock, stop, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool open_ = false;
};

// The environment's effects, counted; the flow calls most of them on its own thread.
struct Fake {
  kelmar::testing::TempDir temp;
  std::atomic<State> state{State::running};
  std::optional<library::SteamInstalledGame> game;
  std::optional<std::string> notice;
  std::function<void(GamePlayEnvironment::Prepare, std::stop_token)> startSteam;
  std::function<void(std::stop_token)> runAppID;
  std::function<void(std::stop_token)> prepareInputSource;
  std::function<std::optional<std::string>(std::stop_token)> accountNotice;
  // Whether the game runs at the n-th look (0-based).
  std::function<bool(int)> gameUpAt = [](int) { return false; };
  // Runs inside each pause between looks (which otherwise returns at once).
  std::function<void(std::stop_token)> pause;

  std::atomic<int> starts{0}, requests{0}, prepares{0}, cancels{0}, looks{0};
  std::mutex mutex;
  std::vector<double> sleeps;

  Fake() {
    library::SteamInstalledGame installed;
    installed.appID = kApp;
    installed.installDir = "Game";
    installed.libraryURL = temp.path() / "library";
    fs::create_directories(installed.libraryURL / "steamapps/common/Game");
    game = installed;
  }

  GamePlayEnvironment environment() {
    GamePlayEnvironment e;
    e.steamState = [this] { return state.load(); };
    e.installedGame = [this](std::uint64_t appID, std::stop_token) {
      EXPECT_EQ(appID, kApp);
      return game;
    };
    e.accountNotice = [this](const library::SteamInstalledGame&, std::stop_token stop) {
      return accountNotice ? accountNotice(stop) : notice;
    };
    e.startSteam = [this](GamePlayEnvironment::Prepare prepare, std::stop_token stop) {
      ++starts;
      if (startSteam) {
        startSteam(std::move(prepare), stop);
      } else {
        prepare(stop);
        state = State::running;  // the start returns once Steam is up
      }
    };
    e.runAppID = [this](std::uint64_t appID, std::stop_token stop) {
      EXPECT_EQ(appID, kApp);
      ++requests;
      if (runAppID) runAppID(stop);
    };
    e.prepareInputSource = [this](std::uint64_t, std::stop_token stop) {
      ++prepares;
      if (prepareInputSource) prepareInputSource(stop);
    };
    e.cancelSteamLaunch = [this] { ++cancels; };
    e.commandLines = [this](std::stop_token) {
      const int look = looks++;
      return gameUpAt(look) ? Lines{{4242, kGameLine}} : Lines{};
    };
    e.sleep = [this](double seconds, std::stop_token stop) {
      async::throwIfCancelled(stop);
      if (pause) pause(stop);
      std::lock_guard lock(mutex);
      sleeps.push_back(seconds);
    };
    return e;
  }
  std::vector<double> slept() {
    std::lock_guard lock(mutex);
    return sleeps;
  }
};

bool runUntil(const std::function<bool()>& done) {
  return kelmar::testing::testMainThread().runUntil(done, std::chrono::seconds(30));
}

// The coordinator under test, whose flows end before the fake and the latches they call
// into go: a coordinator that is dropped lets its flows end on their own, and these
// flows reach objects of the test's own frame.
class Coordinator : public GamePlayCoordinator {
 public:
  using GamePlayCoordinator::GamePlayCoordinator;
  ~Coordinator() {
    stopFlows();
    if (!runUntil([this] { return !flowsRunning(); })) ADD_FAILURE() << "a flow did not end after it was stopped";
  }
};

TEST(GamePlayCoordinator, PlayRefusesWhileBusyOrWhileSteamIsNeitherStoppedNorRunning) {
  for (State state : {State::launching, State::stopping, State::unverified}) {
    Fake fake;
    fake.state = state;
    Coordinator coordinator(fake.environment());
    EXPECT_FALSE(coordinator.play(plan())) << static_cast<int>(state);
    EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::idle());
  }
  // Busy: a request waits for the game.
  Fake fake;
  Latch never;
  fake.runAppID = [&](std::stop_token stop) { never.wait(stop); };
  Coordinator coordinator(fake.environment());
  ASSERT_TRUE(coordinator.play(plan()));
  EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::sending());
  EXPECT_FALSE(coordinator.play(plan()));
  coordinator.cancel();
}

TEST(GamePlayCoordinator, AFailedPhaseStaysWhileSteamLaunchesAndAPlayFromItStartsAnew) {
  Fake fake;
  fake.runAppID = [](std::stop_token) { throw GameLaunchEnvironmentError::appIDRequestFailed(1); };
  Coordinator coordinator(fake.environment());
  ASSERT_TRUE(coordinator.play(plan()));
  ASSERT_TRUE(runUntil([&] { return coordinator.phase().isFailed(); }));
  EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::failed(Failure::requestFailed));
  fake.state = State::launching;
  EXPECT_FALSE(coordinator.play(plan()));
  EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::failed(Failure::requestFailed));
  fake.state = State::running;
  fake.runAppID = nullptr;
  EXPECT_TRUE(coordinator.play(plan()));
  EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::sending());
  ASSERT_TRUE(runUntil([&] { return !coordinator.phase().isBusy(); }));
  coordinator.dismissFailure();
  EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::idle());
}

// 180 s of waiting are 91 looks (at 0, 2, ... 180 s) and 90 sleeps of 2 s.
TEST(GamePlayCoordinator, ARequestWhoseGameNeverShowsReturnsToIdleAfterNinetyOneLooks) {
  Fake fake;
  Coordinator coordinator(fake.environment());
  testing::PhaseRecord phases(coordinator);
  ASSERT_TRUE(coordinator.play(plan()));
  ASSERT_TRUE(runUntil([&] { return !coordinator.phase().isBusy(); }));
  EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::idle());
  EXPECT_EQ(fake.requests, 1);
  EXPECT_EQ(fake.looks, 1 + 91) << "one look before the request, then the wait's";
  EXPECT_EQ(fake.slept(), std::vector<double>(90, 2.0));
  EXPECT_EQ(phases.seen, (std::vector<ui::GamePlayPhase>{ui::GamePlayPhase::sending(), ui::GamePlayPhase::requested(),
                                                     ui::GamePlayPhase::idle()}));
}

TEST(GamePlayCoordinator, FromStoppedSteamToTheGameAndBackWithTheNoticeKeptUntilTheGameEnds) {
  Fake fake;
  fake.state = State::stopped;
  fake.notice = "another account";
  // Looks 0 and 1 find nothing, 2 to 4 find the game, then it is gone.
  fake.gameUpAt = [](int look) { return look >= 2 && look <= 4; };
  Coordinator coordinator(fake.environment());
  testing::PhaseRecord phases(coordinator);
  ASSERT_TRUE(coordinator.play(plan()));
  EXPECT_EQ(coordinator.notice(), std::nullopt);
  ASSERT_TRUE(runUntil([&] { return coordinator.phase() == ui::GamePlayPhase::running(); }));
  EXPECT_EQ(coordinator.notice(), "another account");
  ASSERT_TRUE(runUntil([&] { return !coordinator.phase().isBusy(); }));
  EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::idle());
  EXPECT_EQ(coordinator.notice(), std::nullopt) << "the game's end clears the notice";
  EXPECT_EQ(fake.starts, 1);
  EXPECT_EQ(fake.prepares, 1) << "the input source is prepared inside Steam's start";
  EXPECT_EQ(fake.requests, 1);
  EXPECT_EQ(fake.slept(), (std::vector<double>{2, 2, 5, 5}));
  EXPECT_EQ(phases.seen,
            (std::vector<ui::GamePlayPhase>{ui::GamePlayPhase::startingSteam(), ui::GamePlayPhase::sending(),
                                        ui::GamePlayPhase::requested(), ui::GamePlayPhase::running(), ui::GamePlayPhase::idle()}));
}

TEST(GamePlayCoordinator, AGameAlreadyRunningIsWatchedWithoutARequestOrAPreparation) {
  Fake fake;
  fake.gameUpAt = [](int look) { return look <= 1; };
  Coordinator coordinator(fake.environment());
  testing::PhaseRecord phases(coordinator);
  ASSERT_TRUE(coordinator.play(plan()));
  ASSERT_TRUE(runUntil([&] { return !coordinator.phase().isBusy(); }));
  EXPECT_EQ(fake.requests, 0);
  EXPECT_EQ(fake.prepares, 0);
  EXPECT_EQ(phases.seen, (std::vector<ui::GamePlayPhase>{ui::GamePlayPhase::sending(), ui::GamePlayPhase::running(),
                                                     ui::GamePlayPhase::idle()}));
}

TEST(GamePlayCoordinator, CancelWhileStartingSteamAbandonsTheLaunchOnceAndShowsNoFailure) {
  Fake fake;
  fake.state = State::stopped;
  Latch entered, never;
  std::atomic<bool> ended{false};
  fake.startSteam = [&](GamePlayEnvironment::Prepare, std::stop_token stop) {
    entered.open();
    const bool opened = never.wait(stop);
    ended = true;
    if (!opened) throw CancellationError();
  };
  Coordinator coordinator(fake.environment());
  ASSERT_TRUE(coordinator.play(plan()));
  ASSERT_TRUE(entered.wait({}));
  coordinator.cancel();
  EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::idle());
  EXPECT_EQ(fake.cancels, 1);
  ASSERT_TRUE(runUntil([&] { return ended.load(); }));
  kelmar::testing::testMainThread().drain();
  EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::idle());
  EXPECT_EQ(fake.requests, 0);
  coordinator.cancel();
  EXPECT_EQ(fake.cancels, 1) << "a cancel outside startingSteam abandons no launch";
}

TEST(GamePlayCoordinator, CancelWhileWaitingForTheGameAbandonsNoLaunch) {
  Fake fake;
  Latch looking;
  fake.gameUpAt = [&](int look) {
    if (look >= 1) looking.open();
    return false;
  };
  Coordinator coordinator(fake.environment());
  ASSERT_TRUE(coordinator.play(plan()));
  ASSERT_TRUE(looking.wait({}));
  ASSERT_TRUE(runUntil([&] { return coordinator.phase() == ui::GamePlayPhase::requested(); }));
  coordinator.cancel();
  EXPECT_EQ(fake.cancels, 0);
  EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::idle());
}

// A game that ran and ended between two looks is known only from the run history: the
// waiting flow ends there, its watch stops and what it would still report is dropped;
// outside the wait the news changes nothing.
TEST(GamePlayCoordinator, ARecordedRunEndsTheWaitForTheGameAndClearsTheNotice) {
  Fake fake;
  fake.notice = "another account";
  Latch pausing;
  fake.pause = [&](std::stop_token stop) {
    pausing.open();
    Latch never;
    if (!never.wait(stop)) throw CancellationError();
  };
  Coordinator coordinator(fake.environment());
  testing::PhaseRecord phases(coordinator);
  EXPECT_FALSE(coordinator.runRecorded()) << "idle";
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(coordinator.play(plan()));
  EXPECT_FALSE(coordinator.runRecorded()) << "sending: the request has not gone out";
  ASSERT_TRUE(pausing.wait({}));
  ASSERT_TRUE(runUntil([&] { return coordinator.phase() == ui::GamePlayPhase::requested(); }));
  ASSERT_TRUE(coordinator.requestedAt());
  EXPECT_GE(*coordinator.requestedAt(), before);
  EXPECT_LE(*coordinator.requestedAt(), std::chrono::system_clock::now());
  EXPECT_EQ(coordinator.notice(), "another account");
  EXPECT_TRUE(coordinator.runRecorded());
  EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::idle());
  EXPECT_EQ(coordinator.notice(), std::nullopt);
  EXPECT_EQ(coordinator.requestedAt(), std::nullopt);
  EXPECT_FALSE(coordinator.runRecorded()) << "once";
  // The watch stops at once instead of looking on for 180 s, and posts nothing more.
  ASSERT_TRUE(runUntil([&] { return !coordinator.flowsRunning(); }));
  kelmar::testing::testMainThread().drain();
  EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::idle());
  EXPECT_EQ(fake.looks, 2) << "one look before the request, one after";
  EXPECT_EQ(fake.cancels, 0) << "no Steam launch is abandoned";
  EXPECT_EQ(phases.seen, (std::vector<ui::GamePlayPhase>{ui::GamePlayPhase::sending(), ui::GamePlayPhase::requested(),
                                                     ui::GamePlayPhase::idle()}));
  // A later Play starts afresh.
  fake.pause = nullptr;
  ASSERT_TRUE(coordinator.play(plan()));
  ASSERT_TRUE(runUntil([&] { return !coordinator.phase().isBusy(); }));
}

// Steam stopped in the bottle (the user's stop, or Steam quitting by itself) while the
// flow waits for its game: the game can no longer come, so the wait ends there, not at
// its 180 s limit, and Play is offered again. Another state of Steam (on its way down,
// or not known) keeps the wait. Steam may also stop while the request goes out, before
// the wait begins: the wait then ends as it begins.
TEST(GamePlayCoordinator, SteamStoppedEndsTheWaitForTheGame) {
  struct Case {
    const char* name;
    bool stopsWithTheRequest;
  };
  const std::vector<Case> cases = {{"Steam stops while the flow waits", false},
                                   {"Steam stops while the request goes out", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake fake;
    fake.notice = "another account";
    Latch pausing;
    // The wait's pauses last until the flow is stopped: only an end of the wait moves it.
    fake.pause = [&](std::stop_token stop) {
      pausing.open();
      Latch never;
      if (!never.wait(stop)) throw CancellationError();
    };
    if (c.stopsWithTheRequest) fake.runAppID = [&](std::stop_token) { fake.state = State::stopped; };
    Coordinator coordinator(fake.environment());
    testing::PhaseRecord phases(coordinator);
    ASSERT_TRUE(coordinator.play(plan()));
    // The flow posted its requested phase before its first pause.
    ASSERT_TRUE(pausing.wait({}));
    kelmar::testing::testMainThread().drain();
    if (!c.stopsWithTheRequest) {
      ASSERT_EQ(coordinator.phase(), ui::GamePlayPhase::requested());
      for (State other : {State::running, State::stopping, State::unverified, State::launching}) {
        fake.state = other;
        coordinator.steamStateChanged();
        EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::requested()) << static_cast<int>(other);
      }
      fake.state = State::stopped;
      coordinator.steamStateChanged();
    }
    EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::idle());
    EXPECT_EQ(coordinator.notice(), std::nullopt);
    EXPECT_EQ(coordinator.requestedAt(), std::nullopt);
    // Play is offered again, with Steam stopped.
    const auto offered = ui::GameLaunchPresenter::presentation(coordinator.phase(), coordinator.steamState(),
                                                               coordinator.notice());
    ASSERT_TRUE(offered.primary);
    EXPECT_EQ(offered.primary->kind, ui::GameLaunchAction::Kind::play);
    EXPECT_FALSE(offered.primary->isDisabled);
    EXPECT_EQ(offered.statusLabel, std::nullopt);
    // The watch stops at once and posts nothing more.
    ASSERT_TRUE(runUntil([&] { return !coordinator.flowsRunning(); }));
    kelmar::testing::testMainThread().drain();
    EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::idle());
    EXPECT_EQ(fake.looks, 2) << "one look before the request, one after";
    EXPECT_EQ(fake.cancels, 0) << "no Steam launch is abandoned";
    EXPECT_EQ(phases.seen, (std::vector<ui::GamePlayPhase>{ui::GamePlayPhase::sending(), ui::GamePlayPhase::requested(),
                                                       ui::GamePlayPhase::idle()}));
    coordinator.steamStateChanged();
    EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::idle()) << "outside a wait Steam's state changes nothing";
  }
}

// A notice the stopped flow still posts after cancel() (it makes it without a look at
// the stop) changes nothing.
TEST(GamePlayCoordinator, AResultThatLandsAfterCancelIsDropped) {
  Fake fake;
  Latch noticeAsked, noticeAnswer, requestAsked;
  fake.accountNotice = [&](std::stop_token) -> std::optional<std::string> {
    noticeAsked.open();
    noticeAnswer.wait({});
    return std::string("late notice");
  };
  fake.runAppID = [&](std::stop_token stop) {
    requestAsked.open();
    Latch never;
    if (!never.wait(stop)) throw CancellationError();
  };
  kelmar::testing::LogLines log;
  Coordinator coordinator(fake.environment());
  ASSERT_TRUE(coordinator.play(plan()));
  ASSERT_TRUE(noticeAsked.wait({}));
  coordinator.cancel();
  noticeAnswer.open();
  // The notice is posted before the request is made: once the request runs, the post
  // is queued, and draining the main thread applies whatever it would change.
  ASSERT_TRUE(requestAsked.wait({}));
  kelmar::testing::testMainThread().drain();
  EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::idle());
  EXPECT_EQ(coordinator.notice(), std::nullopt);
  EXPECT_FALSE(log.contains("Game Play")) << "a cancelled flow logs no failure";
}

// A coordinator dropped while its flow holds in a step its stop cannot reach: the flow
// runs on as a task thread, which the application's teardown waits for before the
// statics go, never as a thread nobody knows of.
TEST(GamePlayCoordinator, AFlowOfADroppedCoordinatorEndsOnATaskThreadTheTeardownWaitsFor) {
  Fake fake;
  Latch requestAsked, release;
  fake.runAppID = [&](std::stop_token) {
    requestAsked.open();
    release.wait({});
  };
  const std::size_t before = async::TaskThreads::running();
  {
    GamePlayCoordinator coordinator(fake.environment());
    ASSERT_TRUE(coordinator.play(plan()));
    ASSERT_TRUE(requestAsked.wait({}));
  }
  EXPECT_EQ(async::TaskThreads::running(), before + 1);
  release.open();
  ASSERT_TRUE(runUntil([&] { return async::TaskThreads::running() == before; }));
}

TEST(GamePlayCoordinator, CancelWhileThePreparationRunsEndsItAsCancellation) {
  Fake fake;
  fake.state = State::stopped;
  Latch preparing, release;
  std::atomic<bool> startEnded{false};
  std::exception_ptr seen;
  fake.prepareInputSource = [&](std::stop_token) {
    preparing.open();
    release.wait({});
  };
  fake.startSteam = [&](GamePlayEnvironment::Prepare prepare, std::stop_token) {
    try {
      prepare({});  // the launch's own worker, which the flow's stop does not reach
    } catch (...) {
      seen = std::current_exception();
      startEnded = true;
      throw;
    }
    startEnded = true;
  };
  Coordinator coordinator(fake.environment());
  ASSERT_TRUE(coordinator.play(plan()));
  ASSERT_TRUE(preparing.wait({}));
  coordinator.cancel();
  release.open();
  ASSERT_TRUE(runUntil([&] { return startEnded.load(); }));
  EXPECT_TRUE(async::isCancellation(seen)) << "the preparation step throws a cancellation after the preparation";
  kelmar::testing::testMainThread().drain();
  EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::idle());
}

TEST(GamePlayCoordinator, StepErrorsBecomeTheirFailuresAndAreLogged) {
  struct Row {
    const char* name;
    State state;
    std::function<void(Fake&)> arrange;
    Failure failure;
    const char* logged;
  };
  const std::vector<Row> rows = {
      {"start refused for a runtime change", State::stopped,
       [](Fake& f) {
         f.startSteam = [](auto, auto) {
           throw SteamLaunchRequestError(SteamLaunchRequestError::Case::runtimeMutationInProgress);
         };
       },
       Failure::runtimeNotReady, "appID=570 failed: runtimeNotReady (kelmar::app::gateway::SteamLaunchRequestError)"},
      {"preparation failed", State::stopped,
       [](Fake& f) { f.prepareInputSource = [](std::stop_token) { throw std::runtime_error("layout"); }; },
       Failure::inputSourceFailed, "appID=570 failed: inputSourceFailed ("},
      {"Steam did not start", State::stopped,
       [](Fake& f) { f.startSteam = [](auto, auto) { throw GameLaunchEnvironmentError::steamDidNotStart(); }; },
       Failure::steamFailed,
       "appID=570 failed: steamFailed (kelmar::app::gateway::GameLaunchEnvironmentError)"},
      {"request failed after Steam's start", State::stopped,
       [](Fake& f) { f.runAppID = [](std::stop_token) { throw GameLaunchEnvironmentError::appIDRequestFailed(1); }; },
       Failure::requestFailed, "appID=570 failed: requestFailed ("},
      {"hand-off timed out", State::running,
       [](Fake& f) { f.runAppID = [](std::stop_token) { throw core::WineError::timedOut("wine Steam.exe", 120); }; },
       Failure::requestFailed, "appID=570 failed: requestFailed (kelmar::core::WineError)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fake fake;
    fake.state = row.state;
    fake.notice = "kept";
    row.arrange(fake);
    kelmar::testing::LogLines log;
    Coordinator coordinator(fake.environment());
    ASSERT_TRUE(coordinator.play(plan()));
    ASSERT_TRUE(runUntil([&] { return coordinator.phase().isFailed(); }));
    EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::failed(row.failure));
    EXPECT_EQ(coordinator.notice(), "kept") << "a failure keeps the notice";
    EXPECT_TRUE(log.contains(row.logged)) << ::testing::PrintToString(log.lines());
  }
}

TEST(GamePlayCoordinator, FailureMapping) {
  using LaunchCase = SteamLaunchRequestError::Case;
  struct Row {
    std::exception_ptr error;
    bool steamWasStopped;
    Failure failure;
  };
  const auto launch = [](LaunchCase kase) { return std::make_exception_ptr(SteamLaunchRequestError(kase)); };
  const std::vector<Row> rows = {
      {launch(LaunchCase::runtimeMutationInProgress), true, Failure::runtimeNotReady},
      {launch(LaunchCase::runtimeNotReady), false, Failure::runtimeNotReady},
      {launch(LaunchCase::steamSessionBusy), true, Failure::steamFailed},
      {launch(LaunchCase::operationBusy), false, Failure::requestFailed},
      {std::make_exception_ptr(GameLaunchEnvironmentError::appIDRequestFailed(1)), true, Failure::requestFailed},
      {std::make_exception_ptr(GameLaunchEnvironmentError::steamDidNotStart()), true, Failure::steamFailed},
      {std::make_exception_ptr(GameLaunchEnvironmentError::steamNotUsable()), false, Failure::requestFailed},
      {std::make_exception_ptr(GameLaunchEnvironmentError::runtimeMutationInProgress()), true, Failure::steamFailed},
      {std::make_exception_ptr(core::WineError::timedOut("wine Steam.exe", 120)), true, Failure::steamFailed},
      {std::make_exception_ptr(std::runtime_error("other")), false, Failure::requestFailed},
  };
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(GamePlayCoordinator::failure(rows[i].error, rows[i].steamWasStopped), rows[i].failure) << "row " << i;
}

TEST(GamePlayCoordinator, InstallFailures) {
  kelmar::testing::TempDir temp;
  library::SteamInstalledGame game;
  game.appID = kApp;
  game.installDir = "Game";
  game.libraryURL = temp.path();
  const fs::path folder = temp.path() / "steamapps/common/Game";
  struct Row {
    const char* name;
    std::optional<std::int64_t> flags;
    std::optional<std::string> installDir;
    bool folderIsAFile;
    std::optional<Failure> failure;
  };
  const std::vector<Row> rows = {
      {"no state flags, folder present", std::nullopt, "Game", false, std::nullopt},
      {"fully installed", 4, "Game", false, std::nullopt},
      {"not fully installed", 2, "Game", false, Failure::gameNotFullyInstalled},
      {"changing on disk", 4 | 0x100, "Game", false, Failure::gameNotFullyInstalled},
      {"no install folder", 4, std::nullopt, false, Failure::gameFilesMissing},
      {"a file where the folder should be", 4, "Game", true, Failure::gameFilesMissing},
  };
  EXPECT_EQ(GamePlayCoordinator::installFailure(std::nullopt), Failure::gameNotInstalled);
  for (const Row& row : rows) {
    fs::remove_all(folder);
    if (row.folderIsAFile) {
      kelmar::testing::writeFile(folder, "not a folder");
    } else {
      fs::create_directories(folder);
    }
    library::SteamInstalledGame g = game;
    g.stateFlags = row.flags;
    g.installDir = row.installDir;
    EXPECT_EQ(GamePlayCoordinator::installFailure(g), row.failure) << row.name;
  }
}

TEST(GamePlayCoordinator, AGameWithoutAnInstallRecordFailsBeforeSteamStarts) {
  Fake fake;
  fake.state = State::stopped;
  fake.game.reset();
  kelmar::testing::LogLines log;
  Coordinator coordinator(fake.environment());
  ASSERT_TRUE(coordinator.play(plan()));
  ASSERT_TRUE(runUntil([&] { return coordinator.phase().isFailed(); }));
  EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::failed(Failure::gameNotInstalled));
  EXPECT_EQ(fake.starts, 0);
  EXPECT_TRUE(log.contains("appID=570 failed: gameNotInstalled")) << ::testing::PrintToString(log.lines());
}

// A run of the game as the history holds it.
history::LocalCompatibilityRunSession runOf(std::chrono::system_clock::time_point startedAt,
                                             std::optional<std::chrono::system_clock::time_point> endedAt) {
  history::LocalCompatibilityRunSession run;
  run.steamAppID = kApp;
  run.startedAt = startedAt;
  run.endedAt = endedAt;
  return run;
}
GamePlayRunFollower::RunsByGame historyOf(std::vector<history::LocalCompatibilityRunSession> runs) {
  return {{kApp, std::make_shared<const GamePlayRunFollower::Runs>(std::move(runs))}};
}

// No page of the game is open: the follower alone imports the history at each look.
// The run reaches the history a look after the game ended (Steam's log line follows the
// game's end); the look that finds it ends a flow still waiting for the game, and the
// looks stop.
TEST(GamePlayRunFollower, ARunsEndEndsTheFlowAndTheLooksWithNoPageOpen) {
  struct Case {
    const char* name;
    std::function<bool(int)> gameUpAt;  // of the flow's looks
    bool flowWaits;                      // the flow's looks never see the game
  };
  const std::vector<Case> cases = {
      {"a game that starts and ends between the flow's looks", [](int) { return false; }, true},
      {"a game the flow sees run and end", [](int look) { return look < 2; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fake fake;
    fake.gameUpAt = c.gameUpAt;
    Latch never;
    // The waiting flow's pauses last until it is stopped.
    if (c.flowWaits) fake.pause = [&](std::stop_token stop) { never.wait(stop); };
    auto coordinator = std::make_shared<Coordinator>(fake.environment());
    GamePlayRunFollower follower;
    std::vector<history::LocalCompatibilityRunSession> history;
    int imports = 0, loggedAtImport = 0;
    GamePlayRunFollower::Environment environment;
    environment.importRuns = [&](const std::set<std::uint64_t>& games,
                                 std::function<void(GamePlayRunFollower::RunsByGame)> done) {
      ++imports;
      EXPECT_EQ(games, std::set<std::uint64_t>{kApp});
      auto runs = historyOf(history);
      // Steam logs the run after this import, once the game has ended.
      if (!loggedAtImport && (c.flowWaits || coordinator->phase() == ui::GamePlayPhase::idle())) {
        loggedAtImport = imports;
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        history.push_back(runOf(now, now));
      }
      async::mainThread().post([done, runs] { done(runs); });
    };
    follower.setEnvironment(environment);
    follower.follow(kApp, coordinator);

    ASSERT_TRUE(coordinator->play(plan()));
    ASSERT_TRUE(runUntil([&] { return loggedAtImport > 0 && !follower.awaitsARun(); }))
        << "phase " << rawValue(coordinator->phase().kase);
    EXPECT_EQ(coordinator->phase(), ui::GamePlayPhase::idle()) << "the flow has ended";
    ASSERT_TRUE(runUntil([&] { return !coordinator->flowsRunning(); })) << "the flow's thread ended";
    EXPECT_EQ(imports, loggedAtImport + 1) << "no look after the one that found the run";
  }
}

// Nothing is awaited before a flow's request or after its cancel.
TEST(GamePlayRunFollower, OnlyAWaitingFlowAwaitsARun) {
  Fake fake;
  Latch never;
  fake.pause = [&](std::stop_token stop) { never.wait(stop); };
  auto coordinator = std::make_shared<Coordinator>(fake.environment());
  GamePlayRunFollower follower;
  int imports = 0;
  GamePlayRunFollower::Environment environment;
  environment.importRuns = [&](const std::set<std::uint64_t>&, std::function<void(GamePlayRunFollower::RunsByGame)> done) {
    ++imports;
    done({});
  };
  follower.setEnvironment(environment);
  follower.follow(kApp, coordinator);
  EXPECT_FALSE(follower.awaitsARun());
  ASSERT_TRUE(coordinator->play(plan()));
  ASSERT_TRUE(runUntil([&] { return coordinator->phase() == ui::GamePlayPhase::requested(); }));
  EXPECT_TRUE(follower.awaitsARun());
  ASSERT_TRUE(runUntil([&] { return imports >= 1; }));
  coordinator->cancel();
  EXPECT_FALSE(follower.awaitsARun()) << "a look already scheduled finds nothing to import for";
}

// The follower's looks and reads by hand: each look waits in `looks` until fired, each
// read off the main thread in `reads` until run, and each import answers `history`.
struct HandFollower {
  Fake fake;
  Latch never;
  std::shared_ptr<Coordinator> coordinator;
  GamePlayRunFollower follower;
  GamePlayRunFollower::RunsByGame history;
  std::deque<std::function<void()>> looks, reads;
  int imports = 0;

  explicit HandFollower(std::function<bool(int)> gameUpAt = {}) {
    if (gameUpAt) {
      fake.gameUpAt = std::move(gameUpAt);
    } else {
      fake.pause = [this](std::stop_token stop) { never.wait(stop); };
    }
    coordinator = std::make_shared<Coordinator>(fake.environment());
    follower.setEnvironment(environment());
    follower.follow(kApp, coordinator);
  }
  GamePlayRunFollower::Environment environment() {
    GamePlayRunFollower::Environment e;
    e.importRuns = [this](const std::set<std::uint64_t>&, std::function<void(GamePlayRunFollower::RunsByGame)> done) {
      ++imports;
      async::mainThread().post([done, runs = history] { done(runs); });
    };
    e.schedule = [this](std::chrono::milliseconds delay, std::function<void()> look) {
      EXPECT_EQ(delay, GamePlayRunFollower::kLookInterval);
      looks.push_back(std::move(look));
    };
    e.offMainThread = [this](std::function<void()> read) { reads.push_back(std::move(read)); };
    return e;
  }
  // Every read waiting, and what they post back.
  void settle() {
    for (;;) {
      kelmar::testing::testMainThread().drain();
      if (reads.empty()) return;
      auto read = std::move(reads.front());
      reads.pop_front();
      read();
    }
  }
  // The next look that is due, with its import and read; false when none is due.
  bool nextLook() {
    settle();
    if (looks.empty()) return false;
    auto look = std::move(looks.front());
    looks.pop_front();
    look();
    settle();
    return true;
  }
  // The flow has asked Steam to run the game: the second of its request.
  std::chrono::system_clock::time_point requested() {
    EXPECT_TRUE(coordinator->play(plan()));
    EXPECT_TRUE(runUntil([&] { return coordinator->phase() == ui::GamePlayPhase::requested(); }));
    return std::chrono::floor<std::chrono::seconds>(coordinator->requestedAt().value_or(Date{}));
  }
  using Date = std::chrono::system_clock::time_point;
};

// A flow waiting after its request ends its wait on a finished run that began in or
// after the request's second, and on nothing older: a run of the game from before the
// Play request is another run.
TEST(GamePlayRunFollower, OnlyARunBegunSinceTheRequestEndsTheWait) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    seconds start;                 // from the request's second
    std::optional<seconds> end;    // absent: still open
    bool endsTheWait;
  };
  const std::vector<Case> cases = {
      {"begun and ended before the request", seconds(-30), seconds(-10), false},
      {"begun before the request, ended after it", seconds(-30), seconds(5), false},
      {"begun a second before the request", seconds(-1), seconds(3), false},
      {"begun since the request, still open", seconds(2), std::nullopt, false},
      {"begun in the request's second", seconds(0), seconds(0), true},
      {"begun since the request and ended", seconds(2), seconds(4), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandFollower hand;
    const auto since = hand.requested();
    std::optional<HandFollower::Date> end;
    if (c.end) end = since + *c.end;
    hand.history = historyOf({runOf(since + c.start, end)});
    ASSERT_TRUE(hand.nextLook());
    EXPECT_EQ(hand.imports, 1);
    EXPECT_EQ(hand.coordinator->phase() == ui::GamePlayPhase::idle(), c.endsTheWait)
        << "phase " << rawValue(hand.coordinator->phase().kase);
    EXPECT_EQ(hand.follower.awaitsARun(), !c.endsTheWait);
    EXPECT_EQ(hand.looks.size(), c.endsTheWait ? 0u : 1u) << "a wait not ended looks again";
  }
}

// After the flow saw its game end, the run's line is awaited for the follower's looks
// and no longer: with a history that never holds it, the looks stop after the last.
TEST(GamePlayRunFollower, AnEndedRunIsAwaitedForItsLooksAndThenGivenUp) {
  HandFollower hand([](int look) { return look < 2; });
  // An older run of the game, ended before this one started, is not its end.
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - std::chrono::hours(1);
  hand.history = historyOf({runOf(before, before + std::chrono::minutes(5))});
  ASSERT_TRUE(hand.coordinator->play(plan()));
  ASSERT_TRUE(runUntil([&] { return hand.coordinator->phase() == ui::GamePlayPhase::idle() && hand.imports > 0; }));
  hand.settle();
  const int atTheEnd = hand.imports;  // the look at the moment the flow saw the game go
  while (hand.nextLook()) ASSERT_LE(hand.imports, 100) << "the looks never stop";
  EXPECT_EQ(hand.imports - atTheEnd + 1, GamePlayRunFollower::kLooksForAnEndedRun);
  EXPECT_FALSE(hand.follower.awaitsARun());
  ASSERT_TRUE(runUntil([&] { return !hand.coordinator->flowsRunning(); }));
}

// Steam's stop ends a flow's wait while its run is still awaited: a game that ran
// between the flow's looks is not dropped, for the follower looks on for it as for an
// ended run, stops at the look that holds it (a run from before the request does not
// count), and gives up after its looks when none comes.
TEST(GamePlayRunFollower, AWaitThatSteamsStopEndedStillTakesInItsRun) {
  struct Case {
    const char* name;
    std::optional<int> loggedAtLook;  // of the looks after the wait's end; absent: never
  };
  const std::vector<Case> cases = {{"the run's line comes two looks later", 2}, {"no run comes", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandFollower hand;
    const auto since = hand.requested();
    const auto older = runOf(since - std::chrono::seconds(60), since - std::chrono::seconds(50));
    hand.history = historyOf({older});
    ASSERT_TRUE(hand.nextLook());
    ASSERT_EQ(hand.coordinator->phase(), ui::GamePlayPhase::requested());
    hand.fake.state = State::stopped;
    hand.coordinator->steamStateChanged();
    ASSERT_EQ(hand.coordinator->phase(), ui::GamePlayPhase::idle());
    EXPECT_TRUE(hand.follower.awaitsARun()) << "the run is still looked for";
    hand.settle();
    const int atTheEnd = hand.imports;  // the look at the moment the wait ended
    int looks = 1;
    while (true) {
      if (c.loggedAtLook && looks + 1 == *c.loggedAtLook)
        hand.history = historyOf({older, runOf(since + std::chrono::seconds(1), since + std::chrono::seconds(2))});
      if (!hand.nextLook()) break;
      ++looks;
      ASSERT_LE(looks, 100) << "the looks never stop";
    }
    EXPECT_EQ(hand.imports - atTheEnd + 1, c.loggedAtLook.value_or(GamePlayRunFollower::kLooksForAnEndedRun));
    EXPECT_FALSE(hand.follower.awaitsARun());
    ASSERT_TRUE(runUntil([&] { return !hand.coordinator->flowsRunning(); }));
  }
}

// A look reads a game's runs off the main thread, and only a list it has not read: an
// import that left the history as it was costs no read. A read begun under another
// environment (the window's views made anew) answers nothing.
TEST(GamePlayRunFollower, ALookReadsOnlyAChangedHistoryAndDropsALateRead) {
  HandFollower hand;
  const auto since = hand.requested();
  hand.history = historyOf({runOf(since - std::chrono::seconds(60), since - std::chrono::seconds(50))});
  ASSERT_TRUE(hand.nextLook());
  ASSERT_TRUE(hand.follower.awaitsARun());
  hand.settle();

  // The same list again: nothing to read.
  ASSERT_FALSE(hand.looks.empty());
  hand.looks.front()();
  hand.looks.pop_front();
  kelmar::testing::testMainThread().drain();
  EXPECT_EQ(hand.imports, 2);
  EXPECT_TRUE(hand.reads.empty()) << "an unchanged history is not read again";
  hand.settle();
  ASSERT_EQ(hand.looks.size(), 1u) << "the look ended and the next is due";

  // A list with the run: read off the main thread, and only then the wait ends.
  hand.history = historyOf({runOf(since, since + std::chrono::seconds(1))});
  hand.looks.front()();
  hand.looks.pop_front();
  kelmar::testing::testMainThread().drain();
  ASSERT_FALSE(hand.reads.empty());
  EXPECT_EQ(hand.coordinator->phase(), ui::GamePlayPhase::requested()) << "nothing decided before the read";
  // The views are made anew before the read answers: its answer is dropped, and the
  // new environment's history, without the run, keeps the flow waiting.
  std::deque<std::function<void()>> late = std::exchange(hand.reads, {});
  const auto recorded = hand.history;
  hand.history = historyOf({});
  hand.follower.setEnvironment(hand.environment());
  hand.settle();
  for (auto& read : late) read();
  hand.settle();
  EXPECT_EQ(hand.coordinator->phase(), ui::GamePlayPhase::requested()) << "a late read decided the wait";
  EXPECT_TRUE(hand.follower.awaitsARun());
  // The new environment's own import with the run ends it.
  hand.history = recorded;
  while (hand.follower.awaitsARun() && hand.nextLook()) {
  }
  EXPECT_EQ(hand.coordinator->phase(), ui::GamePlayPhase::idle());
}

}  // namespace game_play_coordinator_test
}  // namespace kelmar::app::gateway
