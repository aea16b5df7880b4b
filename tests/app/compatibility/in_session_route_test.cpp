// The in-session route over real route-state, plans and library files of a temporary
// bottle, the route query limit at its edge, and the retry blocker over real plans and
// run history files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/compatibility/CompatibilityInSessionRoute.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "launch/GraphicsRoutePublisher.h"
#include "launch/LaunchRouteFixtures.h"
#include "launch/launch_prepare_fixtures.h"
#include "support/TestSupport.h"

namespace kelmar::app::compatibility {
namespace {

namespace fs = std::filesystem;
namespace Publisher = launch::GraphicsRoutePublisher;
namespace Routes = kelmar::testing::LaunchRouteFixtures;
namespace PrepareFx = kelmar::testing::LaunchPrepareFixtures;
using Target = launch::LaunchPrepare::Target;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

const std::string kGameDirectory = R"(C:\Program Files (x86)\Steam\steamapps\common\Portal)";

// Only the plan is on disk after SetUp. The route state and the run history start out missing, so
// a test's first query shows the answer without them.
class InSessionRouteTest : public ::testing::Test {
 protected:
  // The plan is kept twice: route() passes the member directly, while retryBlocker gets only an
  // app id and locations, so it depends on the saved copy.
  void SetUp() override {
    Routes::makeRouteBottle(bottle);
    const fs::path steam = bottle / "drive_c/Program Files (x86)/Steam";
    Routes::installPortal(steam);
    plan = Routes::dxmtPlan(620, (steam / "steamapps/common/Portal").string());
    graphics::plans::GraphicsBackendPlanStore::save({plan}, locations.plansURL.value(), Clock::now());
  }
  // Takes the route state by path, so a test changes the answer by saving a new state between
  // calls.
  InSessionRoute route(bool helperAnswers = true) { return inSessionRoute(plan, helperAnswers, routesURL, locations); }

  // Must stay the first member: the initializers below build their paths from it, and it is
  // destroyed after them.
  kelmar::testing::TempDir temp;
  fs::path bottle = temp / "bottles/steam";
  fs::path routesURL = temp / "compatibility/graphics-routes.json";
  InSessionLocations locations{bottle, temp / "compatibility/backend-plans.json", temp / "local-results.json"};
  graphics::plans::GraphicsBackendPlan plan;
};

TEST_F(InSessionRouteTest, TheFourAnswersFollowTheHandshakeAndThePublishedState) {
  const auto dxmt = Target::route("dxmt");
  EXPECT_EQ(route(), InSessionRoute::unavailable()) << "no route state yet";
  Publisher::saveState(PrepareFx::confirmedState(bottle, {}), routesURL);
  EXPECT_EQ(route(false), InSessionRoute::unavailable()) << "the launch-prepare service does not answer";
  EXPECT_EQ(route(), InSessionRoute::routable(dxmt));

  // The key is the Windows form of the install root that the plan holds as a host path under
  // drive_c.
  Publisher::saveState(PrepareFx::confirmedState(bottle, {{kGameDirectory, "dxmt"}}), routesURL);
  EXPECT_EQ(route(), InSessionRoute::alreadyRouted(dxmt));

  auto pending = PrepareFx::confirmedState(bottle, {{kGameDirectory, "dxmt"}});
  // An engaged but empty table: its presence alone gives publishing, with no route in it.
  pending.pending = std::vector<Publisher::Route>{};
  Publisher::saveState(pending, routesURL);
  EXPECT_EQ(route(), InSessionRoute::publishing()) << "a pending table wins even over an existing route";

  // Apart from the bottle, this is the state that was routable above, with the same empty table.
  Publisher::saveState(PrepareFx::confirmedState(temp / "bottles/other", {}), routesURL);
  EXPECT_EQ(route(), InSessionRoute::unavailable()) << "a state of another bottle";
}

TEST(InSessionRouteQueryLimit, ATableOfExactlyTheLimitFitsAndOneMoreByteDoesNot) {
  std::vector<Publisher::Route> table{{"C:\\", "dxmt"}};
  const auto base = Publisher::queryBytes(table);
  // Each added character costs two bytes, hence the halving. With a base of 100 bytes, 524'238
  // characters would add 1'048'476 and land on 1'048'576. An odd remainder would be rounded down,
  // which the assertion below would catch.
  table[0].windowsDirectory += std::string(static_cast<std::size_t>((Publisher::kMaximumTableBytes - base) / 2), 'a');
  ASSERT_EQ(Publisher::queryBytes(table), 1'048'576);
  EXPECT_TRUE(Publisher::fitsWineQuery(table));
  // One character more makes 1'048'578 bytes.
  table[0].windowsDirectory += "a";
  EXPECT_FALSE(Publisher::fitsWineQuery(table));
}

TEST_F(InSessionRouteTest, TheRetryBlockerNamesAMissingPlanOrARestartedGame) {
  const Clock::time_point started = Clock::now() - 60s;
  const Clock::time_point ended = started + 5s;
  EXPECT_EQ(retryBlocker(620, started, ended, locations), std::nullopt);
  EXPECT_EQ(retryBlocker(621, started, ended, locations), "plan unavailable") << "no plan for the app";

  auto rootless = plan;
  rootless.installRootPath.reset();
  // Both plans are for app 620 and the second is complete, so a lookup that went on past the
  // rootless one would find no blocker.
  graphics::plans::GraphicsBackendPlanStore::save({rootless, plan}, locations.plansURL.value(), Clock::now());
  EXPECT_EQ(retryBlocker(620, started, ended, locations), "plan unavailable") << "the first plan of the app decides";
  // Puts the usable plan back; otherwise the cases below would stop at the missing plan and not
  // reach the run history.
  graphics::plans::GraphicsBackendPlanStore::save({plan}, locations.plansURL.value(), Clock::now());

  // A run starting at the very second the old one ended does not block; one second later does.
  const struct {
    Clock::duration startedAfterEnd;
    std::optional<std::string> blocker;
  } cases[] = {{0s, std::nullopt}, {1s, "game started again"}};
  for (const auto& c : cases) {
    history::LocalCompatibilityRunRecord record;
    record.id = "620-7-1";
    record.steamAppID = 620;
    // The end is cut to whole seconds here and in the call below. With an end at 12.7 s both
    // become 12 s, so the 0s case sits exactly on the edge and not 0.7 s before it.
    record.startedAt = std::chrono::time_point_cast<std::chrono::seconds>(ended) + c.startedAfterEnd;
    history::LocalCompatibilityStore::save({record}, locations.runRecordsURL.value(), Clock::now());
    EXPECT_EQ(retryBlocker(620, started, std::chrono::time_point_cast<std::chrono::seconds>(ended), locations),
              c.blocker);
  }
}

}  // namespace
}  // namespace kelmar::app::compatibility
