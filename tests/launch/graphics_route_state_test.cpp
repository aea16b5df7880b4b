// The route publisher's state file and the pure rules that turn plans into routing
// intent, confirm routes per game, find folders a table leaves unrouted and measure a
// table against the registry's limit.
#include <gtest/gtest.h>

#include "LaunchRouteFixtures.h"
#include "base/AtomicFile.h"
#include "base/Json.h"
#include "launch/GraphicsRoutePublisher.h"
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
using kelmar::testing::readFile;
using kelmar::testing::writeFile;

// A state made by of() carries just its bottle path, so every optional field is unset and must be
// missing from the document, not written as null. The comparison goes through parsed JSON, so
// spacing and escaping play no part here.
TEST(GraphicsRouteStateFile, OnlyPresentFieldsAreWrittenAndReadBack) {
  kelmar::testing::TempDir temp;
  const fs::path store = temp / "compatibility/graphics-routes.json";
  Publisher::saveState(Publisher::State::of("/bottles/steam"), store);  // creates the folder
  EXPECT_EQ(Json::parse(readFile(store)), Json::parse(R"({"bottlePath":"/bottles/steam"})"));
  EXPECT_EQ(Publisher::loadState("/bottles/steam", store), Publisher::State::of("/bottles/steam"));

  // pending and sessionDeclinedAppIDs are set to empty lists on purpose. The round trip below
  // compares equal only if an empty list comes back as an empty list and not as an unset field.
  auto full = Publisher::State::of("/bottles/steam");
  full.confirmed = std::vector<Routing::Route>{{"C:\\Games\\A", "dxmt"}, {"C:\\Games\\B", "d3dmetal-metalfx"}};
  full.pending = std::vector<Routing::Route>{};
  // make() takes its lists by position: DXMT games, other games, DXMT middleware folders, MetalFX
  // games, then DXMT MetalFX games. Several share one type, so swapped arguments would still
  // compile.
  full.directories = Directories::make({{570, "/g/a"}}, {{10, "/g/o"}}, std::vector<std::string>{"/g/wv2"}, {{20, "/g/m"}}, {});
  full.fromPlans = true;
  full.dxmtAvailable = true;
  full.metalFXAvailable = false;
  full.dxmtMetalFXAvailable = false;
  full.sessionKnownAppIDs = std::vector<std::uint64_t>{20, 570};
  full.sessionDeclinedAppIDs = std::vector<std::uint64_t>{};
  full.launchRetarget = Publisher::LaunchRetarget{"nonce", 570, *full.directories};
  Publisher::saveState(full, store);
  const std::string text = readFile(store);
  // Pins the written form itself, with a space on both sides of the colon and slashes escaped. A
  // JSON parser would accept other spellings too, so only a search of the raw text catches a
  // change of format.
  EXPECT_NE(text.find("\"bottlePath\" : \"\\/bottles\\/steam\""), std::string::npos) << text;
  EXPECT_EQ(Publisher::loadState("/bottles/steam", store), full);

  // The order of the confirmed routes is part of a state's identity: the same two routes swapped
  // make a different state.
  auto reordered = full;
  std::swap((*reordered.confirmed)[0], (*reordered.confirmed)[1]);
  EXPECT_NE(reordered, full);
}

TEST(GraphicsRouteStateFile, ForeignOrBrokenDocumentsAreNoState) {
  kelmar::testing::TempDir temp;
  const fs::path store = temp / "graphics-routes.json";
  // The bottle path is compared with its case, so "/bottles/Steam" does not answer for
  // "/bottles/steam". Game folders are compared differently: directoryKey() ignores case.
  Publisher::saveState(Publisher::State::of("/bottles/Steam"), store);
  EXPECT_EQ(Publisher::loadState("/bottles/steam", store), std::nullopt);
  EXPECT_EQ(Publisher::loadStateForWriting("/bottles/steam", store), std::nullopt);
  EXPECT_TRUE(fs::exists(store));  // another bottle's state is simply not ours

  // A route without its backend makes the whole document undecodable; it is not dropped to leave a
  // state with fewer routes.
  writeFile(store, R"({"bottlePath":"/b","confirmed":[{"windowsDirectory":"C:\\G"}]})");
  EXPECT_EQ(Publisher::loadState("/b", store), std::nullopt);
  // A null field reads as unset and an unknown key is ignored, so this document equals a state
  // with nothing but its path.
  writeFile(store, R"({"bottlePath":"/b","confirmed":null,"fromPlans":null,"unknown":1})");
  EXPECT_EQ(Publisher::loadState("/b", store), Publisher::State::of("/b"));
  EXPECT_EQ(Publisher::loadState("/b", temp / "missing.json"), std::nullopt);
}

// An undecodable document keeps its bytes: the read-only lookup leaves it in place,
// a writer sets it aside before replacing it.
TEST(GraphicsRouteStateFile, AWriterSetsAnUndecodableDocumentAside) {
  kelmar::testing::TempDir temp;
  const fs::path store = temp / "graphics-routes.json";
  writeFile(store, "{not json");
  EXPECT_EQ(Publisher::loadState("/b", store), std::nullopt);
  EXPECT_EQ(readFile(store), "{not json");
  EXPECT_EQ(Publisher::loadStateForWriting("/b", store), std::nullopt);
  EXPECT_FALSE(fs::exists(store));
  // Only the start of the set-aside name is checked, because the rest is not fixed by this test.
  // The count shows that one writer's lookup leaves exactly one copy.
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(temp.path())) {
    if (entry.path().filename().string().starts_with("graphics-routes.json.unreadable-")) {
      EXPECT_EQ(readFile(entry.path()), "{not json");
      ++kept;
    }
  }
  EXPECT_EQ(kept, 1);
}

TEST(GraphicsRouteDirectories, NormalisesSharedFoldersAndEmptyLists) {
  // Game 2's folder "/games/./B/../a" reduces to "/games/a", which is "/Games/A" when case is
  // ignored. It shares game 1's folder, so it moves from the DXMT MetalFX list to the plain DXMT
  // one, while game 3 stays. Paths are normalised for the comparison only and keep their original
  // spelling in the lists.
  const auto d = Directories::make({{1, "/Games/A"}}, {{9, "/x"}, {9, "/x"}}, std::vector<std::string>{},
                                   {}, {{2, "/games/./B/../a"}, {3, "/games/c"}});
  EXPECT_EQ(d.dxmtGames, (std::vector<Game>{{1, "/Games/A"}, {2, "/games/./B/../a"}}));
  EXPECT_EQ(d.dxmtMetalFXGames, (std::vector<Game>{{3, "/games/c"}}));
  // Repeated entries in otherGames are kept. The optional lists behave differently from it: given
  // empty, they become unset.
  EXPECT_EQ(d.otherGames.size(), 2u);
  EXPECT_EQ(d.dxmtMiddleware, std::nullopt);
  EXPECT_EQ(d.metalFXGames, std::nullopt);

  // The only MetalFX game shares game 1's folder and moves away, which leaves that list unset and
  // out of the JSON. otherGames is not optional, so it is written as [] even when empty.
  const auto only = Directories::make({{1, "/a"}}, {}, std::nullopt, {}, {{2, "/A"}});
  EXPECT_EQ(only.dxmtMetalFXGames, std::nullopt);
  EXPECT_EQ(nlohmann::json(only), Json::parse(R"({"dxmtGames":[{"appID":1,"path":"/a"},{"appID":2,"path":"/A"}],"otherGames":[]})"));
  EXPECT_EQ(only.routedGames(), only.dxmtGames);

  // The two views differ: dxmt() adds the middleware folders to the DXMT game folders, while
  // routedGames() leaves middleware out, since it has no app ID, and adds the MetalFX games.
  const auto withMiddleware = Directories::make({{1, "/a"}}, {}, std::vector<std::string>{"/wv2"}, {{4, "/m"}}, {});
  EXPECT_EQ(withMiddleware.dxmt(), (std::vector<fs::path>{"/a", "/wv2"}));
  EXPECT_EQ(withMiddleware.routedGames(), (std::vector<Game>{{1, "/a"}, {4, "/m"}}));
  // NFC: a decomposed accent shares the composed spelling's folder.
  EXPECT_EQ((Game{1, "/G/Cafe\xCC\x81"}).directoryKey(), (Game{2, "/g/caf\xC3\xA9"}).directoryKey());
}

TEST(GraphicsRouteIntent, PlansBecomePerBackendFolders) {
  kelmar::testing::TempDir temp;
  auto dxmt = Fx::dxmtPlan(570, "/g/dota");
  auto noRoot = Fx::dxmtPlan(571, std::nullopt);
  auto plain = Fx::d3dMetalPlan(10, "/g/plain");
  auto metalFX = Fx::d3dMetalPlan(20, "/g/mfx");
  // MetalFX takes both a request and a ready runtime, and readiness has one flag per backend:
  // metalFXRuntimeReady for this D3DMetal plan, dxmtMetalFXReady for the DXMT plan below. The
  // backend then decides which MetalFX list the folder joins.
  metalFX.metalFXRequested = true;
  metalFX.metalFXRuntimeReady = true;
  auto dxmtMetalFX = Fx::dxmtPlan(30, "/g/dmfx");
  dxmtMetalFX.metalFXRequested = true;
  dxmtMetalFX.dxmtMetalFXReady = true;
  EXPECT_TRUE(Publisher::wantsDXMT(dxmt));
  EXPECT_FALSE(Publisher::wantsDXMT(plain));
  EXPECT_TRUE(Publisher::plansD3DMetal(plain));
  EXPECT_TRUE(Publisher::wantsMetalFX(metalFX));
  EXPECT_TRUE(Publisher::wantsMetalFX(dxmtMetalFX));

  // Game 40 has no plan at all, so it is the case where the installed folder alone puts a game
  // among the others.
  std::vector<library::SteamInstalledGame> inventory = {Fx::installedGame(571, temp / "lib", "NoRoot"),
                                                        Fx::installedGame(10, temp / "lib", "Plain"),
                                                        Fx::installedGame(40, temp / "lib", "Unplanned")};
  const auto d = Publisher::directories({dxmt, noRoot, plain, metalFX, dxmtMetalFX}, inventory);
  EXPECT_EQ(d.dxmtGames, (std::vector<Game>{{570, "/g/dota"}}));
  EXPECT_EQ(d.metalFXGames, (std::vector<Game>{{20, "/g/mfx"}}));
  EXPECT_EQ(d.dxmtMetalFXGames, (std::vector<Game>{{30, "/g/dmfx"}}));
  // 571 counts as routed although it produced no folder; 10 is listed twice.
  EXPECT_EQ(d.otherGames, (std::vector<Game>{{10, "/g/plain"},
                                             {10, (temp / "lib/steamapps/common/Plain").string()},
                                             {40, (temp / "lib/steamapps/common/Unplanned").string()}}));
}

// A game folder whose name is not UTF-8 cannot be written into the route state (a JSON
// document) or a route: it is left out, and every other game's folder is routed and
// saved as before.
TEST(GraphicsRouteIntent, AFolderThatIsNotUTF8IsLeftOutOfTheRoutes) {
  kelmar::testing::TempDir temp;
  // A lone 0xE9 byte opens a multi-byte UTF-8 sequence that is not completed here, so the name is
  // invalid. It appears in plan folders (570 and 10) and in an installed folder (40), because both
  // sources have to be filtered.
  const std::string notUTF8 = "/g/Caf\xe9";
  const std::vector<Publisher::Plan> plans{Fx::dxmtPlan(570, notUTF8), Fx::dxmtPlan(571, "/g/fine"),
                                Fx::d3dMetalPlan(10, notUTF8 + " plain")};
  const std::vector<library::SteamInstalledGame> inventory{Fx::installedGame(40, temp / "lib", "Caf\xe9"),
                                                           Fx::installedGame(41, temp / "lib", "Fine")};
  EXPECT_EQ(Publisher::recordableGame(570, notUTF8), std::nullopt);
  const auto d = Publisher::directories(plans, inventory);
  EXPECT_EQ(d.dxmtGames, (std::vector<Game>{{571, "/g/fine"}}));
  EXPECT_EQ(d.otherGames, (std::vector<Game>{{41, (temp / "lib/steamapps/common/Fine").string()}}));

  const fs::path store = temp / "graphics-routes.json";
  auto state = Publisher::State::of("/bottles/steam");
  state.directories = d;
  // The retarget still names game 570, whose folder was left out above. An app ID without a folder
  // saves and loads without trouble; only the path could not be written.
  state.launchRetarget = Publisher::LaunchRetarget{"nonce", 570, d};
  ASSERT_NO_THROW(Publisher::saveState(state, store));
  EXPECT_EQ(Publisher::loadState("/bottles/steam", store), state);
}

TEST(GraphicsRouteIntent, MetalFXBlocksInOrder) {
  using Block = Publisher::MetalFXBlock;
  // Each step below clears one obstacle and expects the next to be reported, so the sequence fixes
  // the order of the checks as well as their results.
  auto dxmt = Fx::dxmtPlan(1, "/g");
  EXPECT_EQ(Publisher::metalFXBlock(dxmt), Block::runtimeTooOld);
  auto d3d = Fx::d3dMetalPlan(2, "/g");
  EXPECT_EQ(Publisher::metalFXBlock(d3d), Block::runtimeTooOld);
  d3d.metalFXWineRoutes = true;
  EXPECT_EQ(Publisher::metalFXBlock(d3d), Block::appleGraphicsUnsupported);
  d3d.metalFXRuntimeReady = true;
  EXPECT_EQ(Publisher::metalFXBlock(d3d), std::nullopt);
  // A plan with no DLSS scan was not blocked just above. Only a scan that ran and found nothing
  // blocks, so unset and found == false must stay distinct.
  d3d.dlssScan = graphics::plans::GraphicsBackendPlanDLSSScan{};
  d3d.dlssScan->found = false;
  EXPECT_EQ(Publisher::metalFXBlock(d3d), Block::noDLSS);
  // metalFXWineRoutes is left as the fixture made it, which gave runtimeTooOld for the earlier
  // D3DMetal plan. Getting backendUnsupported here shows that the backend is checked before the
  // runtime's age.
  auto wine = Fx::d3dMetalPlan(3, "/g");
  wine.analysis.api = graphics::plans::GraphicsAPIKind::d3d9;
  wine.baselineGraphicsAvailable = false;
  wine.metalFXRuntimeReady = true;
  EXPECT_EQ(Publisher::metalFXBlock(wine), Block::backendUnsupported);
}

TEST(GraphicsRouteIntent, ConfirmedRoutesPerPlan) {
  kelmar::testing::TempDir temp;
  const fs::path bottle = Fx::makeRouteBottle(temp / "bottle");
  const auto drives = BottleDrives::drives(bottle);
  const std::string games = (bottle / "drive_c/Games").string();
  const std::vector<Routing::Route> routes = {{"C:\\Games\\A", "d3dmetal-metalfx"},
                                              {"C:\\Games\\Parent", "dxmt"}};
  const std::vector<Fx::GraphicsBackendPlan> plans = {
      Fx::dxmtPlan(1, games + "/A"),                 // exact route wins whatever the plan wants
      Fx::dxmtPlan(2, games + "/Parent/Child"),      // covering route it accepts
      Fx::d3dMetalPlan(3, games + "/Parent/Other"),  // covering route it does not accept
      Fx::d3dMetalPlan(4, games + "/Elsewhere"),     // nothing touches it
      Fx::dxmtPlan(5, std::nullopt),                 // no folder
      Fx::dxmtPlan(6, "/outside/any/drive"),         // unmappable
  };
  // Plan 3 is absent from the map, while plans 4, 5 and 6 map to an empty string. Empty means that
  // no route reaches the game; absent means that a covering route exists but has a backend the
  // plan does not accept, so nothing can be confirmed.
  EXPECT_EQ(Publisher::confirmedRoutes(plans, routes, drives),
            (std::map<std::uint64_t, std::string>{{1, "d3dmetal-metalfx"}, {2, "dxmt"}, {4, ""}, {5, ""}, {6, ""}}));
  const auto none = Publisher::confirmedRoutes(plans, {}, drives);
  for (const auto& plan : plans) EXPECT_EQ(none.at(plan.steamAppID), "");

  // From the saved state: nothing while pending, nothing for another bottle.
  const fs::path store = temp / "graphics-routes.json";
  // The path is built with bottlePath() so that the lookup by bottle recognises the state as its
  // own. The suffix added further down breaks exactly that match.
  auto state = Publisher::State::of(Publisher::bottlePath(bottle));
  state.confirmed = routes;
  Publisher::saveState(state, store);
  EXPECT_EQ(Publisher::confirmedRoutes(plans, bottle, store), Publisher::confirmedRoutes(plans, routes, drives));
  // The pending routes equal the confirmed ones, yet the result is no answer at all instead of a
  // map: a pending table makes the confirmed one unreliable whatever it holds.
  state.pending = routes;
  Publisher::saveState(state, store);
  EXPECT_EQ(Publisher::confirmedRoutes(plans, bottle, store), std::nullopt);
  // Pending is cleared first, so the missing answer below can only come from the changed bottle
  // path.
  state.pending.reset();
  state.bottlePath += "-other";
  Publisher::saveState(state, store);
  EXPECT_EQ(Publisher::confirmedRoutes(plans, bottle, store), std::nullopt);
}

TEST(GraphicsRouteIntent, UnappliedFolders) {
  kelmar::testing::TempDir temp;
  const fs::path bottle = Fx::makeRouteBottle(temp / "bottle");
  const auto drives = BottleDrives::drives(bottle);
  const std::string games = (bottle / "drive_c/Games").string();
  // The single route c:\games covers A and Other, ignoring case, so games 1 and 2 are applied.
  // Game 3 wants a route but lies on no drive, so it is reported. Games 4 and 5 should have no
  // route but are covered, so they are reported too. Game 6 is also on no drive, but as it wants
  // no route it is already as intended.
  Directories d;
  d.dxmtGames = {{1, games + "/A"}, {2, games + "/Other"}, {3, "/nowhere/x"}};
  d.otherGames = {{4, games + "/Routed/Inside"}, {5, games + "/Free"}, {6, "/nowhere/y"}};
  const std::vector<Routing::Route> routes = {{"c:\\games", "dxmt"}};
  EXPECT_EQ(Publisher::unapplied(d, routes, drives), (std::set<std::string>{"/nowhere/x", games + "/Routed/Inside", games + "/Free"}));
  // A route must match whole folder names and carry the right backend. C:\Games\AB does not serve
  // A although the names begin alike, and dxmt-metalfx does not serve a folder listed for plain
  // DXMT.
  Directories a;
  a.dxmtGames = {{1, games + "/A"}};
  EXPECT_EQ(Publisher::unapplied(a, {{"C:\\Games\\AB", "dxmt"}}, drives), std::set<std::string>{games + "/A"});
  EXPECT_TRUE(Publisher::unapplied(a, {{"C:\\Games\\A", "dxmt"}}, drives).empty());
  EXPECT_EQ(Publisher::unapplied(a, {{"C:\\Games\\A", "dxmt-metalfx"}}, drives), std::set<std::string>{games + "/A"});
}

// An empty table counts 14 bytes. C:\A with dxmt adds 20: 4 + 4 UTF-16 units at 2 bytes each, plus
// 4 more for the route. The accented letter is one unit, so that route is also 20, but the emoji
// is a surrogate pair, giving 5 + 4 units and 22. Counting UTF-8 bytes would give other totals.
TEST(GraphicsRouteIntent, QueryBytesCountsUTF16Units) {
  EXPECT_EQ(Publisher::queryBytes({}), 14);
  EXPECT_EQ(Publisher::queryBytes({{"C:\\A", "dxmt"}}), 34);
  EXPECT_EQ(Publisher::queryBytes({{"C:\\\xC3\xA9", "dxmt"}, {"C:\\\xF0\x9F\x8E\xAE", "dxmt"}}), 14 + 20 + 22);
}

}  // namespace
}  // namespace kelmar::launch
