#pragma once
// What this share of the failure report flow hands to the pending-report creation: the
// arguments of one report request, and the creation's two entry points, which the
// creation side installs. Only the fields this share fills are here.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/DiagnosticsRecords.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "history/DiagnosticsCompatibilityRunSnapshot.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "launch/journal/LaunchSnapshot.h"
#include "reports/DiagnosticsFailureReport.h"
#include "steam/SteamLaunchHandoff.h"
#include "steam/SteamLaunchWatchdog.h"

namespace kelmar::app::reports {

struct ReportCreationRequest {
  std::optional<std::string> failureMessage;
  std::optional<::kelmar::reports::SteamSessionFailureKind> failureKind;
  std::optional<steam::SteamLaunchWatchdogEvidence> launchWatchdogEvidence;
  std::optional<steam::SteamLaunchHandoffEvidence> launchHandoffEvidence;
  std::optional<diagnostics::SteamDiagnosticsSession> steamSession;
  std::optional<history::DiagnosticsCompatibilityRunSnapshot> compatibilityRun;
  // The plan whose snapshot the report carries.
  std::optional<graphics::plans::GraphicsBackendPlan> backendPlan;
  bool presentWhenReady = false;
  bool requiresSteamStoppedForPresentation = false;
  bool allowReplacingDisplayedReport = false;
  bool allowUserInitiatedCompatibilityFailure = false;
  std::optional<history::LaunchSnapshot> launchSnapshot;
  std::optional<diagnostics::DiagnosticsGameLogScope> gameLogScope;
};

// Runs blocking work on a worker of utility priority, then `done` on the main thread:
// the default of every part's background seam.
void runOnUtilityWorker(std::function<void()> work, std::function<void()> done);

struct ReportCreationHooks {
  // createPendingFailureReportIfNeeded with the request's values.
  std::function<void(const ReportCreationRequest&)> createPendingFailureReport;
  // evaluateLatestCompatibilityFailureForPendingReport(records, session, presentWhenReady,
  // allowReplacingDisplayedReport).
  std::function<void(std::vector<history::LocalCompatibilityRunRecord>, const diagnostics::SteamDiagnosticsSession&,
                     bool presentWhenReady, bool allowReplacingDisplayedReport)>
      evaluateLatestCompatibilityFailure;
};

}  // namespace kelmar::app::reports
