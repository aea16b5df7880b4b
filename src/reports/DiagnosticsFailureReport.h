#pragma once
// A failure report: the system's record of one failed Steam start, game launch or game
// run that the user may send as a support report, pointing at its redacted diagnostic
// package; and the small types that travel with it (game, evidence lines, trigger,
// confidence, upload state and receipt, the protected-game upload rule, the per-game
// mute of automatic prompts). Plain values.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "diagnostics/DiagnosticsClassification.h"
#include "diagnostics/FailureReportPresentation.h"
#include "launch/journal/LaunchSnapshot.h"

namespace kelmar::platform {
class UserDefaults;
}

namespace kelmar::reports {

using Date = std::chrono::system_clock::time_point;
using diagnostics::DiagnosticsFailureCategory;
using launch::LaunchSnapshot;

struct DiagnosticsFailureReportGame {
  enum class Source { steamRun, launchScope, unknownLegacy };

  std::uint64_t steamAppID = 0;
  std::string title;
  std::string executableName;
  std::string backend;
  Date startedAt{};
  std::optional<Date> endedAt;
  std::optional<double> durationSeconds;
  std::optional<std::int32_t> exitCode;
  Source source = Source::unknownLegacy;
  bool operator==(const DiagnosticsFailureReportGame&) const = default;
};

std::string_view rawValue(DiagnosticsFailureReportGame::Source source);

struct DiagnosticsFailureReportEvidence {
  std::string id;
  DiagnosticsFailureCategory category = DiagnosticsFailureCategory::unknown;
  std::string rule;
  std::string source;
  std::string line;
  // id "<index>-<rule>-<source>".
  static DiagnosticsFailureReportEvidence of(std::size_t index, const diagnostics::DiagnosticsEvidence& evidence);
  bool operator==(const DiagnosticsFailureReportEvidence&) const = default;
};

enum class DiagnosticsFailureReportTrigger {
  steamLaunchTimeout,
  steamLauncherFailed,
  gameExitedDuringStartup,
  gameExitedUnexpectedly,
  classifiedLogFailure,
  runtimeDoctorFailure,
  launchDidNotReachTheGame,
  launchCleanupDidNotFinish,
  launchInterrupted,
  steamSetupFailed,
};
std::string_view rawValue(DiagnosticsFailureReportTrigger trigger);
std::optional<DiagnosticsFailureReportTrigger> triggerFromRaw(std::string_view text);
// In the interface language; the English text is the key.
std::string label(DiagnosticsFailureReportTrigger trigger);
// Whether the game's exit code and duration say how the game itself ended.
bool describesGameResult(DiagnosticsFailureReportTrigger trigger);

enum class DiagnosticsFailureReportConfidence { high, medium };
std::string_view rawValue(DiagnosticsFailureReportConfidence confidence);
std::string label(DiagnosticsFailureReportConfidence confidence);

// How a Steam session failed, as the failure report flow tells the factory.
enum class SteamSessionFailureKind { steamLaunchTimeout, steamLauncherExited, steamSetupFailed, other };
std::string_view rawValue(SteamSessionFailureKind kind);

// Sending the report on screen.
namespace DiagnosticsFailureReportUploadState {
using diagnostics::FailureReportUploadState::Accepted;
using diagnostics::FailureReportUploadState::Failed;
using diagnostics::FailureReportUploadState::Idle;
using diagnostics::FailureReportUploadState::Preparing;
using diagnostics::FailureReportUploadState::Rejected;
using diagnostics::FailureReportUploadState::State;
using diagnostics::FailureReportUploadState::Uploading;
bool isBusy(const State& state);
std::optional<std::int64_t> redactionReplacementCount(const State& state);
}  // namespace DiagnosticsFailureReportUploadState

// The receipt kept after the service accepted a report.
struct DiagnosticsUploadedFailureReport {
  std::string dedupeKey;
  std::string remoteReportID;
  Date uploadedAt{};
  std::string title;
  std::optional<std::string> gameTitle;
  bool operator==(const DiagnosticsUploadedFailureReport&) const = default;
};

struct DiagnosticsFailureReport {
  std::int64_t schemaVersion = 1;
  std::string id;  // upper-case UUID text
  std::optional<std::string> uploadIdempotencyKey;
  Date createdAt{};
  std::string dedupeKey;
  std::string title;
  std::string summary;
  DiagnosticsFailureReportTrigger trigger = DiagnosticsFailureReportTrigger::classifiedLogFailure;
  DiagnosticsFailureReportConfidence confidence = DiagnosticsFailureReportConfidence::medium;
  DiagnosticsFailureCategory failureCategory = DiagnosticsFailureCategory::unknown;
  std::vector<DiagnosticsFailureReportEvidence> evidence;
  std::optional<std::string> steamSessionID;
  std::optional<Date> sessionStartedAt;
  std::optional<Date> sessionEndedAt;
  std::optional<DiagnosticsFailureReportGame> game;
  std::optional<bool> protectedStartupBlocker;
  std::string packagePath;
  std::int64_t includedLogCount = 0;
  std::int64_t redactionReplacementCount = 0;
  std::optional<LaunchSnapshot> launchSnapshot;

  std::filesystem::path packageURL() const { return packagePath; }
  // The game's title, else the trigger's label.
  std::string primaryContextLabel() const;
  bool operator==(const DiagnosticsFailureReport&) const = default;

  // "kelmar.failureReportAutoPromptMuted.<app id>".
  static std::string autoPromptMutedKey(std::uint64_t appID);
  static bool allowsAutoPrompt(std::optional<std::uint64_t> appID, const platform::UserDefaults& defaults);
};

namespace DiagnosticsFailureReportUploadPolicy {
bool isProtectedStartupBlocker(const DiagnosticsFailureReport& report, bool forceProtectedStartupBlocker);
bool canUpload(const DiagnosticsFailureReport& report, bool forceProtectedStartupBlocker);
}  // namespace DiagnosticsFailureReportUploadPolicy

// Keys are the field names; dates ISO 8601 in whole seconds; absent values left out and
// a null read as absent. Throws Json::DecodingError on a missing required key or an
// unknown trigger, confidence, category or source text.
void to_json(nlohmann::json& out, const DiagnosticsFailureReportGame& game);
void from_json(const nlohmann::json& in, DiagnosticsFailureReportGame& game);
void to_json(nlohmann::json& out, const DiagnosticsFailureReportEvidence& evidence);
void from_json(const nlohmann::json& in, DiagnosticsFailureReportEvidence& evidence);
void to_json(nlohmann::json& out, const DiagnosticsUploadedFailureReport& receipt);
void from_json(const nlohmann::json& in, DiagnosticsUploadedFailureReport& receipt);
void to_json(nlohmann::json& out, const DiagnosticsFailureReport& report);
void from_json(const nlohmann::json& in, DiagnosticsFailureReport& report);

}  // namespace kelmar::reports
