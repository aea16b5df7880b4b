/*
 * Narrows run records down to the one failed run session a report may be built for, with free
 * functions that keep no state between calls. reportableFailureRecords works on single records and
 * so belongs before the grouping; overlappingSessions applies the time window and groups what is
 * left; latestReportableFailure then walks the groups in the order given. `now` comes from the
 * caller, so the steps of one check can share the same moment.
 */
#include "app/reports/ReportableFailureSelection.h"

#include <exception>

#include "evidence/KnownInputSourceFailure.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "history/CompatibilityRunBoundary.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "history/LocalCompatibilityRunSessionVerdicts.h"
#include "outcomes/runs/GraphicsBackendFallbackRetryCoordinator.h"

namespace kelmar::app::reports::ReportableFailureSelection {

namespace {
namespace Verdicts = history::LocalCompatibilityRunSessionVerdicts;
namespace Recovery = graphics::installers::WineMetalGLRecovery;
using Outcome = graphics::installers::WineMetalGLRecoveryAttempt::Outcome;

// A run session no retry answers stays reportable, and so does one whose retry ended as failed,
// inconclusive or abandoned. With any other outcome the session is held back.
bool recoveryLeavesReportable(const Session& session, const std::vector<Recovery::Resolved>& resolved) {
  const auto answering = Recovery::attempt(session, resolved);
  if (!answering) return true;
  return answering->outcome == Outcome::failed || answering->outcome == Outcome::inconclusive ||
         answering->outcome == Outcome::abandoned;
}
}  // namespace

std::vector<Record> reportableFailureRecords(const std::vector<Record>& records,
                                             const std::vector<graphics::plans::GraphicsBackendLaunchRecord>& launches,
                                             Date now) {
  return outcomes::GraphicsBackendFallbackRetryCoordinator::recordsForFailureReporting(records, launches, now,
                                                                                      kRetryFreshnessWindowSeconds);
}

std::vector<graphics::plans::GraphicsBackendLaunchRecord> loadLaunches(const std::filesystem::path& url) {
  try {
    return graphics::plans::GraphicsBackendPlanStore::loadLaunches(url);
  } catch (const std::exception&) {
    // An empty list gives the retry filter no launch to hold a run back for, so a read error here
    // does not stop the check.
    return {};
  }
}

std::vector<Record> compatibilityRecords(const std::vector<Record>& records,
                                         const diagnostics::SteamDiagnosticsSession& session, Date now) {
  // A session started at 12:00:05.7 gets a window from 12:00:05, so a run stamped in whole seconds
  // at 12:00:05 does not fall before it.
  const Date start = std::chrono::floor<std::chrono::seconds>(session.startedAt);
  const Date end = session.endedAt.value_or(now);
  std::vector<Record> kept;
  for (const auto& record : records)
    if (history::overlapsSteamSession(record, start, end)) kept.push_back(record);
  return kept;
}

std::optional<Session> latestReportableFailure(
    const std::vector<Session>& sessions,
    const std::vector<graphics::installers::WineMetalGLRecoveryAttempt>& wineMetalGLRecoveryAttempts) {
  const auto resolved = Recovery::resolve(wineMetalGLRecoveryAttempts, sessions);
  std::optional<Session> firstReportable;
  for (const auto& session : sessions) {
    if (!Verdicts::hasFailure(session) || Verdicts::failedAfterNormalQuit(session)) continue;
    if (!recoveryLeavesReportable(session, resolved)) continue;
    // The first ordinary failure wins at once. Given a known input-source crash A followed by an
    // ordinary failure B, B is returned; given A and another known crash C, the loop runs out and
    // A is returned.
    if (!evidence::KnownInputSourceFailure::matches(session)) return session;
    if (!firstReportable) firstReportable = session;
  }
  return firstReportable;
}

std::vector<Session> overlappingSessions(const std::vector<Record>& records,
                                         const diagnostics::SteamDiagnosticsSession& session, Date now) {
  return history::LocalCompatibilityRunSessionGrouper::sessions(compatibilityRecords(records, session, now));
}

}  // namespace kelmar::app::reports::ReportableFailureSelection
