#pragma once
// What a run session says about how the game ran: the record that stands for it, the
// record that explains a failure, whether a window was seen, whether the failure is
// one the graphics backend answers for. Every verdict recomputes from the records'
// stored objects; nothing is cached.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/HighResolutionRunMode.h"
#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::history {

enum class LocalCompatibilitySessionWindowVerdict { sawWindow, noWindow, partlyUnknown, unknown };

// The parts of a record's log evidence the verdicts read. Flags stay absent when the
// evidence does not carry them.
struct SteamGameLogEvidenceFacts {
  std::int64_t hardErrorCount = 0;
  std::int64_t softErrorCount = 0;
  std::vector<std::string> excerpt;
  std::optional<bool> showedWindow;
  std::optional<bool> backendInitializationFailed;
  std::optional<bool> wineD3DFeatureLevelUnsupported;
  std::optional<bool> openGLLegacyContextOnly;
  std::optional<bool> rosettaHardwareBreakpointsUnsupported;
  std::optional<bool> rosettaCpuFidelityInvalidatedBySystemUpdate;
};

// A record's fields beyond the ones the record type decodes, read from `stored`. A
// value of the wrong type reads as absent.
struct LocalCompatibilityRunRecordFacts {
  std::string executableName;
  std::string executablePath;
  std::int64_t processID = 0;
  std::optional<std::chrono::system_clock::time_point> endedAt;
  std::optional<double> durationSeconds;
  std::optional<std::int32_t> exitCode;
  std::optional<std::string> failureCategory;
  std::optional<SteamGameLogEvidenceFacts> logEvidence;
  std::optional<std::string> runBoundaryID;
  std::optional<bool> unityShutdownCompleted;
  std::optional<bool> steamRelaunchRequested;
  std::optional<bool> failFastAfterWindowTeardown;
  std::optional<bool> metalFX;

  static LocalCompatibilityRunRecordFacts of(const LocalCompatibilityRunRecord& record);

  // The executable path, slashes turned forward and lower-cased, lies under
  // "/steamapps/common/".
  bool ranTheGamesOwnExecutable() const;
  bool hasCrashExit() const { return exitCode && *exitCode <= -2; }
  bool hasHardErrors() const { return logEvidence && logEvidence->hardErrorCount > 0; }
  bool hasKnownFailureCategory() const { return failureCategory && *failureCategory != "unknown"; }
  bool evidenceSays(std::optional<bool> SteamGameLogEvidenceFacts::*flag) const {
    return logEvidence && (*logEvidence).*flag == true;
  }
  bool evidenceDenies(std::optional<bool> SteamGameLogEvidenceFacts::*flag) const {
    return logEvidence && (*logEvidence).*flag == false;
  }
};

namespace LocalCompatibilityRunSessionVerdicts {

using Record = LocalCompatibilityRunRecord;
using Session = LocalCompatibilityRunSession;

// The first record that ran the game's own executable, else the first record; null
// only for a session without records.
const Record* displayRecord(const Session& session);
// The highest-ranked record with failure evidence of its own, an overlay crash the game
// outlived set aside.
const Record* failureRecord(const Session& session);
// The failure record, else the display record.
const Record* diagnosticsRecord(const Session& session);
// The failure record's exit code when it has one, else the display record's.
std::optional<std::int32_t> exitCode(const Session& session);

LocalCompatibilitySessionWindowVerdict windowVerdict(const Session& session);
bool hasFailure(const Session& session);
// Ended, no window anywhere, at most 15 s, and a record quietly exited with code 0.
bool isQuietStartupExit(const Session& session);

bool hitUnsupportedHardwareBreakpoints(const Session& session);
bool lostRosettaCpuFidelity(const Session& session);
bool failedOnSteamRestart(const Session& session);
bool failedAfterUnityShutdown(const Session& session);
bool failedAfterWindowTeardown(const Session& session);
bool failedAfterNormalQuit(const Session& session);
// A failure within 180 s that Rosetta, a normal quit or a Steam restart does not explain.
bool hasBackendFailure(const Session& session);

bool backendInitializationFailed(const Session& session);
bool backendInitializationConfirmed(const Session& session);

std::vector<Record> legacyOpenGLFailureRecords(const Session& session, bool includingQuietExit);
bool isQuietLegacyOpenGLFailure(const Session& session);
bool isLegacyOpenGLStartupFailure(const Session& session, bool includingQuietExit);

// A run on Wine's built-in path whose log shows Wine's Direct3D lacking the feature
// level, with a known non-zero exit within 180 s (or of unknown duration).
bool hasWineD3DInitializationFailure(const Record& record);

// The high-resolution and MSync modes the record ran in; absent when it names none, and
// `unknown` for a text this build does not know.
std::optional<core::HighResolutionRunMode> highResolutionMode(const Record& record);
std::optional<core::HighResolutionRunMode> msyncMode(const Record& record);

}  // namespace LocalCompatibilityRunSessionVerdicts
}  // namespace kelmar::history
