// The launch-record builders as tables: which record, if any, each plan or unplanned
// game gets for a given route and history, the five-minute repeat rule, and the
// legacy-override filter.
#include <gtest/gtest.h>

#include "LaunchRouteFixtures.h"
#include "graphics/plans/vocabulary/GraphicsBackendInstaller.h"
#include "launch/GraphicsBackendLaunchRecords.h"
#include "support/TestSupport.h"

namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator {
namespace {

namespace fs = std::filesystem;
namespace Fx = kelmar::testing::LaunchRouteFixtures;
using graphics::plans::GraphicsBackend;
using Kind = LaunchRecord::Kind;

// One fixed moment for the whole file, so that ages in minutes are exact and the identifier's
// timestamp can be written out.
const LaunchTime kNow = Fx::at("2026-03-14T10:00:00Z");

// Builds a history entry whose identifier is derived from the same app ID, backend, kind and time
// as its fields, so the two agree. MetalFX is left absent unless given, which the repeat rule
// treats as different from true.
LaunchRecord storedRecord(std::uint64_t appID, GraphicsBackend backend, LaunchTime at,
                          Kind kind = Kind::preparedProfile, std::optional<bool> metalFX = std::nullopt) {
  LaunchRecord r;
  r.id = LaunchRecord::identifier(appID, backend, kind, at);
  r.steamAppID = appID;
  r.backend = backend;
  r.launchedAt = at;
  r.kind = kind;
  r.metalFX = metalFX;
  return r;
}

// The route has three states: absent means that the table was not confirmed for this game, an
// empty text means confirmed without a route, and any other text names the route.
struct RoutedCase {
  const char* name;
  LaunchPlan plan;
  std::optional<std::string> route;
  LaunchRecords stored;
  std::optional<GraphicsBackend> expected;  // no record when absent
  std::optional<bool> metalFX = std::nullopt;
};

// Covers which backend is recorded, and when a repeat is left out, one plan at a time against its
// own history.
TEST(LaunchRecordBuilders, RoutedRecordsPerRouteAndHistory) {
  auto dxmt = Fx::dxmtPlan(570, "/g/a");
  auto d3d = Fx::d3dMetalPlan(10, "/g/b");
  auto unknownPlan = Fx::d3dMetalPlan(11, "/g/c");
  unknownPlan.recommendedBackend = GraphicsBackend::unknown;
  auto dxmt32 = Fx::dxmtPlan(12, "/g/unreadable");
  dxmt32.baselineGraphicsAvailable = false;  // its executables cannot be read: unknown
  auto dxvkPlan = Fx::d3dMetalPlan(13, "/g/d");
  dxvkPlan.recommendedBackend = GraphicsBackend::dxvk;
  // The recommended and stable backends differ on purpose: without a route the record must carry
  // the stable one, wineBuiltin, and not dxvk.
  dxvkPlan.stableBackend = GraphicsBackend::wineBuiltin;

  const auto minutesAgo = [](int m) { return kNow - std::chrono::minutes(m); };
  // A repeat four minutes old suppresses the record and one exactly five minutes old does not; a
  // record from the future suppresses it as well. In the tie row both entries are one minute old.
  // Had the dxmt entry been taken as the latest, nothing would be written, so the expected record
  // proves that the observed d3DMetal entry won. An unconfirmed table gives a dxmt plan a d3DMetal
  // record, but a d3dmetal plan none.
  const std::vector<RoutedCase> cases = {
      {"dxmt route, no history", dxmt, "dxmt", {}, GraphicsBackend::dxmt},
      {"same backend four minutes ago", dxmt, "dxmt", {storedRecord(570, GraphicsBackend::dxmt, minutesAgo(4))}, std::nullopt},
      {"same backend five minutes ago", dxmt, "dxmt", {storedRecord(570, GraphicsBackend::dxmt, minutesAgo(5))}, GraphicsBackend::dxmt},
      {"latest in the future", dxmt, "dxmt", {storedRecord(570, GraphicsBackend::dxmt, kNow + std::chrono::minutes(1))}, std::nullopt},
      {"MetalFX changed", dxmt, "dxmt-metalfx", {storedRecord(570, GraphicsBackend::dxmt, minutesAgo(1))}, GraphicsBackend::dxmt, true},
      {"observed record wins the tie", dxmt, "dxmt",
       {storedRecord(570, GraphicsBackend::dxmt, minutesAgo(1)), storedRecord(570, GraphicsBackend::d3DMetal, minutesAgo(1), Kind::observedProcess)},
       GraphicsBackend::dxmt},
      {"d3dmetal-metalfx route", d3d, "d3dmetal-metalfx", {}, GraphicsBackend::d3DMetal, true},
      {"dxmt plan confirmed unrouted", dxmt, "", {}, GraphicsBackend::d3DMetal},
      {"dxmt plan unconfirmed", dxmt, std::nullopt, {}, GraphicsBackend::d3DMetal},
      {"dxmt plan without baseline graphics", dxmt32, "", {}, GraphicsBackend::unknown},
      {"d3dmetal plan unrouted, never routed", d3d, "", {}, GraphicsBackend::d3DMetal},
      {"d3dmetal plan unconfirmed", d3d, std::nullopt, {}, std::nullopt},
      {"unknown plan never routed", unknownPlan, "", {}, std::nullopt},
      {"unknown plan routed before", unknownPlan, "", {storedRecord(11, GraphicsBackend::dxmt, minutesAgo(60))}, GraphicsBackend::unknown},
      {"unknown plan after its unknown record", unknownPlan, "",
       {storedRecord(11, GraphicsBackend::unknown, minutesAgo(1)), storedRecord(11, GraphicsBackend::dxmt, minutesAgo(60))}, std::nullopt},
      {"other backend falls to its stable one", dxvkPlan, "", {}, GraphicsBackend::wineBuiltin},
  };
  for (const auto& c : cases) {
    std::map<std::uint64_t, std::string> routes;
    // Leaves the key out when the route is absent. Storing an empty text instead would turn "not
    // confirmed" into "confirmed without a route" and change the expected results.
    if (c.route) routes[c.plan.steamAppID] = *c.route;
    const auto records = routedLaunchRecords({c.plan}, routes, kNow, c.stored, {});
    // Rows that expect nothing end here, because the checks below read the first record.
    if (!c.expected) {
      EXPECT_TRUE(records.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(records.size(), 1u) << c.name;
    const auto& r = records[0];
    EXPECT_EQ(r.backend, *c.expected) << c.name;
    EXPECT_EQ(r.metalFX, c.metalFX) << c.name;
    EXPECT_EQ(r.kind, Kind::preparedProfile) << c.name;
    EXPECT_EQ(r.launchedAt, kNow) << c.name;
    EXPECT_EQ(r.gameName, c.plan.gameName) << c.name;
    EXPECT_EQ(r.reason, c.plan.reason) << c.name;
    EXPECT_EQ(r.executableNames, c.plan.analysis.executableNames) << c.name;
    // The builder leaves the runtime selection absent in each of these records.
    EXPECT_EQ(r.runtimeSelection, std::nullopt) << c.name;
  }
}

TEST(LaunchRecordBuilders, IdentifierAndOrderOfRoutedThenStable) {
  auto first = Fx::d3dMetalPlan(1, "/g/1");
  // A plan with an unknown backend gets a record only after an earlier routed launch, so the call
  // below supplies a dxvk record from an hour before. Without it there would be one record and no
  // order to check.
  first.recommendedBackend = GraphicsBackend::unknown;
  auto second = Fx::dxmtPlan(570, "/g/2");
  // Adds 900 milliseconds to show that the identifier cuts to whole seconds: 10:00:00.900 still
  // gives 1773482400, where rounding would give 1773482401.
  const LaunchTime at = kNow + std::chrono::milliseconds(900);
  const auto records = routedLaunchRecords({first, second}, {{1, ""}, {570, "dxmt"}}, at,
                                           {storedRecord(1, GraphicsBackend::dxvk, kNow - std::chrono::hours(1))}, {});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].steamAppID, 570u);  // routed ones first, the set-aside stable ones after
  EXPECT_EQ(records[0].id, "570-dxmt-prepared_profile-1773482400");
  EXPECT_EQ(records[1].backend, GraphicsBackend::unknown);
}

// A wineMetalGL plan is recorded as such only if its executables are in the prepared set passed as
// the last argument. Otherwise the plan is treated like any other unrouted one.
TEST(LaunchRecordBuilders, WineMetalGLRecordsNeedEveryTargetPrepared) {
  auto plan = Fx::d3dMetalPlan(77, "/g/gl");
  plan.recommendedBackend = GraphicsBackend::wineMetalGL;
  plan.stableBackend = GraphicsBackend::wineBuiltin;
  plan.analysis.api = graphics::plans::GraphicsAPIKind::openGL;
  plan.wineMetalGLComponent = graphics::plans::GraphicsComponentSnapshot{true, "4.4.1", "/runtime/wmgl", {}};
  // The plan says "Game.exe" and the prepared set "game.exe": they match without regard to case,
  // and the record keeps the plan's spelling.
  plan.wineMetalGLExecutables = std::vector<std::string>{"Game.exe"};
  const auto prepared = routedLaunchRecords({plan}, {{77, ""}}, kNow, {}, {"game.exe"});
  ASSERT_EQ(prepared.size(), 1u);
  EXPECT_EQ(prepared[0].backend, GraphicsBackend::wineMetalGL);
  EXPECT_EQ(prepared[0].executableNames, std::vector<std::string>{"Game.exe"});
  // Not prepared: the route rules apply (its stable backend).
  const auto unprepared = routedLaunchRecords({plan}, {{77, ""}}, kNow, {}, {});
  ASSERT_EQ(unprepared.size(), 1u);
  EXPECT_EQ(unprepared[0].backend, GraphicsBackend::wineBuiltin);
}

// An installed game without a plan gets one unknown record, to close a history in which it was
// last routed.
TEST(LaunchRecordBuilders, UnplannedGamesGetOneUnknownRecordAfterARoutedOne) {
  kelmar::testing::TempDir temp;
  // One game for each reason: 1 has a routed history but also a plan, 2 was routed and lost its
  // plan, 3 last ran with d3DMetal, which does not count as routed, and 4 has no history. Only
  // game 2 qualifies.
  const std::vector<library::SteamInstalledGame> inventory = {
      Fx::installedGame(1, temp / "lib", "Planned"), Fx::installedGame(2, temp / "lib", "WasDXVK"),
      Fx::installedGame(3, temp / "lib", "WasD3DMetal"), Fx::installedGame(4, temp / "lib", "Never")};
  const LaunchRecords stored = {storedRecord(1, GraphicsBackend::dxmt, kNow - std::chrono::hours(1)),
                                storedRecord(2, GraphicsBackend::dxvk, kNow - std::chrono::hours(1)),
                                storedRecord(3, GraphicsBackend::d3DMetal, kNow - std::chrono::hours(1))};
  const auto records = unplannedLaunchRecords(inventory, {Fx::d3dMetalPlan(1, std::nullopt)}, kNow, stored);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].steamAppID, 2u);
  EXPECT_EQ(records[0].backend, GraphicsBackend::unknown);
  // The name comes from the inventory entry. With no plan to draw on, executables, reason and
  // MetalFX stay empty.
  EXPECT_EQ(records[0].gameName, "Installed 2");
  EXPECT_TRUE(records[0].executableNames.empty());
  EXPECT_EQ(records[0].reason, "");
  EXPECT_EQ(records[0].metalFX, std::nullopt);
  // Once its unknown record is stored no further one follows.
  EXPECT_TRUE(unplannedLaunchRecords(inventory, {}, kNow, {records[0]}).empty());
  // Now no game has a plan. Game 2 already has its unknown record and is passed over, while game
  // 1, with its dxmt history, becomes the single game to record.
  EXPECT_EQ(unplannedLaunchRecords(inventory, {}, kNow, {records[0], stored[0]}).size(), 1u);
}

// Records are dropped for games that a managed manifest in the bottle's system32 folder still
// overrides per executable.
TEST(LaunchRecordBuilders, LegacyOverridesDropTheirGames) {
  kelmar::testing::TempDir temp;
  const fs::path system32 = temp / "bottle/drive_c/windows/system32";
  fs::create_directories(system32);
  LaunchRecords records = {storedRecord(570, GraphicsBackend::dxmt, kNow), storedRecord(10, GraphicsBackend::dxmt, kNow)};
  // With no manifest in place the records come back unchanged and in the same order.
  EXPECT_EQ(withoutLegacyOverrides(records, temp / "bottle"), records);

  graphics::plans::ManagedGraphicsManifest manifest;
  // The override is for an executable but carries the app ID 570, and it is this ID that removes
  // the record of game 570 while game 10 stays.
  manifest.appDefaults.push_back({"Dota.exe", GraphicsBackend::dxvk, {"d3d11"}, 570});
  graphics::plans::GraphicsBackendInstaller::writeManagedManifest(manifest, system32);
  const auto kept = withoutLegacyOverrides(records, temp / "bottle");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].steamAppID, 10u);

  // An unreadable manifest counts as no overrides: both records are kept and nothing is thrown.
  kelmar::testing::writeFile(system32 / ".kelmar-managed-graphics.json", "{broken");
  EXPECT_EQ(withoutLegacyOverrides(records, temp / "bottle"), records);
}

}  // namespace
}  // namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator
