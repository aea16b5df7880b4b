// The Steam state from synthetic snapshots: every transition row of the snapshot
// application, the acceptance of a ready window with its inclusive time-out, and
// bringing Steam's window forward at most once successfully per launch.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/gateway/RuntimeGatewayModel.h"
#include "gateway_fixture.h"

namespace kelmar::app::gateway {
namespace {

using namespace std::chrono_literals;
using steam::SteamLaunchPhase;
using steam::SteamProcessSnapshot;
using testing::GatewayFixture;
using testing::makeSteamSnapshot;
using testing::SnapshotOptions;
using State = SteamGatewaySteamState;

// The table stores one of these small tags per row instead of a snapshot, so the snapshot itself
// is built inside the running test by shot().
enum class Shot { none, unverifiedOnly, steamOnly, webhelperNoWindow, bootstrapWindow, ready };

// Process IDs are fixed because later checks repeat them: Steam is 100, the web helper 101, and
// the window belongs to 100. An empty result stands for having no snapshot, which differs from
// unverifiedOnly, where a snapshot exists but names neither process.
std::optional<SteamProcessSnapshot> shot(Shot kind) {
  switch (kind) {
    case Shot::none: return std::nullopt;
    case Shot::unverifiedOnly: return makeSteamSnapshot({.unverified = true});
    case Shot::steamOnly: return makeSteamSnapshot({.steam = 100});
    case Shot::webhelperNoWindow: return makeSteamSnapshot({.steam = 100, .webhelper = 101});
    // Differs from ready in two ways, the window title and the absent web helper. The rows using
    // it therefore show that this combination does not count as ready, not which of the two
    // decides it.
    case Shot::bootstrapWindow: return makeSteamSnapshot({.steam = 100, .windowTitle = "Steam Updater", .windowOwner = 100});
    case Shot::ready: return makeSteamSnapshot({.steam = 100, .webhelper = 101, .windowTitle = "Steam", .windowOwner = 100});
  }
  // The switch returns for each enumerator; this line gives a value cast from outside the enum a
  // defined result and keeps control from running off the end.
  return std::nullopt;
}

// One transition: the seeded state up to the snapshot, then what must hold after one application.
// Designated initialisers have to follow this declaration order, so moving a field breaks rows
// that name it. The target state has no default member initialiser: a row that leaves it out still
// compiles and expects the enumerator with value zero.
struct Row {
  const char* name;
  State from;
  bool launchID = false;
  bool cleanupStarted = false;
  // Optional because 0 is a real exit status here; empty means that no exit has been reported yet.
  std::optional<int32_t> pendingExit;
  SteamLaunchPhase phase = SteamLaunchPhase::startingTask;
  // Counted back from the fixture clock's current time. When empty, the last updater activity is
  // left as the fixture made it.
  std::optional<int> updaterSecondsAgo;
  bool successorSeen = false;
  Shot snapshot = Shot::none;
  // Expected.
  State to;
  // Only the presence of a failure is compared. The message text is checked separately, for the
  // row with exit status 5 that ends stopped.
  bool failure = false;
  bool usable = false;
  std::optional<SteamLaunchPhase> toPhase;  // absent: not checked
  std::optional<bool> keepsLaunchID;        // absent: not checked
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// Row. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Rows are independent, since each runs with its own fixture. Neighbouring rows pin down a
// decision: steam.exe alone from stopped gives unverified without a launch ID but launching with
// one, and exit status 5 waits when the updater was active 60 s ago but fails at 61 s, so 60 is
// still inside the allowance. Names must stay unique after punctuation is replaced, because they
// become test names.
const Row kRows[] = {
    {.name = "no snapshot while stopped", .from = State::stopped, .to = State::stopped},
    {.name = "unverified only, stopped, no launch", .from = State::stopped, .snapshot = Shot::unverifiedOnly,
     .to = State::unverified, .failure = true},
    {.name = "unverified only while launching", .from = State::launching, .launchID = true,
     .snapshot = Shot::unverifiedOnly, .to = State::launching, .keepsLaunchID = true},
    {.name = "unverified only, stopped with a launch", .from = State::stopped, .launchID = true,
     .snapshot = Shot::unverifiedOnly, .to = State::stopped, .keepsLaunchID = true},
    {.name = "unverified only while running", .from = State::running, .snapshot = Shot::unverifiedOnly,
     .to = State::unverified, .failure = true},
    {.name = "adopts a running Steam without a window", .from = State::stopped, .snapshot = Shot::webhelperNoWindow,
     .to = State::running, .usable = true, .toPhase = SteamLaunchPhase::webhelperStarted},
    {.name = "bootstrap window, no web helper", .from = State::stopped, .snapshot = Shot::bootstrapWindow,
     .to = State::unverified, .failure = true},
    {.name = "steam.exe alone, no launch", .from = State::stopped, .snapshot = Shot::steamOnly, .to = State::unverified,
     .failure = true},
    {.name = "ready while stopped", .from = State::stopped, .snapshot = Shot::ready, .to = State::running,
     .usable = true, .toPhase = SteamLaunchPhase::steamWindowReady},
    {.name = "ready while launching", .from = State::launching, .launchID = true, .snapshot = Shot::ready,
     .to = State::running, .usable = true, .toPhase = SteamLaunchPhase::steamWindowReady, .keepsLaunchID = false},
    {.name = "ready while stopped with a launch", .from = State::stopped, .launchID = true, .snapshot = Shot::ready,
     .to = State::running, .usable = true, .toPhase = SteamLaunchPhase::steamWindowReady, .keepsLaunchID = true},
    {.name = "a process appears for the launch", .from = State::stopped, .launchID = true, .snapshot = Shot::steamOnly,
     .to = State::launching, .toPhase = SteamLaunchPhase::steamProcessStarted, .keepsLaunchID = true},
    {.name = "launch goes on", .from = State::launching, .launchID = true, .snapshot = Shot::webhelperNoWindow,
     .to = State::launching, .toPhase = SteamLaunchPhase::webhelperStarted},
    {.name = "bootstrap window during the launch", .from = State::launching, .launchID = true,
     .snapshot = Shot::bootstrapWindow, .to = State::launching, .toPhase = SteamLaunchPhase::steamBootstrapWindowVisible},
    {.name = "unverified becomes adoptable", .from = State::unverified, .snapshot = Shot::webhelperNoWindow,
     .to = State::running, .usable = true, .toPhase = SteamLaunchPhase::webhelperStarted},
    {.name = "unverified stays unverified", .from = State::unverified, .snapshot = Shot::steamOnly,
     .to = State::unverified, .failure = true},
    {.name = "unverified becomes ready", .from = State::unverified, .snapshot = Shot::ready, .to = State::running,
     .usable = true, .toPhase = SteamLaunchPhase::steamWindowReady},
    {.name = "running stays running", .from = State::running, .snapshot = Shot::ready, .to = State::running,
     .usable = true},
    {.name = "Steam quits by itself", .from = State::running, .to = State::stopped, .toPhase = SteamLaunchPhase::startingTask},
    {.name = "unverified processes end", .from = State::unverified, .to = State::stopped},
    {.name = "stop still under way", .from = State::stopping, .launchID = true, .to = State::stopping,
     .keepsLaunchID = true},
    {.name = "stop's clean-up done", .from = State::stopping, .launchID = true, .cleanupStarted = true,
     .to = State::stopped, .keepsLaunchID = false},
    {.name = "Steam processes while stopping", .from = State::stopping, .cleanupStarted = true, .snapshot = Shot::ready,
     .to = State::stopping},
    {.name = "abandoned launch", .from = State::launching, .to = State::stopped},
    {.name = "launch without an exit yet", .from = State::launching, .launchID = true, .to = State::launching,
     .keepsLaunchID = true},
    {.name = "successor gone after the hand-off", .from = State::launching, .launchID = true, .pendingExit = 0,
     .successorSeen = true, .to = State::launching, .keepsLaunchID = true},
    {.name = "exit 0 before the UI: wait", .from = State::launching, .launchID = true, .pendingExit = 0,
     .phase = SteamLaunchPhase::startingSteam, .to = State::launching, .keepsLaunchID = true},
    {.name = "exit 1 after the window: clean", .from = State::launching, .launchID = true, .pendingExit = 1,
     .phase = SteamLaunchPhase::steamWindowReady, .to = State::stopped, .keepsLaunchID = false},
    {.name = "exit 5, updater 60 s ago: wait", .from = State::launching, .launchID = true, .pendingExit = 5,
     .phase = SteamLaunchPhase::startingSteam, .updaterSecondsAgo = 60, .to = State::launching,
     .keepsLaunchID = true},
    {.name = "exit 5, updater 61 s ago: failed", .from = State::launching, .launchID = true, .pendingExit = 5,
     .phase = SteamLaunchPhase::startingSteam, .updaterSecondsAgo = 61, .to = State::stopped, .failure = true,
     .keepsLaunchID = false},
};

class SteamStateMachineRows : public ::testing::TestWithParam<Row> {};

// Seeds the model from the row, applies exactly one snapshot, then checks the row's expectations
// followed by rules that hold for whole groups of rows.
TEST_P(SteamStateMachineRows, AppliesTheSnapshot) {
  const Row& row = GetParam();
  GatewayFixture fixture;
  RuntimeGatewayModel& model = fixture.model();
  // Read once and reused, because later checks compare timestamps for equality with this value.
  const Date now = fixture.clock().now();
  // Set 30 s back so that a kept start time can be told apart from a fresh one, which would equal
  // now.
  const Date launchStart = now - 30s;
  if (row.launchID) model.set(&RuntimeGatewayState::activeLaunchID, std::optional<std::string>("launch-1"));
  model.set(&RuntimeGatewayState::steamState, row.from);
  // Starting from a usable session makes the expected false meaningful: when only unverified
  // processes remain, or Steam quits, the flag has to be cleared.
  if (row.from == State::running) model.set(&RuntimeGatewayState::steamSessionIsUsable, true);
  // The seeded failure lets the rows leaving unverified prove that it is removed. In the row that
  // stays unverified only its presence is checked, so either the old or a new failure passes.
  if (row.from == State::unverified) {
    model.set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>(ui::GatewayFailure::make("earlier")));
  }
  model.state().steamStopCleanupStarted = row.cleanupStarted;
  model.set(&RuntimeGatewayState::pendingSteamLaunchExitStatus, row.pendingExit);
  // Both timestamps begin at the launch start, and the phase is seeded even for rows without a
  // launch.
  ui::SteamLaunchStatus status{row.phase, launchStart, launchStart};
  model.set(&RuntimeGatewayState::steamLaunchStatus, status);
  if (row.updaterSecondsAgo)
    model.set(&RuntimeGatewayState::lastSteamUpdaterActivityAt,
              std::optional<Date>(now - std::chrono::seconds(*row.updaterSecondsAgo)));
  // Builds a hand-off in time order: pending 5 s ago, successor 100 first seen 3 s ago and last
  // seen 1 s ago, replacing predecessor 90. The row supplies no snapshot, so the observed
  // successor is missing when the model looks again.
  if (row.successorSeen) {
    auto handoff = steam::SteamLaunchHandoffEvidence::pending(0, now - 5s);
    handoff.predecessorSteamPID = 90;
    handoff.successorFirstSeenAt = now - 3s;
    handoff.successorLastSeenAt = now - 1s;
    handoff.successorPID = 100;
    handoff.outcome = steam::SteamLaunchHandoffEvidence::Outcome::observed;
    model.set(&RuntimeGatewayState::steamLaunchHandoffEvidence, std::optional<steam::SteamLaunchHandoffEvidence>(handoff));
  }

  const auto snapshot = shot(row.snapshot);
  model.applySteamProcessSnapshot(snapshot);

  const auto& state = model.state();
  // The raw value is streamed so that a mismatch shows the state reached in readable form.
  EXPECT_EQ(state.steamState(), row.to) << ui::rawValue(state.steamState());
  EXPECT_EQ(state.failure().has_value(), row.failure);
  EXPECT_EQ(state.steamSessionIsUsable(), row.usable);
  if (row.toPhase) { EXPECT_EQ(state.steamLaunchStatus().phase, *row.toPhase); }
  if (row.keepsLaunchID) { EXPECT_EQ(state.activeLaunchID().has_value(), *row.keepsLaunchID); }
  // Entering stopped must reset the status to idle and drop the exit status. Rows that were
  // already stopped are left out because their seeded status is not idle and no transition takes
  // place.
  if (row.to == State::stopped && row.from != State::stopped) {
    EXPECT_EQ(state.steamLaunchStatus(), ui::SteamLaunchStatus::idle());
    EXPECT_FALSE(state.pendingSteamLaunchExitStatus());
  }
  // When a process first appears for a launch, the status starts over: both times must be now, not
  // the seeded time 30 s earlier.
  if (row.to == State::launching && row.from == State::stopped) {
    EXPECT_EQ(state.steamLaunchStatus().startedAt, now) << "a fresh status";
    EXPECT_EQ(state.steamLaunchStatus().updatedAt, now);
  }
  // Going from launching to running updates the phase but must not restart the time measurement.
  if (row.from == State::launching && row.snapshot == Shot::ready) {
    EXPECT_EQ(state.steamLaunchStatus().startedAt, launchStart) << "the launch's start is kept";
  }
  // Losing the successor is recorded in the evidence and uses up the exit status 0, yet this row
  // still expects launching with its launch ID: the loss alone does not end the launch in this
  // step.
  if (row.successorSeen) {
    ASSERT_TRUE(state.steamLaunchHandoffEvidence());
    EXPECT_EQ(state.steamLaunchHandoffEvidence()->outcome, steam::SteamLaunchHandoffEvidence::Outcome::successorLost);
    EXPECT_FALSE(state.pendingSteamLaunchExitStatus());
  }
  // An empty optional compares unequal to 5, so rows without an exit are skipped. The row with
  // updater activity 60 s ago is skipped as well, since it ends in launching.
  if (row.pendingExit == 5 && row.to == State::stopped) {
    ASSERT_TRUE(state.failure());
    EXPECT_EQ(state.failure()->message, "Steam launcher exited with status 5. Logs were captured.");
  }
  // The conversion to std::string compares text; two char pointers would compare addresses. The
  // row's name is the key here, so renaming it in the table without changing this line silently
  // drops these two checks.
  if (row.name == std::string("stop's clean-up done")) {
    EXPECT_FALSE(state.steamProcessSnapshot());
    EXPECT_FALSE(state.steamStopCleanupStarted);
  } else if (row.name != std::string("abandoned launch") && row.name != std::string("exit 1 after the window: clean") &&
             row.to != State::stopped) {
    EXPECT_EQ(state.steamProcessSnapshot(), snapshot) << "every snapshot is published";
  }
}

INSTANTIATE_TEST_SUITE_P(Transitions, SteamStateMachineRows, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names. For example, "exit 0 before the UI: wait" becomes
                           // "exit_0_before_the_UI__wait", the colon and the space each giving an
                           // underscore.
                           std::string name = info.param.name;
                           for (char& c : name) {
                             // The cast matters because isalnum has undefined behaviour for
                             // negative values other than EOF, which a signed char can hold.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// The model starts in launching with an old failure, and a snapshot with only steam.exe is enough
// to clear it; no window is needed.
TEST(SteamStateMachine, TheFailureShownWhileLaunchingGoesWithTheNextSteamSnapshot) {
  GatewayFixture fixture;
  RuntimeGatewayModel& model = fixture.model();
  model.set(&RuntimeGatewayState::activeLaunchID, std::optional<std::string>("launch-1"));
  model.set(&RuntimeGatewayState::steamState, State::launching);
  model.set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>(ui::GatewayFailure::make("old")));
  model.applySteamProcessSnapshot(shot(Shot::steamOnly));
  EXPECT_FALSE(model.state().failure());
}

// The watchdog's limit is inclusive: a ready window exactly 300 s after the last
// activity does not rescue the launch.
TEST(SteamStateMachine, AReadyWindowAtTheInactivityLimitTimesTheLaunchOut) {
  // The two passes sit on either side of the limit: 299 s lets the window through, 300 s does not.
  // Each pass builds its own fixture, so the running state from the first cannot leak into the
  // second.
  for (const auto& [secondsSinceActivity, rescued] : {std::pair{299, true}, std::pair{300, false}}) {
    GatewayFixture fixture;
    RuntimeGatewayModel& model = fixture.model();
    const Date now = fixture.clock().now();
    std::vector<std::string> timedOut;
    // Replaces the time-out operation with a recorder, so the test sees which launch the model
    // gives up and for what reason without the real ending of the launch being carried out.
    model.operations().finishSteamLaunchTimeout = [&](const std::string& id, steam::SteamLaunchTimeoutReason reason,
                                                      Date) {
      EXPECT_EQ(reason, steam::SteamLaunchTimeoutReason::inactivity);
      timedOut.push_back(id);
    };
    // The start lies 400 s back, beyond the limit, while the last activity is set separately. The
    // 299 s pass can succeed only if the limit is measured from the last activity and not from the
    // start.
    auto evidence = steam::SteamLaunchWatchdogEvidence::started(now - 400s);
    evidence.lastActivityAt = now - std::chrono::seconds(secondsSinceActivity);
    model.set(&RuntimeGatewayState::steamLaunchWatchdogEvidence, std::optional<steam::SteamLaunchWatchdogEvidence>(evidence));
    model.set(&RuntimeGatewayState::activeLaunchID, std::optional<std::string>("launch-1"));
    model.set(&RuntimeGatewayState::steamState, State::launching);

    model.applySteamProcessSnapshot(shot(Shot::ready));
    // Comparing with the expected flag covers both passes: running must be reached exactly when
    // the launch is rescued.
    EXPECT_EQ(model.state().steamState() == State::running, rescued) << secondsSinceActivity;
    EXPECT_EQ(timedOut.empty(), rescued) << secondsSinceActivity;
    // Comparing the whole vector also proves that the time-out is requested once, not repeatedly,
    // and for the active launch.
    if (!rescued) { EXPECT_EQ(timedOut, std::vector<std::string>{"launch-1"}); }
  }
}

// Calls the acceptance directly instead of going through the snapshot application, so its side
// effects can be checked on their own.
TEST(SteamStateMachine, AcceptanceSettlesTheHandoffAndResetsTheUpgradeCounter) {
  GatewayFixture fixture;
  RuntimeGatewayModel& model = fixture.model();
  const Date now = fixture.clock().now();
  // Left pending with a predecessor but no successor, so the successor ID 100 checked below has to
  // come from the accepted snapshot.
  auto handoff = steam::SteamLaunchHandoffEvidence::pending(0, now - 2s);
  handoff.predecessorSteamPID = 90;
  model.set(&RuntimeGatewayState::steamLaunchHandoffEvidence, std::optional<steam::SteamLaunchHandoffEvidence>(handoff));
  model.set(&RuntimeGatewayState::activeLaunchID, std::optional<std::string>("launch-1"));
  model.set(&RuntimeGatewayState::pendingSteamLaunchExitStatus, std::optional<int32_t>(0));
  model.set(&RuntimeGatewayState::steamState, State::launching);
  // Any nonzero count works here; it makes the reset to 0 visible.
  model.state().environmentUpgradeFailures = 2;
  // Fills the optional with a default-made task, so that the later check proves acceptance empties
  // it.
  model.state().steamLaunchTask.emplace();
  // The element type is optional so that a call without a window owner, recorded as an empty
  // element, stays distinct from no call at all.
  std::vector<std::optional<int32_t>> removals;
  model.state().removeRebuildBackups = [&](std::optional<int32_t> pid) { removals.push_back(pid); };

  EXPECT_TRUE(model.acceptReadySteamSnapshot(*shot(Shot::ready), std::nullopt, now));
  const auto& state = model.state();
  // Stops the test here if the evidence is gone, since the next lines dereference it.
  ASSERT_TRUE(state.steamLaunchHandoffEvidence());
  EXPECT_EQ(state.steamLaunchHandoffEvidence()->outcome, steam::SteamLaunchHandoffEvidence::Outcome::ready);
  EXPECT_EQ(state.steamLaunchHandoffEvidence()->successorPID, 100);
  EXPECT_EQ(state.environmentUpgradeFailures, 0);
  EXPECT_FALSE(state.steamLaunchTask);
  EXPECT_FALSE(state.activeLaunchID());
  EXPECT_FALSE(state.pendingSteamLaunchExitStatus());
  EXPECT_EQ(removals, (std::vector<std::optional<int32_t>>{100})) << "with the window's owner";
}

// A running session found again after a launch's window was seen removes no backup; a
// Steam found running does (without a window owner).
TEST(SteamStateMachine, AdoptingAReadySteamRemovesTheRebuildBackupOnlyOutsideAReadyLaunch) {
  GatewayFixture fixture;
  RuntimeGatewayModel& model = fixture.model();
  std::vector<std::optional<int32_t>> removals;
  model.state().removeRebuildBackups = [&](std::optional<int32_t> pid) { removals.push_back(pid); };
  model.applySteamProcessSnapshot(shot(Shot::ready));
  // Expects one call carrying no process ID, unlike acceptance during a launch, which passes owner
  // 100.
  EXPECT_EQ(removals, (std::vector<std::optional<int32_t>>{std::nullopt}));
  // The model is now running with the ready phase, so the same snapshot must not trigger a second
  // removal.
  model.applySteamProcessSnapshot(shot(Shot::ready));
  EXPECT_EQ(removals.size(), 1u) << "the phase is steamWindowReady now";
}

TEST(SteamStateMachine, BringsTheLaunchWindowForwardOnceSuccessfullyPerLaunch) {
  GatewayFixture fixture;
  RuntimeGatewayModel& model = fixture.model();
  // Starts from stopped on purpose: as the table shows, a ready snapshot then keeps the launch ID,
  // whereas from launching it is cleared. The repeated snapshots below need the ID to stay. The
  // coordinator is told about the launch separately, because its record of a success belongs to
  // one launch.
  auto launch = [&](const std::string& id) {
    model.state().steamWindowForegroundCoordinator.beginLaunch(id);
    model.set(&RuntimeGatewayState::activeLaunchID, std::optional<std::string>(id));
    model.set(&RuntimeGatewayState::steamState, State::stopped);
  };
  // A failed activation is tried again with the next ready snapshot.
  fixture.activationSucceeds = false;
  launch("launch-1");
  model.applySteamProcessSnapshot(shot(Shot::ready));  // stopped with a launch: running, id kept
  // Failed attempts are recorded too, so this counts tries, not successes. The assertion also
  // protects the indexing that follows.
  ASSERT_EQ(fixture.activations.size(), 1u);
  // Both processes are offered, Steam first and the web helper second; the comparison is sensitive
  // to that order.
  EXPECT_EQ(fixture.activations[0].candidatePIDs, (std::vector<int32_t>{100, 101}));
  EXPECT_EQ(fixture.activations[0].launchID, "launch-1");
  fixture.activationSucceeds = true;
  model.applySteamProcessSnapshot(shot(Shot::ready));
  // The count goes from 1, the failed try, to 2, the successful one. The third snapshot must leave
  // it at 2, and only the second launch raises it to 3.
  EXPECT_EQ(fixture.activations.size(), 2u);
  model.applySteamProcessSnapshot(shot(Shot::ready));
  EXPECT_EQ(fixture.activations.size(), 2u) << "brought forward once";
  // A new launch starts over.
  launch("launch-2");
  model.applySteamProcessSnapshot(shot(Shot::ready));
  EXPECT_EQ(fixture.activations.size(), 3u);
  // Without a tracked launch nothing is brought forward.
  GatewayFixture adopted;
  // A separate fixture gives a model with no launch ID and an empty activation list, so the three
  // earlier attempts cannot hide a mistaken one.
  adopted.model().applySteamProcessSnapshot(shot(Shot::ready));
  EXPECT_TRUE(adopted.activations.empty());
}

}  // namespace
}  // namespace kelmar::app::gateway
