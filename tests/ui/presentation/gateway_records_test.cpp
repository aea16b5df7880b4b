// The gateway model's published records: defaults, identity, equality and the values
// they answer themselves.
#include <gtest/gtest.h>

#include <chrono>
#include <concepts>
#include <unordered_set>

#include "support/TestSupport.h"
#include "ui/presentation/GatewayRecords.h"

namespace kelmar::ui {
namespace {

using steam::SteamLaunchPhase;
using std::chrono::seconds;

// Midnight UTC on a fixed day, so the expected dates never depend on the clock.
const Date kStart = std::chrono::sys_days{std::chrono::year{2026} / 12 / 17};

// idle is a marker value with no real time in it. updating returns a new status that takes the
// given phase and update time and carries startedAt over, so the time of a launch can be measured
// from its first phase.
TEST(SteamLaunchStatus, IdleUpdatingAndEquality) {
  const auto idle = SteamLaunchStatus::idle();
  EXPECT_EQ(idle.phase, SteamLaunchPhase::startingTask);
  // Date::min() stands for "not started". It sorts before any real date, and an idle status stays
  // unequal to a launch in the same phase.
  EXPECT_EQ(idle.startedAt, Date::min());
  EXPECT_EQ(idle.updatedAt, Date::min());
  EXPECT_NE(idle, (SteamLaunchStatus{SteamLaunchPhase::startingTask, kStart, kStart})) << "the dates take part";

  const auto moved = idle.updating(SteamLaunchPhase::startingSteam, kStart);
  EXPECT_EQ(moved.startedAt, Date::min()) << "updating keeps the start";
  EXPECT_EQ(moved.updatedAt, kStart);
  EXPECT_EQ(moved.phase, SteamLaunchPhase::startingSteam);

  const SteamLaunchStatus launch{SteamLaunchPhase::startingTask, kStart, kStart};
  const auto later = launch.updating(SteamLaunchPhase::steamWindowReady, kStart + seconds(9));
  EXPECT_EQ(later, (SteamLaunchStatus{SteamLaunchPhase::steamWindowReady, kStart, kStart + seconds(9)}));
  // One second's difference in updatedAt is enough to make two statuses unequal.
  EXPECT_NE(later, launch.updating(SteamLaunchPhase::steamWindowReady, kStart + seconds(8)));
}

// make gives each failure a new id, so the same message reported twice counts as two failures.
TEST(GatewayFailure, EveryFailureIsItsOwnValue) {
  const auto a = GatewayFailure::make("Steam stopped.");
  const auto b = GatewayFailure::make("Steam stopped.");
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.message, b.message);
  // make leaves both rebuild options off; a caller that wants to offer one has to turn it on.
  EXPECT_FALSE(a.retryRebuildsEnvironment);
  EXPECT_FALSE(a.offersKeptEnvironmentRebuild);
  EXPECT_EQ(a.id.size(), 36u);
  // Adding operator== to the type stops this file from compiling. Compare ids instead: the same
  // text does not mean the same failure.
  static_assert(!std::equality_comparable<GatewayFailure>, "failures are told apart by their id only");
}

TEST(SteamGatewayRuntimeOperation, ActivityProgressAndEquality) {
  const baseline::SteamBaselineRuntimePreparationProgress step{2, 5, "Checking components"};
  const auto preparing = SteamGatewayRuntimeOperation::preparing(step);
  EXPECT_TRUE(preparing.isActive());
  // An assertion, because the next line reads through the optional.
  ASSERT_TRUE(preparing.progress());
  EXPECT_EQ(preparing.progress()->message, "Checking components");
  EXPECT_FALSE(SteamGatewayRuntimeOperation::idle().isActive());
  EXPECT_FALSE(SteamGatewayRuntimeOperation::idle().progress());

  EXPECT_EQ(SteamGatewayRuntimeOperation::idle(), SteamGatewayRuntimeOperation::idle());
  EXPECT_NE(SteamGatewayRuntimeOperation::idle(), preparing);
  // A separately built step with the same two numbers and message is equal; the lines below change
  // one of the three at a time.
  EXPECT_EQ(preparing, SteamGatewayRuntimeOperation::preparing({2, 5, "Checking components"}));
  EXPECT_NE(preparing, SteamGatewayRuntimeOperation::preparing({2, 5, "Copying components"}))
      << "a changed message with the same steps is another value";
  EXPECT_NE(preparing, SteamGatewayRuntimeOperation::preparing({3, 5, "Checking components"}));
  EXPECT_NE(preparing, SteamGatewayRuntimeOperation::preparing({2, 6, "Checking components"}));
}

TEST(RuntimeGatewayMutation, OnlyIdleAllowsAReportRefresh) {
  using M = RuntimeGatewayMutation;
  const std::pair<M, const char*> cases[] = {
      {M::idle, "idle"},
      {M::recoveringRuntime, "recoveringRuntime"},
      {M::importingAppleGraphics, "importingAppleGraphics"},
      {M::preparingRuntime, "preparingRuntime"},
      {M::installingGraphicsComponents, "installingGraphicsComponents"},
      {M::resettingSteamRuntime, "resettingSteamRuntime"},
      {M::rebuildingSteamEnvironment, "rebuildingSteamEnvironment"},
      {M::removingAppleGraphics, "removingAppleGraphics"},
      {M::runningScopedLaunch, "runningScopedLaunch"},
  };
  // Collects the values to show that they can be hashed and are distinct: a mutation listed twice
  // above would leave the set smaller than the table.
  std::unordered_set<M> hashed;
  for (const auto& [mutation, raw] : cases) {
    EXPECT_EQ(rawValue(mutation), raw);
    // The expected answer is computed from the enumerator, so each mutation other than idle must
    // block the refresh.
    EXPECT_EQ(allowsRuntimeReportRefresh(mutation), mutation == M::idle) << raw;
    hashed.insert(mutation);
  }
  EXPECT_EQ(hashed.size(), std::size(cases));
}

TEST(RuntimeAccountActionNotice, EqualityAndSignals) {
  const RuntimeAccountActionNotice notice{"id-1", "Signed out", "Sign in again."};
  EXPECT_EQ(notice, (RuntimeAccountActionNotice{"id-1", "Signed out", "Sign in again."}));
  // The id alone does not decide: another id with the same texts, or the same id with another
  // message, is a different notice.
  EXPECT_NE(notice, (RuntimeAccountActionNotice{"id-2", "Signed out", "Sign in again."}));
  EXPECT_NE(notice, (RuntimeAccountActionNotice{"id-1", "Signed out", "Other."}));

  // Each of the three fields is changed in turn below, and each change must make the signal
  // unequal.
  const CurrentSteamSessionFailureSignal signal{"steam-session", "620-session", true};
  EXPECT_EQ(signal, (CurrentSteamSessionFailureSignal{"steam-session", "620-session", true}));
  EXPECT_NE(signal, (CurrentSteamSessionFailureSignal{"steam-session", "620-session", false}));
  EXPECT_NE(signal, (CurrentSteamSessionFailureSignal{"other", "620-session", true}));
  EXPECT_NE(signal, (CurrentSteamSessionFailureSignal{"steam-session", "730-session", true}));
}

}  // namespace
}  // namespace kelmar::ui
