// The closing step of the launch preparation: routes published, then the routed and
// unplanned records appended to the store in that order, and a background refresh
// scheduled only for games the launch-time refresh left.
#include <gtest/gtest.h>

#include "LaunchRouteFixtures.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "launch/GraphicsLaunchRecordsStep.h"
#include "support/FixedWineRuntime.h"
#include "support/TestSupport.h"

namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator {
namespace {

namespace fs = std::filesystem;
namespace Fx = kelmar::testing::LaunchRouteFixtures;
namespace PlanStore = graphics::plans::GraphicsBackendPlanStore;
using graphics::plans::GraphicsBackend;

// Holds the temporary folders and the results that the replaced calls leave behind. The members
// are initialised in the order declared, which matters here: bottle is built from temp, and games
// from bottle.
class LaunchRecordsStep : public ::testing::Test {
 protected:
  kelmar::testing::TempDir temp;
  fs::path bottle = Fx::makeRouteBottle(temp / "bottle");
  std::string games = (bottle / "drive_c/Games").string();
  kelmar::testing::FixedWineRuntime locator{std::nullopt};
  std::vector<std::string> imported;
  int scheduled = 0;
  std::vector<library::SteamInstalledGame> scheduledGames;
  LaunchTime now = Fx::at("2026-03-14T10:00:00Z");

  // Replaces the outside effects of the step: files go below the temporary folder, and the import,
  // export and scheduling calls are recorded. The lambdas capture this fixture, so the returned
  // seams must not outlive it.
  LaunchRecordsStepSeams seams() {
    LaunchRecordsStepSeams s;
    s.routes.storeURL = temp / "compatibility/graphics-routes.json";
    // Returns 0 for a successful import and keeps the text, which the exporter below hands back.
    s.routes.importer = [this](const std::string& text) {
      imported.push_back(text);
      return 0;
    };
    // Gives back the last imported text, so a read after an import finds just what was written. It
    // relies on an import having come first, since back() needs a non-empty vector.
    s.routes.exporter = [this](const std::string&) { return std::optional(imported.back()); };
    s.launchesURL = temp / "compatibility/backend-launches.json";
    // Starts no background work; it counts the call and keeps the games for comparison.
    s.scheduler = [this](std::vector<library::SteamInstalledGame> games, auto, auto) {
      ++scheduled;
      scheduledGames = std::move(games);
    };
    s.wineRoot = temp / "wine";
    return s;
  }
};

TEST_F(LaunchRecordsStep, AppendsRoutedThenUnplannedRecordsAndSchedulesTheLeftGames) {
  const auto component = Fx::readyDXMTComponent(temp / "dxmt", bottle);
  const auto s = seams();
  // Game 40 has a two-hour-old record with a routed backend. That history is what earns it an
  // unknown record later, now that it is installed but has no plan.
  graphics::plans::GraphicsBackendLaunchRecord earlier;
  earlier.id = "40-dxvk-prepared_profile-1";
  earlier.steamAppID = 40;
  earlier.backend = GraphicsBackend::dxvk;
  earlier.launchedAt = now - std::chrono::hours(2);
  PlanStore::appendLaunchRecords({earlier}, s.launchesURL, earlier.launchedAt);

  const std::vector<library::SteamInstalledGame> inventory = {Fx::installedGame(40, temp / "lib", "Unplanned")};
  publishRoutesAndRecordLaunches({Fx::dxmtPlan(570, games + "/Dota")}, inventory, nullptr, component, "steam", bottle,
                                 locator, now, std::nullopt, {}, {}, s);
  // The list of left games was empty in this call, so the scheduler is not called at all, rather
  // than called with nothing to do.
  EXPECT_EQ(scheduled, 0);
  auto launches = PlanStore::loadLaunches(s.launchesURL);
  // One earlier record plus two new ones. Loading puts the newest first, so the old record of game
  // 40 is last and the two of this launch lead.
  ASSERT_EQ(launches.size(), 3u);
  EXPECT_EQ(launches[0].steamAppID, 570u);  // routed first at equal times
  EXPECT_EQ(launches[0].backend, GraphicsBackend::dxmt);
  EXPECT_EQ(launches[1].steamAppID, 40u);
  EXPECT_EQ(launches[1].backend, GraphicsBackend::unknown);

  // Within five minutes nothing new; the left games go to the background refresh.
  publishRoutesAndRecordLaunches({Fx::dxmtPlan(570, games + "/Dota")}, inventory, nullptr, component, "steam", bottle,
                                 locator, now + std::chrono::minutes(1), std::nullopt, inventory, {}, s);
  // One minute later both games would get the same records again, so nothing is appended and the
  // count stays at 3. Scheduling does not depend on that and still happens once.
  EXPECT_EQ(PlanStore::loadLaunches(s.launchesURL).size(), 3u);
  EXPECT_EQ(scheduled, 1);
  EXPECT_EQ(scheduledGames, inventory);
}

TEST_F(LaunchRecordsStep, AFailedPublicationWritesNoRecords) {
  auto s = seams();
  // A non-zero status stands for a failed import. The call below also passes a left game, so the
  // zero count at the end shows that the failure prevents scheduling too.
  s.routes.importer = [](const std::string&) { return 1; };
  EXPECT_THROW(publishRoutesAndRecordLaunches({Fx::d3dMetalPlan(10, games + "/Plain")}, {}, nullptr, std::nullopt,
                                              "steam", bottle, locator, now, std::nullopt,
                                              {Fx::installedGame(10, temp / "lib", "Plain")}, {}, s),
               GraphicsRoutePublisherError);
  // The file was not even created, which fixes the order: publication comes before any record is
  // written.
  EXPECT_FALSE(fs::exists(s.launchesURL));
  EXPECT_EQ(scheduled, 0);
}

}  // namespace
}  // namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator
