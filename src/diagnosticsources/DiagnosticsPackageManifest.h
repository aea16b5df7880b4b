#pragma once
// The package's "manifest.json": when and by which build the package was made, its
// fixed privacy flags, how the log collection went, and the Steam session and game run
// it is scoped to. Made in memory from the build's inputs; reads the bundle's
// information and the host's system version, no files of the package.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "diagnostics/DiagnosticsRecords.h"
#include "diagnostics/DiagnosticsRedactor.h"
#include "diagnosticsources/DiagnosticsBackendPlanSnapshot.h"
#include "history/DiagnosticsCompatibilityRunSnapshot.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {

struct PackageManifest {
  std::string schemaVersion = "1";
  std::string packageID;
  diagnostics::DiagnosticsDate createdAt{};
  std::string kelmarVersion;
  std::string kelmarBuild;
  std::string macOSVersion;  // the host system's version text
  std::string architecture;  // the host's machine name
  bool localOnly = true;
  bool uploadEnabled = false;
  bool rawLogsIncluded = false;
  bool artifactScanTruncated = false;
  std::optional<diagnostics::LogCollectionMetadata> logCollection;
  std::int64_t unattributedCrashDumps = 0;
  bool sessionScoped = false;
  std::optional<std::string> sessionID;
  bool activeSession = false;
  std::optional<diagnostics::DiagnosticsDate> sessionStartedAt;
  std::optional<diagnostics::DiagnosticsDate> sessionEndedAt;
  std::optional<diagnostics::DiagnosticsDate> logWindowStart;
  std::optional<diagnostics::DiagnosticsDate> logWindowEnd;
  bool compatibilityRunScoped = false;
  std::optional<std::uint64_t> compatibilitySteamAppID;
  std::optional<std::string> compatibilityGameName;
  std::optional<std::string> compatibilitySourceRecordID;
  bool backendPlanIncluded = false;
  std::optional<std::string> backendPlanRecommendedBackend;
  std::optional<std::string> backendPlanPolicy;
  std::optional<bool> backendPlanDXMTBetaEnabled;
  std::optional<bool> backendPlanProtectedGame;
  std::optional<std::string> backendPlanOverridePolicy;
  std::int64_t redactionReplacementCount = 0;
  bool operator==(const PackageManifest&) const = default;
};

// The host facts the manifest records, injectable for tests.
struct ManifestHost {
  std::map<std::string, std::string> bundleInfo;
  std::string systemVersion;
  std::string architecture;
  // The main bundle's information, SystemVersion::displayName, HostArchitecture::name.
  static ManifestHost current();
};

PackageManifest manifest(diagnostics::DiagnosticsDate now, const diagnostics::SteamDiagnosticsSession* session,
                         const history::DiagnosticsCompatibilityRunSnapshot* compatibilityRun,
                         const DiagnosticsBackendPlanSnapshot* backendPlan, const diagnostics::DiagnosticsRedactionSummary& redactionSummary,
                         bool artifactScanTruncated, const diagnostics::LogCollectionMetadata& logCollection,
                         std::int64_t unattributedCrashDumps, const diagnostics::DiagnosticsRedactor& redactor,
                         const ManifestHost& host = ManifestHost::current());

// Keys equal to the field names; absent optionals left out.
nlohmann::json encode(const PackageManifest& manifest);
// Requires the always-written keys; absent optionals stay absent. Throws
// Json::DecodingError.
PackageManifest decodePackageManifest(const nlohmann::json& json);

nlohmann::json encode(const diagnostics::LogCollectionMetadata& metadata);
diagnostics::LogCollectionMetadata decodeLogCollectionMetadata(const nlohmann::json& json);

}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
