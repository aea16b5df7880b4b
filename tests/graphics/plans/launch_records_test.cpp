// Launch records: identifiers, tolerant NW.js fields, the newest-500 document, and
// matching a finished run to the launch that started it.
#include <gtest/gtest.h>

#include "PlanFixtures.h"
#include "base/Json.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "support/TestSupport.h"

using namespace kelmar::graphics::plans;
using namespace kelmar::graphics::plans::testing;
namespace Store = GraphicsBackendPlanStore;
using Kind = GraphicsBackendLaunchRecord::Kind;
using json = nlohmann::json;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {
GraphicsBackendLaunchRecord launch(std::uint64_t app, const char* time, std::vector<std::string> names,
                                   Kind kind = Kind::preparedProfile, GraphicsBackend backend = GraphicsBackend::dxmt) {
  GraphicsBackendLaunchRecord r;
  r.steamAppID = app;
  r.gameName = "Game";
  r.executableNames = std::move(names);
  r.backend = backend;
  r.launchedAt = at(time);
  r.kind = kind;
  r.id = GraphicsBackendLaunchRecord::identifier(app, backend, kind, r.launchedAt);
  r.reason = "test";
  return r;
}
}  // namespace

TEST(GraphicsBackendLaunchRecords, IdentifiersTruncateTowardZero) {
  using std::chrono::milliseconds;
  EXPECT_EQ(GraphicsBackendLaunchRecord::identifier(10, GraphicsBackend::dxmt, Kind::preparedProfile, Date(milliseconds(1900))),
            "10-dxmt-prepared_profile-1");
  EXPECT_EQ(GraphicsBackendLaunchRecord::identifier(7, GraphicsBackend::wineBuiltin, Kind::observedProcess,
                                                    Date(milliseconds(-5500))),
            "7-wine_builtin-observed_process--5");
}

TEST(GraphicsBackendLaunchRecords, DecodingTable) {
  const json base = encode(launch(1, "2026-03-14T10:00:00Z", {}));
  struct Row {
    const char* what;
    std::function<void(json&)> edit;
    bool decodes;
    std::function<void(const GraphicsBackendLaunchRecord&)> check;
  };
  const Row rows[] = {
      {"no kind is a prepared profile", [](json& j) { j.erase("kind"); }, true,
       [](const auto& r) {
         EXPECT_EQ(r.kind, Kind::preparedProfile);
         EXPECT_EQ(encode(r)["kind"], "prepared_profile");
       }},
      {"unknown kind", [](json& j) { j["kind"] = "guessed"; }, false, nullptr},
      {"unknown native modules", [](json& j) { j["nativeModules"] = "napi_v9"; }, true,
       [](const auto& r) {
         EXPECT_FALSE(r.nativeModules);
         EXPECT_FALSE(encode(r).contains("nativeModules"));
       }},
      {"runtime selection as a number", [](json& j) { j["runtimeSelection"] = 4; }, true,
       [](const auto& r) { EXPECT_FALSE(r.runtimeSelection); }},
      {"runtime selection with two keys",
       [](json& j) { j["runtimeSelection"] = {{"gameBundled", json::object()}, {"managed", json::object()}}; }, true,
       [](const auto& r) { EXPECT_FALSE(r.runtimeSelection); }},
      {"managed runtime selection",
       [](json& j) {
         j["runtimeSelection"] = {{"managed",
                                   {{"policyID", "p"}, {"componentDirectoryName", "nwjs-0.80"}, {"executablePath", "/x/nw"},
                                    {"executableSHA256", std::string(64, 'b')}}}};
         j["nativeModules"] = "legacy_abi";
         j["metalFX"] = true;
       },
       true,
       [](const auto& r) {
         ASSERT_TRUE(r.runtimeSelection);
         EXPECT_EQ(std::get<kelmar::nwjs::RuntimeSelection::Managed>(r.runtimeSelection->value).componentDirectoryName,
                   "nwjs-0.80");
         EXPECT_EQ(r.nativeModules, kelmar::nwjs::NWJSRuntimeDetector::NativeModuleEvidence::legacyABI);
         EXPECT_EQ(decodeGraphicsBackendLaunchRecord(encode(r)), r);
       }},
      {"metalFX as text", [](json& j) { j["metalFX"] = "yes"; }, true, [](const auto& r) { EXPECT_FALSE(r.metalFX); }},
      {"no executableNames", [](json& j) { j.erase("executableNames"); }, false, nullptr},
      {"empty executableNames", [](json& j) { j["executableNames"] = json::array(); }, true,
       [](const auto& r) { EXPECT_TRUE(r.executableNames.empty()); }},
      {"unknown backend", [](json& j) { j["backend"] = "metal"; }, false, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    json input = base;
    row.edit(input);
    if (!row.decodes) {
      EXPECT_THROW(decodeGraphicsBackendLaunchRecord(input), kelmar::Json::DecodingError);
      json document = {{"schemaVersion", 3}, {"updatedAt", "2026-03-14T10:00:00Z"}, {"launches", {input}}};
      EXPECT_THROW(decodeGraphicsBackendLaunchesDocument(document), kelmar::Json::DecodingError);
      continue;
    }
    row.check(decodeGraphicsBackendLaunchRecord(input));
  }
}

TEST(GraphicsBackendLaunchRecords, AppendKeepsTheNewest500AndEveryRepeatedIdentifier) {
  TempDir dir;
  const auto url = dir / "compat/backend-launches.json";
  Store::appendLaunchRecords({}, url, at("2026-03-14T10:00:00Z"));
  EXPECT_FALSE(std::filesystem::exists(url));

  // Two records of the same app, backend and kind within one second share an id.
  auto first = launch(1, "2026-03-14T10:00:00Z", {"a.exe"});
  auto second = launch(1, "2026-03-14T10:00:00Z", {"b.exe"});
  second.launchedAt += std::chrono::milliseconds(400);
  ASSERT_EQ(first.id, second.id);
  Store::appendLaunchRecords({first, second}, url, at("2026-03-14T10:00:01Z"));
  auto stored = Store::loadLaunches(url);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_NE(stored[0].executableNames, stored[1].executableNames);

  std::vector<GraphicsBackendLaunchRecord> many;
  for (int i = 0; i < 520; ++i) {
    auto r = launch(2, "2026-03-15T00:00:00Z", {});
    r.launchedAt += std::chrono::seconds(i);
    many.push_back(r);
  }
  Store::appendLaunchRecords(many, url, at("2026-03-16T00:00:00Z"));
  stored = Store::loadLaunches(url);
  ASSERT_EQ(stored.size(), Store::kLaunchRecordLimit);
  EXPECT_EQ(stored.front().launchedAt, at("2026-03-15T00:00:00Z") + std::chrono::seconds(519));
  EXPECT_EQ(stored.back().launchedAt, at("2026-03-15T00:00:00Z") + std::chrono::seconds(20));
  const auto document = decodeGraphicsBackendLaunchesDocument(kelmar::Json::parse(readFile(url)));
  EXPECT_EQ(document.schemaVersion, 3);
  EXPECT_EQ(document.updatedAt, at("2026-03-16T00:00:00Z"));
}

TEST(GraphicsBackendLaunchRecords, AnUndecodableLaunchesDocumentIsSetAside) {
  TempDir dir;
  const auto url = dir / "backend-launches.json";
  writeFile(url, R"({"schemaVersion":3,"updatedAt":"2026-03-14T10:00:00Z","launches":[{"id":1}]})");
  Store::appendLaunchRecords({launch(1, "2026-03-14T10:00:00Z", {})}, url, at("2026-03-14T10:00:01Z"));
  EXPECT_EQ(Store::loadLaunches(url).size(), 1u);
  int asides = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    asides += entry.path().filename().string().rfind("backend-launches.json.unreadable-", 0) == 0;
  EXPECT_EQ(asides, 1);
}

TEST(GraphicsBackendLaunchMatching, Table) {
  const Date run = at("2026-03-14T10:00:00Z");
  struct Row {
    const char* what;
    std::vector<GraphicsBackendLaunchRecord> launches;
    std::string executable;
    std::optional<size_t> expected;  // index into launches
  };
  const Row rows[] = {
      {"a record at exactly the start matches", {launch(1, "2026-03-14T10:00:00Z", {"Game.exe"})}, "Game.exe", 0},
      {"a record a second later does not", {launch(1, "2026-03-14T10:00:01Z", {"Game.exe"})}, "Game.exe", std::nullopt},
      {"letter case does not matter", {launch(1, "2026-03-14T09:00:00Z", {"GAME.EXE"})}, "game.exe", 0},
      {"a folder prefix does", {launch(1, "2026-03-14T09:00:00Z", {"bin/Game.exe"})}, "Game.exe", std::nullopt},
      {"a missing extension does", {launch(1, "2026-03-14T09:00:00Z", {"Game"})}, "Game.exe", std::nullopt},
      {"another app does not", {launch(2, "2026-03-14T09:00:00Z", {})}, "Game.exe", std::nullopt},
      {"no names match every executable", {launch(1, "2026-03-14T09:00:00Z", {})}, "Other.exe", 0},
      {"the observed process wins a tie",
       {launch(1, "2026-03-14T09:00:00Z", {}), launch(1, "2026-03-14T09:00:00Z", {}, Kind::observedProcess)}, "x.exe", 1},
      {"otherwise the first of a tie",
       {launch(1, "2026-03-14T09:00:00Z", {}, Kind::preparedProfile, GraphicsBackend::d3DMetal),
        launch(1, "2026-03-14T09:00:00Z", {}, Kind::preparedProfile, GraphicsBackend::dxmt)},
       "x.exe", 0},
      {"an earlier record of the run's executable beats a later one of another",
       {launch(1, "2026-03-14T08:00:00Z", {"Game.exe"}), launch(1, "2026-03-14T09:00:00Z", {"Launcher.exe"})}, "Game.exe", 0},
      {"the latest matching record",
       {launch(1, "2026-03-14T08:00:00Z", {"Game.exe"}), launch(1, "2026-03-14T09:30:00Z", {"game.exe"})}, "Game.exe", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto found = Store::launchForRun(1, row.executable, run, row.launches);
    if (!row.expected) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, row.launches[*row.expected]);
  }
}
