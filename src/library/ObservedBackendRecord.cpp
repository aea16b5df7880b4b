/*
 * Maps the API and backend enums to stored text and labels, converts records to and from JSON, and
 * decides whether a log observation still describes a game's executables. binding() copies a
 * plan's fingerprint and executable paths into a record once currentScope() has confirmed them
 * against the files on disk. isApplicable() later compares those copies with the plan at hand and
 * runs the same disk check again. Times are compared in whole seconds throughout.
 */
#include "library/ObservedBackendRecord.h"

#include <sys/stat.h>

#include "base/Json.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::library {
namespace fs = std::filesystem;

namespace {

// raw is the text written to JSON and looked up again on decoding, so changing it makes stored
// records fail to decode; label is only for display.
struct APIRow {
  ObservedGraphicsAPI api;
  std::string_view raw;
  std::string_view label;
};
constexpr APIRow kAPIs[] = {{ObservedGraphicsAPI::direct3D11, "direct3D11", "D3D11"},
                            {ObservedGraphicsAPI::direct3D12, "direct3D12", "D3D12"},
                            {ObservedGraphicsAPI::openGL, "openGL", "OpenGL"},
                            {ObservedGraphicsAPI::vulkan, "vulkan", "Vulkan"},
                            {ObservedGraphicsAPI::metal, "metal", "Metal"}};

struct BackendRow {
  ObservedGraphicsBackend backend;
  std::string_view raw;
  std::string_view label;
};
// The empty label of `unknown` is never shown, because label() answers that value before it
// searches the table.
constexpr BackendRow kBackends[] = {{ObservedGraphicsBackend::dxmt, "dxmt", "DXMT"},
                                    {ObservedGraphicsBackend::dxvk, "dxvk", "DXVK"},
                                    {ObservedGraphicsBackend::d3dMetal, "d3dMetal", "D3DMetal"},
                                    {ObservedGraphicsBackend::wineBuiltin, "wineBuiltin", "Wine builtin"},
                                    {ObservedGraphicsBackend::unknown, "unknown", ""}};

std::string notDetected() { return L10n::tr("Not detected"); }

// An absent declarationKind compares unequal, so a record without one does not count as reported.
bool isReported(const ObservedBackendRecord& record) {
  return record.declarationKind == EngineGraphicsDeclaration::Kind::reportedAPI;
}

// The log was written in a later whole second than the plan's scan.
bool observedAfterScan(const ObservedBackendRecord& record, const ObservedPlanScope& plan) {
  // With a scan at 100.2 s, a log written at 100.9 s does not count as later, since both truncate
  // to 100; one written at 101.0 s does.
  return wholeUnixSeconds(plan.analysis.scannedAt) < wholeUnixSeconds(record.observedAt);
}

}  // namespace

std::string_view rawValue(ObservedGraphicsAPI api) {
  for (const auto& row : kAPIs)
    if (row.api == api) return row.raw;
  return {};
}
// The comparison is exact, case included: "vulkan" is found, "Vulkan" is not.
std::optional<ObservedGraphicsAPI> observedGraphicsAPIFromRaw(std::string_view text) {
  for (const auto& row : kAPIs)
    if (row.raw == text) return row.api;
  return std::nullopt;
}
std::string_view label(ObservedGraphicsAPI api) {
  for (const auto& row : kAPIs)
    if (row.api == api) return row.label;
  return {};
}
std::string_view rawValue(ObservedGraphicsBackend backend) {
  for (const auto& row : kBackends)
    if (row.backend == backend) return row.raw;
  return {};
}
std::optional<ObservedGraphicsBackend> observedGraphicsBackendFromRaw(std::string_view text) {
  for (const auto& row : kBackends)
    if (row.raw == text) return row.backend;
  return std::nullopt;
}
std::string label(ObservedGraphicsBackend backend) {
  if (backend == ObservedGraphicsBackend::unknown) return notDetected();
  for (const auto& row : kBackends)
    if (row.backend == backend) return std::string(row.label);
  return {};
}

std::int64_t wholeUnixSeconds(std::chrono::system_clock::time_point date) {
  // duration_cast truncates toward zero.
  return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

std::string ObservedBackendRecord::displayLabel() const {
  // The flag is an optional bool, and comparing it with true treats absent like false. A DXVK
  // record for Direct3D 11 that passes reads "DXVK (D3D11)".
  if (isReported(*this) && hasUnambiguousInstallSource == true)
    return label(backend) + " (" + std::string(label(api)) + ")";
  return notDetected();
}

// Tells whether the plan belongs to this game and its fingerprint still matches the executables on
// disk. Checks on values in memory come first, and one executable that cannot be confirmed fails
// the whole scope.
bool ObservedBackendRecord::currentScope(const SteamInstalledGame& game, const ObservedPlanScope& plan) {
  if (!game.isReadyForAnalysis() || plan.steamAppID != game.appID || !plan.scanIdentityMatches) return false;
  if (!plan.analysisFingerprint) return false;
  const auto install = game.installationURL();
  if (!install) return false;
  std::error_code ec;
  // Resolving symbolic links and ".." here and for each candidate makes the containment test below
  // compare real locations.
  fs::path root = fs::weakly_canonical(*install, ec);
  if (ec) return false;
  const auto& paths = plan.analysis.executableRelativePaths;
  // An empty list would pass through the loop without checking a file, so it is refused here.
  if (paths.empty()) return false;
  for (const auto& relative : paths) {
    const fs::path candidate = fs::weakly_canonical(root / relative, ec);
    // The added slash keeps sibling folders out: with the root /g/App, /g/App2/x.exe shares the
    // text "/g/App" but not "/g/App/". An absolute entry replaces the root when joined, and this
    // test then rejects it if it points elsewhere.
    if (ec || !candidate.string().starts_with(root.string() + "/")) return false;
    const auto& files = plan.analysisFingerprint->candidateFiles;
    const auto entry = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.relativePath == relative; });
    // The fingerprint must list the file with both size and time; without either there is nothing
    // to compare the disk with.
    if (entry == files.end() || !entry->size || !entry->modifiedAtSeconds) return false;
    struct stat status {};
    if (::stat(candidate.c_str(), &status) != 0) return false;
    // The nanoseconds are dropped again by wholeUnixSeconds(), so a file modified at 1000.9 s
    // matches a stored 1000.
    const auto modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    if (static_cast<std::int64_t>(status.st_size) != *entry->size || wholeUnixSeconds(modified) != *entry->modifiedAtSeconds)
      return false;
  }
  return true;
}

// Decides whether a stored record may be used with this plan. The comparisons in memory run first,
// so the files are only touched when everything else agrees.
bool ObservedBackendRecord::isApplicable(const SteamInstalledGame& game, const ObservedPlanScope& plan) const {
  if (!isReported(*this)) return false;
  // This depends on the plan's API alone, whatever API the record itself reports.
  if (plan.analysis.api == graphics::plans::GraphicsAPIKind::d3d12 && !plan.hasD3D12On7FreeAPI) return false;
  if (steamAppID != game.appID) return false;
  // A record that was never bound has no fingerprint and stops here, even if its log is recent.
  if (!analysisFingerprint || !plan.analysisFingerprint || *analysisFingerprint != *plan.analysisFingerprint) return false;
  // Vector equality includes order, so the same paths listed in another order do not match.
  if (!executableRelativePaths || *executableRelativePaths != plan.analysis.executableRelativePaths) return false;
  if (hasUnambiguousInstallSource != true) return false;
  if (!observedAfterScan(*this, plan)) return false;
  return currentScope(game, plan);
}

// Returns an unchanged copy when a condition fails, so callers can store the result either way.
// The record's own app ID is not compared here; callers must pair record, game and plan by ID, as
// the refreshes in ObservedBackendStore do.
ObservedBackendRecord ObservedBackendRecord::binding(const SteamInstalledGame& game, const ObservedPlanScope& plan) const {
  if (!isReported(*this) || hasUnambiguousInstallSource != true || !observedAfterScan(*this, plan) ||
      !currentScope(game, plan))
    return *this;
  ObservedBackendRecord bound = *this;
  bound.analysisFingerprint = plan.analysisFingerprint;
  bound.executableRelativePaths = plan.analysis.executableRelativePaths;
  return bound;
}

nlohmann::json encode(const ObservedBackendRecord& record) {
  nlohmann::json out = nlohmann::json::object();
  out["steamAppID"] = record.steamAppID;
  out["api"] = rawValue(record.api);
  out["backend"] = rawValue(record.backend);
  out["sourceEngine"] = record.sourceEngine;
  out["observedAt"] = Json::encodeDateISO(record.observedAt);
  // Without a kind the key is left out, which decoding reads back as absent.
  if (record.declarationKind) out["declarationKind"] = rawValue(*record.declarationKind);
  if (record.analysisFingerprint) out["analysisFingerprint"] = graphics::plans::encode(*record.analysisFingerprint);
  Json::setOptional(out, "executableRelativePaths", record.executableRelativePaths);
  Json::setOptional(out, "hasUnambiguousInstallSource", record.hasUnambiguousInstallSource);
  return out;
}

ObservedBackendRecord decodeObservedBackendRecord(const nlohmann::json& value) {
  ObservedBackendRecord record;
  if (!value.is_object() || !value.contains("steamAppID") || !value.at("steamAppID").is_number_integer())
    throw Json::DecodingError("missing or non-integer \"steamAppID\"");
  const auto& id = value.at("steamAppID");
  // The JSON parser stores non-negative integers as unsigned and negative ones as signed, so 5
  // passes and -5 is rejected. A value built in code from a signed int is rejected as well, even
  // when positive.
  if (!id.is_number_unsigned()) throw Json::DecodingError("negative \"steamAppID\"");
  record.steamAppID = id.get<std::uint64_t>();
  const auto apiText = Json::required<std::string>(value, "api");
  const auto api = observedGraphicsAPIFromRaw(apiText);
  if (!api) throw Json::DecodingError("unknown observed API \"" + apiText + "\"");
  record.api = *api;
  const auto backendText = Json::required<std::string>(value, "backend");
  const auto backend = observedGraphicsBackendFromRaw(backendText);
  if (!backend) throw Json::DecodingError("unknown observed backend \"" + backendText + "\"");
  record.backend = *backend;
  record.sourceEngine = Json::required<std::string>(value, "sourceEngine");
  record.observedAt = Json::requiredDateISO(value, "observedAt");
  if (const auto kind = Json::optional<std::string>(value, "declarationKind")) {
    record.declarationKind = declarationKindFromRawValue(*kind);
    // A missing kind is accepted, but text that names no known kind fails the whole record.
    if (!record.declarationKind) throw Json::DecodingError("unknown declaration kind \"" + *kind + "\"");
  }
  // An explicit null is treated like a missing key; other values must decode as a fingerprint or
  // the error passes to the caller.
  if (value.contains("analysisFingerprint") && !value.at("analysisFingerprint").is_null())
    record.analysisFingerprint = graphics::plans::decodeSteamGameAnalysisFingerprint(value.at("analysisFingerprint"));
  record.executableRelativePaths = Json::optional<std::vector<std::string>>(value, "executableRelativePaths");
  record.hasUnambiguousInstallSource = Json::optional<bool>(value, "hasUnambiguousInstallSource");
  return record;
}

}  // namespace kelmar::library
