// Routes added while Steam runs: only new, not running, mappable games get a route, an
// existing route never changes, every refusal or decline is recorded as specified, and
// the registry import and export are stand-ins that record what they were given.
#include <gtest/gtest.h>

#include "LaunchRouteFixtures.h"
#include "base/Json.h"
#include "launch/GraphicsRoutePublisher.h"
#include "launch/SessionGraphicsRoutes.h"
#include "support/FixedWineRuntime.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"
#include "library/BottleDrives.h"

namespace kelmar::launch {
namespace {

namespace fs = std::filesystem;
namespace Publisher = GraphicsRoutePublisher;
namespace Fx = kelmar::testing::LaunchRouteFixtures;
namespace Routing = graphics::wiring::GraphicsBackendRouting;
namespace BottleDrives = kelmar::library::BottleDrives;
using Publisher::Directories;
using Publisher::Game;

// The importer and exporter fakes form a tiny registry: what was imported last is what an export
// reads back, so a publication confirms itself by default. Tests steer the outcome through
// importStatus, exportWorks and commands. The lambdas capture this and read those fields when
// called, so a change made after inputs() still counts.
class SessionRouteAddition : public ::testing::Test {
 protected:
  // Declared first because bottle and store are built from it, and members are initialised in
  // declaration order.
  kelmar::testing::TempDir temp;
  fs::path bottle = Fx::makeRouteBottle(temp / "bottle");
  fs::path store = temp / "compatibility/graphics-routes.json";
  std::string games = (bottle / "drive_c/Games").string();
  std::vector<std::string> imported;
  std::vector<std::string> commands;
  // Zero is success. Any other value reaches the caller inside
  // GraphicsRoutePublisherError::importFailed.
  std::int32_t importStatus = 0;
  bool exportWorks = true;

  // game(730, "CS") lies in drive_c/Games/CS of the bottle, which the drive mapping turns into the
  // route C:\Games\CS.
  Game game(std::uint64_t id, const std::string& dir) const { return {id, games + "/" + dir}; }

  // Writes the state an earlier, finished publication leaves. The confirmed routes come from the
  // same table function and directories that are stored, so a later trial table differs only
  // through the games a test adds.
  void saveConfirmed(const std::vector<Game>& dxmtGames, const std::vector<Game>& others) {
    const auto directories = Directories::make(dxmtGames, others, std::nullopt, {}, {});
    const auto table = Routing::table(directories.dxmt(), directories.other(), BottleDrives::drives(bottle), true, {}, false, {}, false);
    auto state = Publisher::State::of(Publisher::bottlePath(bottle));
    state.confirmed = table.routes;
    state.directories = directories;
    state.fromPlans = true;
    state.dxmtAvailable = true;
    state.metalFXAvailable = false;
    state.dxmtMetalFXAvailable = false;
    std::vector<std::uint64_t> known;
    // Only the DXMT games count as known to the session. With 570 as DXMT and 10 as other, the
    // list is [570], and 10 is present only as a directory.
    for (const auto& g : dxmtGames) known.push_back(g.appID);
    state.sessionKnownAppIDs = known;
    state.sessionDeclinedAppIDs = std::vector<std::uint64_t>{};
    Publisher::saveState(state, store);
  }

  Publisher::SessionAdditionInputs inputs(std::vector<Game> add, std::vector<Game> bounds = {}) {
    Publisher::SessionAdditionInputs in;
    in.games = std::move(add);
    in.bounds = std::move(bounds);
    in.bottle = "steam";
    in.bottleURL = bottle;
    in.storeURL = store;
    // The text is recorded before the status is returned, so a failed import shows up in imported
    // too.
    in.importer = [this](const std::string& text) {
      imported.push_back(text);
      return importStatus;
    };
    // The requested key is ignored. No value means the export gave nothing, which the publisher
    // treats as a failed read back.
    in.exporter = [this](const std::string&) -> std::optional<std::string> {
      if (!exportWorks || imported.empty()) return std::nullopt;
      return imported.back();  // the registry now holds what was imported
    };
    // An empty list means that nothing runs. A missing optional would mean that the list could not
    // be read, which stops the addition.
    in.runningCommands = [this] { return std::optional(commands); };
    return in;
  }
  // Dereferences the loaded state unchecked, so call it only after saveConfirmed has written the
  // store.
  Publisher::State state() const { return *Publisher::loadState(Publisher::bottlePath(bottle), store); }
};

TEST_F(SessionRouteAddition, AddsAFreshGameAndRecordsIt) {
  saveConfirmed({game(570, "Dota")}, {game(10, "Other")});
  // 570 is offered again along with 730, but the session already knows it, so only 730 is returned
  // as added.
  const auto added = Publisher::publishSessionAddition(inputs({game(730, "CS"), game(570, "Dota")}, {game(10, "Other")}));
  EXPECT_EQ(added, std::set<std::uint64_t>{730});
  ASSERT_EQ(imported.size(), 1u);
  const auto s = state();
  // CS comes before Dota although Dota was confirmed first: the order is the table's, not the
  // order of addition.
  EXPECT_EQ(s.confirmed, (std::vector<Routing::Route>{{"C:\\Games\\CS", "dxmt"}, {"C:\\Games\\Dota", "dxmt"}}));
  EXPECT_EQ(s.pending, std::nullopt);
  EXPECT_EQ(s.sessionKnownAppIDs, (std::vector<std::uint64_t>{570, 730}));
  EXPECT_EQ(s.directories->dxmtGames, (std::vector<Game>{game(570, "Dota"), game(730, "CS")}));
  EXPECT_EQ(s.directories->otherGames, (std::vector<Game>{game(10, "Other")}));
  EXPECT_EQ(s.fromPlans, true);

  // Offered once per session.
  imported.clear();
  EXPECT_TRUE(Publisher::publishSessionAddition(inputs({game(730, "CS")})).empty());
  EXPECT_TRUE(imported.empty());
}

TEST_F(SessionRouteAddition, RunningGamesAreDeclinedOnce) {
  saveConfirmed({game(570, "Dota")}, {});
  // The game's path is an argument of start.exe and in lower case, so the match must look past the
  // first program on the line and ignore case.
  commands = {"C:\\windows\\system32\\start.exe c:\\games\\cs\\bin\\cs.exe -novid"};
  EXPECT_TRUE(Publisher::publishSessionAddition(inputs({game(730, "CS")})).empty());
  EXPECT_TRUE(imported.empty());
  EXPECT_EQ(state().sessionDeclinedAppIDs, std::vector<std::uint64_t>{730});
  // The game no longer runs, yet it stays out: the recorded decline holds for the session, not
  // just for the moment of the check.
  commands.clear();
  EXPECT_TRUE(Publisher::publishSessionAddition(inputs({game(730, "CS")})).empty());
  EXPECT_TRUE(imported.empty());
}

TEST_F(SessionRouteAddition, RunsMatchesFolderBoundariesOnly) {
  const std::vector<std::string> lines = {"C:\\Games\\Foobar\\game.exe", "/x/y/Foo/bin/game"};
  // Foobar begins with Foo, but the next character is not a separator, so it is another folder.
  EXPECT_FALSE(Publisher::runs("/a/b", "C:\\Games\\Foo", {lines[0]}));
  EXPECT_TRUE(Publisher::runs("/a/b", "C:\\Games\\Foo", {"wine c:\\games\\foo\\bin\\game.exe"}));
  // Here only the first argument, the host path, matches, again without regard to case. The
  // Windows path is deliberately one that cannot match.
  EXPECT_TRUE(Publisher::runs("/x/y/foo", "C:\\Nothing", {lines[1]}));
  EXPECT_FALSE(Publisher::runs("/x/y/fo", "C:\\Nothing", {lines[1]}));
}

TEST_F(SessionRouteAddition, RefusesATableThatWouldChangeAnExistingRoute) {
  saveConfirmed({game(570, "Dota")}, {});
  kelmar::testing::LogLines log;
  // The new game's folder holds the routed one: the trial table rejects both.
  EXPECT_TRUE(Publisher::publishSessionAddition(inputs({{730, games}})).empty());
  EXPECT_TRUE(imported.empty());
  EXPECT_TRUE(log.contains("Session graphics routes not added: the table would change an existing route or route none of [730]"))
      << ::testing::PrintToString(log.lines());
  const auto unchanged = state();
  EXPECT_EQ(unchanged.confirmed->size(), 1u);
  // No pending table means the refusal came before anything was written or imported.
  EXPECT_EQ(unchanged.pending, std::nullopt);
}

// The new game would get its route, but a game the session now knows of inside the
// routed folder (Dota/Tools, no plan for DXMT) takes the existing route away: a
// confirmed route never goes, so nothing is added.
TEST_F(SessionRouteAddition, RefusesATableThatRoutesTheNewGameButDropsAConfirmedRoute) {
  saveConfirmed({game(570, "Dota")}, {});
  kelmar::testing::LogLines log;
  // Game 20 is passed as a bound, not as a game to add, so the logged refusal lists only 730.
  EXPECT_TRUE(Publisher::publishSessionAddition(inputs({game(730, "CS")}, {game(20, "Dota/Tools")})).empty());
  EXPECT_TRUE(imported.empty());
  EXPECT_TRUE(log.contains("Session graphics routes not added: the table would change an existing route or route none of [730]"))
      << ::testing::PrintToString(log.lines());
  const auto unchanged = state();
  EXPECT_EQ(unchanged.confirmed, (std::vector<Routing::Route>{{"C:\\Games\\Dota", "dxmt"}}));
  EXPECT_EQ(unchanged.pending, std::nullopt);
}

TEST_F(SessionRouteAddition, AnUnreadableProcessListOrAFailedImportStopsIt) {
  saveConfirmed({game(570, "Dota")}, {});
  kelmar::testing::LogLines log;
  auto in = inputs({game(730, "CS")});
  // A missing list is not taken as nothing running. It also records no decline, since 730 gets as
  // far as the import in the next call.
  in.runningCommands = [] { return std::optional<std::vector<std::string>>(); };
  EXPECT_TRUE(Publisher::publishSessionAddition(in).empty());
  EXPECT_TRUE(log.contains("Session graphics routes not added: the process list could not be read")) << ::testing::PrintToString(log.lines());

  importStatus = 1;
  // Caught by hand rather than with EXPECT_THROW, so that the status carried by the error can be
  // compared.
  try {
    Publisher::publishSessionAddition(inputs({game(730, "CS")}));
    FAIL();
  } catch (const GraphicsRoutePublisherError& e) {
    EXPECT_EQ(e, GraphicsRoutePublisherError::importFailed(1));
  }
  // The pending table is saved before the import and survives its failure, which marks the
  // registry's content as uncertain.
  EXPECT_TRUE(state().pending);
  importStatus = 0;
  imported.clear();
  // A new ID and a working importer leave the pending table as the only thing that can stop this
  // addition.
  EXPECT_TRUE(Publisher::publishSessionAddition(inputs({game(731, "CS2")})).empty());  // pending blocks it
  EXPECT_TRUE(imported.empty());
}

// The document went bad after the addition read it (another writer's torn file, a
// damaged disk): the write of the pending table sets it aside, with its bytes, and the
// addition goes on from a fresh state instead of overwriting it unseen.
TEST_F(SessionRouteAddition, ADocumentUnreadableByTheTimeOfTheWriteIsSetAside) {
  saveConfirmed({game(570, "Dota")}, {});
  kelmar::testing::LogLines log;
  auto in = inputs({game(730, "CS")});
  // The process list is asked for after the state was loaded and before the pending table is
  // written, so this callback can damage the document exactly in between.
  in.runningCommands = [this] {
    kelmar::testing::writeFile(store, "{\"bottlePath\": ");
    return std::optional(commands);
  };
  EXPECT_EQ(Publisher::publishSessionAddition(in), std::set<std::uint64_t>{730});
  EXPECT_TRUE(log.contains("Set aside unreadable graphics routes")) << ::testing::PrintToString(log.lines());
  std::vector<fs::path> setAside;
  for (const auto& entry : fs::directory_iterator(store.parent_path())) {
    // Only the start of the name is compared, because the rest varies.
    if (entry.path().filename().string().starts_with("graphics-routes.json.unreadable-")) setAside.push_back(entry.path());
  }
  ASSERT_EQ(setAside.size(), 1u);
  EXPECT_EQ(kelmar::testing::readFile(setAside.front()), "{\"bottlePath\": ");
  const auto s = state();
  EXPECT_EQ(s.pending, std::nullopt);
  ASSERT_TRUE(s.confirmed);
  // Dota's route survives along with the new one, although the document that held it was
  // unreadable at the write.
  EXPECT_EQ(s.confirmed->size(), 2u);
}

TEST_F(SessionRouteAddition, AReadBackThatDiffersIsAMismatch) {
  saveConfirmed({game(570, "Dota")}, {});
  // The import succeeds but nothing can be read back. That counts as a mismatch, and the table
  // stays pending because the registry was already written.
  exportWorks = false;
  EXPECT_THROW(Publisher::publishSessionAddition(inputs({game(730, "CS")})), GraphicsRoutePublisherError);
  EXPECT_TRUE(state().pending);
}

TEST_F(SessionRouteAddition, SessionRoutesPickReadyDXMTGamesAndLogThem) {
  saveConfirmed({game(570, "Dota")}, {});
  const fs::path library = bottle / "drive_c/Games/lib";
  // Each entry tries one condition: 730 is plain, 740 has state flags that make it not ready, 750
  // has no flags at all and still qualifies, and 760 has a plan without a folder. 770 has a plan
  // for another backend and is not in the inventory.
  std::vector<library::SteamInstalledGame> inventory = {
      Fx::installedGame(730, library, "CS"), Fx::installedGame(740, library, "Updating", 4 | 0x400),
      Fx::installedGame(750, library, "Unknown", std::nullopt), Fx::installedGame(760, library, "NoRoot")};
  const std::vector<Fx::GraphicsBackendPlan> plans = {
      Fx::dxmtPlan(730, games + "/CS"), Fx::dxmtPlan(740, games + "/Updating"), Fx::dxmtPlan(750, games + "/Unknown"),
      Fx::dxmtPlan(760, std::nullopt), Fx::d3dMetalPlan(770, games + "/Plain")};
  SessionGraphicsRoutes::AdditionSeams seams;
  seams.storeURL = store;
  seams.importer = [this](const std::string& text) {
    imported.push_back(text);
    return 0;
  };
  seams.exporter = [this](const std::string&) { return std::optional(imported.back()); };
  seams.runningCommands = [] { return std::optional(std::vector<std::string>{}); };
  kelmar::testing::LogLines log;
  kelmar::testing::FixedWineRuntime locator{std::nullopt};
  EXPECT_EQ(SessionGraphicsRoutes::add(inventory, plans, "steam", bottle, locator, seams), (std::set<std::uint64_t>{730, 750}));
  EXPECT_TRUE(log.contains("Session graphics routes added: [730, 750]")) << ::testing::PrintToString(log.lines());

  const auto routes = SessionGraphicsRoutes::confirmedRoutes(plans, bottle, true, store);
  ASSERT_TRUE(routes);
  EXPECT_EQ(routes->at(730), "dxmt");
  // An empty string means the game has a plan but no confirmed route, unlike a missing map, which
  // means that no route can be relied on.
  EXPECT_EQ(routes->at(770), "");
  EXPECT_EQ(SessionGraphicsRoutes::confirmedRoutes(plans, bottle, false, store)->at(730), "");

  // A failing publication is logged and changes nothing else.
  seams.importer = [](const std::string&) -> std::int32_t { throw std::runtime_error("wine is gone"); };
  // A new game is needed to reach the importer, since 730 and 750 are already known to the
  // session.
  inventory.push_back(Fx::installedGame(780, library, "Late"));
  auto more = plans;
  more.push_back(Fx::dxmtPlan(780, games + "/Late"));
  EXPECT_TRUE(SessionGraphicsRoutes::add(inventory, more, "steam", bottle, locator, seams).empty());
  EXPECT_TRUE(log.contains("Add session graphics routes")) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(SessionGraphicsRoutes::confirmedRoutes(more, bottle, true, store), std::nullopt);  // pending now
}

}  // namespace
}  // namespace kelmar::launch
