#pragma once
// One game process that Steam ran inside the bottle, and the run history document
// (`local-results.json`) that keeps every such record.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/HighResolutionRunMode.h"
#include "history/SteamGameLogEvidence.h"
#include "history/DiagnosticsFailureCategory.h"
#include "history/LocalCompatibilityBackend.h"
#include "history/CompatibilityRunBoundary.h"
#include "history/OutOfLineOptional.h"

namespace kelmar::history {

using core::HighResolutionRunMode;
using history::SteamGameLogEvidence;
using history::CompatibilityRunBoundary;

// One byte each: the run records hold them by the hundred thousand.
enum class LocalCompatibilityWarningCategory : std::uint8_t { graphicsFallback, retriedAfterEarlyExit };
enum class LocalCompatibilitySource : std::uint8_t { steamGameProcessLog };

// "graphics_fallback", "retried_after_early_exit"; "steam_gameprocess_log".
std::string_view rawValue(LocalCompatibilityWarningCategory category);
std::string_view rawValue(LocalCompatibilitySource source);
void to_json(nlohmann::json& out, LocalCompatibilityWarningCategory category);
void from_json(const nlohmann::json& in, LocalCompatibilityWarningCategory& category);
void to_json(nlohmann::json& out, LocalCompatibilitySource source);
void from_json(const nlohmann::json& in, LocalCompatibilitySource& source);

enum class LocalCompatibilityExitCodeClass { clean, crash, error };

// 0 is clean, -2 and lower a crash (a Windows status code read as a signed number),
// -1 and anything above 0 an ordinary error exit.
constexpr LocalCompatibilityExitCodeClass exitCodeClassOf(std::int32_t exitCode) {
  if (exitCode == 0) return LocalCompatibilityExitCodeClass::clean;
  if (exitCode <= -2) return LocalCompatibilityExitCodeClass::crash;
  return LocalCompatibilityExitCodeClass::error;
}

struct LocalCompatibilityRunRecord {
  using Date = std::chrono::system_clock::time_point;

  // Set when the record is made, and never changed (apart from `backend`), but for those
  // marked "later": the steps that know them fill them after creation. The members stand
  // in the order that packs them tightest (an import of a long log holds a hundred
  // thousand records at once), not in the order the document names them.
  std::string id;  // "<app>-<pid>-<whole seconds since 1970 of the start>"
  std::uint64_t steamAppID = 0;
  std::string gameName;
  std::string executableName;
  std::string executablePath;
  std::int64_t processID = 0;
  std::string runtimeName;
  std::optional<std::string> runtimeVersion;
  std::string macOSVersion;
  std::string hardware;
  Date startedAt{};
  std::optional<Date> endedAt;
  std::optional<double> durationSeconds;
  // Absent on most records: only a scanner of the run's Wine log sets it.
  OutOfLineOptional<SteamGameLogEvidence> logEvidence;
  Date importedAt{};
  std::optional<CompatibilityRunBoundary> runBoundary;  // later
  std::optional<std::int32_t> exitCode;
  std::optional<HighResolutionRunMode> highResolution;  // later
  std::optional<HighResolutionRunMode> msync;           // later
  LocalCompatibilityBackend backend = LocalCompatibilityBackend::unknown;
  LocalCompatibilitySource source = LocalCompatibilitySource::steamGameProcessLog;
  std::optional<DiagnosticsFailureCategory> failureCategory;
  std::optional<LocalCompatibilityWarningCategory> warningCategory;
  std::optional<bool> unityShutdownCompleted;       // later
  std::optional<bool> d3dMetalD3D11StartupCrash;    // later
  std::optional<bool> steamRelaunchRequested;       // later
  std::optional<bool> failFastAfterWindowTeardown;  // later
  std::optional<bool> metalFX;                      // later

  using StoredList = std::vector<LocalCompatibilityRunRecord>;

  bool operator==(const LocalCompatibilityRunRecord&) const = default;

  // Copies with other evidence or warning; every other field is kept.
  LocalCompatibilityRunRecord copy(std::optional<SteamGameLogEvidence> evidence,
                                   std::optional<LocalCompatibilityWarningCategory> warning) const;
  LocalCompatibilityRunRecord withLogEvidence(std::optional<SteamGameLogEvidence> evidence) const;
  LocalCompatibilityRunRecord withWarningCategory(std::optional<LocalCompatibilityWarningCategory> warning) const;

  // Predicates. Duration bounds are inclusive.
  std::optional<LocalCompatibilityExitCodeClass> exitCodeClass() const {
    return exitCode ? std::optional(exitCodeClassOf(*exitCode)) : std::nullopt;
  }
  bool hasCrashExit() const { return exitCode && *exitCode <= -2; }
  bool hasHardErrors() const { return logEvidence && logEvidence->hardErrorCount > 0; }
  bool hasSoftErrors() const { return logEvidence && logEvidence->softErrorCount > 0; }
  bool hasKnownFailureCategory() const { return failureCategory && *failureCategory != DiagnosticsFailureCategory::unknown; }
  // The evidence is present and its flag is present and true (says) or false (denies).
  bool evidenceSays(std::optional<bool> SteamGameLogEvidence::*flag) const {
    return logEvidence && (*logEvidence).*flag == true;
  }
  bool evidenceDenies(std::optional<bool> SteamGameLogEvidence::*flag) const {
    return logEvidence && (*logEvidence).*flag == false;
  }
  // Wine's built-in Direct3D lacked the feature level: non-zero exit within 180 s (or
  // of unknown duration).
  bool hasWineD3DInitializationFailure() const;
  // Only a legacy OpenGL context on Wine's built-in path: non-zero exit within 60 s
  // (or of unknown duration).
  bool hasLegacyOpenGLStartupFailure() const;
  bool hasFailure() const;
  bool hasWarning() const;
  // Exit code 0 within 15 s, and the evidence denies a window.
  bool isQuietStartupExit() const;
  bool hasQuietLegacyOpenGLExit() const;
  // The executable path (slashes turned forward, lower-cased) lies under "/steamapps/common/".
  bool ranTheGamesOwnExecutable() const;
};

// The field names are the keys; dates ISO 8601 in whole seconds; absent fields left
// out. Decoding is strict: a missing required key, a mistyped value, a date in another
// form or an enumeration text this build does not know throws Json::DecodingError.
void to_json(nlohmann::json& out, const LocalCompatibilityRunRecord& record);
void from_json(const nlohmann::json& in, LocalCompatibilityRunRecord& record);

struct LocalCompatibilityDocument {
  std::int64_t schemaVersion = 2;
  std::chrono::system_clock::time_point updatedAt{};
  std::vector<LocalCompatibilityRunRecord> records;
  bool operator==(const LocalCompatibilityDocument&) const = default;
};

struct LocalCompatibilityRunSession {
  std::string id;
  std::uint64_t steamAppID = 0;
  std::chrono::system_clock::time_point startedAt{};
  std::optional<std::chrono::system_clock::time_point> endedAt;
  std::optional<double> durationSeconds;
  std::vector<LocalCompatibilityRunRecord> records;
  bool operator==(const LocalCompatibilityRunSession&) const = default;
};

namespace LocalCompatibilityStore {

inline constexpr const char* recordsDidSaveNotification = "LocalCompatibilityRecordsDidSave";
inline constexpr std::int64_t schemaVersion = 2;

// The document as read: the records this build decodes, newest first, and the stored
// objects of those it cannot decode (a record written by a newer version, say), kept
// as they were so a save can write them back.
struct LoadedHistory {
  std::vector<LocalCompatibilityRunRecord> records;
  std::vector<nlohmann::json> undecodable;
  // Whether an undecodable stored record has this id, so a re-import of the same run
  // is recognised instead of added twice.
  bool hasUndecodableRecord(std::string_view id) const;
};

// A missing file gives an empty history. A read failure, text that is not JSON, or a
// document without its three keys throws; a single record that does not decode is
// skipped and logged, never the reason the history cannot be read.
LoadedHistory loadHistory(const std::filesystem::path& url);
std::vector<LocalCompatibilityRunRecord> load(const std::filesystem::path& url);

// load() for a reader that must go on without the history (the launch preparation
// before every Steam start): a document that does not decode as a whole (not JSON, or
// without its keys) is read again under the publication lock and, when it still does
// not decode, set aside beside itself with its bytes kept, logged, and read as empty,
// so that one damaged file cannot keep Steam from ever starting again. A file that
// cannot be read throws, as does a set-aside that cannot move the file. Must not be
// called with the publication lock held.
std::vector<LocalCompatibilityRunRecord> loadSettingAsideUndecodable(const std::filesystem::path& url);

// Writes the records newest first (a stable sort) as a schema 2 document, atomically,
// creating the folder; then posts LocalCompatibilityRecordsDidSave on the main thread
// with the file's path. The undecodable records of the document being replaced are
// written back unchanged; a given record with the id of one of them is the same run in
// the form this build knows, so the stored one is kept in its place. Throws on failure
// and then posts nothing.
void save(const std::vector<LocalCompatibilityRunRecord>& records, const std::filesystem::path& url,
          std::chrono::system_clock::time_point now);

// The process-wide lock under which run history is published. It is taken before the
// plan store's mutation lock, never after; it is not re-entrant.
std::mutex& publicationLock();

// The lock that serialises publishing run records with binding them to plans. It is
// the publication lock under the name its binding callers use: one lock, so a plan
// rebuild's outcome binding can never interleave with a publication. Not re-entrant:
// never take it inside withPublicationLock.
inline std::mutex& correlationPublishLock() { return publicationLock(); }

template <class Body>
auto withPublicationLock(Body&& body) {
  std::lock_guard guard(publicationLock());
  return body();
}

}  // namespace LocalCompatibilityStore
}  // namespace kelmar::history
