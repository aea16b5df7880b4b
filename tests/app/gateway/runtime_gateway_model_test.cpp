// The gateway model's own state: initial values, the user-defaults keys, the change
// handlers (run on every assignment, observers told only of real changes), the derived
// flags, the quit hook and the NW.js launch-failure subscription; the Home report rules;
// and the threading rule for holders of the Steam-operation gate.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/gateway/RuntimeGatewayHomeReports.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "async/MainThread.h"
#include "base/CancellationError.h"
#include "gateway_fixture.h"
#include "platform/NotificationCenter.h"
#include "recipes/CompatibilityRecipeSteamOperationGate.h"

namespace kelmar::app::gateway {
namespace {

using namespace std::chrono_literals;
using testing::GatewayFixture;
using State = SteamGatewaySteamState;

// The Steam state, the mutation and both cached flags start from fixed values here because the
// fresh fixture has no stored defaults. Reading the keys must not create them either, so the last
// two checks look at the defaults themselves and not at the model.
TEST(RuntimeGatewayModel, StartsWithTheSpecifiedValuesAndLeavesAbsentKeysAbsent) {
  GatewayFixture fixture;
  const auto& state = fixture.state();
  EXPECT_EQ(state.steamState(), State::stopped);
  EXPECT_EQ(state.runtimeMutation(), ui::RuntimeGatewayMutation::idle);
  EXPECT_FALSE(state.runtimeOperation().isActive());
  EXPECT_FALSE(state.failure());
  EXPECT_EQ(state.steamLaunchStatus(), ui::SteamLaunchStatus::idle());
  EXPECT_EQ(state.steamBaselineDoctorReport(), baseline::SteamBaselineRuntimeDoctorReport::loading());
  EXPECT_FALSE(state.cachedRuntimeReady());
  EXPECT_FALSE(state.cachedRuntimeNeedsPrepare());
  EXPECT_FALSE(state.homeReportSessionID());
  EXPECT_FALSE(state.isSteamInstalled());
  EXPECT_FALSE(fixture.defaults().value(RuntimeGatewayModel::kHomeReportSessionIDKey));
  EXPECT_FALSE(fixture.defaults().value(RuntimeGatewayModel::kLastKnownReadyKey));
}

TEST(RuntimeGatewayModel, MirrorsItsThreeKeysInTheUserDefaults) {
  GatewayFixture fixture;
  // Values go through set with a pointer to the state member, which is what runs the change
  // handler that stores them. Writing the member directly would leave the defaults untouched.
  fixture.model().set(&RuntimeGatewayState::cachedRuntimeReady, true);
  fixture.model().set(&RuntimeGatewayState::cachedRuntimeNeedsPrepare, true);
  fixture.model().set(&RuntimeGatewayState::homeReportSessionID, std::optional<std::string>("SESSION-1"));
  EXPECT_EQ(fixture.defaults().boolean(RuntimeGatewayModel::kLastKnownReadyKey), true);
  // A second model over the same defaults has to read all three values back. Only the ready key is
  // checked by name, so the other two are shown to be stored by surviving this step.
  fixture.make();
  EXPECT_TRUE(fixture.state().cachedRuntimeReady());
  EXPECT_TRUE(fixture.state().cachedRuntimeNeedsPrepare());
  EXPECT_EQ(fixture.state().homeReportSessionID(), "SESSION-1");
  // An empty optional removes the key instead of storing a blank string, so the next model again
  // starts with no session.
  fixture.model().set(&RuntimeGatewayState::homeReportSessionID, std::optional<std::string>());
  EXPECT_FALSE(fixture.defaults().value(RuntimeGatewayModel::kHomeReportSessionIDKey));
  fixture.make();
  EXPECT_FALSE(fixture.state().homeReportSessionID());
}

// Whether `path` still names the file it named when this was made: the file is held
// open, so a replacement cannot take its inode number.
class HeldFile {
 public:
  // A failed open leaves fd_ negative, which held() reports and the destructor skips. Tests check
  // held() first, because stillNamed() is false without a descriptor and would look like a
  // replaced file.
  explicit HeldFile(const std::filesystem::path& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~HeldFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The descriptor has one owner: a copy would close the same number twice, the second time
  // possibly on a file opened since.
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool held() const { return fd_ >= 0; }
  // Device and inode are compared together because an inode number is unique only within its
  // device. A missing path also gives false. Only replacement is detected, since a write in place
  // would keep both numbers.
  bool stillNamed() const {
    struct stat open {}, named {};
    return ::fstat(fd_, &open) == 0 && ::stat(path_.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
  }

 private:
  std::filesystem::path path_;
  int fd_;
};

// Each write of the defaults replaces the file and syncs it on the main thread: a start
// that finds no session, or an assignment of the stored value, leaves the file as it is.
TEST(RuntimeGatewayModel, WritesTheSessionKeyOnlyWhenItsStoredValueChanges) {
  GatewayFixture fixture;
  const std::filesystem::path file = fixture.defaults().file();
  // No assignment has happened yet, so any file found here could come only from building the
  // model.
  EXPECT_FALSE(std::filesystem::exists(file)) << "a start without a stored session wrote the defaults";
  fixture.model().set(&RuntimeGatewayState::homeReportSessionID, std::optional<std::string>("SESSION-1"));
  {
    // The file is opened after the first write and before the repeated one, so its inode is the
    // reference for both steps in this block: the equal assignment and the start of another model.
    const HeldFile written(file);
    ASSERT_TRUE(written.held());
    fixture.model().set(&RuntimeGatewayState::homeReportSessionID, std::optional<std::string>("SESSION-1"));
    fixture.make();
    EXPECT_TRUE(written.stillNamed()) << "the same session, or a start that finds it stored, rewrote the file";
  }
  EXPECT_EQ(fixture.state().homeReportSessionID(), "SESSION-1");
  fixture.model().set(&RuntimeGatewayState::homeReportSessionID, std::optional<std::string>("SESSION-2"));
  EXPECT_EQ(fixture.defaults().string(RuntimeGatewayModel::kHomeReportSessionIDKey), "SESSION-2");
  // A value of another type under the key is still replaced, and removed with the session.
  fixture.defaults().set(RuntimeGatewayModel::kHomeReportSessionIDKey, 7);
  // The model's state is already SESSION-2 while the defaults hold 7. The rewrite therefore shows
  // that the new value is compared with what is stored, not with the state's previous value.
  fixture.model().set(&RuntimeGatewayState::homeReportSessionID, std::optional<std::string>("SESSION-2"));
  EXPECT_EQ(fixture.defaults().string(RuntimeGatewayModel::kHomeReportSessionIDKey), "SESSION-2");
  fixture.defaults().set(RuntimeGatewayModel::kHomeReportSessionIDKey, 7);
  // The stored 7 is not a string, yet it must go too: removal depends on the key being present,
  // not on its value being readable as a session.
  fixture.model().set(&RuntimeGatewayState::homeReportSessionID, std::optional<std::string>());
  EXPECT_FALSE(fixture.defaults().value(RuntimeGatewayModel::kHomeReportSessionIDKey));
  // Removing the session leaves a defaults file behind, so it can be held open to show that a
  // second removal does not replace it.
  const HeldFile removed(file);
  ASSERT_TRUE(removed.held());
  fixture.model().set(&RuntimeGatewayState::homeReportSessionID, std::optional<std::string>());
  EXPECT_TRUE(removed.stillNamed()) << "removing an absent key rewrote the file";
}

TEST(RuntimeGatewayModel, HandlersRunOnEveryAssignmentObserversOnlyOnChanges) {
  GatewayFixture fixture;
  RuntimeGatewayModel& model = fixture.model();
  int changes = 0;
  auto token = model.observe([&] { ++changes; });
  // The state already is stopped, so this assignment changes nothing an observer could see, and
  // the count stays at 0.
  model.set(&RuntimeGatewayState::steamState, State::stopped);
  EXPECT_EQ(changes, 0);
  // The handler checks the Steam executable again on every assignment.
  const auto steamExe = fixture.bottle() / "drive_c/Program Files (x86)/Steam/Steam.exe";
  std::filesystem::create_directories(steamExe.parent_path());
  std::ofstream(steamExe) << "MZ";
  // The same value is assigned once more, now with the executable on disk. The handler turns
  // isSteamInstalled from false to true, and that is the single change counted.
  model.set(&RuntimeGatewayState::steamState, State::stopped);
  EXPECT_TRUE(model.state().isSteamInstalled());
  EXPECT_EQ(changes, 1) << "isSteamInstalled changed, steamState did not";
  // The flag is set while Steam is still stopped and survives because the next state assigned is
  // running. Clearing happens in the steamState handler, not when the flag itself is assigned.
  model.set(&RuntimeGatewayState::steamSessionIsUsable, true);
  model.set(&RuntimeGatewayState::steamState, State::running);
  EXPECT_TRUE(model.state().steamSessionIsUsable());
  model.set(&RuntimeGatewayState::steamState, State::unverified);
  EXPECT_FALSE(model.state().steamSessionIsUsable()) << "cleared whenever the state is not running";
}

TEST(RuntimeGatewayModel, AStopAskedToRelaunchActsOnHowItEnded) {
  // One way a stop can end, with what must follow: whether a failure is already on show, how many
  // launches are requested, and the failure message left at the end, where nullopt means no
  // failure.
  struct Row {
    State end;
    bool failureShown;
    int launches;
    std::optional<std::string> message;
  };
  // Only stopped leads to a launch. Running means the stop did not work, so a message explains the
  // delay unless an earlier failure is on show, which is kept. Unverified and launching drop the
  // request silently.
  const Row rows[] = {
      {State::stopped, false, 1, std::nullopt},
      {State::running, false, 0, "Steam didn't stop, so the new setting takes effect the next time Steam starts."},
      {State::running, true, 0, "earlier"},
      {State::unverified, false, 0, std::nullopt},
      {State::launching, false, 0, std::nullopt},
  };
  for (const Row& row : rows) {
    GatewayFixture fixture;
    RuntimeGatewayModel& model = fixture.model();
    int launches = 0;
    // The launch is replaced by a counter that never calls its completion, so the rows measure
    // only whether a launch was asked for, not how it ended.
    model.operations().beginSteamLaunch = [&](auto, auto, auto) { ++launches; };
    // The model enters stopping before the request is recorded, so the row's end state is the
    // first assignment that sees the flag.
    model.set(&RuntimeGatewayState::steamState, State::stopping);
    model.state().relaunchSteamAfterStop = true;
    if (row.failureShown)
      model.set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>(ui::GatewayFailure::make("earlier")));
    model.set(&RuntimeGatewayState::steamState, row.end);
    // Work the handler may have posted to the main thread runs here, so the counts and the message
    // below are final.
    kelmar::testing::testMainThread().drain();
    // The request is used up by every ending, even those that launch nothing. Otherwise a later,
    // unrelated stop would start Steam again.
    EXPECT_FALSE(model.state().relaunchSteamAfterStop);
    EXPECT_EQ(launches, row.launches) << ui::rawValue(row.end);
    EXPECT_EQ(model.state().failure() ? std::optional<std::string>(model.state().failure()->message) : std::nullopt,
              row.message)
        << ui::rawValue(row.end);
  }
}

TEST(RuntimeGatewayModel, AFailedRelaunchShowsItsMessageOnlyWhileStoppedWithoutAFailure) {
  GatewayFixture fixture;
  RuntimeGatewayModel& model = fixture.model();
  // The fake launch fails at once, calling its completion with an exception before it returns. The
  // relaunch path must cope with an answer that arrives inside the call.
  model.operations().beginSteamLaunch = [](auto, auto, std::function<void(std::exception_ptr)> done) {
    done(std::make_exception_ptr(std::runtime_error("no runtime")));
  };
  model.set(&RuntimeGatewayState::steamState, State::stopping);
  model.state().relaunchSteamAfterStop = true;
  model.set(&RuntimeGatewayState::steamState, State::stopped);
  kelmar::testing::testMainThread().drain();
  ASSERT_TRUE(model.state().failure());
  // The user sees this fixed sentence. The exception's own text, "no runtime", does not appear in
  // it.
  EXPECT_EQ(model.state().failure()->message,
            "Steam was stopped to apply the change but couldn't start again. Start Steam from Home.");
}

TEST(RuntimeGatewayModel, DerivesItsFlagsFromTheState) {
  GatewayFixture fixture;
  RuntimeGatewayModel& model = fixture.model();
  using Mutation = ui::RuntimeGatewayMutation;
  // The loop covers mutations other than idle. A new mutation has to be added by hand, or its
  // effect on launching goes unchecked.
  for (auto mutation : {Mutation::recoveringRuntime, Mutation::importingAppleGraphics, Mutation::preparingRuntime,
                        Mutation::installingGraphicsComponents, Mutation::resettingSteamRuntime,
                        Mutation::rebuildingSteamEnvironment, Mutation::removingAppleGraphics,
                        Mutation::runningScopedLaunch}) {
    model.set(&RuntimeGatewayState::runtimeMutation, mutation);
    EXPECT_TRUE(model.runtimeMutationIsActive());
    // Installing graphics components is the one listed mutation that leaves launching open,
    // although it counts as active like the rest.
    EXPECT_EQ(model.runtimeMutationBlocksLaunch(), mutation != ui::RuntimeGatewayMutation::installingGraphicsComponents)
        << rawValue(mutation);
    // Each of these three flags answers to exactly one mutation, so for every other value in the
    // list it must be false.
    EXPECT_EQ(model.isRemovingSteamRuntime(), mutation == ui::RuntimeGatewayMutation::resettingSteamRuntime);
    EXPECT_EQ(model.isUpdatingAppleGraphicsSupport(), mutation == ui::RuntimeGatewayMutation::importingAppleGraphics);
    EXPECT_EQ(model.isRemovingAppleGraphicsSupport(), mutation == ui::RuntimeGatewayMutation::removingAppleGraphics);
  }
  model.set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::idle);
  EXPECT_FALSE(model.runtimeMutationBlocksLaunch());
  // Without a baseline runtime nothing is launchable or to be force-prepared, whatever
  // the report says.
  EXPECT_FALSE(model.runtimeIsLaunchable());
  EXPECT_FALSE(model.shouldForcePrepareRuntime());
  // No D3DMetal source at all is no shortfall.
  EXPECT_TRUE(model.appleGraphicsMinimumSatisfied());
  EXPECT_FALSE(model.selectedGPTKAppURL());
  EXPECT_FALSE(model.quitInProgress());
  // Settling for quit is enough by itself to report a quit in progress, with no other quit step
  // taken in this test.
  model.state().isSettlingForQuit = true;
  EXPECT_TRUE(model.quitInProgress());
}

TEST(RuntimeGatewayModel, TheQuitHookHoldsTheModelWeakly) {
  GatewayFixture fixture;
  // The outer optional tells a settled quit from a hook whose model is gone, which answers with
  // nullopt.
  std::vector<std::optional<core::AppQuitCoordinator::Outcome>> answers;
  // The closure is copied out before the model is replaced, so it can be called after its model
  // has been destroyed.
  auto hook = fixture.quit().settleSession;
  ASSERT_TRUE(hook);
  // The hook supplies the limits itself: a timeout of 60 seconds with a poll every 0.2 seconds.
  // The fake answers at once, so the test waits for neither.
  fixture.model().operations().settleForQuit = [](async::Seconds timeout, async::Seconds poll, auto done) {
    EXPECT_EQ(timeout, async::Seconds(60));
    EXPECT_EQ(poll, async::Seconds(0.2));
    done(core::AppQuitCoordinator::Outcome::settled);
  };
  hook([&](auto outcome) { answers.push_back(outcome); });
  fixture.make();        // a new model replaces the hook; the old closure answers nothing
  hook([&](auto outcome) { answers.push_back(outcome); });
  // The orphaned closure still calls back exactly once, with nullopt, so a caller waiting for an
  // answer is not left hanging.
  EXPECT_EQ(answers, (std::vector<std::optional<core::AppQuitCoordinator::Outcome>>{
                         core::AppQuitCoordinator::Outcome::settled, std::nullopt}));
}

TEST(RuntimeGatewayModel, HandsNWJSLaunchFailuresToTheMainThread) {
  GatewayFixture fixture;
  std::vector<uint64_t> handled;
  // Only the app ID is recorded, which is enough to tell the one valid post from the two malformed
  // ones.
  fixture.model().operations().handleNWJSRuntimeLaunchFailure = [&](const nwjs::NWJSRuntimeLaunchFailure& failure) {
    handled.push_back(failure.appID);
  };
  nwjs::NWJSRuntimeLaunchFailure failure;
  failure.appID = 570;
  failure.attemptID = "A";
  failure.serviceSessionID = "S";
  failure.reason = "exited";
  auto& center = platform::NotificationCenter::defaultCenter();
  center.post(nwjs::nwjsRuntimeLaunchDidFail, failure.encode());
  // A payload of the wrong type and a post with no payload must both be dropped without reaching
  // the handler.
  center.post(nwjs::nwjsRuntimeLaunchDidFail, std::string("not a failure"));
  center.post(nwjs::nwjsRuntimeLaunchDidFail);
  // Posting from the main thread does not run the handler inside post either; it waits for the
  // drain below.
  EXPECT_TRUE(handled.empty()) << "handled in a later main-thread turn";
  kelmar::testing::testMainThread().drain();
  EXPECT_EQ(handled, std::vector<uint64_t>{570});
}

// The rule for every holder of the Steam-operation gate: it takes the gate on a worker
// with its operation's stop token, its main-thread steps are posts it waits for, and
// the main thread only runs its loop. A waiter whose stop is requested leaves the line.
TEST(SteamOperationGateRule, AHolderPostingToTheMainThreadFinishesAndAStoppedWaiterLeaves) {
  recipes::CompatibilityRecipeSteamOperationGate gate;
  auto& main = kelmar::testing::testMainThread();
  std::atomic<bool> mainStepRan = false;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::stop_source holderStop;
  // The holder needs a thread of its own, because it blocks until the main thread has run the step
  // it posts.
  auto holder = std::async(std::launch::async, [&] {
    return gate.withLock(
        [&] {
          // The promise lives on the worker's stack and the posted step refers to it. That holds
          // because the worker blocks on the answer before it can leave this scope.
          std::promise<int> step;
          auto answer = step.get_future();
          async::mainThread().post([&] {
            mainStepRan = true;
            step.set_value(42);
          });
          const int value = answer.get();
          // The gate stays held after the main-thread step, so that the second thread really has
          // to queue.
          released.wait();
          return value;
        },
        holderStop.get_token());
  });
  // Waiting on the holder's future here would deadlock: its step needs this thread's loop to run,
  // while this thread would be blocked.
  ASSERT_TRUE(main.runUntil([&] { return mainStepRan.load(); }, 10s));

  std::stop_source waiterStop;
  auto waiter = std::async(std::launch::async, [&] { return gate.withLock([] { return 1; }, waiterStop.get_token()); });
  // The count covers those in line and not the holder, so 1 means the second thread has reached
  // the queue and the stop request hits a real wait.
  ASSERT_TRUE(main.runUntil([&] { return gate.waiterCount() == 1; }, 10s));
  waiterStop.request_stop();
  // The waiter leaves by exception while the gate is still held, so its body never runs. Blocking
  // on get() is fine here because this thread posts nothing to the main thread.
  EXPECT_THROW(waiter.get(), CancellationError);
  EXPECT_EQ(gate.waiterCount(), 0u);
  // The holder can return only after this, so it must come before holder.get().
  release.set_value();
  EXPECT_EQ(holder.get(), 42);
  EXPECT_FALSE(gate.isLocked());
}

// The Home report rules over a stand-in report with the failure report's fields.
enum class Trigger { steamLaunchTimeout, gameExitedDuringStartup };
// The text becomes part of the grouping key for reports without a game, as in
// steam:steam_launch_timeout.
std::string_view rawValue(Trigger trigger) {
  return trigger == Trigger::steamLaunchTimeout ? "steam_launch_timeout" : "game_exited_during_startup";
}
struct Game {
  uint64_t steamAppID = 0;
  std::optional<Date> endedAt;
};
// The tests fill this by position, so the order of the fields matters: a new field in the middle
// would shift the values in every list below.
struct Report {
  std::string id;
  Date createdAt;
  Trigger trigger = Trigger::steamLaunchTimeout;
  std::optional<std::string> steamSessionID;
  std::optional<Date> sessionEndedAt;
  std::optional<Game> game;
};
// A signal counts only if its session matches the one asked about and leadsToReport is set.
struct Signal {
  std::string steamSessionID;
  bool leadsToReport = false;
};

// All dates share one fixed base, so only the offsets matter: at(5) is earlier than at(10)
// whatever the clock says.
Date at(int seconds) { return Date(std::chrono::seconds(1'800'000'000 + seconds)); }

std::vector<std::string> ids(const std::vector<Report>& reports) {
  std::vector<std::string> out;
  for (const auto& r : reports) out.push_back(r.id);
  return out;
}

TEST(HomeReports, OffersTheNewestReportOfEachGameAndTriggerOfTheSession) {
  kelmar::testing::TempDir temp;
  platform::UserDefaults defaults(temp.path() / "d.json");
  namespace H = RuntimeGatewayHomeReports;
  const std::optional<std::string> s1 = "S1";
  const std::vector<Report> reports = {
      {"game-old", at(10), Trigger::gameExitedDuringStartup, s1, {}, Game{570, {}}},
      {"game-new", at(20), Trigger::gameExitedDuringStartup, s1, {}, Game{570, {}}},
      {"steam-a", at(5), Trigger::steamLaunchTimeout, s1, {}, {}},
      {"steam-b", at(15), Trigger::steamLaunchTimeout, s1, {}, {}},
      {"other-game", at(12), Trigger::gameExitedDuringStartup, s1, {}, Game{730, at(30)}},
      {"other-session", at(40), Trigger::steamLaunchTimeout, "S2", {}, {}},
      {"no-session", at(50), Trigger::steamLaunchTimeout, {}, {}, {}},
  };
  // Asking for no session gives nothing, not even the report that has no session itself.
  EXPECT_TRUE(H::homeSessionReports(reports, std::nullopt, defaults).empty());
  // Within S1, game-new (20) beats game-old (10) and steam-b (15) beats steam-a (5). The survivors
  // sort by 30, 20 and 15, newest first.
  EXPECT_EQ(ids(H::homeSessionReports(reports, s1, defaults)),
            (std::vector<std::string>{"other-game", "game-new", "steam-b"}))
      << "730 sorts by its game's end";
  // The key ends in the game's app ID. Muting 570 drops its whole group, so game-old does not step
  // in for game-new.
  defaults.set("kelmar.failureReportAutoPromptMuted.570", true);
  EXPECT_EQ(ids(H::homeSessionReports(reports, s1, defaults)), (std::vector<std::string>{"other-game", "steam-b"}));
  // The report at 50 is newer but has no session, so the one at 40 decides.
  EXPECT_EQ(H::latestHomeReportSessionID(reports), "S2");
  EXPECT_EQ(H::latestHomeReportSessionID(std::vector<Report>{}), std::nullopt);
  EXPECT_EQ(H::resolvedHomeReportSessionID(s1, reports), "S1");
  EXPECT_EQ(H::resolvedHomeReportSessionID(std::nullopt, reports), "S2");
  // A game report is grouped by its app ID and a Steam report by its trigger. A report without a
  // session gets no key, so it cannot be grouped at all.
  EXPECT_EQ(H::homeReportGroupingKey(reports[0]), "game:570");
  EXPECT_EQ(H::homeReportGroupingKey(reports[2]), "steam:steam_launch_timeout");
  EXPECT_EQ(H::homeReportGroupingKey(reports[6]), std::nullopt);
}

TEST(HomeReports, SortsByTheSessionEndThenTheGameEndThenCreation) {
  namespace H = RuntimeGatewayHomeReports;
  const Report ended{"ended", at(1), Trigger::steamLaunchTimeout, "S", at(100), Game{1, at(5)}};
  const Report gameEnd{"game-end", at(2), Trigger::steamLaunchTimeout, "S", {}, Game{2, at(50)}};
  const Report created{"created", at(60), Trigger::steamLaunchTimeout, "S", {}, Game{3, {}}};
  // True means the first argument is listed first. The session end of 100 decides for ended, ahead
  // of its game end of 5. Next come 60, a creation date, and 50, a game end that outranks its
  // creation at 2.
  EXPECT_TRUE(H::homeSessionReportSort(ended, created));
  EXPECT_TRUE(H::homeSessionReportSort(created, gameEnd));
  const Report sameA{"a", at(7), Trigger::steamLaunchTimeout, "S", at(9), {}};
  const Report sameB{"b", at(8), Trigger::steamLaunchTimeout, "S", at(9), {}};
  EXPECT_TRUE(H::homeSessionReportSort(sameB, sameA)) << "equal dates: the later creation first";
  // A report never sorts before itself, as std::sort requires of its comparison.
  EXPECT_FALSE(H::homeSessionReportSort(sameA, sameA));
}

TEST(HomeReports, TheRunningNoticeNeedsAnUnmutedGameReportOrTheSessionsSignal) {
  kelmar::testing::TempDir temp;
  platform::UserDefaults defaults(temp.path() / "d.json");
  namespace H = RuntimeGatewayHomeReports;
  const std::vector<Report> steamOnly = {{"s", at(1), Trigger::steamLaunchTimeout, "S1", {}, {}}};
  const std::vector<Report> game = {{"g", at(1), Trigger::gameExitedDuringStartup, "S1", {}, Game{570, {}}}};
  // A Steam report alone does not raise the notice; it takes a matching signal, as the later
  // checks show.
  EXPECT_FALSE(H::showsRunningFailureReportNotice(steamOnly, std::optional<Signal>(), "S1", defaults));
  EXPECT_TRUE(H::showsRunningFailureReportNotice(game, std::optional<Signal>(), "S1", defaults));
  EXPECT_FALSE(H::showsRunningFailureReportNotice(game, std::optional<Signal>(), "S2", defaults));
  EXPECT_TRUE(H::showsRunningFailureReportNotice(steamOnly, std::optional<Signal>(Signal{"S1", true}), "S1", defaults));
  EXPECT_FALSE(H::showsRunningFailureReportNotice(steamOnly, std::optional<Signal>(Signal{"S0", true}), "S1", defaults))
      << "a signal of an earlier session";
  EXPECT_FALSE(H::showsRunningFailureReportNotice(steamOnly, std::optional<Signal>(Signal{"S1", false}), "S1", defaults));
  defaults.set("kelmar.failureReportAutoPromptMuted.570", true);
  // Muting works on the notice as well as on the list: the game report that raised it above no
  // longer does.
  EXPECT_FALSE(H::showsRunningFailureReportNotice(game, std::optional<Signal>(), "S1", defaults));
}

}  // namespace
}  // namespace kelmar::app::gateway
