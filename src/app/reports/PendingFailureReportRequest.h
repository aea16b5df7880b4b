#pragma once
// The requests for a pending failure report: a creation, which builds a report from the
// evidence it carries, and an evaluation, which looks through one Steam diagnostics
// session's run records for a failure worth one. Plain values, never compared, never
// written to disk: a duplicate is recognised by the report's de-duplication key when the
// request runs, not by comparing requests.
#include <functional>
#include <optional>
#include <string>
#include <variant>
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

struct PendingFailureReportCreationRequest {
  // Absent in requests made for a game run.
  std::optional<std::string> failureMessage;
  std::optional<kelmar::reports::SteamSessionFailureKind> failureKind;
  std::optional<steam::SteamLaunchWatchdogEvidence> launchWatchdogEvidence;
  std::optional<steam::SteamLaunchHandoffEvidence> launchHandoffEvidence;
  std::optional<diagnostics::SteamDiagnosticsSession> steamSession;
  std::optional<history::DiagnosticsCompatibilityRunSnapshot> compatibilityRun;
  // The game's plan; the package writes its snapshot.
  std::optional<graphics::plans::GraphicsBackendPlan> backendPlan;
  // The run's game takes the name the Library shows for it when the report is built:
  // the run records of a failure check know the game only by its folder under
  // steamapps/common.
  bool namesGameAsLibrary = false;
  bool presentWhenReady = false;
  // The prompt may open only while Steam is stopped.
  bool requiresSteamStoppedForPresentation = false;
  // The request may go ahead while another report is selected for review.
  bool allowReplacingDisplayedReport = false;
  // Handed to the report factory's evidence test unchanged.
  bool allowUserInitiatedCompatibilityFailure = false;
  // Counts only while `steamSession` is the current Steam diagnostics session; the
  // creation entry computes it (presentWhenReady and requiresSteamStoppedForPresentation).
  bool requiresCurrentSteamSession = false;
  // Decides the report's de-duplication key when present.
  std::optional<launch::LaunchSnapshot> launchSnapshot;
  std::optional<diagnostics::DiagnosticsGameLogScope> gameLogScope;
};

struct PendingCompatibilityFailureEvaluationRequest {
  std::vector<history::LocalCompatibilityRunRecord> records;
  diagnostics::SteamDiagnosticsSession steamSession;
  bool presentWhenReady = true;
  bool allowReplacingDisplayedReport = false;
  bool requiresCurrentSteamSession = true;
};

// The one request held while a report is being built.
using PendingFailureReportRequest =
    std::variant<PendingFailureReportCreationRequest, PendingCompatibilityFailureEvaluationRequest>;

// The creation's two entry points as the other parts of the flow reach them:
// createPendingFailureReportIfNeeded and the evaluation of one session's run records.
// Empty ones ask for nothing.
struct PendingFailureReportEntryPoints {
  std::function<void(PendingFailureReportCreationRequest)> createPendingFailureReport;
  std::function<void(PendingCompatibilityFailureEvaluationRequest)> evaluateLatestCompatibilityFailure;
  // Drops the current session's failure signal: a session's begin and end leave none.
  std::function<void()> clearCurrentSteamSessionFailureSignal;
};

// The failed run session last seen in the live Steam diagnostics session.
struct CurrentSteamSessionFailureSignal {
  std::string steamSessionID;
  std::string compatibilitySessionID;
  // False for a known input-source failure and for a game whose prompts are muted.
  bool leadsToReport = false;
  bool operator==(const CurrentSteamSessionFailureSignal&) const = default;
};

}  // namespace kelmar::app::reports
