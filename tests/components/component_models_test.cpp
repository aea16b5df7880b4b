/*
 * Holds the small value types of the component code to literal tables: ids, phases, progress
 * records, error texts and JSON forms. A renamed key, a moved case or a reworded message therefore
 * fails here. Where a type is both written and read, values are sent through both directions.
 * Unknown raw text gives an empty optional, while bad JSON throws a DecodingError. Error texts
 * also depend on the language setting in the standard UserDefaults.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/RuntimeComponentID.h"
#include "components/RuntimeComponentModels.h"
#include "components/RuntimeComponentStoreError.h"
#include "base/Json.h"
#include "platform/UserDefaults.h"

using namespace kelmar::components;
using ID = RuntimeComponentID;
using nlohmann::json;

namespace {
std::vector<std::string> raws(const std::vector<ID>& ids) {
  std::vector<std::string> out;
  for (auto id : ids) out.push_back(id.rawValue());
  return out;
}
}  // namespace

// Order counts as well as content. The nine cases shrink in two steps: bootstrap leaves out mesagl
// and webview2-runtime, giving seven, and required leaves out winemono and winemetalgl as well,
// giving five.
TEST(RuntimeComponentID, CaseListsKeepTableOrder) {
  EXPECT_EQ(raws(ID::allCases()), (std::vector<std::string>{"steam-baseline-seed", "gstreamer", "dxmt", "dxvk", "nwjs",
                                                              "mesagl", "winemono", "winemetalgl", "webview2-runtime"}));
  EXPECT_EQ(raws(ID::bootstrapCases()), (std::vector<std::string>{"steam-baseline-seed", "gstreamer", "dxmt", "dxvk",
                                                                    "nwjs", "winemono", "winemetalgl"}));
  EXPECT_EQ(raws(ID::requiredCases()),
            (std::vector<std::string>{"steam-baseline-seed", "gstreamer", "dxmt", "dxvk", "nwjs"}));
}

TEST(RuntimeComponentID, FlagsAndVendorHosts) {
  for (auto id : ID::allCases()) {
    SCOPED_TRACE(id.rawValue());
    // mesagl answers no to both flags although it is not a bootstrap case, so being outside that
    // list does not imply being on demand.
    EXPECT_EQ(id.isOptional(), id == ID::winemono || id == ID::winemetalgl);
    EXPECT_EQ(id.isOnDemand(), id == ID::webview2Runtime);
    auto hosts = id.vendorDownloadHosts();
    if (id == ID::webview2Runtime) {
      ASSERT_TRUE(hosts.has_value());
      EXPECT_EQ(hosts->size(), 1u);
    } else {
      EXPECT_FALSE(hosts.has_value());
    }
  }
}

// Matching is exact: the enumerator's spelling, a changed case, an empty text and a trailing space
// all give nothing. Through JSON, unknown text or a number throws instead of giving an empty
// result.
TEST(RuntimeComponentID, RawValuesRoundTripAndUnknownTextsGiveNothing) {
  for (auto id : ID::allCases()) EXPECT_EQ(ID::fromRawValue(id.rawValue()), id);
  EXPECT_EQ(ID::fromRawValue("webview2-runtime"), ID(ID::webview2Runtime));
  for (const char* text : {"webview2Runtime", "Gstreamer", "", "dxvk ", "steamBaselineSeed"}) {
    EXPECT_FALSE(ID::fromRawValue(text).has_value()) << text;
  }
  EXPECT_EQ(json(ID(ID::dxvk)), json("dxvk"));
  EXPECT_THROW(json("Gstreamer").get<ID>(), kelmar::Json::DecodingError);
  EXPECT_THROW(json(3).get<ID>(), kelmar::Json::DecodingError);
}

TEST(RuntimeComponentUpdatePhase, RawValues) {
  const std::vector<std::pair<RuntimeComponentUpdatePhase, std::string>> table{
      {RuntimeComponentUpdatePhase::checkingManifest, "checkingManifest"},
      {RuntimeComponentUpdatePhase::checkingCache, "checkingCache"},
      {RuntimeComponentUpdatePhase::cached, "cached"},
      {RuntimeComponentUpdatePhase::requestingDownload, "requestingDownload"},
      {RuntimeComponentUpdatePhase::downloading, "downloading"},
      {RuntimeComponentUpdatePhase::verifying, "verifying"},
      {RuntimeComponentUpdatePhase::ready, "ready"},
      {RuntimeComponentUpdatePhase::complete, "complete"},
  };
  // One table drives both directions, so a phase whose text is written one way and read another
  // fails.
  for (const auto& [phase, raw] : table) {
    EXPECT_EQ(rawValue(phase), raw);
    EXPECT_EQ(updatePhaseFromRawValue(raw), phase);
  }
  EXPECT_FALSE(updatePhaseFromRawValue("Complete").has_value());
}

TEST(NWJSRuntimeReleaseMetadata, Validity) {
  const std::string digest(64, 'a');
  // The prefix is 6 bytes and 42 more make 48, the longest version accepted; the row with one byte
  // more is refused. The ASSERT below stops the test if the sum is off, since the rows would then
  // miss the limit.
  const std::string version48 = "1.2.3-" + std::string(42, 'b');  // 48 bytes
  ASSERT_EQ(version48.size(), 48u);
  struct Case {
    std::string version, tree, executable;
    bool valid;
  };
  // Each refused row has a single fault. Digests need exactly 64 lower-case hex digits: 63 and 65
  // are refused, and so are 64 with a capital A or a g. A version needs three numbers; a suffix
  // after a hyphen is allowed but not an empty one, and a leading v or a plus part is refused.
  const std::vector<Case> cases{
      {"0.112.0", digest, digest, true},
      {"1.2.3-beta.1", digest, digest, true},
      {"1.2", digest, digest, false},
      {"1.2.3-", digest, digest, false},
      {"1.2.3+4", digest, digest, false},
      {"v1.2.3", digest, digest, false},
      {version48, digest, digest, true},
      {version48 + "c", digest, digest, false},
      {"0.112.0", std::string(63, 'a') + "A", digest, false},
      {"0.112.0", digest, std::string(63, 'a'), false},
      {"0.112.0", digest, std::string(65, 'a'), false},
      {"0.112.0", digest, std::string(63, 'a') + "g", false},
  };
  for (const auto& c : cases) {
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((NWJSRuntimeReleaseMetadata{c.version, c.tree, c.executable}.isValid()), c.valid)
        << c.version << " / " << c.tree << " / " << c.executable;
  }
}

TEST(RuntimeComponentUpdateProgress, RunLevelFactories) {
  auto start = RuntimeComponentUpdateProgress::checkingManifest(7);
  EXPECT_EQ(start.phase, RuntimeComponentUpdatePhase::checkingManifest);
  EXPECT_FALSE(start.release.has_value());
  EXPECT_EQ(start.componentIndex, 0);
  EXPECT_EQ(start.componentTotal, 7);
  EXPECT_FALSE(start.downloadIndex.has_value());
  EXPECT_EQ(start.downloadTotal, 0);
  EXPECT_EQ(start.bytesWritten, 0);
  // Expected sizes start empty, not 0, so a reader has to handle a missing total before working
  // out a share.
  EXPECT_FALSE(start.bytesExpected.has_value());
  EXPECT_EQ(start.totalBytesWritten, 0);
  EXPECT_FALSE(start.totalBytesExpected.has_value());

  // The one count passed in fills both index and total, 6 of 6. Written and expected bytes are
  // kept as given, 5 of 6 billion, and not evened out on completion; both are beyond 32 bits.
  auto done = RuntimeComponentUpdateProgress::complete(6, 5'000'000'000, 6'000'000'000);
  EXPECT_EQ(done.phase, RuntimeComponentUpdatePhase::complete);
  EXPECT_EQ(done.componentIndex, 6);
  EXPECT_EQ(done.componentTotal, 6);
  EXPECT_FALSE(done.downloadIndex.has_value());
  EXPECT_EQ(done.totalBytesWritten, 5'000'000'000);
  EXPECT_EQ(done.totalBytesExpected, 6'000'000'000);
  EXPECT_FALSE(done.bytesExpected.has_value());
}

TEST(RuntimeComponentStoreError, EnglishTexts) {
  using E = RuntimeComponentStoreError;
  const std::vector<std::pair<E, std::string>> table{
      {E::missingComponent("dxvk"), "Runtime component is missing: dxvk."},
      {E::downloadFailed("feed HTTP 503"), "Runtime component download failed: feed HTTP 503"},
      {E::artifactNotFound("dxvk", 404), "Runtime component download failed: dxvk: HTTP 404"},
      {E::checksumMismatch("gstreamer", "aa", "bb"),
       "Runtime component gstreamer failed checksum verification. Expected aa, got bb."},
      {E::cachedComponentMissing("dxmt"), "Cached runtime component is missing: dxmt."},
      {E::invalidFeed(), "Runtime component feed is invalid."},
      {E::authenticationRequired(), "Sign in to Kelmar before downloading runtime components."},
  };
  for (const auto& [error, text] : table) {
    EXPECT_EQ(error.errorDescription(), text);
    EXPECT_STREQ(error.what(), text.c_str());
  }
  // An unusual status is printed in full, without digit grouping.
  EXPECT_EQ(E::artifactNotFound("dxvk", 12345).description(), "Runtime component download failed: dxvk: HTTP 12345");
}

TEST(RuntimeComponentStoreError, CasesAndEquality) {
  using E = RuntimeComponentStoreError;
  // Equality covers the case and its values: one differing checksum or status is enough, and two
  // cases holding the same value still differ.
  EXPECT_EQ(E::checksumMismatch("a", "b", "c"), E::checksumMismatch("a", "b", "c"));
  EXPECT_FALSE(E::checksumMismatch("a", "b", "c") == E::checksumMismatch("a", "b", "d"));
  EXPECT_FALSE(E::missingComponent("x") == E::cachedComponentMissing("x"));
  EXPECT_FALSE(E::artifactNotFound("x", 404) == E::artifactNotFound("x", 410));
  EXPECT_EQ(E::invalidFeed().kase(), E::Case::invalidFeed);
  EXPECT_NE(E::invalidFeed().code(), E::authenticationRequired().code());
}

TEST(RuntimeComponentStoreError, TextsFollowTheChosenLanguage) {
  // The language is set before the errors are built, so the test says nothing about an error built
  // earlier. The component id goes into the German text untranslated.
  kelmar::platform::UserDefaults::standard().set("kelmar.language", "de");
  EXPECT_EQ(RuntimeComponentStoreError::invalidFeed().description(), "Der Feed der Laufzeitkomponenten ist ungültig.");
  EXPECT_EQ(RuntimeComponentStoreError::cachedComponentMissing("dxmt").description(),
            "Zwischengespeicherte Laufzeitkomponente fehlt: dxmt.");
}

// Writing and reading are not symmetric: an absent current is left out when written, while an
// explicit null is also read as absent. An unknown component id is refused.
TEST(RuntimeComponentBehind, CurrentIsLeftOutWhenAbsent) {
  RuntimeComponentBehind behind{ID::winemono, std::nullopt, "9.1"};
  json encoded = encode(behind);
  EXPECT_EQ(encoded, json::parse(R"({"componentID":"winemono","latest":"9.1"})"));
  EXPECT_EQ(decodeBehind(encoded), behind);
  RuntimeComponentBehind withCurrent{ID::dxvk, "2.3", "2.4"};
  EXPECT_EQ(decodeBehind(encode(withCurrent)), withCurrent);
  EXPECT_EQ(decodeBehind(json::parse(R"({"componentID":"dxvk","current":null,"latest":"2"})")).current, std::nullopt);
  EXPECT_THROW(decodeBehind(json::parse(R"({"componentID":"dxvk2","latest":"2"})")), kelmar::Json::DecodingError);
}

TEST(RuntimeComponentSeedDelta, EveryKeyIsRequiredAndTyped) {
  const json full = json::parse(R"({"fromChecksumSHA256":"a","fromContentSHA256":"b","artifactKey":"k",
                                     "sizeBytes":12,"checksumSHA256":"c","extra":true})");
  auto delta = decodeSeedDelta(full);
  EXPECT_EQ(delta, (RuntimeComponentSeedDelta{"a", "b", "k", 12, "c"}));
  for (const char* key : {"fromChecksumSHA256", "fromContentSHA256", "artifactKey", "sizeBytes", "checksumSHA256"}) {
    json missing = full;
    missing.erase(key);
    EXPECT_THROW(decodeSeedDelta(missing), kelmar::Json::DecodingError) << key;
  }
  // None of these is coerced: the text 12 is not parsed, true is not taken as 1, 12.5 is not cut
  // to 12, and null does not stand for a default.
  for (const json& bad : {json("12"), json(true), json(12.5), json(nullptr)}) {
    json wrong = full;
    wrong["sizeBytes"] = bad;
    EXPECT_THROW(decodeSeedDelta(wrong), kelmar::Json::DecodingError) << bad.dump();
  }
}

TEST(NWJSRuntimeReleaseMetadata, JsonKeys) {
  NWJSRuntimeReleaseMetadata facts{"0.112.0", std::string(64, 'a'), std::string(64, 'b')};
  // The raw pieces break off right at the quotes around each digest, so the 64-character values
  // land inside valid JSON strings.
  EXPECT_EQ(encode(facts), json::parse(R"({"version":"0.112.0","componentTreeSHA256":")" + std::string(64, 'a') +
                                       R"(","executableSHA256":")" + std::string(64, 'b') + R"("})"));
  EXPECT_EQ(decodeNWJSRuntimeReleaseMetadata(encode(facts)), facts);
  EXPECT_THROW(decodeNWJSRuntimeReleaseMetadata(json::parse(R"({"version":"0.112.0"})")), kelmar::Json::DecodingError);
}
