// Run records and local-results.json: the strict record form, the predicates, saving
// and loading, and a record this build cannot decode.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "async/MainThread.h"
#include "LogLines.h"
#include "TestSupport.h"
#include "base/Json.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "history/LocalCompatibilityStoreCache.h"
#include "history/RunRecordFixtures.h"
#include "platform/NotificationCenter.h"

namespace kelmar::history {
namespace {

using json = nlohmann::json;
using testing::RecordBuilder;
using testing::t;
namespace Store = LocalCompatibilityStore;

LocalCompatibilityRunRecord fullRecord() {
  auto record = RecordBuilder("220-388-1765800000", 220, t(0))
                    .backend(LocalCompatibilityBackend::dxmt)
                    .ran(12)
                    .exit(-1073741819)
                    .evidence({{"showedWindow", false}, {"scannerVersion", 11}, {"openGLLegacyContextOnly", true}})
                    .boundary("220-388-1765800000", t(0), t(20))
                    .build();
  record.runtimeVersion = "8.0";
  record.failureCategory = DiagnosticsFailureCategory::graphicsBackendFailure;
  record.warningCategory = LocalCompatibilityWarningCategory::graphicsFallback;
  record.runBoundary->clientStartedAt = t(-100);
  record.highResolution = HighResolutionRunMode::on;
  record.msync = HighResolutionRunMode::unknown;
  record.unityShutdownCompleted = true;
  record.d3dMetalD3D11StartupCrash = false;
  record.steamRelaunchRequested = true;
  record.failFastAfterWindowTeardown = false;
  record.metalFX = true;
  return record;
}

// The records of the document at `url`, decoded one by one in the order they stand,
// without the store: what any fresh reader of the file gets.
std::vector<LocalCompatibilityRunRecord> freshRead(const std::filesystem::path& url) {
  // Parsed from the bytes' pointers: string iterators are calls of their own in a test
  // program's build, and the histories read here run to megabytes.
  const std::string text = kelmar::testing::readFile(url);
  const json document = json::parse(text.data(), text.data() + text.size());
  std::vector<LocalCompatibilityRunRecord> records;
  for (const auto& stored : document["records"]) records.push_back(stored.get<LocalCompatibilityRunRecord>());
  return records;
}

json documentWith(json records) {
  return {{"schemaVersion", 2}, {"updatedAt", "2026-12-15T12:00:00Z"}, {"records", std::move(records)}};
}

TEST(RunRecordForm, EveryFieldRoundTripsWithItsKey) {
  const auto record = fullRecord();
  const json stored = record;
  for (const char* key : {"id", "steamAppID", "gameName", "executableName", "executablePath", "processID", "backend",
                          "runtimeName", "runtimeVersion", "macOSVersion", "hardware", "startedAt", "endedAt",
                          "durationSeconds", "exitCode", "failureCategory", "logEvidence", "warningCategory", "source",
                          "importedAt", "runBoundary", "highResolution", "msync", "unityShutdownCompleted",
                          "d3dMetalD3D11StartupCrash", "steamRelaunchRequested", "failFastAfterWindowTeardown", "metalFX"})
    EXPECT_TRUE(stored.contains(key)) << key;
  EXPECT_EQ(stored.size(), 28u);
  EXPECT_EQ(stored["backend"], "dxmt");
  EXPECT_EQ(stored["failureCategory"], "graphics_backend_failure");
  EXPECT_EQ(stored["warningCategory"], "graphics_fallback");
  EXPECT_EQ(stored["source"], "steam_gameprocess_log");
  EXPECT_EQ(stored["startedAt"], "2026-12-15T12:00:00Z");
  EXPECT_EQ(stored["runBoundary"]["clientStartedAt"], "2026-12-15T11:58:20Z");
  EXPECT_EQ(stored.get<LocalCompatibilityRunRecord>(), record);

  // A bare record has only the required keys.
  const json bare = RecordBuilder("1-2-3", 1, t(0)).build();
  EXPECT_EQ(bare.size(), 13u) << bare.dump();
  EXPECT_FALSE(bare.contains("endedAt"));
}

TEST(RunRecordForm, StrictDecoding) {
  const json good = fullRecord();
  struct Case {
    const char* name;
    std::function<void(json&)> change;
  };
  const Case cases[] = {
      {"missing required key", [](json& r) { r.erase("hardware"); }},
      {"backend from a newer version", [](json& r) { r["backend"] = "metalfx_native"; }},
      {"the plans' auto is no run backend", [](json& r) { r["backend"] = "auto"; }},
      {"unknown failure category", [](json& r) { r["failureCategory"] = "cosmic_rays"; }},
      {"unknown run mode", [](json& r) { r["msync"] = "sometimes"; }},
      {"date with a fraction", [](json& r) { r["startedAt"] = "2026-12-15T12:00:00.5Z"; }},
      {"exit code beyond 32 bits", [](json& r) { r["exitCode"] = 3221225477LL; }},
      {"negative app id", [](json& r) { r["steamAppID"] = -1; }},
      {"evidence without its excerpt", [](json& r) { r["logEvidence"].erase("excerpt"); }},
      {"boundary without its start", [](json& r) { r["runBoundary"].erase("startedAt"); }},
      {"flag of another type", [](json& r) { r["metalFX"] = "yes"; }},
  };
  for (const auto& c : cases) {
    json changed = good;
    c.change(changed);
    EXPECT_THROW(changed.get<LocalCompatibilityRunRecord>(), Json::DecodingError) << c.name;
  }
  json withNull = good;
  withNull["runtimeVersion"] = nullptr;  // null reads as absent
  EXPECT_FALSE(withNull.get<LocalCompatibilityRunRecord>().runtimeVersion);
}

TEST(RunRecordPredicates, ExitCodeClassAndFailureRules) {
  EXPECT_EQ(RecordBuilder("a", 1, t(0)).exit(-1).build().exitCodeClass(), LocalCompatibilityExitCodeClass::error);
  EXPECT_EQ(RecordBuilder("a", 1, t(0)).exit(-2).build().exitCodeClass(), LocalCompatibilityExitCodeClass::crash);
  EXPECT_EQ(RecordBuilder("a", 1, t(0)).exit(-1073741819).build().exitCodeClass(), LocalCompatibilityExitCodeClass::crash);
  EXPECT_EQ(RecordBuilder("a", 1, t(0)).exit(0).build().exitCodeClass(), LocalCompatibilityExitCodeClass::clean);
  EXPECT_EQ(RecordBuilder("a", 1, t(0)).exit(3).build().exitCodeClass(), LocalCompatibilityExitCodeClass::error);
  EXPECT_FALSE(RecordBuilder("a", 1, t(0)).build().exitCodeClass());

  const auto wineD3D = [](std::optional<double> seconds, std::int32_t code) {
    RecordBuilder b("a", 1, t(0));
    if (seconds) b.ran(*seconds);
    return b.exit(code).evidence({{"wineD3DFeatureLevelUnsupported", true}}).build();
  };
  EXPECT_TRUE(wineD3D(180, 1).hasWineD3DInitializationFailure());
  EXPECT_FALSE(wineD3D(180.5, 1).hasWineD3DInitializationFailure());
  EXPECT_TRUE(wineD3D(std::nullopt, 1).hasWineD3DInitializationFailure());
  EXPECT_FALSE(wineD3D(10, 0).hasWineD3DInitializationFailure());
  auto onDXVK = wineD3D(10, 1);
  onDXVK.backend = LocalCompatibilityBackend::dxvk;
  EXPECT_FALSE(onDXVK.hasWineD3DInitializationFailure());

  const auto legacy = [](double seconds, std::int32_t code) {
    return RecordBuilder("a", 1, t(0)).ran(seconds).exit(code).evidence({{"openGLLegacyContextOnly", true}, {"showedWindow", false}}).build();
  };
  EXPECT_TRUE(legacy(60, 1).hasLegacyOpenGLStartupFailure());
  EXPECT_FALSE(legacy(61, 1).hasLegacyOpenGLStartupFailure());
  EXPECT_TRUE(legacy(15, 0).hasQuietLegacyOpenGLExit());
  EXPECT_FALSE(legacy(16, 0).hasQuietLegacyOpenGLExit());

  const auto quiet = RecordBuilder("a", 1, t(0)).ran(15).exit(0).evidence({{"showedWindow", false}}).build();
  EXPECT_TRUE(quiet.isQuietStartupExit());
  EXPECT_FALSE(RecordBuilder("a", 1, t(0)).ran(15).exit(0).evidence().build().isQuietStartupExit());

  auto crashWithWarning = RecordBuilder("a", 1, t(0)).exit(-5).build();
  crashWithWarning.warningCategory = LocalCompatibilityWarningCategory::graphicsFallback;
  EXPECT_TRUE(crashWithWarning.hasFailure());
  EXPECT_FALSE(crashWithWarning.hasWarning());
  EXPECT_TRUE(RecordBuilder("a", 1, t(0)).exit(0).evidence({{"softErrorCount", 2}}).build().hasWarning());
  EXPECT_TRUE(RecordBuilder("a", 1, t(0)).set("failureCategory", "media_failure").build().hasFailure());
  EXPECT_FALSE(RecordBuilder("a", 1, t(0)).set("failureCategory", "unknown").build().hasFailure());
  EXPECT_TRUE(RecordBuilder("a", 1, t(0)).executable("g.exe", "D:\\SteamApps\\Common\\G\\g.exe").build().ranTheGamesOwnExecutable());
  EXPECT_FALSE(RecordBuilder("a", 1, t(0)).executable("l.exe", "C:\\Launcher\\l.exe").build().ranTheGamesOwnExecutable());
}

TEST(RunRecordPredicates, CopiesKeepEveryOtherField) {
  const auto record = fullRecord();
  auto evidence = *record.logEvidence;
  evidence.hardErrorCount = 4;
  const auto withEvidence = record.withLogEvidence(evidence);
  EXPECT_EQ(withEvidence.logEvidence, evidence);
  auto expected = record;
  expected.logEvidence = evidence;
  EXPECT_EQ(withEvidence, expected);
  const auto withWarning = record.withWarningCategory(LocalCompatibilityWarningCategory::retriedAfterEarlyExit);
  expected = record;
  expected.warningCategory = LocalCompatibilityWarningCategory::retriedAfterEarlyExit;
  EXPECT_EQ(withWarning, expected);
}

TEST(RunHistoryDocument, SavesNewestFirstAndLoadsBack) {
  kelmar::testing::TempDir dir;
  const auto url = dir.path() / "compatibility" / "local-results.json";
  EXPECT_TRUE(Store::load(url).empty());  // no file, no history

  auto older = RecordBuilder("1-1-0", 1, t(0)).build();
  auto tieA = RecordBuilder("1-2-100", 1, t(100)).build();
  auto tieB = RecordBuilder("1-3-100", 1, t(100)).build();
  auto fraction = RecordBuilder("1-4-200", 1, t(200.75)).build();
  Store::save({older, tieA, fraction, tieB}, url, t(500));

  const json document = json::parse(kelmar::testing::readFile(url));
  EXPECT_EQ(document["schemaVersion"], 2);
  EXPECT_EQ(document["updatedAt"], "2026-12-15T12:08:20Z");
  const auto loaded = Store::load(url);
  ASSERT_EQ(loaded.size(), 4u);
  EXPECT_EQ(loaded[0].id, "1-4-200");
  EXPECT_EQ(loaded[0].startedAt, t(200));  // whole seconds are stored
  EXPECT_EQ(loaded[1].id, "1-2-100");      // equal starts keep their given order
  EXPECT_EQ(loaded[2].id, "1-3-100");
  EXPECT_EQ(loaded[3], older);
  EXPECT_EQ(kelmar::testing::readFile(url).find("null"), std::string::npos);
}

TEST(RunHistoryDocument, NotifiesOnTheMainThreadAfterASave) {
  kelmar::testing::TempDir dir;
  const auto url = dir.path() / "local-results.json";
  // Saves made earlier in this process (by other tests) post first.
  kelmar::testing::testMainThread().drain();
  std::vector<std::optional<std::string>> seen;
  std::atomic<bool> onMain{true};
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      Store::recordsDidSaveNotification, [&](const platform::Notification& n) {
        seen.push_back(n.object);
        if (!async::mainThread().isCurrent()) onMain = false;
      });
  std::thread worker([&] { Store::save({RecordBuilder("1-1-0", 1, t(0)).build()}, url, t(1)); });
  worker.join();
  EXPECT_TRUE(seen.empty());  // queued, not posted on the saving thread
  kelmar::testing::testMainThread().runUntil([&] { return !seen.empty(); }, std::chrono::seconds(10));
  kelmar::testing::testMainThread().drain();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], url.string());
  EXPECT_TRUE(onMain);

  // A failed save posts nothing.
  EXPECT_ANY_THROW(Store::save({}, dir.path() / "local-results.json" / "inside-a-file.json", t(2)));
  kelmar::testing::testMainThread().drain();
  EXPECT_EQ(seen.size(), 1u);
}

TEST(RunHistoryDocument, ABrokenDocumentStillFailsAsAWhole) {
  kelmar::testing::TempDir dir;
  const auto url = dir.path() / "local-results.json";
  kelmar::testing::writeFile(url, "{ not json");
  EXPECT_THROW(Store::load(url), Json::DecodingError);
  kelmar::testing::writeFile(url, R"({"schemaVersion":2,"records":[]})");
  EXPECT_THROW(Store::load(url), Json::DecodingError);
  kelmar::testing::writeFile(url, R"({"schemaVersion":7,"updatedAt":"2026-12-15T12:00:00Z","records":[]})");
  EXPECT_TRUE(Store::load(url).empty());  // the version is not checked
}

// One record written by a newer version used to make the whole history unloadable, so
// every refresh, and with it every Steam start, failed.
TEST(RunHistoryDocument, AnUndecodableRecordIsSkippedAndWrittenBackAsStored) {
  kelmar::testing::TempDir dir;
  const auto url = dir.path() / "local-results.json";
  const auto known = RecordBuilder("220-5-100", 220, t(100)).build();
  json newer = RecordBuilder("220-6-50", 220, t(50)).build();
  newer["backend"] = "metalfx_native";
  newer["futureField"] = {{"kept", true}};
  kelmar::testing::writeFile(url, documentWith({json(known), newer}).dump());

  kelmar::testing::LogLines log;
  const auto loaded = Store::loadHistory(url);
  ASSERT_EQ(loaded.records.size(), 1u);
  EXPECT_EQ(loaded.records[0], known);
  ASSERT_EQ(loaded.undecodable.size(), 1u);
  EXPECT_TRUE(loaded.hasUndecodableRecord("220-6-50"));
  EXPECT_FALSE(loaded.hasUndecodableRecord("220-5-100"));
  EXPECT_TRUE(log.contains("220-6-50")) << ::testing::PrintToString(log.lines());

  // A save of what this build knows, with a re-imported copy of the same run, keeps the
  // stored object as it was and adds no second record for it.
  const auto reimported = RecordBuilder("220-6-50", 220, t(50)).build();
  const auto added = RecordBuilder("220-7-10", 220, t(10)).build();
  Store::save({loaded.records[0], reimported, added}, url, t(200));
  const json saved = json::parse(kelmar::testing::readFile(url));
  ASSERT_EQ(saved["records"].size(), 3u);
  EXPECT_EQ(saved["records"][0]["id"], "220-5-100");
  EXPECT_EQ(saved["records"][1], newer);  // in its place, newest first
  EXPECT_EQ(saved["records"][2]["id"], "220-7-10");
  EXPECT_EQ(Store::load(url).size(), 2u);
}

// A record dated past the years a date holds is skipped like any other, and the log
// line says why: not a malformed date but one outside the range.
TEST(RunHistoryDocument, ARecordBeyondTheDatesNamesTheRange) {
  kelmar::testing::TempDir dir;
  const auto url = dir.path() / "local-results.json";
  json future = RecordBuilder("220-8-60", 220, t(60)).build();
  future["startedAt"] = "2300-01-01T00:00:00Z";
  kelmar::testing::writeFile(url, documentWith(json::array({future})).dump());
  kelmar::testing::LogLines log;
  EXPECT_EQ(Store::loadHistory(url).undecodable.size(), 1u);
  EXPECT_TRUE(log.contains("220-8-60: ")) << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(log.contains("bad date for \"startedAt\" (outside the dates ")) << ::testing::PrintToString(log.lines());
  EXPECT_FALSE(log.contains("whole seconds expected")) << ::testing::PrintToString(log.lines());
}

// The store remembers the document it last read or wrote, so a refresh neither parses
// the whole history again nor reads it back inside its save. What it answers from memory
// must be what a read of the file gives, and it must notice every other writer.
TEST(RunHistoryDocument, TheRememberedDocumentIsWhatAFreshReadGives) {
  kelmar::testing::TempDir dir;
  const auto url = dir.path() / "local-results.json";
  auto full = fullRecord();
  full.startedAt = t(10.5);  // fractions are not stored
  full.importedAt = t(700.25);
  full.endedAt = t(22.75);
  full.durationSeconds = 12.25;
  full.runBoundary->endedAt = t(30.5);
  auto plain = RecordBuilder("220-9-40", 220, t(40)).build();
  plain.executablePath = "C:/Games/Ünïcode \"quoted\"\\game.exe";
  plain.gameName = "control\x01 and\ttab";
  plain.logEvidence = SteamGameLogEvidence{1, 2, {"line / with slash", "tab\there"}, true, {}, 11, {}, {}, {}, {}};

  Store::save({full, plain}, url, t(800.5));
  const auto remembered = Store::loadSharedHistory(url);
  EXPECT_EQ(remembered->records, freshRead(url));
  EXPECT_TRUE(remembered->undecodable.empty());
  EXPECT_EQ(remembered->records[1].startedAt, t(10));
  EXPECT_EQ(Store::loadSharedHistory(url), remembered);  // answered from memory

  // The bytes are those of the whole document written as one tree.
  json list = json::array({json(plain), json(full)});
  EXPECT_EQ(kelmar::testing::readFile(url),
            Json::write(json{{"schemaVersion", 2}, {"updatedAt", Json::iso8601(t(800.5))}, {"records", list}},
                        {Json::Style::pretty, true}) +
                "\n");

  // Another writer: the same size with one byte changed, then a shorter file, then none.
  std::string bytes = kelmar::testing::readFile(url);
  const auto at = bytes.find("\"220-9-40\"");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 5] = '8';
  kelmar::testing::writeFile(url, bytes);
  const auto changed = Store::load(url);
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0].id, "220-8-40");
  EXPECT_EQ(changed, freshRead(url));
  kelmar::testing::writeFile(url, documentWith(json::array({json(plain)})).dump());
  EXPECT_EQ(Store::load(url), std::vector<LocalCompatibilityRunRecord>{plain});
  std::filesystem::remove(url);
  EXPECT_TRUE(Store::load(url).empty());
  kelmar::testing::writeFile(url, "{ not json");
  EXPECT_THROW(Store::load(url), Json::DecodingError);
}

// A long history is written and copied in parts side by side: the bytes are still those
// of the whole document written as one tree, and what the save remembers is what a fresh
// read gives, with an undecodable stored record in its place among thousands; one record
// that cannot be read back anywhere among them leaves nothing remembered.
TEST(RunHistoryDocument, ALongHistoryIsTheDocumentOfOneTree) {
  kelmar::testing::TempDir dir;
  const auto url = dir.path() / "local-results.json";
  std::vector<LocalCompatibilityRunRecord> records;
  for (int i = 0; i < 6000; ++i) {
    auto r = i % 7 == 0 ? fullRecord() : RecordBuilder("x", 220, t(0)).build();
    r.id = "220-" + std::to_string(i) + "-" + std::to_string(1000 + i * 10);
    r.processID = i;
    r.startedAt = t(1000 + i * 10 + (i % 3 == 0 ? 0.5 : 0));
    r.importedAt = t(90000 + i % 5);
    if (i % 2 == 0) r.endedAt = t(1000 + i * 10 + 4);
    records.push_back(r);
  }
  json newer = RecordBuilder("220-99999-30000", 220, t(30000)).build();
  newer["backend"] = "metalfx_native";
  kelmar::testing::writeFile(url, documentWith(json::array({newer})).dump());
  Store::save(records, url, t(99999));
  const auto remembered = Store::loadSharedHistory(url);
  ASSERT_EQ(remembered->records.size(), records.size());
  ASSERT_EQ(remembered->undecodable.size(), 1u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto expected = records[records.size() - 1 - i];
    expected.startedAt = std::chrono::floor<std::chrono::seconds>(expected.startedAt);  // fractions are not stored
    ASSERT_EQ(remembered->records[i], expected) << i;
  }

  json list = json::array();
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->startedAt < t(30000) && list.size() == records.size() - 2900) list.push_back(newer);
    list.push_back(json(*it));
  }
  ASSERT_EQ(list.size(), records.size() + 1);
  EXPECT_TRUE(kelmar::testing::readFile(url) ==
              Json::write(json{{"schemaVersion", 2}, {"updatedAt", Json::iso8601(t(99999))}, {"records", list}},
                          {Json::Style::pretty, true}) +
                  "\n");

  records[4321].gameName = std::string("bad \xC3 byte");
  Store::save(records, url, t(100000));
  EXPECT_THROW(Store::load(url), Json::DecodingError);
}

// A history saved again with new import times, a run changed, runs added before the
// others, runs added and taken away: each save, made in part from the text of the save before it, gives the bytes of
// the whole document written as one tree, and what it remembers is what a fresh read
// gives.
TEST(RunHistoryDocument, SavesOfTheSameRunsAgainAreTheDocumentOfOneTree) {
  kelmar::testing::TempDir dir;
  const auto url = dir.path() / "local-results.json";
  std::vector<LocalCompatibilityRunRecord> records;  // newest first
  for (int i = 2999; i >= 0; --i) {
    auto r = i % 7 == 0 ? fullRecord() : RecordBuilder("x", 220, t(0)).ran(4).build();
    r.id = "220-" + std::to_string(i) + "-" + std::to_string(1000 + i * 10);
    r.processID = i;
    r.startedAt = t(1000 + i * 10);
    r.importedAt = t(90000);
    records.push_back(r);
  }
  const auto importedAgain = [](std::vector<LocalCompatibilityRunRecord> list, double at) {
    for (auto& r : list) r.importedAt = t(at);
    return list;
  };
  std::vector<std::vector<LocalCompatibilityRunRecord>> saves = {records, importedAgain(records, 90001.5)};
  auto changed = importedAgain(records, 90002);
  changed[1500].gameName = "Renamed";
  changed[1501].endedAt.reset();
  changed[1501].durationSeconds.reset();
  changed[2000].importedAt = t(91000);
  saves.push_back(changed);
  auto ahead = importedAgain(changed, 90002.5);  // new runs before the same ones
  for (int n = 0; n < 3; ++n) {
    auto added = RecordBuilder("220-" + std::to_string(4000 + n) + "-99990", 220, t(99990 - n)).ran(2).build();
    added.importedAt = t(90002.5);
    ahead.insert(ahead.begin() + n, added);
  }
  saves.push_back(ahead);
  saves.push_back(importedAgain(ahead, 90002.75));
  auto grown = importedAgain(changed, 90003);
  auto newest = fullRecord();
  newest.id = "220-5000-99999";
  newest.startedAt = t(99999);
  grown.insert(grown.begin(), newest);
  grown.erase(grown.begin() + 2500);  // the lists now differ in their older part too
  saves.push_back(grown);
  saves.push_back(importedAgain(std::vector<LocalCompatibilityRunRecord>(grown.begin(), grown.begin() + 100), 90004));
  saves.push_back(importedAgain(grown, 90005));
  for (std::size_t s = 0; s < saves.size(); ++s) {
    SCOPED_TRACE(s);
    Store::save(saves[s], url, t(99999 + static_cast<double>(s)));
    json list = json::array();
    for (const auto& r : saves[s]) list.push_back(json(r));
    EXPECT_TRUE(kelmar::testing::readFile(url) ==
                Json::write(json{{"schemaVersion", 2}, {"updatedAt", Json::iso8601(t(99999 + static_cast<double>(s)))},
                                 {"records", list}},
                            {Json::Style::pretty, true}) +
                    "\n");
    EXPECT_EQ(Store::loadSharedHistory(url)->records, freshRead(url));
  }
}

// A save of runs saved before copies each one's earlier text with the new import time
// put in, but only when nothing else of the record changed: a record changed in any one
// field, first, in the middle or last of the history, is written with that field, both
// when the lists line up from their end and when they differ in their older part (the
// earlier record found by its id). Each field of a stored record has its row.
TEST(RunHistoryDocument, ARecordChangedInAnyOneFieldIsNotSplicedFromItsEarlierText) {
  using Record = LocalCompatibilityRunRecord;
  const auto second = std::chrono::seconds(1);
  struct Field {
    const char* key;
    std::function<void(Record&)> change;  // empty: the field has one value only
  };
  const Field fields[] = {
      {"id", [](Record& r) { r.id += "-b"; }},
      {"steamAppID", [](Record& r) { r.steamAppID += 1; }},
      {"gameName", [](Record& r) { r.gameName += " II"; }},
      {"executableName", [](Record& r) { r.executableName = "Other.exe"; }},
      {"executablePath", [](Record& r) { r.executablePath += "x"; }},
      {"processID", [](Record& r) { r.processID += 1000; }},
      {"backend", [](Record& r) { r.backend = LocalCompatibilityBackend::wineBuiltin; }},
      {"runtimeName", [](Record& r) { r.runtimeName = "Another runtime"; }},
      {"runtimeVersion", [](Record& r) { r.runtimeVersion = "9.0"; }},
      {"macOSVersion", [](Record& r) { r.macOSVersion = "15.0"; }},
      {"hardware", [](Record& r) { r.hardware = "x86_64"; }},
      {"startedAt", [&](Record& r) { r.startedAt += second; }},
      {"endedAt", [&](Record& r) { r.endedAt = *r.endedAt + second; }},
      {"durationSeconds", [](Record& r) { r.durationSeconds = 13; }},
      {"exitCode", [](Record& r) { r.exitCode = 0; }},
      {"failureCategory", [](Record& r) { r.failureCategory = DiagnosticsFailureCategory::mediaFailure; }},
      {"logEvidence", [](Record& r) { (*r.logEvidence).hardErrorCount = 2; }},
      {"warningCategory", [](Record& r) { r.warningCategory = LocalCompatibilityWarningCategory::retriedAfterEarlyExit; }},
      {"source", {}},
      {"importedAt", [&](Record& r) { r.importedAt += 5 * second; }},
      {"runBoundary", [](Record& r) { r.runBoundary->endedAt = t(21); }},
      {"highResolution", [](Record& r) { r.highResolution = HighResolutionRunMode::off; }},
      {"msync", [](Record& r) { r.msync = HighResolutionRunMode::on; }},
      {"unityShutdownCompleted", [](Record& r) { r.unityShutdownCompleted = false; }},
      {"d3dMetalD3D11StartupCrash", [](Record& r) { r.d3dMetalD3D11StartupCrash = true; }},
      {"steamRelaunchRequested", [](Record& r) { r.steamRelaunchRequested = false; }},
      {"failFastAfterWindowTeardown", [](Record& r) { r.failFastAfterWindowTeardown = true; }},
      {"metalFX", [](Record& r) { r.metalFX = false; }},
  };
  // Every key a stored record has is a row.
  std::set<std::string> rows, keys;
  for (const auto& field : fields) rows.insert(field.key);
  const json stored = fullRecord();
  for (const auto& [key, value] : stored.items()) keys.insert(key);
  EXPECT_EQ(rows, keys);

  std::vector<Record> history;  // newest first, ten seconds apart, every field present
  for (int i = 0; i < 7; ++i) {
    auto r = fullRecord();
    r.id = "220-" + std::to_string(i) + "-" + std::to_string(1765800000 - 10 * i);
    r.processID = i;
    r.startedAt = t(1000 - 10 * i);
    r.endedAt = t(1012 - 10 * i);
    r.importedAt = t(2000);
    history.push_back(r);
  }
  const std::size_t positions[] = {0, 3, 6};
  // Lined up from the end, or differing in the older part: the record before the last
  // left out (none of the changed ones).
  const struct {
    const char* name;
    std::optional<std::size_t> leftOut;
  } paths[] = {{"lined up", std::nullopt}, {"found by id", 5}};
  for (const auto& field : fields) {
    if (!field.change) continue;
    for (const std::size_t position : positions) {
      for (const auto& path : paths) {
        SCOPED_TRACE(std::string(field.key) + " changed at " + std::to_string(position) + ", " + path.name);
        kelmar::testing::TempDir dir;
        const auto url = dir.path() / "local-results.json";
        Store::save(history, url, t(3000));
        auto again = history;
        for (auto& r : again) r.importedAt = t(3001);
        field.change(again[position]);
        if (path.leftOut) again.erase(again.begin() + static_cast<std::ptrdiff_t>(*path.leftOut));
        Store::save(again, url, t(3002));
        json list = json::array();
        for (const auto& r : again) list.push_back(json(r));
        EXPECT_TRUE(kelmar::testing::readFile(url) ==
                    Json::write(json{{"schemaVersion", 2}, {"updatedAt", Json::iso8601(t(3002))}, {"records", list}},
                                {Json::Style::pretty, true}) +
                        "\n");
        EXPECT_EQ(freshRead(url), again);
      }
    }
  }
}

// A save makes what it remembers over the history it replaces when nothing else holds
// that: saves of longer, shorter and changed lists one after another are each what a
// fresh read gives, and a history a reader still holds never changes under it.
TEST(RunHistoryDocument, SavesOverTheReplacedHistoryLeaveHeldOnesAlone) {
  kelmar::testing::TempDir dir;
  const auto url = dir.path() / "local-results.json";
  const auto run = [](int n, const std::string& text) {
    auto r = RecordBuilder("2200000-" + std::to_string(n) + "-1700000000", 220, t(1000 - n)).ran(n).build();
    r.executablePath = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\" + text + "\\game.exe";
    r.gameName = text;
    if (n % 2) r.logEvidence = SteamGameLogEvidence{0, 1, {text + " in an excerpt line", "another"}, true, {}, 11, {}, {}, {}, {}};
    return r;
  };
  const std::vector<std::vector<LocalCompatibilityRunRecord>> lists = {
      {run(1, "A Game With A Rather Long Folder Name"), run(2, "Short"), run(3, "Third Game Of The First List")},
      {run(1, "S"), run(2, "Now A Much Longer Name Than It Was Before"), run(3, "x"), run(4, "Fourth"), run(5, "Fifth Game")},
      {run(7, "Only One Left, Its Text Longer Than Any Before It Was")},
      {},
      {run(2, "Back Again"), run(3, "Three")},
  };
  for (std::size_t i = 0; i < lists.size(); ++i) {
    SCOPED_TRACE(i);
    Store::save(lists[i], url, t(2000 + static_cast<double>(i)));
    EXPECT_EQ(Store::load(url), freshRead(url));
    EXPECT_EQ(Store::load(url), lists[i]);
  }

  const auto held = Store::loadSharedHistory(url);
  const auto before = held->records;
  Store::save(lists[1], url, t(3000));
  EXPECT_EQ(held->records, before);
  EXPECT_EQ(Store::load(url), lists[1]);
  EXPECT_EQ(Store::load(url), freshRead(url));
}

// Each save keeps the version it replaced under a temporary's name for the next save to
// write over; a normal exit removes it, so a quit leaves only the document behind.
TEST(RunHistoryDocument, ANormalExitLeavesNoKeptVersionBesideTheDocument) {
  kelmar::testing::TempDir dir;
  const auto folder = dir.path() / "compatibility";
  const auto url = folder / "local-results.json";
  const auto temporaries = [folder] {
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      found += entry.path().filename().string().rfind(".local-results.json.tmp-", 0) == 0 ? 1 : 0;
    return found;
  };
  const auto first = RecordBuilder("1-1-0", 1, t(0)).build();
  const auto second = RecordBuilder("1-2-100", 1, t(100)).build();
  GTEST_FLAG_SET(death_test_style, "fast");  // the child shares this test's folder
  EXPECT_EXIT(
      {
        Store::save({first}, url, t(200));
        Store::save({first, second}, url, t(300));
        std::exit(temporaries() == 1 ? 0 : 3);  // 3: no version was kept
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(temporaries(), 0);
  EXPECT_EQ(Store::load(url), (std::vector<LocalCompatibilityRunRecord>{second, first}));
}

// A record whose text a read would refuse is not remembered as readable: the next load
// parses the file and meets the refusal as a read always did.
TEST(RunHistoryDocument, ARecordThatCannotBeReadBackIsNotRemembered) {
  kelmar::testing::TempDir dir;
  const auto url = dir.path() / "local-results.json";
  auto broken = RecordBuilder("220-1-0", 220, t(0)).build();
  broken.gameName = std::string("bad \xC3 byte");
  Store::save({broken}, url, t(1));
  EXPECT_THROW(Store::load(url), Json::DecodingError);

  // An undecodable stored record keeps its place in what is remembered too.
  json newer = RecordBuilder("220-6-50", 220, t(50)).build();
  newer["backend"] = "metalfx_native";
  kelmar::testing::writeFile(url, documentWith(json::array({newer})).dump());
  const auto known = RecordBuilder("220-5-100", 220, t(100)).build();
  Store::save({known}, url, t(200));
  const auto remembered = Store::loadSharedHistory(url);
  EXPECT_EQ(remembered->records, std::vector<LocalCompatibilityRunRecord>{known});
  ASSERT_EQ(remembered->undecodable.size(), 1u);
  EXPECT_EQ(remembered->undecodable[0], newer);
}

}  // namespace
}  // namespace kelmar::history

namespace kelmar::history {
namespace {

using json = nlohmann::json;

// The run boundary's own form, as the records carry it.
TEST(RunBoundaryForm, KeysEqualityAndRequiredFields) {
  const auto at = [](const char* text) { return *Json::parseISO8601(text); };
  const CompatibilityRunBoundary bare{"220-9-1", std::nullopt, at("2026-12-15T12:00:00Z"), std::nullopt};
  const json stored = bare;
  EXPECT_EQ(stored, (json{{"id", "220-9-1"}, {"startedAt", "2026-12-15T12:00:00Z"}}));
  EXPECT_EQ(stored.get<CompatibilityRunBoundary>(), bare);
  auto closed = bare;
  closed.endedAt = at("2026-12-15T12:05:00Z");
  closed.clientStartedAt = at("2026-12-15T11:00:00Z");
  EXPECT_NE(closed, bare);
  EXPECT_EQ(json(closed).get<CompatibilityRunBoundary>(), closed);
  EXPECT_THROW((json{{"id", "x"}}).get<CompatibilityRunBoundary>(), Json::DecodingError);
  EXPECT_THROW((json{{"startedAt", "2026-12-15T12:00:00Z"}}).get<CompatibilityRunBoundary>(), Json::DecodingError);
}

}  // namespace
}  // namespace kelmar::history
