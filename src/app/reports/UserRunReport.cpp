/*
 * Wraps one recorded run in a report request by giving it a session of its own, whose times come
 * from the same snapshot that the request carries, so session and run cover the same span.
 */
#include "app/reports/UserRunReport.h"

#include "base/Uuid.h"

namespace kelmar::app::reports::UserRunReport {

PendingFailureReportCreationRequest request(const history::LocalCompatibilityRunSession& run, const ui::CompatibilityGameSummary& game,
                              const std::optional<launch::LaunchSnapshot>& launchSnapshot) {
  const auto snapshot = history::DiagnosticsCompatibilityRunSnapshot::of(run, game.name());
  diagnostics::SteamDiagnosticsSession session;
  // A new id on each call, so two requests about the same run have different sessions.
  session.id = Uuid::random();
  session.origin = diagnostics::SteamDiagnosticsSession::Origin::compatibilityRun;
  session.startedAt = snapshot.startedAt;
  session.endedAt = snapshot.endedAt;
  PendingFailureReportCreationRequest out;
  out.steamSession = session;
  out.compatibilityRun = snapshot;
  out.backendPlan = game.backendPlan();
  out.allowReplacingDisplayedReport = true;
  out.allowUserInitiatedCompatibilityFailure = true;
  out.launchSnapshot = launchSnapshot;
  return out;
}

}  // namespace kelmar::app::reports::UserRunReport
