/*
 * Converts the records nested in a plan to and from JSON and supplies a few small helpers for
 * them. Each record has an encode and a matching decode function that share key texts, and the
 * plan's own encoder and decoder call these for their nested values. Decoders receive a path and
 * pass it to PlanJson's Reader. The to_json and from_json functions at the end only forward to the
 * same pairs, so a record has one JSON form whichever way it is converted.
 */
#include "graphics/plans/vocabulary/GraphicsBackendRecords.h"

#include "graphics/plans/vocabulary/PlanJson.h"

namespace kelmar::graphics::plans {

using PlanJson::Reader;
using json = nlohmann::json;

// Availability is tested first, so a component that is missing but still has a version recorded
// shows as missing, without the version.
std::string GraphicsComponentSnapshot::statusLabel() const {
  if (!available) return "Component missing";
  if (!version) return "Available";
  // The two escaped bytes are the UTF-8 form of a middle dot, so version 2.1 reads "Available ·
  // 2.1". The space after them also ends the second hex escape; a hex digit directly after it
  // would be read as part of the escape.
  return "Available \xC2\xB7 " + *version;
}

// Sets just these two flags and leaves the rest of the state at the struct's own defaults. The
// plan's effectiveDXVK uses it when no dxvk state is stored.
BackendCandidateState BackendCandidateState::initial(bool betaEnabled, bool componentAvailable) {
  BackendCandidateState state;
  state.betaEnabled = betaEnabled;
  state.componentAvailable = componentAvailable;
  return state;
}

// Six keys are written in every case, with empty lists as empty arrays. The two parse counts,
// isD3D10Only and webView2Host appear only when present, which matches the optional reads in the
// decoder.
json encode(const GraphicsBackendAnalysis& v) {
  json out = json::object();
  out["api"] = std::string(rawValue(v.api));
  out["evidence"] = v.evidence;
  out["executableNames"] = v.executableNames;
  out["executableRelativePaths"] = v.executableRelativePaths;
  out["scannedFileCount"] = v.scannedFileCount;
  out["scannedAt"] = PlanJson::encodeDate(v.scannedAt);
  PlanJson::setOptional(out, "peParsedFileCount", v.peParsedFileCount);
  PlanJson::setOptional(out, "fallbackScannedFileCount", v.fallbackScannedFileCount);
  PlanJson::setOptional(out, "isD3D10Only", v.isD3D10Only);
  // The host evidence belongs to another module, which owns its JSON form; here it is only placed
  // under its key.
  if (v.webView2Host) out["webView2Host"] = webview2::encode(*v.webView2Host);
  return out;
}

GraphicsBackendAnalysis decodeGraphicsBackendAnalysis(const json& value, const std::string& path) {
  Reader r(value, path);
  GraphicsBackendAnalysis v;
  v.api = r.enumeration("api", graphicsAPIKindFromRaw);
  // These lines are more than display text. The plan's d3d12On7FreeAPI searches them for a fixed
  // phrase and derives the API again from the others, so they have to come back unchanged.
  v.evidence = r.strings("evidence");
  v.executableNames = r.strings("executableNames");
  v.executableRelativePaths = r.strings("executableRelativePaths");
  v.scannedFileCount = r.int64("scannedFileCount");
  v.scannedAt = r.date("scannedAt");
  v.peParsedFileCount = r.optionalInt64("peParsedFileCount");
  v.fallbackScannedFileCount = r.optionalInt64("fallbackScannedFileCount");
  // Stays absent when not stored. isD3D10OnlyCandidate treats that as false, so an analysis
  // without the key does not restrict the choice of backend.
  v.isD3D10Only = r.optionalBoolean("isD3D10Only");
  // The lambda hands the nested path on, so an error inside the host evidence is reported below
  // this key.
  v.webView2Host = r.optionalRecord("webView2Host", [](const json& j, const std::string& p) {
    return webview2::decodeWebView2HostEvidence(j, p);
  });
  return v;
}

// A size or time that was not recorded leaves its key out, which keeps it distinct from a real 0,
// such as the size of an empty file.
json encode(const SteamGameFileFingerprint& v) {
  json out = json::object();
  out["relativePath"] = v.relativePath;
  PlanJson::setOptional(out, "size", v.size);
  PlanJson::setOptional(out, "modifiedAtSeconds", v.modifiedAtSeconds);
  return out;
}

SteamGameFileFingerprint decodeSteamGameFileFingerprint(const json& value, const std::string& path) {
  Reader r(value, path);
  SteamGameFileFingerprint v;
  v.relativePath = r.string("relativePath");
  v.size = r.optionalInt64("size");
  v.modifiedAtSeconds = r.optionalInt64("modifiedAtSeconds");
  return v;
}

// Carries three separate version numbers, for the record's schema, the graphics analyzer and the
// anti-cheat patterns, so a change in one can be told from a change in the others. The manifest's
// size, time, build and update values are optional, but its path is required.
json encode(const SteamGameAnalysisFingerprint& v) {
  json out = json::object();
  out["schemaVersion"] = v.schemaVersion;
  out["graphicsAnalyzerVersion"] = v.graphicsAnalyzerVersion;
  out["antiCheatPatternVersion"] = v.antiCheatPatternVersion;
  out["steamAppID"] = v.steamAppID;
  PlanJson::setOptional(out, "installRootPath", v.installRootPath);
  out["manifestPath"] = v.manifestPath;
  PlanJson::setOptional(out, "manifestSize", v.manifestSize);
  PlanJson::setOptional(out, "manifestModifiedAtSeconds", v.manifestModifiedAtSeconds);
  PlanJson::setOptional(out, "manifestBuildID", v.manifestBuildID);
  PlanJson::setOptional(out, "manifestLastUpdated", v.manifestLastUpdated);
  // Starts as an explicit array so that a fingerprint without files writes [], which the decoder
  // accepts; a default json value would be written as null. File order is kept.
  json files = json::array();
  for (const auto& file : v.candidateFiles) files.push_back(encode(file));
  out["candidateFiles"] = std::move(files);
  return out;
}

// One bad file entry fails the whole fingerprint, and because the exception passes on through the
// plan decoder, the plan as well.
SteamGameAnalysisFingerprint decodeSteamGameAnalysisFingerprint(const json& value, const std::string& path) {
  Reader r(value, path);
  SteamGameAnalysisFingerprint v;
  v.schemaVersion = r.int64("schemaVersion");
  v.graphicsAnalyzerVersion = r.int64("graphicsAnalyzerVersion");
  v.antiCheatPatternVersion = r.int64("antiCheatPatternVersion");
  v.steamAppID = r.uint64("steamAppID");
  v.installRootPath = r.optionalString("installRootPath");
  v.manifestPath = r.string("manifestPath");
  v.manifestSize = r.optionalInt64("manifestSize");
  v.manifestModifiedAtSeconds = r.optionalInt64("manifestModifiedAtSeconds");
  // Has to stay absent when it is not stored: dlssConfirmedMissing compares it as an optional with
  // the scan's build ID, and an empty text would not equal an absent one.
  v.manifestBuildID = r.optionalString("manifestBuildID");
  v.manifestLastUpdated = r.optionalString("manifestLastUpdated");
  const json& files = r.requiredValue("candidateFiles");
  const std::string filesPath = r.childPath("candidateFiles");
  // Tested before the size is used, because an object has a size too and the loop below needs
  // numbered elements.
  if (!files.is_array()) PlanJson::fail(filesPath, "expected an array");
  v.candidateFiles.reserve(files.size());
  // Each element gets its index in the path, so an error in the second file is reported at [1]
  // after the list's own path.
  for (size_t i = 0; i < files.size(); ++i)
    v.candidateFiles.push_back(decodeSteamGameFileFingerprint(files[i], filesPath + "[" + std::to_string(i) + "]"));
  return v;
}

// The manifest and install script digests can each be absent, but the component digest and count
// are written even when the count is 0.
json encode(const SteamGameAntiCheatFingerprint& v) {
  json out = json::object();
  out["schemaVersion"] = v.schemaVersion;
  out["patternVersion"] = v.patternVersion;
  PlanJson::setOptional(out, "manifestDigest", v.manifestDigest);
  PlanJson::setOptional(out, "installScriptDigest", v.installScriptDigest);
  out["componentDigest"] = v.componentDigest;
  out["componentCount"] = v.componentCount;
  return out;
}

// The digests are taken as plain text; neither their form nor their agreement with componentCount
// is checked here.
SteamGameAntiCheatFingerprint decodeSteamGameAntiCheatFingerprint(const json& value, const std::string& path) {
  Reader r(value, path);
  SteamGameAntiCheatFingerprint v;
  v.schemaVersion = r.int64("schemaVersion");
  v.patternVersion = r.int64("patternVersion");
  v.manifestDigest = r.optionalString("manifestDigest");
  v.installScriptDigest = r.optionalString("installScriptDigest");
  v.componentDigest = r.string("componentDigest");
  v.componentCount = r.int64("componentCount");
  return v;
}

json encode(const GraphicsComponentSnapshot& v) {
  json out = json::object();
  out["available"] = v.available;
  PlanJson::setOptional(out, "version", v.version);
  PlanJson::setOptional(out, "rootPath", v.rootPath);
  // Written even when empty, because the decoder requires the key. Leaving it out for a complete
  // component would make the record, and the plan around it, fail to decode.
  out["missingFiles"] = v.missingFiles;
  return out;
}

// `available` is read as stored and not derived from missingFiles, so a record that says available
// and still lists missing files is accepted as it is.
GraphicsComponentSnapshot decodeGraphicsComponentSnapshot(const json& value, const std::string& path) {
  Reader r(value, path);
  GraphicsComponentSnapshot v;
  v.available = r.boolean("available");
  v.version = r.optionalString("version");
  v.rootPath = r.optionalString("rootPath");
  v.missingFiles = r.strings("missingFiles");
  return v;
}

// The three counts are stored as independent numbers, and neither direction checks that successes
// and failures add up to the attempts.
json encode(const BackendCandidateState& v) {
  json out = json::object();
  out["betaEnabled"] = v.betaEnabled;
  out["componentAvailable"] = v.componentAvailable;
  out["userOptOut"] = v.userOptOut;
  out["blocked"] = v.blocked;
  PlanJson::setOptional(out, "blockReason", v.blockReason);
  PlanJson::setOptional(out, "blockSourceID", v.blockSourceID);
  out["attemptCount"] = v.attemptCount;
  out["successCount"] = v.successCount;
  out["failureCount"] = v.failureCount;
  PlanJson::setOptionalDate(out, "lastAttemptAt", v.lastAttemptAt);
  return out;
}

BackendCandidateState decodeBackendCandidateState(const json& value, const std::string& path) {
  Reader r(value, path);
  BackendCandidateState v;
  v.betaEnabled = r.boolean("betaEnabled");
  v.componentAvailable = r.boolean("componentAvailable");
  // In a plan's dxmt state, either this flag or `blocked` is enough for canUseDXMT to refuse, so
  // both are required keys and a missing one is an error, not a silent false.
  v.userOptOut = r.boolean("userOptOut");
  v.blocked = r.boolean("blocked");
  v.blockReason = r.optionalString("blockReason");
  v.blockSourceID = r.optionalString("blockSourceID");
  v.attemptCount = r.int64("attemptCount");
  v.successCount = r.int64("successCount");
  v.failureCount = r.int64("failureCount");
  v.lastAttemptAt = r.optionalDate("lastAttemptAt");
  return v;
}

json encode(const GraphicsBackendPlanDLSSScan& v) {
  json out = json::object();
  PlanJson::setOptional(out, "buildID", v.buildID);
  out["found"] = v.found;
  return out;
}

// `found` is required while buildID may be absent, so a scan made without a known build can still
// be stored.
GraphicsBackendPlanDLSSScan decodeGraphicsBackendPlanDLSSScan(const json& value, const std::string& path) {
  Reader r(value, path);
  GraphicsBackendPlanDLSSScan v;
  v.buildID = r.optionalString("buildID");
  v.found = r.boolean("found");
  return v;
}

// nlohmann::json finds these pairs by argument-dependent lookup, which is why they sit in the
// records' own namespace. They let a record be assigned to a json value or read with get<T>().
void to_json(nlohmann::json& out, const GraphicsBackendAnalysis& v) { out = encode(v); }
// No path is passed, so errors carry the decoder's default path. Decoding finishes before the
// assignment, so `v` keeps its old value if the decoder throws.
void from_json(const nlohmann::json& in, GraphicsBackendAnalysis& v) { v = decodeGraphicsBackendAnalysis(in); }
void to_json(nlohmann::json& out, const SteamGameFileFingerprint& v) { out = encode(v); }
void from_json(const nlohmann::json& in, SteamGameFileFingerprint& v) { v = decodeSteamGameFileFingerprint(in); }
void to_json(nlohmann::json& out, const SteamGameAnalysisFingerprint& v) { out = encode(v); }
void from_json(const nlohmann::json& in, SteamGameAnalysisFingerprint& v) {
  v = decodeSteamGameAnalysisFingerprint(in);
}
void to_json(nlohmann::json& out, const SteamGameAntiCheatFingerprint& v) { out = encode(v); }
void from_json(const nlohmann::json& in, SteamGameAntiCheatFingerprint& v) {
  v = decodeSteamGameAntiCheatFingerprint(in);
}
void to_json(nlohmann::json& out, const GraphicsComponentSnapshot& v) { out = encode(v); }
void from_json(const nlohmann::json& in, GraphicsComponentSnapshot& v) { v = decodeGraphicsComponentSnapshot(in); }
void to_json(nlohmann::json& out, const BackendCandidateState& v) { out = encode(v); }
void from_json(const nlohmann::json& in, BackendCandidateState& v) { v = decodeBackendCandidateState(in); }
void to_json(nlohmann::json& out, const GraphicsBackendPlanDLSSScan& v) { out = encode(v); }
void from_json(const nlohmann::json& in, GraphicsBackendPlanDLSSScan& v) { v = decodeGraphicsBackendPlanDLSSScan(in); }

}  // namespace kelmar::graphics::plans
