// The full route publication before Steam starts, with the registry import and export
// replaced by stand-ins: what it decides, what it writes ahead and after, and what
// stays pending when the registry cannot be proven.
#include <gtest/gtest.h>

#include "LaunchRouteFixtures.h"
#include "graphics/prefix/metalfx/MetalFXSupport.h"
#include "launch/GraphicsRoutePublishing.h"
#include "support/FixedWineRuntime.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator {
namespace {

namespace fs = std::filesystem;
namespace Publisher = GraphicsRoutePublisher;
namespace Fx = kelmar::testing::LaunchRouteFixtures;
namespace Routing = graphics::wiring::GraphicsBackendRouting;

// Runs publishGraphicsRoutes on a temporary bottle with the registry kept in memory: the importer
// collects each text it is given and the exporter hands the latest one back, so an import reads
// back as proven unless a test sets exportOverride. The tests compare the returned map from app id
// to backend, the state file at store and the collected import text. Several of them publish more
// than once on the same bottle and store, so what a later call finds is what the earlier one left.
class RoutePublishing : public ::testing::Test {
 protected:
  // Declared first because the paths below are built from it, and members are initialised in
  // declaration order.
  kelmar::testing::TempDir temp;
  fs::path bottle = Fx::makeRouteBottle(temp / "bottle");
  fs::path wineRoot = temp / "runtime/wine";
  fs::path store = temp / "compatibility/graphics-routes.json";
  std::string games = (bottle / "drive_c/Games").string();
  kelmar::testing::FixedWineRuntime locator{std::nullopt};
  std::vector<std::string> imported;
  // When set, this is what the exporter returns whatever was imported, which makes a registry that
  // does not hold the table.
  std::optional<std::string> exportOverride;

  void SetUp() override { fs::create_directories(wineRoot / "lib/wine/x86_64-unix"); }

  // The callbacks capture the fixture by pointer, so exportOverride may be changed after this call
  // and is still seen.
  RoutePublishingSeams seams() {
    RoutePublishingSeams s;
    s.storeURL = store;
    s.importer = [this](const std::string& text) {
      imported.push_back(text);
      // Zero is the status taken as a successful import; AnUnprovenTableStaysPending returns 5 to
      // get the failure.
      return 0;
    };
    s.exporter = [this](const std::string&) -> std::optional<std::string> {
      if (exportOverride) return *exportOverride;
      // Before the first import there is nothing to export; afterwards the last imported text
      // doubles as the export.
      return imported.empty() ? std::nullopt : std::optional(imported.back());
    };
    return s;
  }
  // Dereferences without a check, so call it only after a publication that has written the store.
  Publisher::State state() const { return *Publisher::loadState(Publisher::bottlePath(bottle), store); }
};

TEST_F(RoutePublishing, WithoutARuntimeNothingIsWritten) {
  // The empty optional is the Wine root. Without it the call ends before it touches the store or
  // the importer, yet the result still has an entry for app 570.
  const auto routes = publishGraphicsRoutes({Fx::dxmtPlan(570, games + "/Dota")}, {}, std::optional<fs::path>(),
                                            std::nullopt, "steam", bottle, locator, seams());
  EXPECT_EQ(routes, (std::map<std::uint64_t, std::string>{{570, ""}}));
  EXPECT_FALSE(fs::exists(store));
  EXPECT_TRUE(imported.empty());
}

TEST_F(RoutePublishing, AnEmptyTableIsConfirmedAndTheNGXFoldersCleaned) {
  // A leftover NGX folder. A publication without DXMT routes removes it together with its parent,
  // as the check on drive_c/kelmar shows.
  fs::create_directories(bottle / "drive_c/kelmar/ngx");
  const auto routes = publishGraphicsRoutes({Fx::d3dMetalPlan(10, games + "/Plain")}, {}, wineRoot, std::nullopt,
                                            "steam", bottle, locator, seams());
  EXPECT_EQ(routes, (std::map<std::uint64_t, std::string>{{10, ""}}));
  EXPECT_FALSE(fs::exists(bottle / "drive_c/kelmar"));
  ASSERT_EQ(imported.size(), 1u);
  // hex(7) is a multi-string in UTF-16, so the two zero bytes are one terminator: a table without
  // routes is still written as a value.
  EXPECT_NE(imported[0].find("\"Routes\"=hex(7):00,00"), std::string::npos) << imported[0];
  const auto s = state();
  // An empty list and not nullopt: the table was proven to be empty, which differs from a table
  // that was never proven.
  EXPECT_EQ(s.confirmed, std::vector<Routing::Route>{});
  EXPECT_EQ(s.pending, std::nullopt);
  EXPECT_EQ(s.fromPlans, true);
  EXPECT_EQ(s.dxmtAvailable, false);
  EXPECT_EQ(s.sessionKnownAppIDs, std::vector<std::uint64_t>{});
  EXPECT_EQ(s.sessionDeclinedAppIDs, std::vector<std::uint64_t>{});
}

TEST_F(RoutePublishing, DXMTRoutesNeedCurrentPlaceholdersAndRejectionsAreLogged) {
  const std::vector<Fx::GraphicsBackendPlan> plans = {Fx::dxmtPlan(570, games + "/Dota"), Fx::d3dMetalPlan(10, games + "/Plain")};
  kelmar::testing::LogLines log;
  // A refused route does not throw. The plan keeps its entry in the result and the reason goes to
  // the log, which names the folder by its Windows path: drive_c/Games/Dota becomes C:\Games\Dota.
  auto routes = publishGraphicsRoutes(plans, {}, wineRoot, std::nullopt, "steam", bottle, locator, seams());
  EXPECT_EQ(routes.at(570), "");
  EXPECT_TRUE(log.has("Graphics route not published: C:\\Games\\Dota: backendUnavailable") ||
              log.contains("Graphics route not published: C:\\Games\\Dota: backendUnavailable"))
      << ::testing::PrintToString(log.lines());

  const auto component = Fx::readyDXMTComponent(temp / "dxmt", bottle);  // no syswow64: passes
  routes = publishGraphicsRoutes(plans, {}, wineRoot, component, "steam", bottle, locator, seams());
  EXPECT_EQ(routes, (std::map<std::uint64_t, std::string>{{570, "dxmt"}, {10, ""}}));
  const auto s = state();
  EXPECT_EQ(s.confirmed, (std::vector<Routing::Route>{{"C:\\Games\\Dota", "dxmt"}}));
  EXPECT_EQ(s.dxmtAvailable, true);
  EXPECT_EQ(s.sessionKnownAppIDs, std::vector<std::uint64_t>{570});  // routed games only
  // The unrouted game is remembered with its host path, while the confirmed routes hold Windows
  // paths.
  EXPECT_EQ(s.directories->otherGames, (std::vector<Publisher::Game>{{10, games + "/Plain"}}));

  // A foreign winemetal.dll makes the placeholders not current.
  kelmar::testing::writeFile(bottle / "drive_c/windows/system32/winemetal.dll", "the user's own");
  // Plans and component are those of the call before, so the foreign DLL alone turns the route and
  // dxmtAvailable off.
  routes = publishGraphicsRoutes(plans, {}, wineRoot, component, "steam", bottle, locator, seams());
  EXPECT_EQ(routes.at(570), "");
  EXPECT_EQ(state().dxmtAvailable, false);
}

TEST_F(RoutePublishing, AnUnprovenTableStaysPending) {
  const auto component = Fx::readyDXMTComponent(temp / "dxmt", bottle);
  const std::vector<Fx::GraphicsBackendPlan> plans = {Fx::dxmtPlan(570, games + "/Dota")};
  // Leaves a confirmed table with one route, the baseline for the two failing publications below.
  publishGraphicsRoutes(plans, {}, wineRoot, component, "steam", bottle, locator, seams());
  const auto before = state();

  // The key is there but has no Routes value, so the import reports success and the read-back
  // still cannot match the two routes.
  exportOverride = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Kelmar\\GraphicsRoutes]\r\n";
  auto more = plans;
  more.push_back(Fx::dxmtPlan(730, games + "/CS"));
  try {
    publishGraphicsRoutes(more, {}, wineRoot, component, "steam", bottle, locator, seams());
    FAIL();
  } catch (const GraphicsRoutePublisherError& e) {
    EXPECT_EQ(e, GraphicsRoutePublisherError::readBackMismatch());
  }
  const auto after = state();
  EXPECT_EQ(after.confirmed, before.confirmed);  // kept from the stored state
  // Both 570 and 730 are pending: the new table is stored before it is proven, so the state shows
  // what the registry may hold.
  EXPECT_EQ(after.pending->size(), 2u);
  // Still 570 alone; app 730 joins the session's ids only with a table that was confirmed.
  EXPECT_EQ(after.sessionKnownAppIDs, before.sessionKnownAppIDs);

  auto failing = seams();
  // exportOverride is still set, so getting importFailed here shows that the import status is
  // judged before the read-back.
  failing.importer = [](const std::string&) { return 5; };
  try {
    publishGraphicsRoutes(more, {}, wineRoot, component, "steam", bottle, locator, failing);
    FAIL();
  } catch (const GraphicsRoutePublisherError& e) {
    EXPECT_EQ(e, GraphicsRoutePublisherError::importFailed(5));
  }
  EXPECT_TRUE(state().pending);
}

TEST_F(RoutePublishing, AnUndecodableStateFileIsSetAsideNotOverwritten) {
  fs::create_directories(store.parent_path());
  kelmar::testing::writeFile(store, "\x01 damaged");
  // Even an empty plan list publishes a table, so a new state file exists for state() to read.
  publishGraphicsRoutes({}, {}, wineRoot, std::nullopt, "steam", bottle, locator, seams());
  EXPECT_TRUE(state().confirmed);
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(store.parent_path())) {
    // The end of the name varies, so only its start is compared; the new state file lacks the
    // suffix and is not counted.
    if (entry.path().filename().string().starts_with("graphics-routes.json.unreadable-")) {
      EXPECT_EQ(kelmar::testing::readFile(entry.path()), "\x01 damaged");
      ++kept;
    }
  }
  EXPECT_EQ(kept, 1);
}

TEST_F(RoutePublishing, WebView2FoldersAreRoutedWithDXMT) {
  const auto component = Fx::readyDXMTComponent(temp / "dxmt", bottle);
  auto s = seams();
  // Replaces the search for WebView2 folders. The folder returned is never created, so its route
  // does not depend on it being on disk.
  s.webView2Directories = [&](const fs::path&) { return std::vector<fs::path>{games + "/WebView2"}; };
  publishGraphicsRoutes({Fx::dxmtPlan(570, games + "/Dota")}, {}, wineRoot, component, "steam", bottle, locator, s);
  // One DXMT plan gives two routes, the game's and the WebView2 folder's.
  EXPECT_EQ(state().confirmed, (std::vector<Routing::Route>{{"C:\\Games\\Dota", "dxmt"}, {"C:\\Games\\WebView2", "dxmt"}}));
  EXPECT_EQ(state().directories->dxmtMiddleware, std::vector<std::string>{games + "/WebView2"});
}

}  // namespace
}  // namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator
