// The MetalFX row's presentation: every reason MetalFX cannot be routed, the page's own
// DLSS scan standing in for the plan's, a protected game and a running game.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "graphics/plans/PlanFixtures.h"
#include "launch/GraphicsRoutePublisher.h"
#include "ui/detail/GameMetalFXRow.h"

namespace kelmar::ui {
namespace {

using Plan = graphics::plans::GraphicsBackendPlan;
using Scan = Plan::DLSSScan;
using Block = launch::GraphicsRoutePublisher::MetalFXBlock;
using P = GameMetalFXRow::Presentation;

// Names the ways to set up a plan, not the reasons themselves: the first two lead to the same
// block, and routable leads to none.
enum class Route { runtimeTooOld, dxmtWithoutMetalFX, appleGraphicsUnsupported, backendUnsupported, noDLSS, routable };

// A D3DMetal game whose runtime serves MetalFX, changed to meet one reason.
Plan planFor(Route route, bool requested) {
  // Starts from a plan that can be routed, so the one change made in the switch is what causes the
  // block.
  Plan plan = graphics::plans::testing::minimalPlan(620);
  plan.metalFXRuntimeReady = true;
  switch (route) {
    case Route::runtimeTooOld: plan.metalFXRuntimeReady.reset(); break;
    case Route::dxmtWithoutMetalFX: plan.recommendedBackend = graphics::plans::GraphicsBackend::dxmt; break;
    // Lacks the ready runtime just as runtimeTooOld does; metalFXWineRoutes alone turns the reason
    // into appleGraphicsUnsupported.
    case Route::appleGraphicsUnsupported:
      plan.metalFXRuntimeReady.reset();
      plan.metalFXWineRoutes = true;
      break;
    case Route::backendUnsupported:
      plan.analysis.api = graphics::plans::GraphicsAPIKind::d3d9;
      plan.baselineGraphicsAvailable = false;
      break;
    case Route::noDLSS: plan.dlssScan = Scan{std::nullopt, false}; break;
    case Route::routable: break;
  }
  // Without a request the field keeps what minimalPlan() gave it; an explicit false has its own
  // test at the end.
  if (requested) plan.metalFXRequested = true;
  return plan;
}

// Written out by hand so that the plans are checked against a second source and not against
// metalFXBlock() itself.
std::optional<Block> expectedBlock(Route route) {
  switch (route) {
    case Route::runtimeTooOld:
    case Route::dxmtWithoutMetalFX: return Block::runtimeTooOld;
    case Route::appleGraphicsUnsupported: return Block::appleGraphicsUnsupported;
    case Route::backendUnsupported: return Block::backendUnsupported;
    case Route::noDLSS: return Block::noDLSS;
    case Route::routable: return std::nullopt;
  }
  // Reached only by a value outside the enum, since the switch returns for every name in it.
  return std::nullopt;
}

// Scans of the build the plan knows (it has no build fingerprint).
const Scan kFound{std::nullopt, true};
const Scan kNotFound{std::nullopt, false};

TEST(GameMetalFXRow, EachBlockReason) {
  struct Case {
    Route route;
    bool requested;
    std::optional<P> expected;
  };
  // A blocked game that never asked for MetalFX gets no row, even if a scan found DLSS. Once
  // requested, the row stays, switched on, with the reason as its text and false as its last
  // value.
  const Case cases[] = {
      {Route::runtimeTooOld, false, std::nullopt},
      {Route::dxmtWithoutMetalFX, false, std::nullopt},
      {Route::appleGraphicsUnsupported, false, std::nullopt},
      {Route::backendUnsupported, false, std::nullopt},
      {Route::noDLSS, false, std::nullopt},
      {Route::runtimeTooOld, true, P{true, "This game needs a newer Kelmar runtime.", false}},
      {Route::dxmtWithoutMetalFX, true, P{true, "This game needs a newer Kelmar runtime.", false}},
      {Route::appleGraphicsUnsupported, true, P{true, "Not available with the current Apple graphics support.", false}},
      {Route::backendUnsupported, true, P{true, "Available with D3DMetal or DXMT.", false}},
      {Route::noDLSS, true, P{true, "This game doesn't include DLSS.", false}},
  };
  for (const auto& c : cases) {
    const Plan plan = planFor(c.route, c.requested);
    // Makes sure the plan really meets the intended block before its row is judged; otherwise a
    // wrong fixture would look like a wrong row.
    ASSERT_EQ(launch::GraphicsRoutePublisher::metalFXBlock(plan), expectedBlock(c.route)) << int(c.route);
    // A block wins over a scan that found DLSS, except a block the scan itself lifts.
    const auto scan = c.route == Route::noDLSS ? std::nullopt : std::optional<Scan>(kFound);
    EXPECT_EQ(GameMetalFXRow::presentation(plan, scan, false), c.expected) << int(c.route) << " " << c.requested;
  }
}

TEST(GameMetalFXRow, ThePagesScanStandsInForThePlans) {
  struct Case {
    const char* name;
    std::optional<Scan> planScan;
    std::optional<Scan> pageScan;
    bool requested;
    std::optional<P> expected;
  };
  // The page's scan comes before the plan's, in both directions: a new find lifts an old "none",
  // and a new "none" blocks a game whose plan had found DLSS. A scan counts only for the plan's
  // own build. These plans have no fingerprint, so the result for "build-6" is passed over and the
  // requested game keeps an open row.
  const Case cases[] = {
      // Off: only a scan of the installed files that found DLSS brings the row.
      {"no scan yet", std::nullopt, std::nullopt, false, std::nullopt},
      {"scan found none", std::nullopt, kNotFound, false, std::nullopt},
      {"scan found DLSS", std::nullopt, kFound, false, P{false, std::nullopt, true}},
      {"the plan's found scan alone is not enough", kFound, std::nullopt, false, std::nullopt},
      {"a fresh scan lifts the plan's old no-DLSS", kNotFound, kFound, false, P{false, std::nullopt, true}},
      {"a fresh no-DLSS scan blocks a requested game", kFound, kNotFound, true, P{true, "This game doesn't include DLSS.", false}},
      {"a no-DLSS scan of another build confirms nothing", std::nullopt, Scan{std::string("build-6"), false}, true,
       P{true, std::nullopt, true}},
      // On: the row stays so that MetalFX can be switched off.
      {"on without a scan", std::nullopt, std::nullopt, true, P{true, std::nullopt, true}},
  };
  for (const auto& c : cases) {
    Plan plan = planFor(Route::routable, c.requested);
    plan.dlssScan = c.planScan;
    EXPECT_EQ(GameMetalFXRow::presentation(plan, c.pageScan, false), c.expected) << c.name;
    // The page's scan is used for the answer only; the plan must keep its own.
    EXPECT_EQ(plan.dlssScan, c.planScan) << c.name;
  }
}

TEST(GameMetalFXRow, ProtectedAndRunningGames) {
  struct Case {
    bool requested;
    bool protectedGame;
    bool running;
    P expected;
  };
  const char* antiCheat = "This game includes anti-cheat protection. Please confirm the risk to your account yourself.";
  const char* relaunch = "Takes effect after you quit and relaunch the game.";
  // The anti-cheat text shows only while MetalFX is requested, and then it wins over the relaunch
  // text: requested, protected and running gives the warning. With MetalFX off, a protected game
  // reads like any other. The last value stays true throughout, so protection warns but does not
  // block. Neither requested, protected nor running is the "scan found DLSS" row of the test
  // above.
  const Case cases[] = {
      {true, true, false, P{true, antiCheat, true}},
      {true, true, true, P{true, antiCheat, true}},
      {false, true, true, P{false, relaunch, true}},
      {false, true, false, P{false, std::nullopt, true}},
      {true, false, true, P{true, relaunch, true}},
      {false, false, true, P{false, relaunch, true}},
      {true, false, false, P{true, std::nullopt, true}},
  };
  for (const auto& c : cases) {
    Plan plan = planFor(Route::routable, c.requested);
    if (c.protectedGame) plan.overridePolicy = graphics::plans::GraphicsOverridePolicy::blockedProtectedGame;
    // Checks both ways, so a base plan that was already protected would be noticed too.
    ASSERT_EQ(plan.effectiveOverridePolicy() == graphics::plans::GraphicsOverridePolicy::blockedProtectedGame,
              c.protectedGame);
    EXPECT_EQ(GameMetalFXRow::presentation(plan, kFound, c.running), c.expected)
        << c.requested << c.protectedGame << c.running;
  }
}

TEST(GameMetalFXRow, OnlyTrueCountsAsRequested) {
  // This route shows a row as soon as MetalFX is requested, so the missing row proves that a
  // stored false is not taken for a request.
  Plan plan = planFor(Route::runtimeTooOld, false);
  plan.metalFXRequested = false;
  EXPECT_EQ(GameMetalFXRow::presentation(plan, kFound, false), std::nullopt);
}

}  // namespace
}  // namespace kelmar::ui
