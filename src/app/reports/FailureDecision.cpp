// What the newest records of one Steam diagnostics session lead to: while that session
// is live, in-session advisories and the current-session failure signal; afterwards, a
// request for one pending failure report.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/reports/PendingFailureReportFlow.h"
#include "app/reports/ReportableFailureSelection.h"
#include "base/Text.h"
#include "core/KelmarLog.h"
#include "evidence/KnownInputSourceFailure.h"
#include "history/LocalCompatibilityRunSessionVerdicts.h"

namespace kelmar::app::reports {

namespace {

using gateway::RuntimeGatewayState;
using Kind = ui::CompatibilityRecipeAdvisory::Kind;
namespace Verdicts = history::LocalCompatibilityRunSessionVerdicts;
namespace InputSource = evidence::KnownInputSourceFailure;

// The app id comes from the session itself, so a session without a display record still gives a
// candidate, with an empty game name.
ui::CompatibilityRecipeAdvisoryCandidate candidateOf(const RunSession& session) {
  const auto* display = Verdicts::displayRecord(session);
  return {session.steamAppID, display ? display->gameName : std::string(), "", false};
}

// Milliseconds, truncated toward zero.
long long millisecondsBetween(Date from, Date to) {
  // 1.9 ms gives 1 and -1.9 ms gives -1; the count is negative when `to` is earlier than `from`.
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

// Needs both the session record and the model to agree: a session still marked active while Steam
// is no longer in the running state is not live.
bool PendingFailureReportFlow::isLive(const diagnostics::SteamDiagnosticsSession& session) const {
  return session.isActive() && model_.state().steamState() == core::SteamGatewaySteamState::running;
}

// The diagnostics session is fetched again on each call, so the scan is compared with the session
// of this moment and not with the one it started from.
bool PendingFailureReportFlow::isCurrentScan(const FailureScanIdentity& identity, bool requiresRecipeSession) const {
  const auto session = steamDiagnosticsSession();
  const auto current = session ? std::optional<std::string>(session->id) : std::nullopt;
  return model_.isCurrentCompatibilityFailureScan(identity, requiresRecipeSession, current);
}

std::optional<RunSession> PendingFailureReportFlow::latestFailure(
    const RunRecords& records, const diagnostics::SteamDiagnosticsSession& session) const {
  const auto sessions = ReportableFailureSelection::overlappingSessions(records, session, now());
  return ReportableFailureSelection::latestReportableFailure(sessions, environment_.loadWineMetalGLRecoveryAttempts());
}

bool PendingFailureReportFlow::pendingFailureReportMatches(const diagnostics::SteamDiagnosticsSession& session) const {
  // Reports are matched by uppercase id, so this relies on published reports storing theirs in
  // uppercase; the failure signal below uses the same form.
  const std::string id = Text::uppercased(session.id);
  for (const auto& report : environment_.published->reports)
    if (report.steamSessionID == id) return true;
  return false;
}

void PendingFailureReportFlow::decide(const DecisionInputs& inputs) {
  const auto& session = inputs.steamSession;
  const auto& identity = inputs.identity;
  // Comes before the search for a reportable failure and reads inputs.records, not
  // reportableRecords, so the notice can appear even when the next step finds nothing and returns.
  if (isLive(session) && identity.recipeSessionID && isCurrentScan(identity, true))
    presentInputSourceRetryNotice(inputs, *identity.recipeSessionID);
  const auto failure = latestFailure(inputs.reportableRecords, session);
  if (!failure) return;
  // Once the session is over, the full records are handed on and the failure is selected again
  // from them; the one found above only shows that there is something to evaluate.
  if (!isLive(session)) {
    evaluateLatestCompatibilityFailureForPendingReport(inputs.records, session, inputs.presentWhenReady, true);
    return;
  }
  // Recorded before the branches below, so a lost Rosetta fidelity or an input-source failure
  // leaves a signal too.
  recordCurrentSteamSessionFailureSignal(session, *failure);
  if (Verdicts::lostRosettaCpuFidelity(*failure)) {
    if (identity.recipeSessionID && isCurrentScan(identity, true)) {
      auto queue = model_.state().compatibilityRecipeAdvisoryState();
      queue.presentRosettaCpuFidelityLostAdvisory({candidateOf(*failure)}, *identity.recipeSessionID);
      model_.set(&RuntimeGatewayState::compatibilityRecipeAdvisoryState, std::move(queue));
    }
    // Returns even when the scan is no longer current, so this kind of failure never goes on to
    // the general launch advisories.
    return;
  }
  // Input-source failures have their own notice, handled at the top, and get no second advisory
  // here.
  if (InputSource::matches(*failure)) return;
  if (environment_.presentLaunchFailureAdvisories)
    environment_.presentLaunchFailureAdvisories(failure->steamAppID, identity, *failure);
}

void PendingFailureReportFlow::presentInputSourceRetryNotice(const DecisionInputs& inputs,
                                                             const std::string& recipeSessionID) {
  // One reading of the clock serves the overlap test and both logged durations, so they agree.
  const Date at = now();
  const auto sessions = InputSource::advisorySessions(
      ReportableFailureSelection::overlappingSessions(inputs.records, inputs.steamSession, at));
  std::vector<ui::CompatibilityRecipeAdvisoryCandidate> candidates;
  const auto& queue = model_.state().compatibilityRecipeAdvisoryState();
  for (const auto& session : sessions) {
    // Only the log line depends on this check; the candidate is added either way. For a run that
    // ended 1500 ms before `at` the line says exitAgoMs=1500, and for one without an end it says
    // 0.
    if (!queue.hasHandled(Kind::inputSourceRetry, session.steamAppID)) {
      const long long exitAgo = session.endedAt ? millisecondsBetween(*session.endedAt, at) : 0;
      core::KelmarLog::info("Input-source failure notice ready",
                            "appID=" + std::to_string(session.steamAppID) +
                                " scanMs=" + std::to_string(millisecondsBetween(inputs.startedAt, at)) +
                                " exitAgoMs=" + std::to_string(exitAgo));
    }
    candidates.push_back(candidateOf(session));
  }
  if (!model_.isCompatibilityRecipeSteamSessionActive(recipeSessionID)) return;
  // `queue` refers to the model's own state, so the change is made on a copy and set as a whole.
  auto changedQueue = queue;
  changedQueue.presentInputSourceRetryAdvisory(candidates, recipeSessionID);
  model_.set(&RuntimeGatewayState::compatibilityRecipeAdvisoryState, std::move(changedQueue));
}

void PendingFailureReportFlow::recordCurrentSteamSessionFailureSignal(const diagnostics::SteamDiagnosticsSession& session,
                                                                      const RunSession& run) {
  const std::string sessionID = Text::uppercased(session.id);
  // The same run in the same session is recorded once, so repeated scans do not call changed()
  // again. The stored leadsToReport is then kept as first worked out.
  if (signal_ && signal_->steamSessionID == sessionID && signal_->compatibilitySessionID == run.id) return;
  // False for an input-source failure, which the evaluation below never turns into a report, and
  // for an app whose automatic prompt is not allowed.
  const bool leadsToReport = !InputSource::matches(run) && Report::allowsAutoPrompt(run.steamAppID, *environment_.defaults);
  signal_ = CurrentSteamSessionFailureSignal{sessionID, run.id, leadsToReport};
  changed();
}

void PendingFailureReportFlow::evaluateLatestCompatibilityFailureForPendingReport(
    const RunRecords& records, const diagnostics::SteamDiagnosticsSession& steamSession, bool presentWhenReady,
    bool allowReplacingDisplayedReport) {
  // While another report is being created, a request meant for presentation is deferred with its
  // records and session; one that is not is dropped.
  if (isCreatingPendingFailureReportNow()) {
    if (presentWhenReady)
      deferPendingFailureReportRequest(
          PendingCompatibilityFailureEvaluationRequest{records, steamSession, true, allowReplacingDisplayedReport, true});
    return;
  }
  if (!isPendingFailureReportRequestCurrent(steamSession, presentWhenReady)) return;
  if (pendingFailureReportMatches(steamSession)) {
    // A check that ran while Steam was stopping builds the session's report without
    // offering it, and may finish after the stop looked for one: offering it falls to
    // this evaluation, which the end of the session runs once Steam has stopped.
    if (presentWhenReady) offerPendingReportOfStoppedSession(steamSession);
    return;
  }
  // No published report belongs to this session at this point, so a pending one found here is left
  // in place unless the caller allows replacing it.
  if (pendingFailureReport() && !allowReplacingDisplayedReport) return;
  const auto failure = latestFailure(records, steamSession);
  // Has to be tested here as well, because decide takes the path for ended sessions before it
  // reaches its own input-source check.
  if (!failure || InputSource::matches(*failure)) return;
  std::optional<launch::LaunchSnapshot> launch;
  const auto linked = environment_.linkedLaunchSnapshots(failure->steamAppID);
  // The snapshot must be linked to this very run and also carry the same app id; otherwise the
  // report is requested without one.
  if (auto found = linked.find(failure->id); found != linked.end() && found->second.steamAppID == failure->steamAppID)
    launch = found->second;
  PendingFailureReportCreationRequest request;
  request.steamSession = steamSession;
  request.compatibilityRun = history::DiagnosticsCompatibilityRunSnapshot::of(*failure);
  request.namesGameAsLibrary = true;
  // Looked up when the request is made, so it is the plan of this moment and not necessarily the
  // one the failed run used.
  request.backendPlan = environment_.backendPlan(failure->steamAppID);
  request.presentWhenReady = presentWhenReady;
  request.requiresSteamStoppedForPresentation = true;
  request.allowReplacingDisplayedReport = allowReplacingDisplayedReport;
  request.launchSnapshot = std::move(launch);
  createPendingFailureReportIfNeeded(std::move(request));
}

}  // namespace kelmar::app::reports
