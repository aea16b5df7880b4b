#pragma once
// What a run session says about how the game ran: the record that stands for it, the
// record that explains a failure, whether a window was seen, whether the failure is
// one the graphics backend answers for. Every verdict recomputes from the records;
// nothing is cached.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::history {

enum class LocalCompatibilitySessionWindowVerdict { sawWindow, noWindow, partlyUnknown, unknown };

namespace LocalCompatibilityRunSessionVerdicts {

using Record = LocalCompatibilityRunRecord;
using Session = LocalCompatibilityRunSession;

// The first record that ran the game's own executable, else the first record; null
// only for a session without records.
const Record* displayRecord(const Session& session);
// The highest-ranked record with failure evidence of its own, an overlay crash the game
// outlived set aside.
const Record* failureRecord(const Session& session);
// The first record with a warning, or that showed no window while the window verdict
// is partlyUnknown; it may name a record of a failed session.
const Record* warningRecord(const Session& session);
// The failure record, else the display record.
const Record* diagnosticsRecord(const Session& session);
// The failure record's category when both are present, else the display record's.
std::optional<DiagnosticsFailureCategory> failureCategory(const Session& session);
// The failure record's exit code when it has one, else the display record's.
std::optional<std::int32_t> exitCode(const Session& session);

LocalCompatibilitySessionWindowVerdict windowVerdict(const Session& session);
bool hasFailure(const Session& session);
// No failure, and a warning record.
bool hasWarning(const Session& session);
// The session has not ended, yet a record's run boundary has.
bool exitUnrecorded(const Session& session);
// An overlay renderer crash the game outlived, which is never the failure record.
bool hasSetAsideOverlayCrash(const Session& session);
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

}  // namespace LocalCompatibilityRunSessionVerdicts
}  // namespace kelmar::history
