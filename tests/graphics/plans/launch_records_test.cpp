// Launch records: identifiers, tolerant NW.js fields, the newest-500 document, and
// matching a finished run to the launch that started it.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <set>
#include <thread>

#include "PlanFixtures.h"
#include "base/Json.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "support/TestSupport.h"

namespace launch_records_test {

using namespace kelmar::graphics::plans;
using namespace kelmar::graphics::plans::testing;
namespace Store = GraphicsBackendPlanStore;
using Kind = GraphicsBackendLaunchRecord::Kind;
using json = nlohmann::json;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {
// The id is computed here from the time text passed in, so a test that moves launchedAt afterwards
// keeps the old id. The tests that build hundreds of records rely on this: all of those records
// share one id, and the store must still keep each as its own entry.
GraphicsBackendLaunchRecord launch(std::uint64_t app, const char* time, std::vector<std::string> names,
                                   Kind kind = Kind::preparedProfile, GraphicsBackend backend = GraphicsBackend::dxmt) {
  GraphicsBackendLaunchRecord r;
  r.steamAppID = app;
  r.gameName = "Game";
  r.executableNames = std::move(names);
  r.backend = backend;
  r.launchedAt = at(time);
  r.kind = kind;
  // launchedAt has to be set before this line, because the id is cut from it.
  r.id = GraphicsBackendLaunchRecord::identifier(app, backend, kind, r.launchedAt);
  r.reason = "test";
  return r;
}
}  // namespace

// The id joins app, backend, kind and whole seconds with hyphens. 1900 ms gives 1, and -5500 ms
// gives -5, where rounding down would give -6. The double hyphen in the second id is the separator
// followed by the minus sign.
TEST(GraphicsBackendLaunchRecords, IdentifiersTruncateTowardZero) {
  using std::chrono::milliseconds;
  EXPECT_EQ(GraphicsBackendLaunchRecord::identifier(10, GraphicsBackend::dxmt, Kind::preparedProfile, Date(milliseconds(1900))),
            "10-dxmt-prepared_profile-1");
  EXPECT_EQ(GraphicsBackendLaunchRecord::identifier(7, GraphicsBackend::wineBuiltin, Kind::observedProcess,
                                                    Date(milliseconds(-5500))),
            "7-wine_builtin-observed_process--5");
}

// Runs each edit on a copy of one valid encoded record. The fields fall into two groups: a bad
// kind or backend, or a missing executableNames, rejects the record, while a bad nativeModules,
// runtimeSelection or metalFX is read as absent and the rest of the record survives.
TEST(GraphicsBackendLaunchRecords, DecodingTable) {
  const json base = encode(launch(1, "2026-03-14T10:00:00Z", {}));
  struct Row {
    const char* what;
    std::function<void(json&)> edit;
    bool decodes;
    // Called only for rows that decode. Rows expected to throw leave it null, so a new row with
    // decodes set to true must supply a check: calling an empty std::function throws
    // std::bad_function_call.
    std::function<void(const GraphicsBackendLaunchRecord&)> check;
  };
  const Row rows[] = {
      {"no kind is a prepared profile", [](json& j) { j.erase("kind"); }, true,
       [](const auto& r) {
         // A missing kind and an unknown one are treated differently: no key falls back to
         // preparedProfile, while "guessed" in the next row fails. The fallback is written out on
         // encoding, so such a record gains the key at its next save.
         EXPECT_EQ(r.kind, Kind::preparedProfile);
         EXPECT_EQ(encode(r)["kind"], "prepared_profile");
       }},
      {"unknown kind", [](json& j) { j["kind"] = "guessed"; }, false, nullptr},
      {"unknown native modules", [](json& j) { j["nativeModules"] = "napi_v9"; }, true,
       [](const auto& r) {
         // The unknown text is not carried along: after one decode and encode the key is gone.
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
         // The selection is an object with exactly one key, which names the case and holds its
         // fields. The row above has two such keys, so no case can be picked and the selection
         // reads as absent.
         j["runtimeSelection"] = {{"managed",
                                   {{"policyID", "p"}, {"componentDirectoryName", "nwjs-0.80"}, {"executablePath", "/x/nw"},
                                    {"executableSHA256", std::string(64, 'b')}}}};
         j["nativeModules"] = "legacy_abi";
         j["metalFX"] = true;
       },
       true,
       [](const auto& r) {
         // ASSERT_TRUE leaves only this lambda, which is enough to keep the next line from
         // dereferencing an empty optional; the loop then goes on to the next row.
         ASSERT_TRUE(r.runtimeSelection);
         EXPECT_EQ(std::get<kelmar::nwjs::RuntimeSelection::Managed>(r.runtimeSelection->value).componentDirectoryName,
                   "nwjs-0.80");
         EXPECT_EQ(r.nativeModules, kelmar::nwjs::NWJSRuntimeDetector::NativeModuleEvidence::legacyABI);
         // This row sets runtimeSelection, nativeModules and metalFX together, so one comparison
         // covers the round trip of every tolerant field.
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
    // Each row starts from a fresh copy, so an erased key cannot leak into the rows after it.
    json input = base;
    row.edit(input);
    if (!row.decodes) {
      EXPECT_THROW(decodeGraphicsBackendLaunchRecord(input), kelmar::Json::DecodingError);
      // The document is valid apart from this one record. A single bad record fails the whole
      // document instead of being skipped, which is how an append can meet a file it has to set
      // aside.
      json document = {{"schemaVersion", 3}, {"updatedAt", "2026-03-14T10:00:00Z"}, {"launches", {input}}};
      EXPECT_THROW(decodeGraphicsBackendLaunchesDocument(document), kelmar::Json::DecodingError);
      continue;
    }
    row.check(decodeGraphicsBackendLaunchRecord(input));
  }
}

// Covers three rules of the store: an empty batch creates no file, records are not merged by id,
// and only the newest kLaunchRecordLimit records stay, newest first.
TEST(GraphicsBackendLaunchRecords, AppendKeepsTheNewest500AndEveryRepeatedIdentifier) {
  TempDir dir;
  // The path has a subfolder the test never creates, so the first append that has something to
  // write must make it.
  const auto url = dir / "compat/backend-launches.json";
  Store::appendLaunchRecords({}, url, at("2026-03-14T10:00:00Z"));
  EXPECT_FALSE(std::filesystem::exists(url));

  // Two records of the same app, backend and kind within one second share an id.
  auto first = launch(1, "2026-03-14T10:00:00Z", {"a.exe"});
  auto second = launch(1, "2026-03-14T10:00:00Z", {"b.exe"});
  // 400 ms stays inside the same whole second, so an id computed from the moved time would still
  // equal the first one.
  second.launchedAt += std::chrono::milliseconds(400);
  ASSERT_EQ(first.id, second.id);
  Store::appendLaunchRecords({first, second}, url, at("2026-03-14T10:00:01Z"));
  auto stored = Store::loadLaunches(url);
  ASSERT_EQ(stored.size(), 2u);
  // Checks that both records survived, without fixing which of them comes first.
  EXPECT_NE(stored[0].executableNames, stored[1].executableNames);

  std::vector<GraphicsBackendLaunchRecord> many;
  // Launches at seconds 0 to 519 of March 15 join the two from March 14, 522 in all. Keeping 500
  // drops 22: the two older ones and seconds 0 to 19. The list therefore runs from second 519 down
  // to second 20.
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
  // updatedAt is the time handed to the last append, not the time of the newest launch, which is
  // on March 15.
  EXPECT_EQ(document.updatedAt, at("2026-03-16T00:00:00Z"));
}

// Starts from a file holding exactly the limit, so each record added pushes one out. It fixes the
// order at equal times too: records from the new batch go ahead of stored ones, so the sort must
// not reorder ties.
TEST(GraphicsBackendLaunchRecords, AppendingToAFullFileKeepsThe500NewestWithNewRecordsFirstAtEqualTimes) {
  TempDir dir;
  const auto url = dir / "backend-launches.json";
  const Date base = at("2026-03-01T00:00:00Z");
  std::vector<GraphicsBackendLaunchRecord> full;
  for (int i = 0; i < 500; ++i) {
    auto r = launch(7, "2026-03-01T00:00:00Z", {"old.exe"});
    // One record per minute, from minute 0 to minute 499, gives every stored record its own time.
    // A position in the result can then be traced back to one minute.
    r.launchedAt = base + std::chrono::minutes(i);
    full.push_back(r);
  }
  Store::appendLaunchRecords(full, url, at("2026-03-02T00:00:00Z"));
  const std::string before = readFile(url);
  // The time passed is a day later than the stored updatedAt, so even a rewrite with the same
  // records would change the bytes.
  Store::appendLaunchRecords({}, url, at("2026-03-03T00:00:00Z"));
  EXPECT_EQ(readFile(url), before);  // nothing to add: the bytes stay

  // One new record ties the newest stored one, one is newer than all, one is older
  // than all and falls off.
  auto tie = launch(8, "2026-03-01T00:00:00Z", {"new.exe"});
  tie.launchedAt = base + std::chrono::minutes(499);
  auto newest = launch(8, "2026-03-05T00:00:00Z", {"new.exe"});
  auto oldest = launch(8, "2026-02-01T00:00:00Z", {"new.exe"});
  // The batch is passed out of order, oldest first, so the order read back comes from the store
  // and not from the caller.
  Store::appendLaunchRecords({oldest, tie, newest}, url, at("2026-03-05T00:00:01Z"));
  const auto stored = Store::loadLaunches(url);
  // The 500 places are filled by newest, then tie, then the stored records from minute 499 down to
  // minute 2, which are 498.
  ASSERT_EQ(stored.size(), 500u);
  EXPECT_EQ(stored[0], newest);
  EXPECT_EQ(stored[1], tie);  // new before old at an equal time
  EXPECT_EQ(stored[2].executableNames, std::vector<std::string>{"old.exe"});
  EXPECT_EQ(stored[2].launchedAt, base + std::chrono::minutes(499));
  // 503 minus the 3 oldest: the new old one and the two oldest stored ones.
  EXPECT_EQ(stored.back().launchedAt, base + std::chrono::minutes(2));
  EXPECT_EQ(std::count(stored.begin(), stored.end(), oldest), 0);
}

// An append keeps what the file already holds, so it has to read, merge and write the whole
// document. If two appends overlapped without taking turns, the later write would drop the other's
// record. The total is 6 x 12 = 72, well under the limit, so trimming cannot account for a missing
// record.
TEST(GraphicsBackendLaunchRecords, ConcurrentAppendersLoseNoRecord) {
  TempDir dir;
  const auto url = dir / "compat/backend-launches.json";
  constexpr int kThreads = 6;
  constexpr int kAppendsPerThread = 12;
  // Holds each thread until all six have arrived, so that the appends overlap instead of running
  // one thread after another.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while the threads run. The other variables are
    // captured by reference, which holds only because every thread is joined before they go out of
    // scope.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kAppendsPerThread; ++i) {
        // The name combines thread and step, such as "t2-7.exe", and so is unique across the run.
        // The ids are not: all twelve records of a thread share one, as the time moves after the
        // id is made.
        auto r = launch(100 + t, "2026-03-14T10:00:00Z", {"t" + std::to_string(t) + "-" + std::to_string(i) + ".exe"});
        r.launchedAt += std::chrono::seconds(i);
        Store::appendLaunchRecords({r}, url, r.launchedAt);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto stored = Store::loadLaunches(url);
  ASSERT_EQ(stored.size(), static_cast<size_t>(kThreads * kAppendsPerThread));
  std::set<std::string> names;
  for (const auto& r : stored) names.insert(r.executableNames.at(0));
  // The set collapses repeats, so equal sizes rule out one record stored twice hiding the loss of
  // another.
  EXPECT_EQ(names.size(), stored.size());
  // The six threads use the same twelve times, so six records tie at each second and the order can
  // only be checked as not increasing.
  for (size_t i = 1; i < stored.size(); ++i) EXPECT_GE(stored[i - 1].launchedAt, stored[i].launchedAt);
}

TEST(GraphicsBackendLaunchRecords, AnUndecodableLaunchesDocumentIsSetAside) {
  TempDir dir;
  const auto url = dir / "backend-launches.json";
  // The JSON parses and the outer keys are fine; only the record inside is incomplete, which is
  // enough to make the document undecodable. The append then starts a new list, so one record is
  // read back, and the old content remains under another name.
  writeFile(url, R"({"schemaVersion":3,"updatedAt":"2026-03-14T10:00:00Z","launches":[{"id":1}]})");
  Store::appendLaunchRecords({launch(1, "2026-03-14T10:00:00Z", {})}, url, at("2026-03-14T10:00:01Z"));
  EXPECT_EQ(Store::loadLaunches(url).size(), 1u);
  int asides = 0;
  // rfind with position 0 tests whether the name starts with the prefix. What follows the prefix
  // is left open, so the count does not depend on how the suffix is made.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    asides += entry.path().filename().string().rfind("backend-launches.json.unreadable-", 0) == 0;
  EXPECT_EQ(asides, 1);
}

// A launch is a candidate when its app is the same, it is not later than the run's start, and its
// names are empty or include the executable, ignoring case. The latest candidate wins; at equal
// times an observedProcess record goes first, then the one earlier in the list.
TEST(GraphicsBackendLaunchMatching, Table) {
  const Date run = at("2026-03-14T10:00:00Z");
  struct Row {
    const char* what;
    std::vector<GraphicsBackendLaunchRecord> launches;
    std::string executable;
    std::optional<size_t> expected;  // index into launches
  };
  // Filtering comes before recency: with Game.exe at 08:00 and Launcher.exe at 09:00, a run of
  // Game.exe gets the 08:00 record. Names are compared whole, so neither "bin/Game.exe" nor "Game"
  // matches "Game.exe".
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
    // Records are compared by value, so the two launches of a tie row must differ somewhere, here
    // in kind or backend, or picking the wrong one would go unnoticed.
    EXPECT_EQ(*found, row.launches[*row.expected]);
  }
}

}  // namespace launch_records_test
