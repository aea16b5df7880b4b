/*
 * Reads the records of one run session and derives its verdicts: whether it failed, which record
 * explains that, whether a window appeared and whether the graphics backend answers for it. Each
 * record is first tested for failure evidence of its own, overlay crashes the game outlived are
 * dropped, and the rest are ranked so that one failure record remains. Most verdicts then question
 * that record, falling back to a display record when nothing failed, while window and backend
 * initialization verdicts scan the whole session. Nothing is stored between calls, and record
 * pointers handed out point into the session's own records, so they last only while those stay in
 * place.
 */
#include "history/LocalCompatibilityRunSessionVerdicts.h"

#include <algorithm>
#include <limits>

#include "base/Text.h"

namespace kelmar::history {

namespace {

// The limit itself is within. Callers choose what a missing duration means: a quiet exit needs a
// known one, while a backend failure accepts an unknown one.
bool atMost(const std::optional<double>& duration, double limit, bool absentCountsAsWithin) {
  return duration ? *duration <= limit : absentCountsAsWithin;
}

}  // namespace

namespace LocalCompatibilityRunSessionVerdicts {

namespace {

constexpr double kBackendFailureWindow = 180;
constexpr double kOverlayGraceSeconds = 60;
constexpr double kQuietExitWindow = 15;
constexpr std::int32_t kFailFastExitCode = -1073740791;  // 0xC0000409

using Evidence = SteamGameLogEvidence;

// Rank 0 does not mean healthy: a record with only hard errors, or with only a missing window,
// still reaches the ranking and comes last.
int failureRank(const Record& record) {
  if (record.hasCrashExit()) return 2;
  if (record.hasKnownFailureCategory()) return 1;
  return 0;
}

// Both the file name and the folder must match. Slashes are turned into backslashes first, so
// "C:/Epic Games/Epic Online Services/" is found as well as its Windows spelling.
bool isEOSOverlay(const Record& record) {
  if (!Text::equalIgnoringASCIICase(record.executableName, "EOSOverlayRenderer-Win64-Shipping.exe")) return false;
  std::string path = record.executablePath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return Text::lowercased(path).find("epic games\\epic online services\\") != std::string::npos;
}

// This runs beneath failureRecord, so nothing it calls may ask for the failure record or
// hasFailure, or the calls would never end.
bool hasOwnFailureEvidence(const Session& session, const Record& record) {
  if (record.hasCrashExit() || record.hasHardErrors() || record.hasWineD3DInitializationFailure()) return true;
  for (const auto& legacy : legacyOpenGLFailureRecords(session, true))
    if (legacy.id == record.id) return true;
  if (record.hasKnownFailureCategory()) return true;
  // A missing exit code also compares unequal to 0, so a windowless run whose exit was not
  // recorded counts too; only a known 0 is spared.
  return windowVerdict(session) == LocalCompatibilitySessionWindowVerdict::noWindow &&
         record.evidenceDenies(&Evidence::showedWindow) && record.exitCode != 0;
}

// Take an overlay that crashes at second 100, with the grace ending at 160. A game process that
// ends at 130 makes the crash count; one that ends at 160 or later, or has no recorded end, lets
// it be set aside.
bool isSetAsideOverlayCrash(const Session& session, const Record& overlay) {
  if (!isEOSOverlay(overlay) || !overlay.hasCrashExit() || !overlay.endedAt) return false;
  const auto ended = *overlay.endedAt;
  const auto graceEnd =
      ended + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(kOverlayGraceSeconds));
  // Failure evidence in any other process keeps the overlay crash in the ranking, where it
  // competes with that process's record.
  for (const auto& other : session.records)
    if (!isEOSOverlay(other) && hasOwnFailureEvidence(session, other)) return false;
  bool gameKeptRunning = false;
  for (const auto& other : session.records) {
    if (isEOSOverlay(other) || !other.ranTheGamesOwnExecutable()) continue;
    // A game process that ended before the overlay started has no bearing on the crash. One that
    // ended during the overlay's run or the grace settles the answer, even if another game process
    // ran on.
    if (other.endedAt && *other.endedAt >= overlay.startedAt && *other.endedAt < graceEnd) return false;
    if (other.startedAt <= ended && (!other.endedAt || *other.endedAt >= graceEnd)) gameKeptRunning = true;
  }
  return gameKeptRunning;
}

}  // namespace

const Record* displayRecord(const Session& session) {
  for (const auto& record : session.records)
    if (record.ranTheGamesOwnExecutable()) return &record;
  return session.records.empty() ? nullptr : &session.records.front();
}

// Rank decides first, then hard errors, then the earlier start. A crash without hard errors
// therefore beats a known category with them, and the stable sort leaves complete ties in session
// order.
const Record* failureRecord(const Session& session) {
  struct Ranked {
    const Record* record;
    int rank;
    bool hardErrors;
  };
  std::vector<Ranked> failing;
  for (const auto& record : session.records)
    if (hasOwnFailureEvidence(session, record) && !isSetAsideOverlayCrash(session, record))
      failing.push_back({&record, failureRank(record), record.hasHardErrors()});
  std::stable_sort(failing.begin(), failing.end(), [](const Ranked& a, const Ranked& b) {
    if (a.rank != b.rank) return a.rank > b.rank;
    if (a.hardErrors != b.hardErrors) return a.hardErrors;
    return a.record->startedAt < b.record->startedAt;
  });
  return failing.empty() ? nullptr : failing.front().record;
}

const Record* warningRecord(const Session& session) {
  // When every record denies a window the verdict is noWindow, and the missing window alone then
  // names no warning record.
  const bool partlyUnknown = windowVerdict(session) == LocalCompatibilitySessionWindowVerdict::partlyUnknown;
  for (const auto& record : session.records)
    if (record.hasWarning() || (partlyUnknown && record.evidenceDenies(&Evidence::showedWindow))) return &record;
  return nullptr;
}

std::optional<DiagnosticsFailureCategory> failureCategory(const Session& session) {
  if (const Record* failure = failureRecord(session))
    if (failure->failureCategory) return failure->failureCategory;
  const Record* display = displayRecord(session);
  return display ? display->failureCategory : std::nullopt;
}

bool hasWarning(const Session& session) { return !hasFailure(session) && warningRecord(session) != nullptr; }

bool exitUnrecorded(const Session& session) {
  if (session.endedAt) return false;
  return std::any_of(session.records.begin(), session.records.end(),
                     [](const Record& record) { return record.runBoundary && record.runBoundary->endedAt; });
}

bool hasSetAsideOverlayCrash(const Session& session) {
  return std::any_of(session.records.begin(), session.records.end(),
                     [&](const Record& record) { return isSetAsideOverlayCrash(session, record); });
}

const Record* diagnosticsRecord(const Session& session) {
  if (const Record* failure = failureRecord(session)) return failure;
  return displayRecord(session);
}

// Falls back independently of failureCategory, so the code and the category of one session can
// come from different records.
std::optional<std::int32_t> exitCode(const Session& session) {
  if (const Record* failure = failureRecord(session))
    if (failure->exitCode) return failure->exitCode;
  const Record* display = displayRecord(session);
  return display ? display->exitCode : std::nullopt;
}

// One sighting settles the session at once. Otherwise a denial beside a record without a value
// gives partlyUnknown, denials alone give noWindow, and no values at all, as in an empty session,
// give unknown.
LocalCompatibilitySessionWindowVerdict windowVerdict(const Session& session) {
  bool anyValue = false, anyMissing = false;
  for (const auto& record : session.records) {
    const std::optional<bool> value = record.logEvidence ? record.logEvidence->showedWindow : std::nullopt;
    if (value == true) return LocalCompatibilitySessionWindowVerdict::sawWindow;
    (value ? anyValue : anyMissing) = true;
  }
  if (!anyValue) return LocalCompatibilitySessionWindowVerdict::unknown;
  if (anyMissing) return LocalCompatibilitySessionWindowVerdict::partlyUnknown;
  return LocalCompatibilitySessionWindowVerdict::noWindow;
}

bool hasFailure(const Session& session) { return failureRecord(session) != nullptr; }

bool isQuietStartupExit(const Session& session) {
  if (!session.endedAt || windowVerdict(session) != LocalCompatibilitySessionWindowVerdict::noWindow) return false;
  if (!atMost(session.durationSeconds, kQuietExitWindow, false)) return false;
  return std::any_of(session.records.begin(), session.records.end(),
                     [](const Record& record) { return record.isQuietStartupExit(); });
}

bool lostRosettaCpuFidelity(const Session& session) {
  const Record* failure = failureRecord(session);
  return failure && failure->evidenceSays(&Evidence::rosettaCpuFidelityInvalidatedBySystemUpdate);
}

// Lost CPU fidelity implies this verdict, so a caller that needs to tell the two apart must ask
// lostRosettaCpuFidelity first.
bool hitUnsupportedHardwareBreakpoints(const Session& session) {
  const Record* failure = failureRecord(session);
  if (failure && failure->evidenceSays(&Evidence::rosettaHardwareBreakpointsUnsupported)) return true;
  return lostRosettaCpuFidelity(session);
}

// Asks the diagnostics record, which may be the display record, so this can be true for a session
// without a failure.
bool failedOnSteamRestart(const Session& session) {
  const Record* record = diagnosticsRecord(session);
  return record && !record->hasCrashExit() && record->steamRelaunchRequested == true;
}

bool failedAfterUnityShutdown(const Session& session) {
  const Record* failure = failureRecord(session);
  return failure && failure->unityShutdownCompleted == true && failure->hasCrashExit() &&
         !failure->evidenceDenies(&Evidence::showedWindow);
}

bool failedAfterWindowTeardown(const Session& session) {
  const Record* failure = failureRecord(session);
  // A missing exit code differs from the fail-fast code and ends here as well.
  if (!failure || failure->failFastAfterWindowTeardown != true || failure->exitCode != kFailFastExitCode) return false;
  // Without log evidence the flag and the exit code suffice; with it, a denied window or a failed
  // backend initialization overrules them.
  if (!failure->logEvidence) return true;
  if (failure->evidenceDenies(&Evidence::showedWindow)) return false;
  return !failure->evidenceSays(&Evidence::backendInitializationFailed);
}

bool failedAfterNormalQuit(const Session& session) {
  return failedAfterUnityShutdown(session) || failedAfterWindowTeardown(session);
}

// A failure after exactly 180 s still counts, as does one of unknown duration; at 181 s it no
// longer does.
bool hasBackendFailure(const Session& session) {
  return hasFailure(session) && atMost(session.durationSeconds, kBackendFailureWindow, true) &&
         !hitUnsupportedHardwareBreakpoints(session) && !failedAfterNormalQuit(session) && !failedOnSteamRestart(session);
}

bool backendInitializationFailed(const Session& session) {
  return std::any_of(session.records.begin(), session.records.end(), [](const Record& record) {
    return record.evidenceSays(&Evidence::backendInitializationFailed);
  });
}

// Not the opposite of backendInitializationFailed: both can be false when the logs are silent, and
// both true when records disagree. A backend that does not report such failures counts as
// confirmed, since no log could deny one.
bool backendInitializationConfirmed(const Session& session) {
  const Record* record = diagnosticsRecord(session);
  if (!record || !reportsInitializationFailures(record->backend)) return true;
  const auto backend = record->backend;
  return std::any_of(session.records.begin(), session.records.end(), [&](const Record& other) {
    return other.backend == backend && other.evidenceDenies(&Evidence::backendInitializationFailed);
  });
}

// One record on another backend, or with a known non-zero exit code, disqualifies the whole
// session; a missing code does not.
bool isQuietLegacyOpenGLFailure(const Session& session) {
  bool quietLegacy = false;
  for (const auto& record : session.records) {
    if (record.backend != LocalCompatibilityBackend::wineBuiltin) return false;
    if (record.exitCode && *record.exitCode != 0) return false;
    if (record.hasQuietLegacyOpenGLExit()) quietLegacy = true;
  }
  return quietLegacy && isQuietStartupExit(session);
}

std::vector<Record> legacyOpenGLFailureRecords(const Session& session, bool includingQuietExit) {
  // The quiet test covers the session as a whole, so it is made once, before the records are
  // picked.
  const bool quietSession = includingQuietExit && isQuietLegacyOpenGLFailure(session);
  std::vector<Record> out;
  for (const auto& record : session.records)
    if (record.hasLegacyOpenGLStartupFailure() || (quietSession && record.hasQuietLegacyOpenGLExit())) out.push_back(record);
  return out;
}

bool isLegacyOpenGLStartupFailure(const Session& session, bool includingQuietExit) {
  // The flag only widens which records are listed. The failure test underneath takes quiet legacy
  // exits as evidence whatever is passed here.
  return hasBackendFailure(session) && !legacyOpenGLFailureRecords(session, includingQuietExit).empty();
}

bool hasWineD3DInitializationFailure(const Record& record) { return record.hasWineD3DInitializationFailure(); }

}  // namespace LocalCompatibilityRunSessionVerdicts
}  // namespace kelmar::history
