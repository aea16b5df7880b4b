#pragma once
// Which game run of a Steam diagnostics session is worth a failure report, in three
// steps the failure check, the evaluation and the in-session recovery chain: drop the
// runs a fresh fallback retry answers, keep the runs within the session's window, and
// pick the newest reportable run session. Pure over what the caller read; never fails,
// logs nothing.
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "diagnostics/DiagnosticsRecords.h"
#include "graphics/installers/WineMetalGLRecovery.h"
#include "graphics/plans/GraphicsBackendLaunchRecord.h"
#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::app::reports::ReportableFailureSelection {

using Date = std::chrono::system_clock::time_point;
using Record = history::LocalCompatibilityRunRecord;
using Session = history::LocalCompatibilityRunSession;

// How long a fallback relaunch holds its game's failed runs back.
inline constexpr double kRetryFreshnessWindowSeconds = 300;

// The records no fresh fallback retry covers, in their order.
std::vector<Record> reportableFailureRecords(const std::vector<Record>& records,
                                             const std::vector<graphics::plans::GraphicsBackendLaunchRecord>& launches,
                                             Date now);
// The launch records as the filter reads them afresh on every call: a missing or
// unreadable file gives none.
std::vector<graphics::plans::GraphicsBackendLaunchRecord> loadLaunches(const std::filesystem::path& url);

// The records that overlap the session's window: from its start rounded down to the
// whole second to its end, or `now` while it runs.
std::vector<Record> compatibilityRecords(const std::vector<Record>& records,
                                         const diagnostics::SteamDiagnosticsSession& session, Date now);

// The first session (callers pass the grouper's order, newest first) with a failure that
// is not a failure after a normal quit and that no pending or succeeded WineMetalGL
// retry answers, passing over a known input-source crash unless nothing else remains.
std::optional<Session> latestReportableFailure(
    const std::vector<Session>& sessions,
    const std::vector<graphics::installers::WineMetalGLRecoveryAttempt>& wineMetalGLRecoveryAttempts);

// The records of `records` that overlap the session, grouped into run sessions.
std::vector<Session> overlappingSessions(const std::vector<Record>& records,
                                         const diagnostics::SteamDiagnosticsSession& session, Date now);

}  // namespace kelmar::app::reports::ReportableFailureSelection
