// The gateway model's game launch wiring: one coordinator per app, the live
// environment's view of the model, its Steam start (the launch through the model's
// hook, the first hook error, the outcome poll and what ends it), the cancel of its own
// launch, the scoped-launch slot, the one marking of interrupted launch snapshots, and
// the high-resolution and MSync switch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "async/MainThread.h"
#include "app/gateway/GameLaunchEnvironmentError.h"
#include "app/gateway/GamePlayCoordinator.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "async/Cancellation.h"
#include "core/AppPaths.h"
#include "core/MSyncMode.h"
#include "game_play_test_support.h"
#include "gateway_fixture.h"
#include "gateway_launch_stand_in.h"
#include "launch/journal/LaunchSnapshot.h"
#include "steam/HighResolutionMode.h"
#include "support/LogLines.h"
#include "support/TestGate.h"
#include "support/TestSupport.h"

namespace kelmar::app::gateway {
namespace game_launch_wiring_test {

using State = SteamGatewaySteamState;
using Block = HighResolutionSwitchBlock;
using Mutation = ui::RuntimeGatewayMutation;

constexpr std::uint64_t kApp = 570;

// Sets the identifier and leaves the remaining fields at their defaults, so a test that needs an
// install directory fills it in itself.
library::SteamInstalledGame game(std::uint64_t appID) {
  library::SteamInstalledGame g;
  g.appID = appID;
  return g;
}

class GameLaunchWiring : public ::testing::Test {
 public:
  // GoogleTest runs this before each test, and the table tests call it again for every row to get
  // a new model. It therefore has to be repeatable; note that it resets stops but leaves
  // launchThreads, preparations and processes as they are.
  void SetUp() override {
    // Assigned before make(), so the model built there already has these seams.
    fixture_.configureEnvironment = [this](RuntimeGatewayModel::Environment& environment) {
      // Captures the fixture and reads processes at the time of the call, so a test can change the
      // list after the model exists.
      environment.processCommandLines = [this] { return processes; };
      environment.gamePlaySeams.scan = [this]() -> std::vector<library::SteamInstalledGame> {
        if (holdScan) {
          // Raised before the wait, so a test that sees scanning set knows the flow's thread has
          // entered the scan and is held there. Once released, the scan ends with the exception
          // below, as it does when it was never held.
          scanning = true;
          scanGate.wait();
        }
        throw std::runtime_error("no library");
      };
      // Completes at once with a null exception pointer, which stands for success. The count lets
      // a test see that a flow's preparation really ran.
      environment.gamePlaySeams.prepareInputSource = [this](std::uint64_t, const auto&, auto done, std::stop_token) {
        ++preparations;
        done(nullptr);
      };
    };
    fixture_.make();
    stops = 0;
    // Counts the request and changes no state: after a stop the model keeps its steamState until
    // the test sets another one.
    model().operations().stopSteam = [this] { ++stops; };
  }
  RuntimeGatewayModel& model() { return fixture_.model(); }
  const RuntimeGatewayState& state() { return fixture_.state(); }

  // A launch begun as the launch sequence begins one: the hook answers, then the step
  // before Steam's start runs on the launch's own thread.
  void launchesAs(const std::string& launchID) {
    model().operations().beginSteamLaunch = [this, launchID](std::function<void(std::stop_token)> before, std::stop_token,
                                                             std::function<void(std::exception_ptr)> done) {
      // Puts the model into the launching state under launchID before the hook answers. A test
      // that sees State::launching therefore can't assume that done has been handled yet.
      testing::beginLaunchAsTheLaunchSequence(model(), launchID);
      done(nullptr);
      // Takes a copy of before, because the parameter is gone once the hook returns while this
      // thread may still be running.
      launchThreads.emplace_back([before] {
        // An exception that leaves a std::thread's function ends the process through
        // std::terminate, so a failing step must be caught here.
        try {
          if (before) before({});
        } catch (...) {
        }
      });
    };
  }
  void TearDown() override {
    // Opened first, because a scan still held at the gate, for instance after a failed assertion,
    // would keep its flow's thread from ending and finish() could not complete.
    scanGate.open();
    // A std::thread that is still joinable when the vector is destroyed terminates the process.
    // Joining one twice throws, which is why a test that joins these threads itself must also
    // clear the vector.
    for (auto& thread : launchThreads) thread.join();
    // The model's flows and worker jobs use this test's members.
    fixture_.finish();
  }
  // Runs the main thread's queued work on the test's thread until the condition holds, and returns
  // false if that takes more than 30 seconds. Callers assert the result, so a start that hangs
  // becomes a failed test.
  bool runUntil(const std::function<bool()>& condition) {
    return kelmar::testing::testMainThread().runUntil(condition, std::chrono::seconds(30));
  }

  // Declared first and so destroyed last, after the gate, the threads and the counters its seams
  // refer to. That is why TearDown has to finish it while those members still exist.
  testing::GatewayFixture fixture_;
  GamePlayEnvironment::CommandLines processes;
  int stops = 0;
  std::atomic<int> preparations{0};
  std::vector<std::thread> launchThreads;
  // The library scan of a Play flow waits at the gate while holdScan is set.
  std::atomic<bool> holdScan{false};
  std::atomic<bool> scanning{false};
  kelmar::testing::TestGate scanGate;
};

TEST_F(GameLaunchWiring, OneCoordinatorPerAppKeptWhateverGameIsGivenLater) {
  // Coordinators are compared by address: the three lookups for 570 must give one object, whether
  // or not a game is passed, and 730 gets its own, which makes two in the list.
  GamePlayCoordinator& first = model().gamePlayCoordinator(kApp, game(kApp));
  EXPECT_EQ(&model().gamePlayCoordinator(kApp, std::nullopt), &first);
  EXPECT_EQ(&model().gamePlayCoordinator(kApp, game(kApp)), &first);
  EXPECT_NE(&model().gamePlayCoordinator(730, std::nullopt), &first);
  EXPECT_EQ(model().gamePlayCoordinators().size(), 2u);
}

TEST_F(GameLaunchWiring, ARunningSessionThatTakesNoRequestsReadsAsUnverified) {
  GamePlayCoordinator& coordinator = model().gamePlayCoordinator(kApp, std::nullopt);
  // Sets the state alone; the session flag is still false, so the coordinator reports unverified
  // and refuses to play.
  model().set(&RuntimeGatewayState::steamState, State::running);
  EXPECT_EQ(coordinator.steamState(), State::unverified);
  graphics::plans::GraphicsBackendPlan plan;
  plan.steamAppID = kApp;
  EXPECT_FALSE(coordinator.play(plan));
  EXPECT_FALSE(model().steamAppRequest().isSessionUsable());
  model().set(&RuntimeGatewayState::steamSessionIsUsable, true);
  // The coordinator made before the flag changed reports the new state, so it reads the model on
  // each call and keeps no copy.
  EXPECT_EQ(coordinator.steamState(), State::running);
  EXPECT_TRUE(model().steamAppRequest().isSessionUsable());
}

TEST_F(GameLaunchWiring, StartSteamReturnsOnceTheSessionTakesRequests) {
  launchesAs("launch-1");
  GamePlayEnvironment environment = model().makeGamePlayEnvironment(std::nullopt);
  std::atomic<int> prepared{0};
  // startSteam blocks until the launch is decided, and the hook and the poll need the main
  // thread's queue. It therefore runs on a worker while this thread keeps the queue going in
  // runUntil.
  auto done = std::async(std::launch::async, [&] { environment.startSteam([&](std::stop_token) { ++prepared; }, {}); });
  // Waiting for launching comes first, because the hook sets that state when it runs and would
  // overwrite a running state set earlier.
  ASSERT_TRUE(runUntil([&] { return state().steamState() == State::launching; }));
  // Both values are set without running the queue in between. Running without a usable session
  // ends the start as a failure, so the poll must not get a turn between the two lines.
  model().set(&RuntimeGatewayState::steamState, State::running);
  model().set(&RuntimeGatewayState::steamSessionIsUsable, true);
  // A wait of zero seconds asks whether the worker has finished without blocking. Calling get()
  // straight away would stop the queue that the worker depends on.
  ASSERT_TRUE(runUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_NO_THROW(done.get());
  // The step before Steam's start runs on its own thread and may still be going when startSteam
  // returns, so prepared is read after the join. Clearing the vector keeps TearDown from joining
  // again.
  for (auto& thread : launchThreads) thread.join();
  launchThreads.clear();
  EXPECT_EQ(prepared, 1);
}

// The poll has no limit of its own: what ends the launching state ends it.
TEST_F(GameLaunchWiring, ThePollEndsWithTheLaunchWhateverEndsIt) {
  // One way for a launch to end; the function gets the fixture so that it can change the model's
  // state or replace the model.
  struct Row {
    const char* name;
    std::function<void(GameLaunchWiring&)> end;
  };
  const std::vector<Row> rows = {
      {"the watchdog's time-out stops the launch",
       [](GameLaunchWiring& t) {
         t.model().set(&RuntimeGatewayState::activeLaunchID, std::optional<std::string>());
         t.model().set(&RuntimeGatewayState::steamState, State::stopped);
       }},
      {"running without a usable session",
       [](GameLaunchWiring& t) { t.model().set(&RuntimeGatewayState::steamState, State::running); }},
      {"the model is gone", [](GameLaunchWiring& t) { t.fixture_.make(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs a new model, or it would start from the state in which the row before it
    // ended.
    SetUp();
    launchesAs("launch-1");
    GamePlayEnvironment environment = model().makeGamePlayEnvironment(std::nullopt);
    // An empty stop token can never be triggered, so the row's own action is what has to end the
    // poll.
    auto done = std::async(std::launch::async, [&] { environment.startSteam([](std::stop_token) {}, {}); });
    ASSERT_TRUE(runUntil([&] { return state().steamState() == State::launching; }));
    // In the last row this replaces the model while the worker still polls through an environment
    // made from the old one. The start must then end with an error, as in the other rows, and not
    // wait for a model that no longer exists.
    row.end(*this);
    ASSERT_TRUE(runUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    try {
      done.get();
      ADD_FAILURE() << "the start succeeded";
    } catch (const GameLaunchEnvironmentError& error) {
      EXPECT_EQ(error, GameLaunchEnvironmentError::steamDidNotStart());
    }
  }
}

TEST_F(GameLaunchWiring, ACancelledPollEndsAsCancellation) {
  launchesAs("launch-1");
  GamePlayEnvironment environment = model().makeGamePlayEnvironment(std::nullopt);
  std::stop_source stop;
  auto done = std::async(std::launch::async, [&] { environment.startSteam([](std::stop_token) {}, stop.get_token()); });
  ASSERT_TRUE(runUntil([&] { return state().steamState() == State::launching; }));
  // The model stays in the launching state, so the token alone ends the poll, and the result is a
  // cancellation where an ended launch would give steamDidNotStart.
  stop.request_stop();
  ASSERT_TRUE(runUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  try {
    done.get();
    ADD_FAILURE() << "the start succeeded";
  } catch (...) {
    EXPECT_TRUE(async::isCancellation(std::current_exception()));
  }
}

TEST_F(GameLaunchWiring, TheFlowsStopReachesTheLaunchHook) {
  std::optional<std::stop_token> hookStop;
  // Keeps the token and never calls done, so the start is still waiting for the hook's answer when
  // the stop arrives. The optional also tells the test that the hook was called.
  model().operations().beginSteamLaunch = [&](auto, std::stop_token stop, auto) { hookStop = stop; };
  GamePlayEnvironment environment = model().makeGamePlayEnvironment(std::nullopt);
  std::stop_source flow;
  auto done = std::async(std::launch::async, [&] { environment.startSteam([](std::stop_token) {}, flow.get_token()); });
  ASSERT_TRUE(runUntil([&] { return hookStop.has_value(); }));
  EXPECT_FALSE(hookStop->stop_requested());
  flow.request_stop();
  // Checked directly after the request, with no turn of the main thread's queue: the stop must
  // pass through to the hook's token at once.
  EXPECT_TRUE(hookStop->stop_requested()) << "the launch would keep waiting for a cancelled Play";
  ASSERT_TRUE(runUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  // The worker ends with a cancellation although the hook never answered.
  EXPECT_THROW(done.get(), CancellationError);
}

// The preparation fails inside the launch, the launch then reports its own failure and
// Steam even comes up: the preparation's error is the one thrown.
TEST_F(GameLaunchWiring, TheFirstHookErrorWins) {
  // Runs the step inside the hook and not on a thread, which fixes the order: the launch is
  // accepted, the preparation throws, then done is called a second time with steamSessionBusy.
  model().operations().beginSteamLaunch = [this](std::function<void(std::stop_token)> before, std::stop_token,
                                                 std::function<void(std::exception_ptr)> done) {
    testing::beginLaunchAsTheLaunchSequence(model(), "launch-1");
    done(nullptr);
    try {
      before({});
    } catch (...) {
    }
    done(std::make_exception_ptr(SteamLaunchRequestError(SteamLaunchRequestError::Case::steamSessionBusy)));
    // With a running, usable session the poll alone would report success, so the test also shows
    // that a recorded error outweighs a good outcome.
    model().set(&RuntimeGatewayState::steamState, State::running);
    model().set(&RuntimeGatewayState::steamSessionIsUsable, true);
  };
  GamePlayEnvironment environment = model().makeGamePlayEnvironment(std::nullopt);
  const auto error = testing::callOnWorker([&] {
    environment.startSteam([](std::stop_token) { throw std::invalid_argument("preparation"); }, {});
  });
  try {
    std::rethrow_exception(error);
  } catch (const std::invalid_argument& first) {
    EXPECT_STREQ(first.what(), "preparation");
  } catch (...) {
    ADD_FAILURE() << "another error won";
  }
}

TEST_F(GameLaunchWiring, ARefusedLaunchIsThrownAsItCame) {
  model().operations().beginSteamLaunch = [](auto, auto, std::function<void(std::exception_ptr)> done) {
    // Answers with an error without moving the model to launching; the error must reach the caller
    // unchanged for failure() to map it to runtimeNotReady.
    done(std::make_exception_ptr(SteamLaunchRequestError(SteamLaunchRequestError::Case::runtimeNotReady)));
  };
  GamePlayEnvironment environment = model().makeGamePlayEnvironment(std::nullopt);
  const auto error = testing::callOnWorker([&] { environment.startSteam([](std::stop_token) {}, {}); });
  EXPECT_EQ(GamePlayCoordinator::failure(error, true), ui::GamePlayPhase::Failure::runtimeNotReady);
  // Without the launch feature, or without the model, a start is busy.
  model().operations().beginSteamLaunch = nullptr;
  try {
    // Uses the environment made before the hook was removed, so the hook is looked up at each
    // start and not captured when the environment is made.
    std::rethrow_exception(testing::callOnWorker([&] { environment.startSteam([](std::stop_token) {}, {}); }));
  } catch (const SteamLaunchRequestError& busy) {
    EXPECT_EQ(busy.kase(), SteamLaunchRequestError::Case::operationBusy);
  }
}

TEST_F(GameLaunchWiring, CancellingStopsOnlyTheEnvironmentsOwnLaunchWhileItLaunches) {
  GamePlayEnvironment environment = model().makeGamePlayEnvironment(std::nullopt);
  environment.cancelSteamLaunch();
  EXPECT_EQ(stops, 0) << "no launch begun yet";
  launchesAs("launch-1");
  std::stop_source stop;
  auto done = std::async(std::launch::async, [&] { environment.startSteam([](std::stop_token) {}, stop.get_token()); });
  ASSERT_TRUE(runUntil([&] { return state().steamState() == State::launching; }));
  // The identifier is kept once the hook has answered.
  ASSERT_TRUE(runUntil([&] {
    // The launching state appears before the environment has kept the launch's identifier, so a
    // first cancel may do nothing. The cancel is repeated until one counts, and runUntil ends
    // there, which leaves stops at exactly 1.
    environment.cancelSteamLaunch();
    return stops > 0;
  }));
  EXPECT_EQ(stops, 1);
  // The stop hook merely counted, so the model is still launching and the worker needs its token
  // to end.
  stop.request_stop();
  ASSERT_TRUE(runUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  // The state is still launching but the identifier is another launch's. Further down the
  // identifier matches again while the state is running. Neither cancel may count, so both the
  // identifier and the state have to fit.
  model().set(&RuntimeGatewayState::activeLaunchID, std::optional<std::string>("launch-2"));
  environment.cancelSteamLaunch();
  model().set(&RuntimeGatewayState::activeLaunchID, std::optional<std::string>("launch-1"));
  model().set(&RuntimeGatewayState::steamState, State::running);
  environment.cancelSteamLaunch();
  EXPECT_EQ(stops, 1) << "another launch, or Steam already running, is left alone";
}

// The Play flow over the live environment: its preparation runs inside the launch,
// and a cancel while Steam starts leaves idle with no failure.
TEST_F(GameLaunchWiring, CancelWhileStartingSteamLeavesIdleWithoutAFailure) {
  launchesAs("launch-1");
  kelmar::testing::TempDir temp;
  library::SteamInstalledGame installed = game(kApp);
  installed.installDir = "Game";
  installed.libraryURL = temp.path();
  // The path is the library's folder, then steamapps/common, then installDir, so the installed
  // game points at a directory that exists.
  std::filesystem::create_directories(temp.path() / "steamapps/common/Game");
  GamePlayCoordinator& coordinator = model().gamePlayCoordinator(kApp, installed);
  graphics::plans::GraphicsBackendPlan plan;
  plan.steamAppID = kApp;
  plan.analysis.executableNames = {"game.exe"};
  ASSERT_TRUE(coordinator.play(plan));
  // The phase changes within play() itself, before the main thread's queue gets a turn.
  EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::startingSteam());
  ASSERT_TRUE(runUntil([&] { return preparations == 1; })) << "the flow's preparation ran before Steam's start";
  EXPECT_EQ(state().steamState(), State::launching);
  // Capturing starts after the launch is under way, so the check at the end covers what the cancel
  // and its late results write.
  kelmar::testing::LogLines log;
  coordinator.cancel();
  EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::idle());
  // Either 0 or 1 is right: the cancel may come before or after the environment has kept the
  // launch's identifier, and a stop is requested just in the second case.
  EXPECT_LE(stops, 1);
  // Delivers whatever the ended flow still had queued; a late result must not turn the idle phase
  // into a failure.
  kelmar::testing::testMainThread().drain();
  EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::idle());
  EXPECT_FALSE(log.contains("Game Play"));
}

TEST_F(GameLaunchWiring, TheScopedLaunchClaimsOnlyAFreeSlotAndReleasesOnlyItsOwn) {
  EXPECT_TRUE(model().claimRuntimeMutationForScopedLaunch());
  EXPECT_EQ(state().runtimeMutation(), Mutation::runningScopedLaunch);
  // The claim is not counted: a second one is refused even while the same kind holds the slot, and
  // a single release frees it.
  EXPECT_FALSE(model().claimRuntimeMutationForScopedLaunch());
  model().releaseRuntimeMutationForScopedLaunch();
  EXPECT_EQ(state().runtimeMutation(), Mutation::idle);
  model().set(&RuntimeGatewayState::runtimeMutation, Mutation::preparingRuntime);
  EXPECT_FALSE(model().claimRuntimeMutationForScopedLaunch());
  // The slot belongs to preparingRuntime here, so the release must leave it alone; clearing it
  // would let another mutation start beside the one in progress.
  model().releaseRuntimeMutationForScopedLaunch();
  EXPECT_EQ(state().runtimeMutation(), Mutation::preparingRuntime);
}

TEST_F(GameLaunchWiring, InterruptedLaunchSnapshotsAreMarkedAndLoggedOnce) {
  const auto url = core::AppPaths::compatibilityLaunchSnapshotsURL();
  launch::LaunchSnapshot open;
  open.id = "00000000-0000-4000-8000-000000000001";
  open.steamAppID = kApp;
  open.startedAt = std::chrono::system_clock::now() - std::chrono::hours(1);
  // A snapshot left in the running stage counts as open, and so as interrupted when it is found
  // again.
  open.stage = launch::LaunchSnapshot::Stage::running;
  launch::LaunchSnapshot second = open;
  second.id = "00000000-0000-4000-8000-000000000002";
  ASSERT_TRUE(launch::LaunchSnapshotStore::save({open, second}, url, std::chrono::system_clock::now()));
  kelmar::testing::LogLines log;
  model().markInterruptedLaunchSnapshotsOnce();
  EXPECT_EQ(launch::LaunchSnapshotStore::load(url)->front().stage, launch::LaunchSnapshot::Stage::interrupted);
  // Both snapshots are covered by one line that carries their number, 2.
  EXPECT_TRUE(log.has("Resolve interrupted launch snapshots: 2")) << ::testing::PrintToString(log.lines());
  // Once per run: a new open snapshot stays open for a second call and a second model.
  ASSERT_TRUE(launch::LaunchSnapshotStore::save({open}, url, std::chrono::system_clock::now()));
  model().markInterruptedLaunchSnapshotsOnce();
  // A second model in the same process must not mark again, so the once-only rule can't be kept in
  // the model itself.
  fixture_.make();
  model().markInterruptedLaunchSnapshotsOnce();
  EXPECT_EQ(launch::LaunchSnapshotStore::load(url)->front().stage, launch::LaunchSnapshot::Stage::running);
  EXPECT_EQ(log.count("Resolve interrupted launch snapshots"), 1u);
}

TEST_F(GameLaunchWiring, NoOpenSnapshotLogsNothing) {
  kelmar::testing::LogLines log;
  model().markInterruptedLaunchSnapshotsOnce();
  EXPECT_FALSE(log.contains("Resolve interrupted launch snapshots"));
}

TEST_F(GameLaunchWiring, TheModelsOwnStateBlocksASwitch) {
  struct Row {
    const char* name;
    std::function<void(RuntimeGatewayModel&)> arrange;
    // Empty means that the switch is allowed.
    std::optional<Block> block;
  };
  const std::vector<Row> rows = {
      {"stopped", [](RuntimeGatewayModel&) {}, std::nullopt},
      {"running", [](RuntimeGatewayModel& m) { m.set(&RuntimeGatewayState::steamState, State::running); }, std::nullopt},
      {"launching", [](RuntimeGatewayModel& m) { m.set(&RuntimeGatewayState::steamState, State::launching); },
       Block::steamBusy},
      {"stopping", [](RuntimeGatewayModel& m) { m.set(&RuntimeGatewayState::steamState, State::stopping); },
       Block::steamBusy},
      {"unverified", [](RuntimeGatewayModel& m) { m.set(&RuntimeGatewayState::steamState, State::unverified); },
       Block::steamUnverified},
      {"stopped with a launch", [](RuntimeGatewayModel& m) {
         // The state is still stopped, yet an active launch identifier is enough to make Steam
         // count as busy.
         m.set(&RuntimeGatewayState::activeLaunchID, std::optional<std::string>("launch"));
       }, Block::steamBusy},
      {"a stop in flight", [](RuntimeGatewayModel& m) { m.set(&RuntimeGatewayState::steamStopsInFlight, 1); },
       Block::steamBusy},
  };
  for (const Row& row : rows) {
    SetUp();
    row.arrange(model());
    EXPECT_EQ(model().immediateHighResolutionSwitchBlock(), row.block) << row.name;
  }
}

TEST_F(GameLaunchWiring, APlayFlowOrAnyGameProcessBlocksASwitch) {
  model().set(&RuntimeGatewayState::steamState, State::running);
  model().set(&RuntimeGatewayState::steamSessionIsUsable, true);
  // Running with a usable session blocks nothing by itself, and no coordinator exists yet, so this
  // process is the sole reason for the refusal.
  processes = {{77, "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Other\\other.exe"}};
  // The outer optional tells whether the callback has come, the inner one what it said: an inner
  // empty value means the switch was made.
  std::optional<std::optional<Block>> answer;
  model().setMSyncMode(true, [&](std::optional<Block> block) { answer = block; });
  ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, Block::gameRunning) << "a game no Play flow knows of";
  // Expects no stored value at all, not false: a refused switch must leave the preference
  // untouched.
  EXPECT_EQ(fixture_.defaults().boolean(core::MSyncMode::kPreferenceKey), std::nullopt);
  EXPECT_EQ(stops, 0);

  processes.clear();
  model().operations().beginSteamLaunch = [](auto, auto, auto) {};
  GamePlayCoordinator& coordinator = model().gamePlayCoordinator(kApp, std::nullopt);
  graphics::plans::GraphicsBackendPlan plan;
  plan.steamAppID = kApp;
  ASSERT_TRUE(coordinator.play(plan));
  // The process list is empty now, so the Play flow alone gives gameRunning, even before any game
  // process has appeared.
  EXPECT_EQ(model().immediateHighResolutionSwitchBlock(), Block::gameRunning);
  coordinator.cancel();
}

// A Play flow's thread must not run on while the application ends.
TEST_F(GameLaunchWiring, TheQuitSettleStopsThePlayFlowsAndWaitsForTheirEnd) {
  holdScan = true;
  GamePlayCoordinator& coordinator = model().gamePlayCoordinator(kApp, game(kApp));
  graphics::plans::GraphicsBackendPlan plan;
  plan.steamAppID = kApp;
  ASSERT_TRUE(coordinator.play(plan));
  // Makes sure the flow's thread is really held in the scan; otherwise it could end before the
  // settle begins and the test would show nothing.
  ASSERT_TRUE(runUntil([&] { return scanning.load(); }));
  std::optional<core::AppQuitCoordinator::Outcome> outcome;
  model().settleForQuit(async::Seconds(60), async::Seconds(0.01),
                        [&](core::AppQuitCoordinator::Outcome answer) { outcome = answer; });
  EXPECT_FALSE(outcome) << "settled with a Play flow still running";
  // The phase is idle at once while playFlowsRunning() is still true: a stopped flow's phase says
  // nothing about whether its thread has ended, and the settle has to wait for the thread.
  EXPECT_EQ(coordinator.phase(), ui::GamePlayPhase::idle()) << "the flow was stopped";
  EXPECT_TRUE(model().playFlowsRunning());
  // Lets the held scan throw, which ends the flow's thread; the outcome then arrives through the
  // main thread's queue.
  scanGate.open();
  ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, core::AppQuitCoordinator::Outcome::settled);
  EXPECT_FALSE(model().playFlowsRunning()) << "the flow's thread was joined";
}

TEST_F(GameLaunchWiring, ASwitchStoresThePreferenceAndRestartsARunningSteam) {
  struct Row {
    State state;
    int stops;
  };
  // A stopped Steam needs no stop and no relaunch; a running one is asked to stop once. The
  // preference is stored in both cases.
  for (const Row& row : {Row{State::stopped, 0}, Row{State::running, 1}}) {
    SetUp();
    model().set(&RuntimeGatewayState::steamState, row.state);
    std::optional<std::optional<Block>> answer;
    model().setHighResolutionMode(true, [&](std::optional<Block> block) { answer = block; });
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_EQ(fixture_.defaults().boolean(steam::HighResolutionMode::kPreferenceKey), true);
    EXPECT_EQ(stops, row.stops);
    // The stop hook just counts, so Steam never really stops here. The restart shows as the flag
    // that asks for a relaunch after the stop: true for the running row, false for the stopped
    // one.
    EXPECT_EQ(state().relaunchSteamAfterStop, row.stops == 1);
  }
}

}  // namespace game_launch_wiring_test
}  // namespace kelmar::app::gateway
