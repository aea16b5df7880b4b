// The Steam session model over fakes and a manual clock: the admission, the waits before
// a launch, the gated start with its services and launch environment, the launcher's exit
// classification, the environment-upgrade counter, the launch, hand-off and stop
// watchdogs, stopping Steam, and the quit settle.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <stop_token>
#include <set>
#include <string>
#include <vector>

#include "async/MainThread.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "graphics/prefix/LegacyGraphicsMigration.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "steam/flow/SteamLaunchEnvironment.h"
#include "steam_session_fixture.h"

namespace kelmar::app::gateway {
namespace {

using namespace std::chrono_literals;
using steam::SteamLaunchPhase;
using testing::makeSteamSnapshot;
using testing::SteamSessionFixture;
using Case = SteamLaunchRequestError::Case;
using Outcome = core::AppQuitCoordinator::Outcome;
using State = SteamGatewaySteamState;
namespace V = steam::SteamLaunchEnvironmentVariables;

// Compared whole, so the watchdog tests can tell a launch time-out from the launcher's "exited
// with status 3" message, which a hand-off without a successor ends with.
const std::string kLaunchTimeout =
    "Steam did not open a usable window in time. Kelmar saved diagnostics for review.";
// Expected from the stop watchdog when the bottle's snapshot still shows Steam; the next message
// is for a snapshot that could not be verified.
const std::string kStillRunning =
    "Steam is still running after the stop request. Try Stop Steam again or review Diagnostics.";
const std::string kUnverified = "Unable to verify Steam's status. Try Stop Steam again or review Diagnostics.";

// Checks the shape of a token, not its value: exactly 64 characters, each 0-9 or a-f. 63
// characters, or one uppercase letter, fail.
bool isLowerHex64(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Folds "no failure" into an empty string so that a table row can write "" for it. A failure with
// an empty message would look the same, so tests that must tell the two apart compare failure()
// with nullopt instead.
std::string failureMessage(const RuntimeGatewayState& state) {
  return state.failure() ? state.failure()->message : std::string();
}

// ---- admission

struct AdmissionRow {
  // The defaults describe a model that admits a launch, so a row names just what it changes. An
  // absent `expected` means admitted.
  const char* name;
  State state = State::stopped;
  int stopsInFlight = 0;
  ui::RuntimeGatewayMutation mutation = ui::RuntimeGatewayMutation::idle;
  bool launchable = true;
  bool quitting = false;
  std::optional<Case> expected;
};
void PrintTo(const AdmissionRow& row, std::ostream* out) { *out << row.name; }

class SteamLaunchAdmissionTable : public ::testing::TestWithParam<AdmissionRow> {};

// Several rows carry two reasons to refuse, and the expected case shows which is checked first.
// "quitting" also has a stop in flight, yet expects operationBusy; "notStopped" and "mutation" are
// also not launchable, yet neither expects runtimeNotReady. A change in the order of the model's
// checks shows up here.
TEST_P(SteamLaunchAdmissionTable, FirstMatchWins) {
  const AdmissionRow& row = GetParam();
  SteamSessionFixture f;
  if (row.launchable) f.makeLaunchable();
  f.model().set(&RuntimeGatewayState::steamState, row.state);
  f.model().set(&RuntimeGatewayState::steamStopsInFlight, row.stopsInFlight);
  f.model().set(&RuntimeGatewayState::runtimeMutation, row.mutation);
  if (row.quitting) {
    // The answer to the quit is ignored: this table reads the admission once the quit has begun,
    // whatever its outcome.
    f.gateway.quit().beginQuit([](Outcome) {});
    f.settle();
  }
  EXPECT_EQ(f.model().steamLaunchAdmission(), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SteamLaunchAdmissionTable,
    ::testing::Values(AdmissionRow{"admitted"},
                      AdmissionRow{.name = "quitting", .stopsInFlight = 1, .quitting = true, .expected = Case::operationBusy},
                      AdmissionRow{.name = "stopInFlight", .stopsInFlight = 1, .expected = Case::steamSessionBusy},
                      AdmissionRow{.name = "notStopped", .state = State::unverified, .launchable = false,
                                   .expected = Case::steamSessionBusy},
                      AdmissionRow{.name = "mutation", .mutation = ui::RuntimeGatewayMutation::preparingRuntime,
                                   .launchable = false, .expected = Case::runtimeMutationInProgress},
                      AdmissionRow{.name = "notReady", .launchable = false, .expected = Case::runtimeNotReady}),
    [](const auto& info) { return std::string(info.param.name); });

// A refusal travels two ways: as the error handed to the completion, and, for a runtime that is
// not ready, also as the failure kept in the model's state. The busy half checks that the second
// way stays unused.
TEST(SteamLaunch, OnlyRuntimeNotReadyShowsTheSetUpMessage) {
  SteamSessionFixture notReady;
  auto refused = notReady.begin();
  // Checked before the error is read, because a begin that still waits also has a null error,
  // which refusal() turns into nullopt just like an accepted launch.
  ASSERT_TRUE(refused->answered);
  EXPECT_EQ(SteamSessionFixture::refusal(refused->error), Case::runtimeNotReady);
  EXPECT_EQ(failureMessage(notReady.state()), "Set up Windows Steam before opening it.");

  SteamSessionFixture busy;
  busy.makeLaunchable();
  // Set by hand; the fixture's bottle stays empty. The refusal therefore comes from the model's
  // own state, before a snapshot could matter.
  busy.model().set(&RuntimeGatewayState::steamState, State::running);
  refused = busy.begin();
  EXPECT_EQ(SteamSessionFixture::refusal(refused->error), Case::steamSessionBusy);
  EXPECT_EQ(busy.state().failure(), std::nullopt);
}

// ---- the start

TEST(SteamLaunch, StartsWithTheServicesInOrderAndTheirEnvironment) {
  // begin() closes the launch hold first, so the start flow stops inside the fixture's launchSteam
  // and the model can be inspected while it is still launching. settle() accepts that state
  // because one task is in flight and one is blocked.
  SteamSessionFixture f;
  f.makeLaunchable();
  auto begun = f.begin();
  ASSERT_TRUE(begun->answered);
  EXPECT_EQ(begun->error, nullptr);
  EXPECT_EQ(f.state().steamState(), State::launching);
  ASSERT_TRUE(f.state().activeLaunchID());
  EXPECT_EQ(f.state().steamWindowForegroundCoordinator.trackedLaunchID, f.state().activeLaunchID());
  EXPECT_TRUE(f.state().steamLaunchTask);
  ASSERT_TRUE(f.state().steamLaunchWatchdogEvidence());
  // The watchdog tests below count their ticks against this value, so they change together with
  // it.
  EXPECT_EQ(f.state().steamLaunchWatchdogEvidence()->inactivityTimeoutSeconds, 300);
  EXPECT_FALSE(f.gate.isLocked()) << "the gate is held for the synchronous start only";
  // The four in-prefix services at activation, the two receivers right before Steam.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"nwjs", "d3d12on7", "launch-prepare", "input-source",
                                               "start-receiving"}));
  // The fixture records the variables at the top of its launchSteam, before the hold, so they can
  // be read while the launch is still held.
  const auto environments = f.environments();
  ASSERT_EQ(environments.size(), 1u);
  const auto& variables = environments[0];
  // The fixture's record() declines each service whose name is not in `accepting`, and that set is
  // empty here. A declined service is announced as "0", not left out, unlike the two variables
  // checked after these, which must be absent.
  EXPECT_EQ(variables.at(V::kNWJSAuto), "0");
  EXPECT_EQ(variables.at(V::kD3D12On7Guard), "0");
  EXPECT_EQ(variables.at(V::kLaunchPrepare), "0");
  EXPECT_FALSE(variables.contains(V::kLaunchPrepareCancel));
  EXPECT_FALSE(variables.contains(V::kForeignWindowSurface));
  // The token differs from launch to launch, so the test checks its form here and then that the
  // input-source service was given the same one as Steam's environment.
  EXPECT_TRUE(isLowerHex64(variables.at(V::kInputSourceGrant)));
  ASSERT_EQ(f.contexts.size(), 1u);
  EXPECT_EQ(f.contexts[0].inputSourceToken, variables.at(V::kInputSourceGrant));
  EXPECT_EQ(f.contexts[0].prefixPath, f.gateway.bottle().string());

  // A second request while the first runs is refused, and changes nothing.
  const auto firstID = f.state().activeLaunchID();
  // This begin() closes a hold that is already closed, so the first launch stays where it was. The
  // unchanged launch ID and the single recorded environment show that the refusal came before
  // anything was started.
  auto second = f.begin();
  EXPECT_EQ(SteamSessionFixture::refusal(second->error), Case::steamSessionBusy);
  EXPECT_EQ(f.state().activeLaunchID(), firstID);
  EXPECT_EQ(f.environments().size(), 1u);

  // The launcher closes cleanly after the web helper started; the next launch has a
  // token of its own.
  f.endLaunch(1, {SteamLaunchPhase::webhelperStarted});
  EXPECT_EQ(f.state().steamState(), State::stopped);
  EXPECT_EQ(f.state().failure(), std::nullopt);
  // A full second cycle: begin() closes the hold that endLaunch() opened, and endLaunch() opens it
  // again. Without the close, the second launch would run straight through the start flow.
  f.begin();
  f.endLaunch(1, {SteamLaunchPhase::webhelperStarted});
  ASSERT_EQ(f.environments().size(), 2u);
  EXPECT_NE(f.environments()[0].at(V::kInputSourceGrant), f.environments()[1].at(V::kInputSourceGrant));
}

// The launch preparation ahead of steam.exe reconciles the recipes' launch options with
// executors of its own, which ask which request hosts the coming session serves: those
// whose activation accepted it, so no wrapper line waits for a host that never answers.
// The catalog refresh's executor asks the same, until the next start declares anew.
TEST(SteamLaunch, TheReconciliationAheadOfTheStartKnowsTheHostsTheSessionActivated) {
  using Hosts = recipes::CompatibilityRecipeWrapperHosts;
  // Hides the file's `Case` alias inside this test. The names in `accepting` must match the
  // strings the fixture passes to record(), or the service silently declines.
  struct Case {
    std::set<std::string> accepting;
    Hosts hosts;
  };
  // The last row also accepts "d3d12on7", which has no counterpart in the expected hosts:
  // accepting it must not change them.
  const Case cases[] = {
      {{}, {}},
      {{"nwjs"}, {.inputSource = false, .nwjs = true}},
      {{"input-source"}, {.inputSource = true, .nwjs = false}},
      {{"nwjs", "input-source", "d3d12on7"}, {.inputSource = true, .nwjs = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(c.accepting.begin(), c.accepting.end())));
    // Seeds the shared setting with the opposite of what the row expects. For the "nwjs" row the
    // hosts should be inputSource false and nwjs true, so it starts as true and false; a start
    // that declared nothing would then fail both checks.
    recipes::CompatibilityRecipeExecutor::setSessionWrapperHosts({.inputSource = !c.hosts.inputSource, .nwjs = !c.hosts.nwjs});
    // Declared before the fixture, so it is destroyed after it. The launch task writes here by
    // reference, and the fixture's destructor waits for that task.
    std::vector<Hosts> seen;
    SteamSessionFixture f;
    f.accepting = c.accepting;
    f.configureSession = [&seen](RuntimeGatewaySteamSessionEnvironment& seams) {
      // The capture `start` takes the fixture's launchSteam before the assignment replaces it, so
      // the wrapper adds its reading and then keeps the usual hold, phases and status. This works
      // because the fixture calls configureSession after it has filled in its own seams.
      seams.launchSteam = [&seen, start = seams.launchSteam](const steam::SteamLaunchEnvironment& variables,
                                                           const steam::GameLauncher::SteamCallbacks& callbacks,
                                                           std::stop_token stop) {
        // Where the start flow runs the launch preparation, with a default executor.
        seen.push_back(recipes::CompatibilityRecipeExecutor().wrapperHosts());
        return start(variables, callbacks, stop);
      };
    };
    // The fixture's constructor has already made a model, at a time when configureSession was
    // still empty. A second make() applies the seams, and it has to come before makeLaunchable(),
    // which writes into the current model's state.
    f.gateway.make();
    f.makeLaunchable();
    auto begun = f.begin();
    ASSERT_TRUE(begun->answered);
    EXPECT_EQ(begun->error, nullptr);
    f.endLaunch(1, {SteamLaunchPhase::webhelperStarted});
    // Filled on the launch task's thread. It can be read here because endLaunch() settles first,
    // which waits for that task to finish.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], c.hosts);
    EXPECT_EQ(recipes::CompatibilityRecipeExecutor::sessionWrapperHosts(), c.hosts) << "kept for the catalog refresh";
  }
  // The setting is static and outlives the fixture, so it is put back for the tests that run after
  // this one in the same process.
  recipes::CompatibilityRecipeExecutor::setSessionWrapperHosts({});
}

// Complements the order test above, where the service declined and no "launch-preparers" call
// appeared.
TEST(SteamLaunch, AnAcceptedLaunchPrepareSessionGetsTheModelsPreparers) {
  // Refused (the fixture's default above): nothing to install. Accepted: the model's
  // preparers go to the service right after it accepted.
  SteamSessionFixture f;
  // Replaces one service and leaves the others to the fixture. The lambda writes the call's name
  // itself because record() is private to the fixture, and without that entry the order check
  // below would miss a step.
  f.configureSession = [&f](RuntimeGatewaySteamSessionEnvironment& seams) {
    seams.services.activateLaunchPrepare = [&f](const SteamLaunchContext&) {
      f.calls.emplace_back("launch-prepare");
      return true;
    };
  };
  f.gateway.make();
  f.makeLaunchable();
  auto begun = f.begin();
  ASSERT_TRUE(begun->answered);
  EXPECT_EQ(begun->error, nullptr);
  EXPECT_EQ(f.calls, (std::vector<std::string>{"nwjs", "d3d12on7", "launch-prepare", "launch-preparers",
                                               "input-source", "start-receiving"}));
  // The fixture sets this when the host, wineMetalGL and nativeFiles preparers are all present, so
  // a partly filled set fails here although the call itself was recorded.
  EXPECT_TRUE(f.preparersInstalled);
}

TEST(SteamLaunch, AFailingRandomSourceRefusesTheLaunchBeforeAnythingChanged) {
  SteamSessionFixture f;
  // The token is needed by both the input-source service and Steam's environment, so a launch
  // cannot go on without it. The test pins that it is made before the first service is activated.
  f.configureSession = [](RuntimeGatewaySteamSessionEnvironment& seams) {
    seams.makeRequestToken = []() -> std::string { throw std::runtime_error("the system's random generator failed"); };
  };
  f.gateway.make();
  f.makeLaunchable();
  auto begun = f.begin();
  ASSERT_TRUE(begun->answered);
  ASSERT_TRUE(begun->error);
  // nullopt means "not one of the model's refusal cases" here, since the line above has ruled out
  // a null error. The random source's own exception reaches the caller unchanged in kind.
  EXPECT_EQ(SteamSessionFixture::refusal(begun->error), std::nullopt);
  EXPECT_EQ(f.state().steamState(), State::stopped);
  EXPECT_EQ(f.state().activeLaunchID(), std::nullopt);
  EXPECT_TRUE(f.calls.empty()) << "no service was activated";
  EXPECT_TRUE(f.environments().empty());
}

TEST(SteamLaunch, TheMicrophoneIsAskedOnlyWhileUndecided) {
  using Status = platform::MediaAccess::AuthorizationStatus;
  // Each pair is a permission status and the number of access requests expected. A denied or
  // restricted microphone causes no request and does not hold up the launch, which still reaches
  // launching.
  for (const auto& [status, requests] : {std::pair{Status::authorized, 0}, std::pair{Status::denied, 0},
                                        std::pair{Status::restricted, 0}, std::pair{Status::notDetermined, 1}}) {
    SteamSessionFixture f;
    f.makeLaunchable();
    f.microphone = status;
    // The fake request answers true at once, so the undecided row does not wait for a user and its
    // launch can be checked like the others.
    auto begun = f.begin();
    EXPECT_EQ(begun->error, nullptr);
    EXPECT_EQ(f.microphoneRequests, requests) << static_cast<int>(status);
    EXPECT_EQ(f.state().steamState(), State::launching);
  }
  // Asks the platform directly, not the fixture's seam, whose `microphone` value the loop has been
  // changing.
  EXPECT_EQ(platform::MediaAccess::audioCaptureStatus(), Status::authorized) << "Linux keeps no such permission";
}

TEST(SteamLaunch, AnOccupiedBottleIsNotStartedTwice) {
  SteamSessionFixture f;
  f.makeLaunchable();
  // The bottle holds Steam while the model's state still says stopped, as when Steam was started
  // elsewhere. The admission, which goes by the state, lets the launch in.
  f.setBottle(makeSteamSnapshot({.steam = 100, .webhelper = 101}));
  auto begun = f.begin();
  EXPECT_EQ(begun->error, nullptr);
  // The begin was answered without an error, so the refusal arrives later through the failure
  // callback. A caller that looks at the completion alone would take this launch for started.
  EXPECT_EQ(f.failures, std::vector<Case>{Case::steamSessionBusy});
  EXPECT_TRUE(f.environments().empty()) << "the start flow never ran";
  EXPECT_EQ(f.state().activeLaunchID(), std::nullopt);
  EXPECT_EQ(f.state().steamState(), State::running) << "the running session is adopted";
}

// ---- the waits before a launch

TEST(SteamLaunch, AStopInFlightIsAwaitedForSixtySeconds) {
  // The first pass ends the stop after 100 timers of 100 ms, ten seconds in, and needs one more
  // timer to notice it. The second leaves the stop in flight until the wait gives up.
  for (const bool stopEnds : {true, false}) {
    SteamSessionFixture f;
    f.makeLaunchable();
    // Set by hand with no stop operation behind it, so the count stays at 1 until the test itself
    // clears it.
    f.model().set(&RuntimeGatewayState::steamStopsInFlight, 1);
    auto begun = f.begin();
    EXPECT_FALSE(begun->answered);
    if (stopEnds) {
      for (int i = 0; i < 100; ++i) f.fire();
      f.model().set(&RuntimeGatewayState::steamStopsInFlight, 0);
      f.fire();
      EXPECT_EQ(begun->error, nullptr);
      EXPECT_EQ(f.state().steamState(), State::launching);
    } else {
      // The limit of 700 lies above the expected 600, so a wait that runs somewhat too long is
      // reported with its real count and not just as -1.
      const int fired = f.fireUntil([&] { return begun->answered; }, 700);
      EXPECT_EQ(fired, 600) << "100 ms steps for 60 s";
      EXPECT_EQ(SteamSessionFixture::refusal(begun->error), Case::steamSessionBusy);
      EXPECT_EQ(f.state().steamState(), State::stopped);
    }
  }
}

// Unlike the wait for a stop, this one has no deadline and is woken by changes of the model or by
// the caller's stop. That is why the test moves the clock by an hour and fires no timer.
TEST(SteamLaunch, AGraphicsSeedingIsAwaitedUntilItEndsTheCallerGivesUpOrAQuitBegins) {
  enum class End { seedingEnds, cancelled, quitBegins };
  for (const End end : {End::seedingEnds, End::cancelled, End::quitBegins}) {
    SteamSessionFixture f;
    f.makeLaunchable();
    f.model().set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::installingGraphicsComponents);
    std::stop_source caller;
    auto begun = f.begin(caller.get_token());
    f.clock().advance(3600s);
    f.settle();
    EXPECT_FALSE(begun->answered) << "no time limit";
    switch (end) {
      case End::seedingEnds:
        f.model().set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::idle);
        f.settle();
        EXPECT_EQ(begun->error, nullptr);
        EXPECT_EQ(f.state().steamState(), State::launching);
        break;
      case End::cancelled:
        caller.request_stop();
        f.settle();
        ASSERT_TRUE(begun->answered);
        // A caller that gave up gets a cancellation, not a refusal case, so it can tell its own
        // withdrawal from a busy model. The quit branch below expects the refusal operationBusy.
        EXPECT_TRUE(async::isCancellation(begun->error));
        EXPECT_EQ(f.state().failure(), std::nullopt) << "nothing shown";
        break;
      case End::quitBegins:
        // Written straight into the state, not through set(), so nothing is notified of it yet.
        f.model().state().isSettlingForQuit = true;
        // The next change of the model wakes the wait.
        f.model().set(&RuntimeGatewayState::isRefreshingAppleGraphicsPolicy, true);
        f.settle();
        ASSERT_TRUE(begun->answered);
        EXPECT_EQ(SteamSessionFixture::refusal(begun->error), Case::operationBusy);
        break;
    }
    EXPECT_TRUE(begun->answered);
    if (end != End::seedingEnds) { EXPECT_EQ(f.state().steamState(), State::stopped); }
  }
}

// The hook the Play flow starts Steam through passes the flow's stop on: a cancelled
// Play ends the wait, and the launch does not start once the seeding is over.
TEST(SteamLaunch, ACancelledPlayEndsTheLaunchHooksWaitUnderWay) {
  SteamSessionFixture f;
  f.makeLaunchable();
  f.model().set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::installingGraphicsComponents);
  std::stop_source play;
  // Three outcomes are possible: absent while the launch still waits, a null pointer when it
  // started, and an exception when it did not.
  std::optional<std::exception_ptr> answer;
  f.model().operations().beginSteamLaunch({}, play.get_token(), [&](std::exception_ptr error) { answer = error; });
  f.settle();
  ASSERT_FALSE(answer) << "the launch waits for the seeding";
  play.request_stop();
  f.settle();
  ASSERT_TRUE(answer) << "the cancelled Play left the wait running";
  EXPECT_TRUE(async::isCancellation(*answer));
  // Ending the seeding after the cancellation checks that no wait was left behind. One that still
  // listened to the model would wake now and start Steam.
  f.model().set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::idle);
  f.settle();
  EXPECT_EQ(f.state().steamState(), State::stopped);
  EXPECT_TRUE(f.environments().empty()) << "Steam was not started";
}

// ---- a model dropped while its launch task runs (a language change, a sign-out)

TEST(SteamLaunch, AModelDroppedWhileItsLaunchIsInTheStartFlowStopsTheLaunch) {
  // The launch hold stays closed until the drop has been checked. The fixture's pass() then can
  // return just because a stop was asked, and launchSteam throws a cancellation; opening the hold
  // earlier would let the task end without proving anything.
  SteamSessionFixture f;
  f.makeLaunchable();
  auto begun = f.begin();
  ASSERT_TRUE(begun->answered);
  ASSERT_EQ(begun->error, nullptr);
  ASSERT_EQ(f.blocked.load(), 1) << "the start flow is held";
  f.gateway.dropModel();
  // The model's end asked the held start flow to stop; the task ends on its own
  // seams and posts nothing the gone model would run.
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return f.blocked.load() == 0; }, 20s))
      << "the dropped model left its launch running";
  // Opened after the check; the wait that follows lets the worker finish before the fixture's
  // fakes are destroyed.
  f.launchHold.open();
  f.gateway.waitForWorkerJobs();
}

// The counterpart of the test above: once Steam is accepted as running, the model no longer holds
// the launch task, so dropping the model must not stop it.
TEST(SteamLaunch, ALaunchTaskOutlivingItsModelEndsOnItsOwnSeams) {
  SteamSessionFixture f;
  f.makeLaunchable();
  f.begin();
  ASSERT_EQ(f.blocked.load(), 1);
  // Steam's window is up: the launch is accepted and its task released, not stopped.
  const auto ready = makeSteamSnapshot({.steam = 100, .webhelper = 101, .windowTitle = "Steam", .windowOwner = 100});
  // Takes the place of an observer sample. The snapshot has a window titled "Steam" owned by
  // process 100, the Steam process itself, and that is enough to move the model from launching to
  // running.
  f.model().applySteamProcessSnapshot(ready);
  ASSERT_EQ(f.state().steamState(), State::running);
  ASSERT_FALSE(f.state().steamLaunchTask);
  f.gateway.dropModel();
  EXPECT_EQ(f.blocked.load(), 1) << "a running Steam stays for the next model to adopt";
  // Steam exits: the task takes its closing snapshot through its own seams.
  f.setBottle(std::nullopt);
  f.launchHold.open();
  f.gateway.waitForWorkerJobs();
  EXPECT_EQ(f.blocked.load(), 0);
}

// ---- the launcher's exit

struct ExitRow {
  // `updaterSecondsAgo` is the age of the last updater activity when the launcher exits, absent
  // when none was seen. An empty `failure` means that none is shown, and an absent `phase` is not
  // checked.
  const char* name;
  int32_t status;
  std::vector<SteamLaunchPhase> phases;
  std::optional<int> updaterSecondsAgo;
  bool steamLeft = false;
  // Expected.
  State state;
  std::optional<int32_t> pending;
  bool handoff = false;
  std::string failure;
  std::optional<SteamLaunchPhase> phase;
};
void PrintTo(const ExitRow& row, std::ostream* out) { *out << row.name; }

class SteamLauncherExitTable : public ::testing::TestWithParam<ExitRow> {};

// Everything the classification looks at is put in place before endLaunch(), because that call
// releases the launcher and settles, and the exit has been classified when it returns.
TEST_P(SteamLauncherExitTable, ClassifiesTheExit) {
  const ExitRow& row = GetParam();
  SteamSessionFixture f;
  f.makeLaunchable();
  f.begin();
  if (row.updaterSecondsAgo) {
    // Stamps the activity with the present time and then moves the clock on, which makes it
    // exactly as old as the row says: 30 leaves it thirty seconds in the past.
    f.model().set(&RuntimeGatewayState::lastSteamUpdaterActivityAt, std::optional<Date>(f.clock().now()));
    f.clock().advance(std::chrono::seconds(*row.updaterSecondsAgo));
  }
  if (row.steamLeft) f.setBottle(makeSteamSnapshot({.steam = 200}));
  f.endLaunch(row.status, row.phases);
  EXPECT_EQ(f.state().steamState(), row.state);
  EXPECT_EQ(f.state().pendingSteamLaunchExitStatus(), row.pending);
  EXPECT_EQ(f.state().steamLaunchHandoffEvidence().has_value(), row.handoff);
  EXPECT_EQ(failureMessage(f.state()), row.failure);
  if (row.phase) { EXPECT_EQ(f.state().steamLaunchStatus().phase, *row.phase); }
  // The launch ID must be present exactly while the launch goes on, so a row that ends in stopped
  // also checks that it was cleared.
  EXPECT_EQ(f.state().activeLaunchID().has_value(), row.state == State::launching);
}

// Two rows share status 3 and differ in the updater's age: at 30 seconds the exit is held as
// pending, at 61 it is a failure. Status 7 would fail as well, but a Steam process left in the
// bottle makes the model wait for it.
INSTANTIATE_TEST_SUITE_P(
    Rows, SteamLauncherExitTable,
    ::testing::Values(
        ExitRow{"zeroBeforeTheWindowWaitsForASuccessor", 0, {SteamLaunchPhase::startingSteam}, {}, false,
                State::launching, 0, true, "", SteamLaunchPhase::steamProcessStarted},
        ExitRow{"oneAfterTheWebHelperIsACleanExit", 1, {SteamLaunchPhase::webhelperStarted}, {}, false,
                State::stopped, {}, false, "", SteamLaunchPhase::startingTask},
        ExitRow{"threeWithTheUpdaterBusyWaits", 3, {SteamLaunchPhase::startingSteam}, 30, false, State::launching, 3,
                true, ""},
        ExitRow{"threeLongAfterTheUpdaterFails", 3, {SteamLaunchPhase::startingSteam}, 61, false, State::stopped, {},
                false, "Steam launcher exited with status 3. Logs were captured."},
        ExitRow{"aProcessLeftIsWaitedFor", 7, {SteamLaunchPhase::startingSteam}, {}, true, State::launching, 7,
                true, "", SteamLaunchPhase::steamProcessStarted}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SteamLaunch, TheEnvironmentUpgradeCounterCountsTheSameErrorInARow) {
  using graphics::prefix::LegacyGraphicsMigrationError;
  SteamSessionFixture f;
  f.makeLaunchable();
  // One failed launch from start to finish. The status 0 has no effect, as the fixture rethrows
  // the error before it would return a status. Without a failure in the state an empty one is
  // returned, whose rebuild offer the checks can still read.
  const auto fail = [&](std::exception_ptr error) {
    f.begin();
    f.endLaunch(0, {}, error);
    EXPECT_EQ(f.state().steamState(), State::stopped);
    return f.state().failure().value_or(ui::GatewayFailure{});
  };
  const auto a = std::make_exception_ptr(LegacyGraphicsMigrationError::registryImportFailed(5));
  const auto b = std::make_exception_ptr(LegacyGraphicsMigrationError::manifestUnreadable());
  // Traced through: the first registry error counts 1 and offers nothing, the same error again
  // counts 2 and offers the rebuild, a different upgrade error starts over at 1, and an error of
  // another type sets the count to 0 and forgets the last one.
  EXPECT_FALSE(fail(a).offersKeptEnvironmentRebuild);
  EXPECT_EQ(f.state().environmentUpgradeFailures, 1);
  EXPECT_TRUE(fail(a).offersKeptEnvironmentRebuild);
  EXPECT_EQ(f.state().environmentUpgradeFailures, 2);
  EXPECT_FALSE(fail(b).offersKeptEnvironmentRebuild);
  EXPECT_EQ(f.state().environmentUpgradeFailures, 1);
  const ui::GatewayFailure other = fail(std::make_exception_ptr(std::runtime_error("start flow failed")));
  EXPECT_EQ(other.message, "start flow failed");
  EXPECT_EQ(f.state().environmentUpgradeFailures, 0);
  EXPECT_EQ(f.state().lastEnvironmentUpgradeError, std::nullopt);
}

// ---- the launch watchdog

TEST(SteamLaunchWatchdog, ThreeHundredSecondsWithoutActivityTimeOutAndStopSteam) {
  // Without activity the time-out comes at tick 300. With activity at second 200 the count starts
  // afresh, so it comes at tick 500.
  for (const std::optional<int> activityAt : {std::optional<int>(), std::optional<int>(200)}) {
    SteamSessionFixture f;
    f.makeLaunchable();
    f.begin();
    // Copied, because the time-out replaces the ID and the check below needs the old value.
    const std::string launchID = *f.state().activeLaunchID();
    const int expectedTicks = activityAt ? *activityAt + 300 : 300;
    int ticks = 0;
    // Stops one tick before the expected end. `ticks` starts at 0, so `ticks + 1` is the number of
    // timers fired so far, and the activity is recorded right after the 200th.
    for (; ticks < expectedTicks - 1; ++ticks) {
      f.fire();
      if (activityAt && ticks + 1 == *activityAt)
        f.model().recordSteamLaunchActivity(steam::SteamLaunchActivitySource::updaterLog, f.clock().now());
    }
    EXPECT_EQ(f.state().steamState(), State::launching) << "one second short";
    f.fire();
    EXPECT_NE(f.state().activeLaunchID(), launchID);
    EXPECT_EQ(failureMessage(f.state()), kLaunchTimeout);
    ASSERT_TRUE(f.state().steamLaunchWatchdogEvidence());
    EXPECT_EQ(f.state().steamLaunchWatchdogEvidence()->timeoutReason, steam::SteamLaunchTimeoutReason::inactivity);
    EXPECT_EQ(f.state().steamLaunchStatus().phase, SteamLaunchPhase::timedOut);
    // The cancelled launch task ended first; then Steam was stopped and found gone.
    EXPECT_EQ(f.windowsSteamStops.load(), 1);
    EXPECT_EQ(f.state().steamState(), State::stopped);
    EXPECT_EQ(f.state().steamStopsInFlight(), 0);
    // Activity after the time-out is ignored.
    const auto evidence = f.state().steamLaunchWatchdogEvidence();
    // A late report must not revive the launch or rewrite what the diagnostics show, so the
    // evidence is compared as a whole before and after.
    f.model().recordSteamLaunchActivity(steam::SteamLaunchActivitySource::launchPhase, f.clock().now());
    EXPECT_EQ(f.state().steamLaunchWatchdogEvidence(), evidence);
  }
}

// The probe count shows when the files are read, and the changed signature shows that a change
// made between two readings waits for the next one.
TEST(SteamLaunchWatchdog, UpdaterFilesAreReadOnEveryFifthTick) {
  SteamSessionFixture f;
  f.makeLaunchable();
  f.begin();
  EXPECT_EQ(f.probeCount(), 1) << "the baseline";
  f.fire();
  f.fire();
  steam::SteamUpdaterActivitySignature grown;
  // Differs from the baseline, which was an empty signature, in the bootstrap log alone; that one
  // change has to count as activity.
  grown.bootstrapLog = steam::SteamLaunchFileActivityStamp{4096};
  f.setUpdater(grown);
  f.fire();
  f.fire();
  EXPECT_EQ(f.state().lastSteamUpdaterActivityAt(), std::nullopt) << "not read on ticks 3 and 4";
  f.fire();
  EXPECT_EQ(f.probeCount(), 2);
  // The activity carries the time of the tick that noticed it, not the time the file changed,
  // which was after tick 2.
  EXPECT_EQ(f.state().lastSteamUpdaterActivityAt(), f.clock().now()) << "noticed on tick 5";
}

// A launcher that exits while Steam's updater was busy hands off to a successor within 15 s.
void exitDuringUpdaterActivity(SteamSessionFixture& f) {
  f.model().set(&RuntimeGatewayState::lastSteamUpdaterActivityAt, std::optional<Date>(f.clock().now()));
  // Thirty seconds is an age at which the exit table above still expects a wait, so status 3 does
  // not fail the launch at once.
  f.clock().advance(30s);
  f.endLaunch(3, {SteamLaunchPhase::startingSteam});
  // A failed ASSERT leaves this helper but not the test that called it; the caller goes on with
  // its own checks.
  ASSERT_TRUE(f.state().steamLaunchHandoffEvidence());
  ASSERT_EQ(f.state().pendingSteamLaunchExitStatus(), 3);
}

TEST(SteamLaunchWatchdog, AHandoffWithoutASuccessorEndsFifteenSecondsAfterTheLauncher) {
  SteamSessionFixture f;
  f.makeLaunchable();
  f.begin();
  exitDuringUpdaterActivity(f);
  const int fired = f.fireUntil([&] { return f.state().steamState() != State::launching; }, 60);
  // Tick 15 falls exactly on the deadline and does not count as past it, so tick 16 ends the
  // launch.
  EXPECT_EQ(fired, 16) << "the first tick past the 15 s deadline";
  EXPECT_EQ(f.state().steamState(), State::stopped);
  EXPECT_EQ(failureMessage(f.state()), "Steam launcher exited with status 3. Logs were captured.");
  // The evidence stays after the launch has ended, with its outcome filled in, so it can still be
  // read here.
  EXPECT_EQ(f.state().steamLaunchHandoffEvidence()->outcome, steam::SteamLaunchHandoffEvidence::Outcome::timedOut);
  EXPECT_EQ(f.windowsSteamStops.load(), 0) << "no stop: no Steam process runs";
  EXPECT_EQ(f.stopOperations.load(), 0);
}

TEST(SteamLaunchWatchdog, ASuccessorLostForOverFifteenSecondsIsALaunchTimeout) {
  SteamSessionFixture f;
  f.makeLaunchable();
  f.begin();
  // The launcher's own steam.exe is seen before it exits.
  f.gateway.answerSample(makeSteamSnapshot({.steam = 100}));
  // The first process ID is remembered so that a later one, 300 below, can be told apart as a
  // successor and not mistaken for the launcher's own process.
  EXPECT_EQ(f.state().initialSteamLaunchPID, 100);
  exitDuringUpdaterActivity(f);
  // The successor shows up in the observer's samples, then is gone.
  f.fire();
  // The sample alone does not settle the matter in this test: the following tick is fired before
  // the evidence of a successor is checked.
  f.gateway.answerSample(makeSteamSnapshot({.steam = 300}));
  f.fire();
  ASSERT_TRUE(f.state().steamLaunchHandoffEvidence()->successorFirstSeenAt);
  // Once a successor is seen, the old launcher's status 3 no longer decides how the launch ends.
  // That is why the end below carries the launch time-out message.
  EXPECT_EQ(f.state().pendingSteamLaunchExitStatus(), std::nullopt);
  f.gateway.answerSample(std::nullopt);
  const int fired = f.fireUntil([&] { return f.state().steamState() != State::launching; }, 60);
  EXPECT_EQ(fired, 16) << "the first tick more than 15 s after the successor was last seen";
  EXPECT_EQ(failureMessage(f.state()), kLaunchTimeout) << "a launch time-out, not a hand-off time-out";
  EXPECT_EQ(f.state().steamState(), State::stopped) << "the time-out's stop found nothing";
  // Here Steam is stopped once, in contrast to the hand-off without a successor, which ends with
  // no stop at all.
  EXPECT_EQ(f.windowsSteamStops.load(), 1);
}

// ---- stopping Steam

TEST(SteamStop, NothingHappensWhileStoppedOrStopping) {
  for (const State state : {State::stopped, State::stopping}) {
    SteamSessionFixture f;
    f.model().set(&RuntimeGatewayState::steamState, state);
    f.model().stopSteam();
    f.settle();
    EXPECT_EQ(f.state().steamState(), state);
    EXPECT_EQ(f.state().steamStopsInFlight(), 0);
    EXPECT_EQ(f.stopOperations.load(), 0);
    // Not even a stop watchdog may have been started, since its timer would be queued here.
    EXPECT_TRUE(f.timers.empty());
  }
}

TEST(SteamStop, ARunningSessionStopsAndTheCounterReturns) {
  SteamSessionFixture f;
  f.model().set(&RuntimeGatewayState::steamState, State::running);
  f.model().stopSteam();
  // Read before settle(): the state changes inside stopSteam() itself, while the stop operation
  // still runs in the background.
  EXPECT_EQ(f.state().steamState(), State::stopping);
  f.settle();
  EXPECT_EQ(f.stopOperations.load(), 1);
  EXPECT_EQ(f.state().steamState(), State::stopped);
  EXPECT_EQ(f.state().activeLaunchID(), std::nullopt);
  EXPECT_EQ(f.state().steamStopsInFlight(), 0);
  // The stop watchdog's next tick finds its stop over and takes no snapshot.
  f.fire();
  // An empty queue shows that the tick did not queue another one; a watchdog that went on would
  // act on a stop that is already over.
  EXPECT_TRUE(f.timers.empty());
}

TEST(SteamStop, AStopWhileLaunchingCancelsTheLaunchAndWaitsForIt) {
  SteamSessionFixture f;
  f.makeLaunchable();
  f.begin();
  const auto launchID = f.state().activeLaunchID();
  f.model().stopSteam();
  EXPECT_NE(f.state().activeLaunchID(), launchID) << "replaced at once";
  // The fixture's stop operation waits for the launch task, and that task sits in a closed hold
  // which just a stop request can end. If the stop did not cancel the launch, both would wait and
  // settle() would fail after twenty seconds.
  f.settle();
  EXPECT_EQ(f.state().steamState(), State::stopped);
  EXPECT_EQ(f.state().failure(), std::nullopt) << "the cancelled launch shows nothing";
  EXPECT_EQ(f.state().steamStopsInFlight(), 0);
}

struct StopFailureRow {
  const char* name;
  bool steamLeft;
  State state;
  std::string failure;
};

// The operation throws in both rows, so what the bottle holds afterwards decides. An empty bottle
// means the goal was reached and the error is dropped; a remaining Steam puts the state back to
// running and shows the exception's text.
TEST(SteamStop, AFailedStopIsShownOnlyWhenSteamRemains) {
  for (const auto& row : {StopFailureRow{"gone", false, State::stopped, ""},
                          StopFailureRow{"remains", true, State::running, "the stop failed"}}) {
    SteamSessionFixture f;
    f.stopThrows = true;
    if (row.steamLeft) f.setBottle(makeSteamSnapshot({.steam = 100, .webhelper = 101}));
    f.model().set(&RuntimeGatewayState::steamState, State::running);
    f.model().stopSteam();
    f.settle();
    EXPECT_EQ(f.state().steamState(), row.state) << row.name;
    EXPECT_EQ(failureMessage(f.state()), row.failure) << row.name;
    EXPECT_EQ(f.state().steamStopsInFlight(), 0);
  }
}

// `left` is what the snapshots show while the stop is held, nullopt being an empty bottle. `ticks`
// is the number of watchdog timers until the state leaves stopping.
struct StopWatchdogRow {
  const char* name;
  std::optional<steam::SteamProcessSnapshot> left;
  int ticks;
  State state;
  std::string failure;
};
void PrintTo(const StopWatchdogRow& row, std::ostream* out) { *out << row.name; }

class SteamStopWatchdogTable : public ::testing::TestWithParam<StopWatchdogRow> {};

TEST_P(SteamStopWatchdogTable, DecidesAHeldStop) {
  const StopWatchdogRow& row = GetParam();
  SteamSessionFixture f;
  // With the operation held it cannot report a result, so the watchdog alone must decide. It has
  // to be closed before stopSteam(), or the operation could run through first.
  f.stopHold.close();
  f.setBottle(row.left);
  f.model().set(&RuntimeGatewayState::steamState, State::running);
  f.model().stopSteam();
  f.settle();
  const int fired = f.fireUntil([&] { return f.state().steamState() != State::stopping; }, 100);
  EXPECT_EQ(fired, row.ticks);
  EXPECT_EQ(f.state().steamState(), row.state);
  EXPECT_EQ(failureMessage(f.state()), row.failure);
  EXPECT_EQ(f.state().activeLaunchID(), std::nullopt);
  // The held stop ends late: it changes nothing, and the counter comes back.
  EXPECT_EQ(f.state().steamStopsInFlight(), 1);
  // The state was already decided, so the late result must leave it alone. The counter is
  // separate: it stays at 1 until the operation has really ended, and a new launch waits on it.
  f.release(f.stopHold);
  EXPECT_EQ(f.state().steamState(), row.state);
  EXPECT_EQ(f.state().steamStopsInFlight(), 0);
}

// The three answers differ in patience: an empty bottle is accepted at once, a visible Steam is
// given 15 ticks, and a snapshot that cannot be verified 45.
INSTANTIATE_TEST_SUITE_P(
    Rows, SteamStopWatchdogTable,
    ::testing::Values(StopWatchdogRow{"goneAtTheFirstTick", std::nullopt, 1, State::stopped, ""},
                      StopWatchdogRow{"steamAfterFifteenSeconds", makeSteamSnapshot({.steam = 100, .webhelper = 101}),
                                      15, State::running, kStillRunning},
                      StopWatchdogRow{"unverifiedAfterFortyFiveSeconds", makeSteamSnapshot({.unverified = true}), 45,
                                      State::unverified, kUnverified}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the quit settle

struct SettleRow {
  // `stops` counts runs of the stop operation and `polls` the settle's own timers; together they
  // show whether it stopped Steam and how long it waited.
  const char* name;
  State state;
  bool mutationForever = false;
  bool steamSurvives = false;
  // Expected.
  Outcome outcome;
  int stops;
  int polls;  // -1: not checked
};
void PrintTo(const SettleRow& row, std::ostream* out) { *out << row.name; }

class QuitSettleTable : public ::testing::TestWithParam<SettleRow> {};

TEST_P(QuitSettleTable, SettlesWithinSixtySeconds) {
  const SettleRow& row = GetParam();
  SteamSessionFixture f;
  f.model().set(&RuntimeGatewayState::steamState, row.state);
  if (row.mutationForever)
    f.model().set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::preparingRuntime);
  if (row.steamSurvives) f.setBottle(makeSteamSnapshot({.steam = 100, .webhelper = 101}));
  std::optional<Outcome> outcome;
  // Called directly, without the quit coordinator, so that the row controls the limit and the
  // interval. 60 s in steps of 0.2 s makes at most 300 polls.
  f.model().settleForQuit(60s, 0.2s, [&](Outcome answer) { outcome = answer; });
  f.settle();
  int polls = 0;
  // Ends on an answer, on an empty queue, or after 1000 polls, so a settle that keeps polling
  // fails the check below and does not hang the test.
  while (!outcome && !f.timers.empty() && polls < 1000) {
    // The stop watchdog's ticks share the timer; only the settle's own count.
    if (f.timers.front().first == async::Seconds(0.2)) ++polls;
    f.fire();
  }
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, row.outcome);
  EXPECT_EQ(f.stopOperations.load(), row.stops);
  if (row.polls >= 0) { EXPECT_EQ(polls, row.polls); }
  // The flag stays set after an unsettled answer too, so the model does not go back to normal work
  // by itself.
  EXPECT_TRUE(f.state().isSettlingForQuit);
}

// With Steam left running the settle answers unsettled after one stop and one poll, without using
// up its time. A mutation that does not end uses all 300 polls, and the stop is not even tried
// while it lasts.
INSTANTIATE_TEST_SUITE_P(
    Rows, QuitSettleTable,
    ::testing::Values(SettleRow{"stoppedAtOnce", State::stopped, false, false, Outcome::settled, 0, 0},
                      SettleRow{"runningStopsThenSettles", State::running, false, false, Outcome::settled, 1, 1},
                      SettleRow{"launchingStopsThenSettles", State::launching, false, false, Outcome::settled, 1, 1},
                      SettleRow{"steamLeftRunningIsUnsettled", State::running, false, true, Outcome::unsettled, 1, 1},
                      SettleRow{"aMutationThatNeverEndsGivesUp", State::running, true, false, Outcome::unsettled, 0,
                                300}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuitSettle, StopsARunningPreparationAndTheQuitHookRunsIt) {
  SteamSessionFixture f;
  std::stop_source preparation;
  // Copies of a stop_source share one stop state, so a stop asked for through the model's copy is
  // visible in the test's own.
  f.model().state().runtimePreparationTask = preparation;
  std::optional<Outcome> answer;
  f.gateway.quit().beginQuit([&](Outcome outcome) { answer = outcome; });
  f.settle();
  EXPECT_TRUE(preparation.stop_requested());
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Outcome::settled);
  // A launch asked for during the quit is refused.
  f.makeLaunchable();
  auto begun = f.begin();
  // The runtime was made launchable first, so the refusal comes from the quit. It still holds
  // after the quit has been answered as settled.
  EXPECT_EQ(SteamSessionFixture::refusal(begun->error), Case::operationBusy);
}

}  // namespace
}  // namespace kelmar::app::gateway
