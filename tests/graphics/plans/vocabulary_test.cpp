// The backend vocabulary and the analysis records: stored texts, labels, and the
// strict decoding every plan and observed-backend record relies on.
#include <gtest/gtest.h>

#include "base/Json.h"
#include "graphics/plans/vocabulary/GraphicsBackend.h"
#include "graphics/plans/vocabulary/GraphicsBackendRecords.h"

namespace vocabulary_test {

using namespace kelmar::graphics::plans;
using json = nlohmann::json;
using kelmar::Json::DecodingError;

namespace {

// Returns the text of a DecodingError, or an empty string if nothing was thrown, so a check for
// words in the message also fails when decoding wrongly succeeds. Other exception types pass
// through and fail the test.
std::string decodeFailure(const std::function<void()>& decode) {
  try {
    decode();
  } catch (const DecodingError& e) {
    return e.what();
  }
  return {};
}

json analysisJSON() {
  // Holds the required keys and no optional ones, so encoding the decoded record must give back
  // exactly this document.
  return json::parse(R"({
    "api": "d3d10_or_d3d11",
    "evidence": ["Game.exe PE import references d3d11.dll"],
    "executableNames": ["Game.exe"],
    "executableRelativePaths": ["bin/Game.exe"],
    "scannedFileCount": 3,
    "scannedAt": "2026-03-14T09:15:02Z"
  })");
}

json fingerprintJSON() {
  // The app ID is the largest unsigned 64-bit value, which would be lost if it were read as
  // signed. The file time of -1 needs the opposite: it must be read as signed.
  return json::parse(R"({
    "schemaVersion": 1, "graphicsAnalyzerVersion": 20, "antiCheatPatternVersion": 5,
    "steamAppID": 18446744073709551615, "manifestPath": "/lib/steamapps/appmanifest_1.acf",
    "manifestBuildID": "42",
    "candidateFiles": [{"relativePath": "Game.exe", "size": 10, "modifiedAtSeconds": -1}]
  })");
}

// Takes the record by value and returns the changed copy, so several rows can start from the same
// valid record without affecting one another. without() works the same way.
json with(json base, const std::string& key, json value) {
  base[key] = std::move(value);
  return base;
}
json without(json base, const std::string& key) {
  base.erase(key);
  return base;
}

}  // namespace

TEST(GraphicsBackendVocabulary, TextsLabelsAndRunHistoryMapping) {
  struct Row {
    GraphicsBackend backend;
    const char* raw;
    const char* label;
    kelmar::history::LocalCompatibilityBackend history;
  };
  using H = kelmar::history::LocalCompatibilityBackend;
  // The rows must stand in the order of allCases, because the loop compares the two by index. A
  // new backend has to be added here at the same position.
  const Row rows[] = {
      {GraphicsBackend::auto_, "auto", "Auto", H::unknown},
      {GraphicsBackend::d3DMetal, "d3dmetal", "D3DMetal", H::d3DMetal},
      {GraphicsBackend::dxmt, "dxmt", "DXMT", H::dxmt},
      {GraphicsBackend::dxvk, "dxvk", "DXVK", H::dxvk},
      {GraphicsBackend::wineBuiltin, "wine_builtin", "Wine builtin", H::wineBuiltin},
      {GraphicsBackend::mesaGL, "mesagl", "Mesa OpenGL", H::mesaGL},
      {GraphicsBackend::wineMetalGL, "winemetalgl", "WineMetalGL", H::wineMetalGL},
      {GraphicsBackend::unknown, "unknown", "Unknown", H::unknown},
  };
  // An assertion and not an expectation, since the loop indexes allCases by the row count and must
  // not run past its end.
  ASSERT_EQ(std::size(rows), GraphicsBackends::allCases.size());
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(GraphicsBackends::allCases[i], row.backend);
    EXPECT_EQ(rawValue(row.backend), row.raw);
    EXPECT_EQ(label(row.backend), row.label);
    EXPECT_EQ(localCompatibilityBackend(row.backend), row.history);
    EXPECT_EQ(graphicsBackendFromRaw(row.raw), row.backend);
    // Both vocabularies use the same texts except for auto. A run is not recorded as "auto", so it
    // maps to the history's unknown, and mapping back cannot recover it.
    EXPECT_EQ(kelmar::history::rawValue(row.history), row.backend == GraphicsBackend::auto_ ? "unknown" : row.raw);
    EXPECT_EQ(json(row.backend), json(row.raw));
    EXPECT_EQ(json(row.raw).get<GraphicsBackend>(), row.backend);
  }
  // Texts match whole and case-sensitively; there is no fallback to unknown.
  for (const char* text : {"Auto", "DXMT", "wine-builtin", "", "d3dmetal "}) {
    EXPECT_FALSE(graphicsBackendFromRaw(text)) << text;
    EXPECT_THROW(json(text).get<GraphicsBackend>(), DecodingError) << text;
  }
  // A number is not taken as an index into the enum, and the error is the project's DecodingError,
  // not the JSON library's own type error.
  EXPECT_THROW(json(3).get<GraphicsBackend>(), DecodingError);

  const std::pair<GraphicsAPIKind, const char*> apis[] = {
      {GraphicsAPIKind::d3d10Or11, "d3d10_or_d3d11"}, {GraphicsAPIKind::d3d9, "d3d9"},
      {GraphicsAPIKind::d3d12, "d3d12"},              {GraphicsAPIKind::vulkan, "vulkan"},
      {GraphicsAPIKind::openGL, "opengl"},            {GraphicsAPIKind::unknown, "unknown"}};
  for (const auto& [kind, raw] : apis) {
    EXPECT_EQ(rawValue(kind), raw);
    EXPECT_EQ(graphicsAPIKindFromRaw(raw), kind);
  }
  EXPECT_THROW(json("OpenGL").get<GraphicsAPIKind>(), DecodingError);

  EXPECT_EQ(rawValue(GraphicsOverridePolicy::blockedProtectedGame), "blocked_protected_game");
  EXPECT_EQ(graphicsOverridePolicyFromRaw("allow"), GraphicsOverridePolicy::allow);
  EXPECT_TRUE(allowsBackendOverrides(GraphicsOverridePolicy::allow));
  EXPECT_FALSE(allowsBackendOverrides(GraphicsOverridePolicy::blockedProtectedGame));
  // "blocked" is only the beginning of the stored text "blocked_protected_game"; shortened forms
  // are refused.
  EXPECT_THROW(json("blocked").get<GraphicsOverridePolicy>(), DecodingError);
}

TEST(GraphicsBackendVocabulary, BackendPreferenceAcceptsItsLegacySpellingOnlyInJSON) {
  // The old text "dxmt_off" and the current "d3dmetal" both read as dxmtOff, but only "d3dmetal"
  // is written. A document with the old spelling therefore changes to the new one when it is next
  // encoded.
  EXPECT_EQ(json("dxmt_off").get<ForcedBackendPreference>(), ForcedBackendPreference::dxmtOff);
  EXPECT_EQ(json(ForcedBackendPreference::dxmtOff), json("d3dmetal"));
  EXPECT_EQ(json("d3dmetal").get<ForcedBackendPreference>(), ForcedBackendPreference::dxmtOff);
  EXPECT_EQ(json("auto").get<ForcedBackendPreference>(), ForcedBackendPreference::auto_);
  EXPECT_EQ(json("dxmt").get<ForcedBackendPreference>(), ForcedBackendPreference::dxmt);
  // The plain text parser does not know the old spelling; only the JSON decoder accepts it.
  EXPECT_FALSE(forcedBackendPreferenceFromRaw("dxmt_off"));
  EXPECT_EQ(forcedBackendPreferenceFromRaw("d3dmetal"), ForcedBackendPreference::dxmtOff);
  for (const char* text : {"DXMT", "off"}) {
    const auto failure = decodeFailure([&] { json(text).get<ForcedBackendPreference>(); });
    // The message has to quote the rejected text, so that a bad document can be traced to the
    // value that broke it.
    EXPECT_NE(failure.find(std::string("Unknown backend preference ") + text), std::string::npos) << failure;
  }
  EXPECT_THROW(json(true).get<ForcedBackendPreference>(), DecodingError);
}

// Each row changes one key of a valid record; `decodes` tells whether the record still
// reads, and `written` whether the key is in the re-encoded record.
TEST(GraphicsBackendRecordsDecoding, StrictTable) {
  struct Row {
    const char* what;
    json input;
    // Hides the record type behind JSON in and JSON out, which lets five different records share
    // one table.
    std::function<json(const json&)> roundTrip;  // decode and encode again
    bool decodes;
  };
  auto analysis = [](const json& j) { return encode(decodeGraphicsBackendAnalysis(j)); };
  auto fingerprint = [](const json& j) { return encode(decodeSteamGameAnalysisFingerprint(j)); };
  auto snapshot = [](const json& j) { return encode(decodeGraphicsComponentSnapshot(j)); };
  auto candidate = [](const json& j) { return encode(decodeBackendCandidateState(j)); };
  auto antiCheat = [](const json& j) { return encode(decodeSteamGameAntiCheatFingerprint(j)); };
  const json antiCheatJSON = {{"schemaVersion", 1}, {"patternVersion", 5}, {"componentDigest", ""}, {"componentCount", 0}};
  // Built by the encoder itself, so this valid starting record follows the current set of keys.
  const json candidateJSON = encode(BackendCandidateState::initial(true, false));
  const json snapshotJSON = {{"available", true}, {"missingFiles", json::array()}};

  // The number rows show where the line runs. A count of 3.0 is whole and is accepted, 3.5 is not.
  // The value 18446744073709551615 is refused as a count because it exceeds the signed 64-bit
  // maximum, though the same number is a valid app ID above. Null is accepted for optional fields
  // such as lastAttemptAt but not for required ones such as evidence, and 0 does not pass for
  // false.
  const Row rows[] = {
      {"analysis as given", analysisJSON(), analysis, true},
      {"analysis without executableRelativePaths", without(analysisJSON(), "executableRelativePaths"), analysis, false},
      {"analysis with null required evidence", with(analysisJSON(), "evidence", nullptr), analysis, false},
      {"analysis with an unknown API text", with(analysisJSON(), "api", "metal"), analysis, false},
      {"analysis with a count as text", with(analysisJSON(), "scannedFileCount", "3"), analysis, false},
      {"analysis with a fractional count", with(analysisJSON(), "scannedFileCount", 3.5), analysis, false},
      {"analysis with a whole count written 3.0", with(analysisJSON(), "scannedFileCount", 3.0), analysis, true},
      {"analysis with a count past 64 bits", with(analysisJSON(), "scannedFileCount", 18446744073709551615ull), analysis,
       false},
      {"analysis with a numeric date", with(analysisJSON(), "scannedAt", 700000000), analysis, false},
      {"analysis with a non-ISO date", with(analysisJSON(), "scannedAt", "14 March 2026"), analysis, false},
      {"analysis with an evidence number", with(analysisJSON(), "evidence", json::array({1})), analysis, false},
      {"analysis with isD3D10Only as text", with(analysisJSON(), "isD3D10Only", "true"), analysis, false},
      {"analysis with webView2Host lacking hostIsX64",
       with(analysisJSON(), "webView2Host", {{"hostExecutable", "Game.exe"}}), analysis, false},
      {"analysis with an unknown webView2 marker",
       with(analysisJSON(), "webView2Host", {{"hostExecutable", "a.exe"}, {"hostIsX64", true}, {"marker", "x"}}),
       analysis, false},
      {"analysis that is an array", json::array(), analysis, false},
      {"fingerprint as given", fingerprintJSON(), fingerprint, true},
      {"fingerprint with a negative app id", with(fingerprintJSON(), "steamAppID", -1), fingerprint, false},
      {"fingerprint without candidateFiles", without(fingerprintJSON(), "candidateFiles"), fingerprint, false},
      {"fingerprint with a file lacking relativePath",
       with(fingerprintJSON(), "candidateFiles", json::array({{{"size", 1}}})), fingerprint, false},
      {"fingerprint with null optional texts", with(fingerprintJSON(), "manifestBuildID", nullptr), fingerprint, true},
      {"snapshot as given", snapshotJSON, snapshot, true},
      {"snapshot without missingFiles", without(snapshotJSON, "missingFiles"), snapshot, false},
      {"snapshot with a numeric version", with(snapshotJSON, "version", 2), snapshot, false},
      {"candidate as given", candidateJSON, candidate, true},
      {"candidate without failureCount", without(candidateJSON, "failureCount"), candidate, false},
      {"candidate with blocked as 0", with(candidateJSON, "blocked", 0), candidate, false},
      {"candidate with a null lastAttemptAt", with(candidateJSON, "lastAttemptAt", nullptr), candidate, true},
      {"anti-cheat fingerprint as given", antiCheatJSON, antiCheat, true},
      {"anti-cheat fingerprint without componentDigest", without(antiCheatJSON, "componentDigest"), antiCheat, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (!row.decodes) {
      // The type matters as much as the throw: an exception from the JSON library escaping the
      // decoder would fail the row.
      EXPECT_THROW(row.roundTrip(row.input), DecodingError);
      continue;
    }
    json back;
    ASSERT_NO_THROW(back = row.roundTrip(row.input));
    // Nulls are read as absent and not written back; everything else survives.
    json expected = row.input;
    // erase() returns the next element, so the iterator moves on only when nothing was removed.
    // Only keys at the top level are looked at, which is where the rows put their nulls.
    for (auto it = expected.begin(); it != expected.end();) {
      if (it->is_null()) it = expected.erase(it);
      else ++it;
    }
    // Brings the 3.0 of one row to the integer 3, the form in which a decoded count is held.
    if (expected.contains("scannedFileCount")) expected["scannedFileCount"] = expected["scannedFileCount"].get<int64_t>();
    EXPECT_EQ(back, expected);
  }
}

TEST(GraphicsBackendRecordsDecoding, OptionalAnalysisFieldsAndUnknownKeys) {
  json input = analysisJSON();
  input["futureKey"] = "ignored";
  input["peParsedFileCount"] = nullptr;
  const auto analysis = decodeGraphicsBackendAnalysis(input);
  EXPECT_FALSE(analysis.peParsedFileCount);
  EXPECT_FALSE(analysis.fallbackScannedFileCount);
  EXPECT_FALSE(analysis.isD3D10Only);
  EXPECT_FALSE(analysis.webView2Host);
  // The unknown key and the null are both gone after encoding, so rewriting a document drops keys
  // this code does not know.
  EXPECT_EQ(encode(analysis), analysisJSON());

  input["isD3D10Only"] = false;
  input["webView2Host"] = {{"marker", "loader"}, {"hostExecutable", "Game.exe"}, {"hostIsX64", true}, {"hostingMode", "x"}};
  const auto full = decodeGraphicsBackendAnalysis(input);
  ASSERT_TRUE(full.webView2Host);
  EXPECT_EQ(full.webView2Host->marker, kelmar::webview2::WebView2HostEvidence::Marker::loader);
  // Only the two sub-values are compared, because the input still carries the unknown key and the
  // null, which are not written back.
  EXPECT_EQ(encode(full)["webView2Host"], input["webView2Host"]);
  // An explicit false is written out. It differs from an absent value, which the first half of the
  // test left out of the document.
  EXPECT_EQ(encode(full)["isD3D10Only"], false);
}

TEST(GraphicsBackendRecords, DerivedValuesAndEquality) {
  GraphicsComponentSnapshot snapshot;
  snapshot.version = "0.6";
  // A version is set but the component is not available, and the label must not show the version
  // in that state.
  EXPECT_EQ(snapshot.statusLabel(), "Component missing");
  snapshot.available = true;
  // The two escapes are the UTF-8 bytes of a middle dot. The space after them also ends the second
  // escape, which would otherwise take in any hex digits that follow.
  EXPECT_EQ(snapshot.statusLabel(), "Available \xC2\xB7 0.6");
  snapshot.version.reset();
  EXPECT_EQ(snapshot.statusLabel(), "Available");

  const auto initial = BackendCandidateState::initial(true, false);
  // The first argument becomes betaEnabled and the second componentAvailable. The counters are
  // written even at zero, while the unset times are left out.
  EXPECT_EQ(encode(initial), json::parse(R"({"betaEnabled":true,"componentAvailable":false,"userOptOut":false,
    "blocked":false,"attemptCount":0,"successCount":0,"failureCount":0})"));

  EXPECT_EQ(encode(GraphicsBackendPlanDLSSScan{}), json::parse(R"({"found":false})"));

  auto a = decodeSteamGameAnalysisFingerprint(fingerprintJSON());
  auto b = a;
  b.candidateFiles.push_back({"Other.dll", 1, 2});
  // Puts the same extra file at the front of one list and at the end of the other. Equality
  // follows the order, so whoever builds a fingerprint must list files in a stable order or an
  // unchanged game will look changed.
  a.candidateFiles.insert(a.candidateFiles.begin(), b.candidateFiles.back());
  EXPECT_NE(a, b);  // same files, other order
  std::swap(a.candidateFiles[0], a.candidateFiles[1]);
  EXPECT_EQ(a, b);

  auto x = decodeGraphicsBackendAnalysis(analysisJSON());
  auto y = x;
  // The scan time takes part in the comparison, so two scans with the same findings a second apart
  // are not equal.
  y.scannedAt += std::chrono::seconds(1);
  EXPECT_NE(x, y);
  y = x;
  y.isD3D10Only = false;
  EXPECT_NE(x, y);  // absent is not false
}

}  // namespace vocabulary_test
