#pragma once
// The records the diagnostics sources take and give: the time windows a package is
// scoped to (a Steam session, a game's local launch), the folders it reads, and how each
// file was read and how the whole collection went. Plain values; the package builder
// writes them into the package.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::diagnostics {

using DiagnosticsDate = std::chrono::system_clock::time_point;

// How far a session's log window reaches beyond its start and its end.
inline constexpr std::chrono::seconds kSessionLogWindowMargin{120};

// The Steam bottle's setup records a session keeps from its launch: the installer's
// latest attempt and the start flow's last setup failure. A session embeds them, and
// their makers stand on higher floors, so the records and their JSON form live here;
// the start flow uses the setup failure as its own.
struct SteamInstallAttempt {
  DiagnosticsDate startedAt{};
  std::string step;  // the installer step reached
  DiagnosticsDate stepStartedAt{};
  std::optional<std::int32_t> exitCode;
  bool operator==(const SteamInstallAttempt&) const = default;
};

enum class SteamSetupStage { initialize, repair, installer };

struct SteamPrefixCheck {
  bool cDriveResolves = false;
  // Relative to the prefix's Windows folder ("system32/kernel32.dll"), in table order.
  std::vector<std::string> missingLoaderFiles;
  std::vector<std::string> missingGraphicsFiles;

  bool isComplete() const { return cDriveResolves && missingLoaderFiles.empty() && missingGraphicsFiles.empty(); }
  bool operator==(const SteamPrefixCheck&) const = default;
};

struct SteamSetupFailure {
  SteamSetupStage stage = SteamSetupStage::initialize;
  std::optional<std::int32_t> exitCode;  // absent: the step ended with 0 but left files missing
  SteamPrefixCheck prefixCheck;
  bool rebuildBackupPending = false;
  bool steamDirectoryExists = false;
  DiagnosticsDate recordedAt{};
  bool operator==(const SteamSetupFailure&) const = default;
};

std::string_view rawValue(SteamSetupStage stage);
// Absent for any text but the three raw values.
std::optional<SteamSetupStage> steamSetupStage(std::string_view raw);

// Keys "startedAt", "step", "stepStartedAt", "exitCode" (left out when absent); dates
// in the caller's form. Decoding requires the first three; throws Json::DecodingError.
nlohmann::json encode(const SteamInstallAttempt& attempt, const std::function<nlohmann::json(DiagnosticsDate)>& encodeDate);
SteamInstallAttempt decodeSteamInstallAttempt(const nlohmann::json& json,
                                              const std::function<DiagnosticsDate(const nlohmann::json&)>& decodeDate);
// Keys "stage", "exitCode" (left out when absent), "prefixCheck" {"cDriveResolves",
// "missingLoaderFiles", "missingGraphicsFiles"}, "rebuildBackupPending",
// "steamDirectoryExists", "recordedAt". Decoding requires all but "exitCode" and throws
// Json::DecodingError.
nlohmann::json encode(const SteamSetupFailure& failure, const std::function<nlohmann::json(DiagnosticsDate)>& encodeDate);
SteamSetupFailure decodeSteamSetupFailure(const nlohmann::json& json,
                                          const std::function<DiagnosticsDate(const nlohmann::json&)>& decodeDate);

// One Steam session window.
struct SteamDiagnosticsSession {
  enum class Origin { userLaunch, adoptedRunningSteam, compatibilityRun };

  std::string id;  // a UUID
  Origin origin = Origin::userLaunch;
  DiagnosticsDate startedAt{};
  std::optional<DiagnosticsDate> endedAt;  // absent while the session runs
  std::optional<bool> automaticNWJSLaunch;
  std::optional<bool> highResolution;
  std::optional<bool> msync;
  // The bottle's setup records since the session's launch began, filled when it ends.
  std::optional<SteamInstallAttempt> steamInstall;
  std::optional<SteamSetupFailure> steamSetupFailure;

  // A new session (fresh random id) begun at `at`, every fact absent.
  static SteamDiagnosticsSession started(Origin origin, DiagnosticsDate at);
  bool isActive() const { return !endedAt.has_value(); }
  // Closed at `at`; a session already closed keeps its first end.
  SteamDiagnosticsSession ending(DiagnosticsDate at) const;

  DiagnosticsDate logWindowStart() const { return startedAt - kSessionLogWindowMargin; }
  DiagnosticsDate logWindowEnd(DiagnosticsDate now) const { return endedAt.value_or(now) + kSessionLogWindowMargin; }
  bool operator==(const SteamDiagnosticsSession&) const = default;
};

std::string_view rawValue(SteamDiagnosticsSession::Origin origin);
// Absent for any text but the three raw values.
std::optional<SteamDiagnosticsSession::Origin> steamDiagnosticsSessionOrigin(std::string_view raw);

// Keys "id", "origin", "startedAt", then "endedAt", "automaticNWJSLaunch",
// "highResolution", "msync", "steamInstall" and "steamSetupFailure" only when present;
// dates in the caller's form.
nlohmann::json encode(const SteamDiagnosticsSession& session, const std::function<nlohmann::json(DiagnosticsDate)>& encodeDate);
// Requires "id", "origin" (a raw value) and "startedAt"; a missing or null optional
// leaves its field absent, other keys are ignored. Throws Json::DecodingError.
SteamDiagnosticsSession decodeSteamDiagnosticsSession(const nlohmann::json& json,
                                                      const std::function<DiagnosticsDate(const nlohmann::json&)>& decodeDate);

// Which game's logs a package may include when no single run is selected.
struct DiagnosticsGameLogScope {
  std::uint64_t steamAppID = 0;
  std::string gameName;
  std::vector<std::string> executableNames;
  std::optional<std::filesystem::path> installationURL;
  DiagnosticsDate startedAt{};
  std::optional<DiagnosticsDate> endedAt;
  bool operator==(const DiagnosticsGameLogScope&) const = default;
};

// The folders one package reads from.
struct DiagnosticsPackageSources {
  std::filesystem::path kelmarLogsDir;
  std::filesystem::path steamPrefixURL;
  std::optional<std::filesystem::path> smokeRootURL;
  bool operator==(const DiagnosticsPackageSources&) const = default;
};

// How a text was scoped in time.
enum class LogTimeCoverage { unscoped, fileModificationTime, lineTimestamps };
std::string_view rawValue(LogTimeCoverage coverage);
// Absent for any text but the three raw values (case and spelling exact).
std::optional<LogTimeCoverage> logTimeCoverage(std::string_view raw);

// How one file was read.
struct LogReadMetadata {
  std::uint64_t sourceByteCount = 0;
  std::uint64_t readByteCount = 0;
  std::uint64_t omittedLeadingByteCount = 0;
  bool incompleteRead = false;
  LogTimeCoverage timeFilter = LogTimeCoverage::unscoped;
  bool operator==(const LogReadMetadata&) const = default;
};

struct IncludedLogRead {
  std::int64_t logIndex = 0;
  LogReadMetadata read;
  bool operator==(const IncludedLogRead&) const = default;
};

// How one collection went.
struct LogCollectionMetadata {
  enum class Scope { compatibilityRun, localLaunch, steamSession, unscoped };

  Scope scope = Scope::unscoped;
  std::uint64_t perFileByteLimit = 262144;
  bool fileLimitReached = false;
  std::int64_t omittedFileCount = 0;  // logs left out to keep the package within its file limit
  std::int64_t failedReadCount = 0;
  std::int64_t tailTruncatedReadCount = 0;
  std::int64_t incompleteReadCount = 0;
  std::vector<IncludedLogRead> includedReads;
  bool operator==(const LogCollectionMetadata&) const = default;
};

// One text for the package.
struct CollectedLogSource {
  std::string displayName;
  std::string destinationSubdirectory;
  std::string extensionHint;
  std::string text;
  DiagnosticsDate capturedAt{};
  std::optional<LogReadMetadata> readMetadata;
  bool runLinesOnly = false;
  bool operator==(const CollectedLogSource&) const = default;
};

// Everything one package collects.
struct CollectedLogSources {
  std::vector<CollectedLogSource> sources;
  bool scanTruncated = false;
  std::int64_t unattributedCrashDumps = 0;
  LogCollectionMetadata metadata;
  bool operator==(const CollectedLogSources&) const = default;
};

}  // namespace kelmar::diagnostics
