// The plan record's stored form: ten required keys, 46 optional ones written only when
// present, null as absent, unknown keys ignored, and the document around them.
#include <gtest/gtest.h>

#include "PlanFixtures.h"
#include "base/Json.h"
#include "graphics/plans/GraphicsBackendLaunchRecord.h"
#include "support/TestSupport.h"

namespace plan_record_test {

using namespace kelmar::graphics::plans;
using namespace kelmar::graphics::plans::testing;
using json = nlohmann::json;
using kelmar::Json::DecodingError;

namespace {
// Used in two ways: as the exact key set of a minimal plan, and as one failing row per key in the
// decoding table. A key that becomes required has to be added here.
const char* kRequired[] = {"steamAppID", "gameName", "analysis", "stableBackend", "recommendedBackend",
                           "dxmt", "component", "observedAPIIsD3D11", "reason", "updatedAt"};
}

TEST(GraphicsBackendPlanRecord, MinimalPlanHoldsOnlyTheRequiredKeysAndRoundTrips) {
  const auto plan = minimalPlan();
  const json encoded = encode(plan);
  // The size check and the loop work together: ten keys in total, with each of these ten among
  // them, leaves no room for an optional key written as null.
  ASSERT_EQ(encoded.size(), std::size(kRequired));
  for (const char* key : kRequired) EXPECT_TRUE(encoded.contains(key)) << key;
  const auto back = decodeGraphicsBackendPlan(encoded);
  EXPECT_EQ(back, plan);
  EXPECT_EQ(encode(back), encoded);
  EXPECT_FALSE(back.lastKnownGoodBackend);
  EXPECT_FALSE(back.dxvk);
  EXPECT_FALSE(back.backendOutcomeIdentities);
}

// The 56 keys are the ten required and 46 optional ones. A field that encoding or decoding drops
// is noticed here only if fullPlan sets it, so a new optional field needs a value there and a
// higher count here.
TEST(GraphicsBackendPlanRecord, FullPlanWritesAll56KeysAndRoundTrips) {
  const auto plan = fullPlan();
  const json encoded = encode(plan);
  EXPECT_EQ(encoded.size(), 56u);
  EXPECT_EQ(decodeGraphicsBackendPlan(encoded), plan);
  // These are the spellings found in stored files. Changing one would make existing plans fail to
  // decode or read differently, even though a round trip would still pass.
  EXPECT_EQ(encoded["userBackendPreference"], "d3dmetal");
  EXPECT_EQ(encoded["wineMetalGLRecovery"], "succeeded");
  EXPECT_EQ(encoded["backendOutcomeValidAfter"]["dxmt"], "2026-03-02T00:00:00Z");
}

TEST(GraphicsBackendPlanRecord, DecodingTable) {
  const json base = encode(minimalPlan());
  struct Row {
    const char* what;
    std::function<void(json&)> edit;
    bool decodes;
  };
  std::vector<Row> rows;
  for (const char* key : kRequired) {
    // The edit runs long after this loop has ended, so key is captured by value. The pointer stays
    // valid because it names a string literal.
    rows.push_back({key, [key](json& j) { j.erase(key); }, false});
  }
  // Null counts as absent for an optional key, but a value of the wrong type is an error, not an
  // absence: 1 is no substitute for true, and -620 is not taken as an app id. Old spellings are
  // accepted only exactly, so "dxmt_off" decodes and "dxmt-off" does not.
  rows.insert(rows.end(), {
      {"null lastKnownGoodBackend", [](json& j) { j["lastKnownGoodBackend"] = nullptr; }, true},
      {"unknown key", [](json& j) { j["somethingNew"] = {1, 2}; }, true},
      {"legacy dxmt_off preference", [](json& j) { j["userBackendPreference"] = "dxmt_off"; }, true},
      {"unknown preference", [](json& j) { j["userBackendPreference"] = "off"; }, false},
      {"legacy spelling with a hyphen", [](json& j) { j["userBackendPreference"] = "dxmt-off"; }, false},
      {"unknown recovery state", [](json& j) { j["wineMetalGLRecovery"] = "retrying"; }, false},
      {"unknown override policy", [](json& j) { j["overridePolicy"] = "deny"; }, false},
      {"unknown backend", [](json& j) { j["stableBackend"] = "metal"; }, false},
      {"flag as number", [](json& j) { j["d3dMetalFailed"] = 1; }, false},
      {"negative app id", [](json& j) { j["steamAppID"] = -620; }, false},
      {"valid-after holding a number", [](json& j) { j["backendOutcomeValidAfter"] = {{"dxmt", 5}}; }, false},
      {"identities holding a number", [](json& j) { j["backendOutcomeIdentities"] = {{"game", 5}}; }, false},
      {"damaged nested analysis", [](json& j) { j["analysis"].erase("scannedAt"); }, false},
      {"anti-cheat report with a label for a provider",
       [](json& j) {
         // A valid report is encoded first and only its providers are then replaced, so nothing
         // else in it can cause the failure.
         j["antiCheat"] = encode(kelmar::outcomes::AntiCheatReport::none(at("2026-01-01T00:00:00Z")));
         j["antiCheat"]["providers"] = {"Riot Vanguard"};
       },
       false},
  });
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    json input = base;
    row.edit(input);
    if (!row.decodes) {
      EXPECT_THROW(decodeGraphicsBackendPlan(input), DecodingError);
      continue;
    }
    const auto plan = decodeGraphicsBackendPlan(input);
    // Nulls and unknown keys are not written back; the legacy spelling is rewritten.
    const json back = encode(plan);
    // Both absence checks run for each row that decodes. The minimal plan has neither key, so they
    // can fail only if the edit's own key is carried through.
    EXPECT_FALSE(back.contains("somethingNew"));
    EXPECT_FALSE(back.contains("lastKnownGoodBackend"));
    // The minimal plan has no preference, so this branch is reached only by the legacy row:
    // "dxmt_off" goes in and "d3dmetal" comes out.
    if (input.contains("userBackendPreference")) {
      EXPECT_EQ(back["userBackendPreference"], "d3dmetal");
    }
  }
}

// The optional fields have three readings that must stay apart: absent, present but empty, and
// present but false. An encoder that skipped empty lists or false flags would turn a recorded
// answer into an unknown one.
TEST(GraphicsBackendPlanRecord, AbsentIsNotEmptyAndNotFalse) {
  auto a = minimalPlan();
  auto b = a;
  b.wineMetalGLExecutables = std::vector<std::string>{};
  EXPECT_NE(a, b);
  EXPECT_EQ(encode(b)["wineMetalGLExecutables"], json::array());
  b = a;
  b.d3dMetalFailed = false;
  EXPECT_NE(a, b);
  EXPECT_EQ(decodeGraphicsBackendPlan(encode(b)), b);
}

TEST(GraphicsBackendPlansDocument, ThreeRequiredKeysAndNoSchemaCheck) {
  GraphicsBackendPlansDocument document;
  document.updatedAt = at("2026-03-14T10:00:00Z");
  document.plans = {minimalPlan(1, "A"), fullPlan(2, "B")};
  json encoded = encode(document);
  EXPECT_EQ(encoded["schemaVersion"], 3);
  EXPECT_EQ(decodeGraphicsBackendPlansDocument(encoded), document);
  // The version key must exist, but its value is not compared with the current 3, so a document
  // marked 1 still decodes.
  encoded["schemaVersion"] = 1;
  EXPECT_NO_THROW(decodeGraphicsBackendPlansDocument(encoded));
  for (const char* key : {"schemaVersion", "updatedAt", "plans"}) {
    json copy = encoded;
    copy.erase(key);
    EXPECT_THROW(decodeGraphicsBackendPlansDocument(copy), DecodingError) << key;
  }
  // EXPECT_STREQ compares the text; EXPECT_EQ on two C strings would compare their addresses.
  EXPECT_STREQ(graphicsBackendAnalysisDidRefresh, "GraphicsBackendAnalysisDidRefresh");
}

TEST(GraphicsBackendPlansDocument, FuzzSeedsAreValidDocuments) {
  // The fuzz targets start from these; a seed that no longer decodes explores nothing.
  const std::filesystem::path corpus = kelmar::testing::sourceDir() / "fuzz/corpus";
  // directory_iterator throws when the folder does not exist, so a moved corpus fails the test
  // instead of passing with no seed read.
  for (const auto& entry : std::filesystem::directory_iterator(corpus / "plans_document"))
    EXPECT_NO_THROW(decodeGraphicsBackendPlansDocument(kelmar::Json::parse(kelmar::testing::readFile(entry.path()))))
        << entry.path();
  for (const auto& entry : std::filesystem::directory_iterator(corpus / "launches_document"))
    EXPECT_NO_THROW(decodeGraphicsBackendLaunchesDocument(kelmar::Json::parse(kelmar::testing::readFile(entry.path()))))
        << entry.path();
}

}  // namespace plan_record_test
