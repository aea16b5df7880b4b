// The route publication on a real copied prefix with Debian's Wine doing the registry
// import and export: after publishing, the exported Routes data is the table's hex
// form and the state file reads confirmed; a second publication replaces the table.
#include <gtest/gtest.h>

#include "LaunchRouteFixtures.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "core/WineBottleRuns.h"
#include "launch/GraphicsRoutePublishing.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator {
namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
namespace Fx = kelmar::testing::LaunchRouteFixtures;
namespace Publisher = GraphicsRoutePublisher;
namespace Routing = graphics::wiring::GraphicsBackendRouting;

// Publishes into a prefix copied afresh for the test and reads the result back in two ways: from
// the state file and through a registry export run by Wine. The bottle id and the prefix path must
// name the same bottle, because the publication takes both while the export takes only the id and
// the runtime. The prefix has to be copied before the first Wine call, and its server is stopped
// when the test ends.
class RoutePublishingInPrefix : public ::testing::Test {
 protected:
  Kit::RunLogs wineLogs{kelmar::core::AppPaths::logsDir()};
  const std::string id = "route-publishing";
  fs::path prefix;
  core::RuntimeLocator runtime{Kit::standInRuntimeRoot(), core::RuntimeManifest::runtime01()};
  kelmar::testing::TempDir temp;

  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    // Derived from the id, so that calls given only the id reach this same prefix.
    prefix = core::BottleManager::bottleURL(id);
    fs::create_directories(prefix.parent_path());
    Kit::copyTemplatePrefix(prefix);
  }
  // A Wine server can outlive the commands that started it, so it is stopped before the next test.
  void TearDown() override { Kit::stopServer(prefix); }
};

TEST_F(RoutePublishingInPrefix, ThePublishedTableReadsBackAndIsConfirmed) {
  const fs::path common = prefix / "drive_c/Program Files (x86)/Steam/steamapps/common";
  fs::create_directories(common / "Dota 2");
  fs::create_directories(common / "Portal 2");
  const auto component = Fx::readyDXMTComponent(temp / "dxmt", prefix);
  const fs::path wineRoot = temp / "wine-root";
  fs::create_directories(wineRoot);
  // Only the store path is set. The importer and exporter keep their defaults, which brings the
  // real registry into the test.
  RoutePublishingSeams seams;
  seams.storeURL = temp / "compatibility/graphics-routes.json";

  // The folder names hold spaces and parentheses, which must come through the path conversion and
  // the registry unchanged.
  const std::vector<Fx::GraphicsBackendPlan> plans = {Fx::dxmtPlan(570, (common / "Dota 2").string()),
                                                      Fx::d3dMetalPlan(620, (common / "Portal 2").string())};
  const auto routes = publishGraphicsRoutes(plans, {}, wineRoot, component, id, prefix, runtime, seams);
  EXPECT_EQ(routes, (std::map<std::uint64_t, std::string>{{570, "dxmt"}, {620, ""}}));

  const auto state = Publisher::loadState(Publisher::bottlePath(prefix), seams.storeURL);
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->confirmed);
  EXPECT_EQ(state->pending, std::nullopt);
  EXPECT_EQ(*state->confirmed,
            (std::vector<Routing::Route>{{"C:\\Program Files (x86)\\Steam\\steamapps\\common\\Dota 2", "dxmt"}}));
  // Asks the registry itself and compares it with the hex form of the confirmed routes, so the
  // state file is not its own proof.
  const auto exported = core::WineRunner::exportRegistryKey(Routing::kRoutesKeyPath, id, runtime);
  ASSERT_TRUE(exported);
  EXPECT_EQ(Routing::exportedRoutesHex(*exported), Routing::routesHex(*state->confirmed)) << *exported;

  // Nothing wants a route any more: the value becomes an empty multi-string.
  publishGraphicsRoutes({Fx::d3dMetalPlan(570, (common / "Dota 2").string())}, {}, wineRoot, component, id, prefix,
                        runtime, seams);
  // One UTF-16 terminator: the earlier Dota 2 route is gone, but the value itself stays.
  EXPECT_EQ(Routing::exportedRoutesHex(*core::WineRunner::exportRegistryKey(Routing::kRoutesKeyPath, id, runtime)), "00,00");
  EXPECT_EQ(Publisher::loadState(Publisher::bottlePath(prefix), seams.storeURL)->confirmed, std::vector<Routing::Route>{});
}

}  // namespace
}  // namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator
