/*
 * Builds the package's manifest record from the build's inputs and turns it, and the log
 * collection details nested in it, into JSON and back. The caller's scan results, redaction counts
 * and optional session, game run and backend plan go into manifest(), whose result encode() writes
 * out and decodePackageManifest() reads back. The two directions share no key table: a key is
 * spelled out once in each, so a renamed or added field has to be changed on both sides. Nothing
 * here touches the package folder or keeps state between calls.
 */
#include "diagnosticsources/DiagnosticsPackageManifest.h"

#include <stdexcept>

#include "base/Json.h"
#include "diagnosticsources/DiagnosticsPackageWriting.h"
#include "base/Uuid.h"
#include "platform/Bundle.h"
#include "platform/HostArchitecture.h"
#include "platform/SystemVersion.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {

using nlohmann::json;

namespace {

// Only a missing key gives "dev", as in a build run without bundle information; a key that is
// present with an empty value is returned empty.
std::string infoOrDev(const std::map<std::string, std::string>& info, const char* key) {
  const auto found = info.find(key);
  return found != info.end() ? found->second : std::string("dev");
}

// These strings are part of the written format, so changing one makes scopeOf refuse manifests
// already on disk. The unscoped case breaks out to the last return, which also serves a value
// outside the enumerators; with no default label, a compiler that checks switches can still point
// out a new enumerator.
std::string_view rawValue(diagnostics::LogCollectionMetadata::Scope scope) {
  switch (scope) {
    case diagnostics::LogCollectionMetadata::Scope::compatibilityRun: return "compatibilityRun";
    case diagnostics::LogCollectionMetadata::Scope::localLaunch: return "localLaunch";
    case diagnostics::LogCollectionMetadata::Scope::steamSession: return "steamSession";
    case diagnostics::LogCollectionMetadata::Scope::unscoped: break;
  }
  return "unscoped";
}

// The inverse of rawValue, found by comparing the text with the name of each listed scope, so the
// names stand in one place only. A new scope needs its case in rawValue and a place in this list:
// with the case alone it would be written but throw when read back.
diagnostics::LogCollectionMetadata::Scope scopeOf(const std::string& raw) {
  for (auto scope : {diagnostics::LogCollectionMetadata::Scope::compatibilityRun, diagnostics::LogCollectionMetadata::Scope::localLaunch,
                     diagnostics::LogCollectionMetadata::Scope::steamSession, diagnostics::LogCollectionMetadata::Scope::unscoped})
    if (rawValue(scope) == raw) return scope;
  throw Json::DecodingError("bad value for \"scope\": " + raw);
}

// The unqualified rawValue call for the time filter is resolved through the argument's own
// namespace, not to the scope overload above.
json encode(const diagnostics::LogReadMetadata& read) {
  return {{"sourceByteCount", read.sourceByteCount},
          {"readByteCount", read.readByteCount},
          {"omittedLeadingByteCount", read.omittedLeadingByteCount},
          {"incompleteRead", read.incompleteRead},
          {"timeFilter", std::string(rawValue(read.timeFilter))}};
}

// Strict throughout: a missing key or an unknown time filter throws instead of falling back to a
// default, so a damaged entry can't pass as a complete read.
diagnostics::LogReadMetadata decodeRead(const json& in) {
  diagnostics::LogReadMetadata read;
  read.sourceByteCount = Json::required<std::uint64_t>(in, "sourceByteCount");
  read.readByteCount = Json::required<std::uint64_t>(in, "readByteCount");
  read.omittedLeadingByteCount = Json::required<std::uint64_t>(in, "omittedLeadingByteCount");
  read.incompleteRead = Json::required<bool>(in, "incompleteRead");
  const auto filter = diagnostics::logTimeCoverage(Json::required<std::string>(in, "timeFilter"));
  if (!filter) throw Json::DecodingError("bad value for \"timeFilter\"");
  read.timeFilter = *filter;
  return read;
}

}  // namespace

// The braces fill the fields in their declared order. The last two are both strings, so swapping
// them in the struct would still compile and exchange the system version with the architecture.
ManifestHost ManifestHost::current() {
  return {platform::Bundle::main().info(), platform::SystemVersion::displayName(), platform::HostArchitecture::name()};
}

// The pointers may be null, and each null one leaves its group of fields at the struct's defaults:
// the flag false and the optionals empty. The privacy flags and the schema version aren't set here
// either; they keep their default member values.
PackageManifest manifest(diagnostics::DiagnosticsDate now, const diagnostics::SteamDiagnosticsSession* session,
                         const history::DiagnosticsCompatibilityRunSnapshot* compatibilityRun,
                         const DiagnosticsBackendPlanSnapshot* backendPlan, const diagnostics::DiagnosticsRedactionSummary& redactionSummary,
                         bool artifactScanTruncated, const diagnostics::LogCollectionMetadata& logCollection,
                         std::int64_t unattributedCrashDumps, const diagnostics::DiagnosticsRedactor& redactor,
                         const ManifestHost& host) {
  PackageManifest out;
  // A fresh identifier for each call, so two manifests made from the same inputs differ here. It
  // passes the redactor like the session's identifier below, and the field holds whatever text the
  // redactor leaves.
  out.packageID = redactor.redact(Uuid::random()).text;
  out.createdAt = now;
  out.kelmarVersion = infoOrDev(host.bundleInfo, "CFBundleShortVersionString");
  out.kelmarBuild = infoOrDev(host.bundleInfo, "CFBundleVersion");
  out.macOSVersion = host.systemVersion;
  out.architecture = host.architecture;
  out.artifactScanTruncated = artifactScanTruncated;
  out.logCollection = logCollection;
  out.unattributedCrashDumps = unattributedCrashDumps;
  // The flag is set together with the details, so a reader can tell a package without a session
  // from one whose session merely has no end date yet.
  if (session) {
    out.sessionScoped = true;
    out.sessionID = redactor.redact(session->id).text;
    out.activeSession = session->isActive();
    out.sessionStartedAt = session->startedAt;
    out.sessionEndedAt = session->endedAt;
    out.logWindowStart = session->logWindowStart();
    // The window's end is worked out against the same moment that is stored as createdAt, not
    // against a second reading of the clock.
    out.logWindowEnd = session->logWindowEnd(now);
  }
  if (compatibilityRun) {
    out.compatibilityRunScoped = true;
    out.compatibilitySteamAppID = compatibilityRun->steamAppID;
    out.compatibilityGameName = compatibilityRun->gameName;
    out.compatibilitySourceRecordID = compatibilityRun->sourceRecordID;
  }
  // The last three plan values are optionals in the manifest, so a false from an existing plan is
  // written as false, while a missing plan writes no key at all.
  if (backendPlan) {
    out.backendPlanIncluded = true;
    out.backendPlanRecommendedBackend = backendPlan->recommendedBackend;
    out.backendPlanPolicy = backendPlan->backendPolicy;
    out.backendPlanDXMTBetaEnabled = backendPlan->dxmtBetaEnabled;
    out.backendPlanProtectedGame = backendPlan->isProtectedGame;
    out.backendPlanOverridePolicy = backendPlan->overridePolicy;
  }
  // The total is taken from the summary as it stands at this call, so whatever should count has to
  // be merged into it beforehand.
  out.redactionReplacementCount = redactionSummary.totalReplacementCount();
  return out;
}

json encode(const diagnostics::LogCollectionMetadata& metadata) {
  // Starts as an explicit array: a default json value is null, and with no reads that null would
  // be written and then refused by the array check in decodeLogCollectionMetadata.
  json reads = json::array();
  for (const diagnostics::IncludedLogRead& read : metadata.includedReads)
    reads.push_back({{"logIndex", read.logIndex}, {"read", encode(read.read)}});
  return {{"scope", std::string(rawValue(metadata.scope))},
          {"perFileByteLimit", metadata.perFileByteLimit},
          {"fileLimitReached", metadata.fileLimitReached},
          {"omittedFileCount", metadata.omittedFileCount},
          {"failedReadCount", metadata.failedReadCount},
          {"tailTruncatedReadCount", metadata.tailTruncatedReadCount},
          {"incompleteReadCount", metadata.incompleteReadCount},
          {"includedReads", std::move(reads)}};
}

// Keys are required except omittedFileCount, so older packages still decode. A key added later
// needs the same treatment, or earlier manifests will throw.
diagnostics::LogCollectionMetadata decodeLogCollectionMetadata(const json& in) {
  diagnostics::LogCollectionMetadata out;
  out.scope = scopeOf(Json::required<std::string>(in, "scope"));
  out.perFileByteLimit = Json::required<std::uint64_t>(in, "perFileByteLimit");
  out.fileLimitReached = Json::required<bool>(in, "fileLimitReached");
  // Packages written before the key existed omitted nothing for the limit.
  out.omittedFileCount = Json::optional<std::int64_t>(in, "omittedFileCount").value_or(0);
  out.failedReadCount = Json::required<std::int64_t>(in, "failedReadCount");
  out.tailTruncatedReadCount = Json::required<std::int64_t>(in, "tailTruncatedReadCount");
  out.incompleteReadCount = Json::required<std::int64_t>(in, "incompleteReadCount");
  const json reads = Json::required<json>(in, "includedReads");
  // Checked before the loop because a json object or a plain number can be iterated too, and would
  // be walked as if it were a list of reads.
  if (!reads.is_array()) throw Json::DecodingError("bad value for \"includedReads\"");
  for (const json& read : reads)
    out.includedReads.push_back({Json::required<std::int64_t>(read, "logIndex"), decodeRead(Json::required<json>(read, "read"))});
  return out;
}

// The braced list holds the fields that always have a value; the optionals follow and add their
// key only when set. Without a session, for example, sessionScoped and activeSession are written
// as false, and sessionID, the two session dates and the two log window dates don't appear. Dates
// are written in whole seconds, so a createdAt with a fraction doesn't compare equal after a round
// trip.
json encode(const PackageManifest& m) {
  json out = {{"schemaVersion", m.schemaVersion},
              {"packageID", m.packageID},
              {"createdAt", Json::encodeDateISO(m.createdAt)},
              {"kelmarVersion", m.kelmarVersion},
              {"kelmarBuild", m.kelmarBuild},
              {"macOSVersion", m.macOSVersion},
              {"architecture", m.architecture},
              {"localOnly", m.localOnly},
              {"uploadEnabled", m.uploadEnabled},
              {"rawLogsIncluded", m.rawLogsIncluded},
              {"artifactScanTruncated", m.artifactScanTruncated},
              {"unattributedCrashDumps", m.unattributedCrashDumps},
              {"sessionScoped", m.sessionScoped},
              {"activeSession", m.activeSession},
              {"compatibilityRunScoped", m.compatibilityRunScoped},
              {"backendPlanIncluded", m.backendPlanIncluded},
              {"redactionReplacementCount", m.redactionReplacementCount}};
  if (m.logCollection) out["logCollection"] = encode(*m.logCollection);
  Json::setOptional(out, "sessionID", m.sessionID);
  setOptionalDate(out, "sessionStartedAt", m.sessionStartedAt);
  setOptionalDate(out, "sessionEndedAt", m.sessionEndedAt);
  setOptionalDate(out, "logWindowStart", m.logWindowStart);
  setOptionalDate(out, "logWindowEnd", m.logWindowEnd);
  Json::setOptional(out, "compatibilitySteamAppID", m.compatibilitySteamAppID);
  Json::setOptional(out, "compatibilityGameName", m.compatibilityGameName);
  Json::setOptional(out, "compatibilitySourceRecordID", m.compatibilitySourceRecordID);
  Json::setOptional(out, "backendPlanRecommendedBackend", m.backendPlanRecommendedBackend);
  Json::setOptional(out, "backendPlanPolicy", m.backendPlanPolicy);
  Json::setOptional(out, "backendPlanDXMTBetaEnabled", m.backendPlanDXMTBetaEnabled);
  Json::setOptional(out, "backendPlanProtectedGame", m.backendPlanProtectedGame);
  Json::setOptional(out, "backendPlanOverridePolicy", m.backendPlanOverridePolicy);
  return out;
}

// Mirrors encode: what is always written is required, the rest optional. The flags aren't compared
// with the details they announce, so sessionScoped can be true with no sessionID. The schema
// version is kept as read, without being matched against a known one.
PackageManifest decodePackageManifest(const json& in) {
  PackageManifest m;
  m.schemaVersion = Json::required<std::string>(in, "schemaVersion");
  m.packageID = Json::required<std::string>(in, "packageID");
  m.createdAt = Json::requiredDateISO(in, "createdAt");
  m.kelmarVersion = Json::required<std::string>(in, "kelmarVersion");
  m.kelmarBuild = Json::required<std::string>(in, "kelmarBuild");
  m.macOSVersion = Json::required<std::string>(in, "macOSVersion");
  m.architecture = Json::required<std::string>(in, "architecture");
  // The privacy flags are taken from the document, not assumed from the struct's defaults, so the
  // record shows what that package states about itself.
  m.localOnly = Json::required<bool>(in, "localOnly");
  m.uploadEnabled = Json::required<bool>(in, "uploadEnabled");
  m.rawLogsIncluded = Json::required<bool>(in, "rawLogsIncluded");
  m.artifactScanTruncated = Json::required<bool>(in, "artifactScanTruncated");
  // May be absent, but once present it has to decode completely: an error inside it fails the
  // whole manifest.
  if (const auto collection = Json::optional<json>(in, "logCollection"))
    m.logCollection = decodeLogCollectionMetadata(*collection);
  m.unattributedCrashDumps = Json::required<std::int64_t>(in, "unattributedCrashDumps");
  m.sessionScoped = Json::required<bool>(in, "sessionScoped");
  m.sessionID = Json::optional<std::string>(in, "sessionID");
  m.activeSession = Json::required<bool>(in, "activeSession");
  m.sessionStartedAt = Json::optionalDateISO(in, "sessionStartedAt");
  m.sessionEndedAt = Json::optionalDateISO(in, "sessionEndedAt");
  m.logWindowStart = Json::optionalDateISO(in, "logWindowStart");
  m.logWindowEnd = Json::optionalDateISO(in, "logWindowEnd");
  m.compatibilityRunScoped = Json::required<bool>(in, "compatibilityRunScoped");
  m.compatibilitySteamAppID = Json::optional<std::uint64_t>(in, "compatibilitySteamAppID");
  m.compatibilityGameName = Json::optional<std::string>(in, "compatibilityGameName");
  m.compatibilitySourceRecordID = Json::optional<std::string>(in, "compatibilitySourceRecordID");
  m.backendPlanIncluded = Json::required<bool>(in, "backendPlanIncluded");
  m.backendPlanRecommendedBackend = Json::optional<std::string>(in, "backendPlanRecommendedBackend");
  m.backendPlanPolicy = Json::optional<std::string>(in, "backendPlanPolicy");
  m.backendPlanDXMTBetaEnabled = Json::optional<bool>(in, "backendPlanDXMTBetaEnabled");
  m.backendPlanProtectedGame = Json::optional<bool>(in, "backendPlanProtectedGame");
  m.backendPlanOverridePolicy = Json::optional<std::string>(in, "backendPlanOverridePolicy");
  m.redactionReplacementCount = Json::required<std::int64_t>(in, "redactionReplacementCount");
  return m;
}

}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
