// The small rules around a report request: whether it still belongs to the running
// Steam diagnostics session, how one request is held back while a report is built,
// whether a new report becomes the one under review, and how the pending list is
// published and the review prompt opened, also late for a stopped session's report.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/gateway/RuntimeGatewayHomeReports.h"
#include "app/reports/PendingFailureReportFlow.h"
#include "base/Text.h"
#include "platform/UserDefaults.h"

namespace kelmar::app::reports {

using gateway::RuntimeGatewayState;

// Both overloads end here. A request that does not insist on the current session, or that names no
// session, counts as current. Otherwise the ids alone decide, so a copy of the session taken
// earlier still matches after its other fields have changed.
bool PendingFailureReportFlow::isPendingFailureReportRequestCurrent(
    const std::optional<diagnostics::SteamDiagnosticsSession>& steamSession, bool requiresCurrentSteamSession) const {
  if (!requiresCurrentSteamSession || !steamSession) return true;
  const auto current = steamDiagnosticsSession();
  return current && current->id == steamSession->id;
}

bool PendingFailureReportFlow::isPendingFailureReportRequestCurrent(const PendingFailureReportCreationRequest& request) const {
  return isPendingFailureReportRequestCurrent(request.steamSession, request.requiresCurrentSteamSession);
}

bool PendingFailureReportFlow::isCreatingPendingFailureReportNow() const {
  return model_.state().isCreatingPendingFailureReport();
}

// There is one slot: of two requests deferred one after the other, the later replaces the earlier.
void PendingFailureReportFlow::deferPendingFailureReportRequest(PendingFailureReportRequest request) {
  deferred_ = std::move(request);
}

bool PendingFailureReportFlow::shouldSelectPendingFailureReport(const Report& report,
                                                                const PendingFailureReportCreationRequest& request) const {
  // The report already under review may be selected again even when its request is no longer
  // current; a report with another id has to pass the session test.
  if (pendingFailureReport() && pendingFailureReport()->id == report.id) return true;
  return isPendingFailureReportRequestCurrent(request);
}

bool PendingFailureReportFlow::shouldPresentPendingFailureReport(const PendingFailureReportCreationRequest& request) const {
  if (!request.presentWhenReady) return false;
  // Steam's state is read now, not when the request was made, so a Steam started again while the
  // report was being built keeps the prompt closed.
  if (request.requiresSteamStoppedForPresentation && model_.state().steamState() != core::SteamGatewaySteamState::stopped)
    return false;
  return isPendingFailureReportRequestCurrent(request);
}

void PendingFailureReportFlow::publishFailureReports(const Report& selecting,
                                                     const PendingFailureReportCreationRequest& request,
                                                     const std::optional<std::vector<Report>>& reports) {
  // A list handed in is published as it stands and saves a read of the store.
  if (reports) {
    environment_.published->reports = *reports;
  } else {
    try {
      environment_.published->reports = environment_.store->loadPendingReports();
    } catch (const std::exception&) {
      // With the store unreadable the list shrinks to the new report alone, which keeps that
      // report listed.
      environment_.published->reports = {selecting};
    }
  }
  if (selecting.steamSessionID && request.presentWhenReady) setHomeReportSession(selecting);
  // The published list lives outside the model, so this counter is the model's own sign of a
  // publish; it rises by one even when the list is unchanged.
  model_.set(&RuntimeGatewayState::diagnosticsReportStateVersion, model_.state().diagnosticsReportStateVersion() + 1);
  const std::optional<uint64_t> appID =
      selecting.game ? std::optional<uint64_t>(selecting.game->steamAppID) : std::nullopt;
  if (shouldPresentPendingFailureReport(request) && Report::allowsAutoPrompt(appID, *environment_.defaults)) {
    // Set before the prompt is presented, so that whoever reacts to the prompt already reads it as
    // opened by the app.
    model_.state().failureReportPromptOpenedByUser = false;
    model_.set(&RuntimeGatewayState::failureReportPromptPresented, true);
  }
  changed();
}

void PendingFailureReportFlow::offerPendingReportOfStoppedSession(const diagnostics::SteamDiagnosticsSession& session) {
  const auto& state = model_.state();
  if (state.steamState() != core::SteamGatewaySteamState::stopped || state.failureReportPromptPresented()) return;
  // Muted games are left out here, as in the offer made at the stop.
  auto offered = gateway::RuntimeGatewayHomeReports::homeSessionReports(
      environment_.published->reports, std::optional<std::string>(Text::uppercased(session.id)), *environment_.defaults);
  // Just the first offered report counts: if it is the one last shown, nothing is offered, even
  // when others follow it.
  if (offered.empty() || offered.front().id == shownReportID_) return;
  // A refused selection ends the offer before the home session or the prompt has been touched.
  if (!reportPresentation().select(std::move(offered.front()))) return;
  setHomeReportSession(session);
  model_.state().failureReportPromptOpenedByUser = false;
  model_.set(&RuntimeGatewayState::failureReportPromptPresented, true);
  changed();
}

void PendingFailureReportFlow::setHomeReportSession(const diagnostics::SteamDiagnosticsSession& session) {
  // The id is uppercased here as in the lookup above, so both use one spelling.
  model_.set(&RuntimeGatewayState::homeReportSessionID, std::optional<std::string>(Text::uppercased(session.id)));
}

void PendingFailureReportFlow::setHomeReportSession(const Report& report) {
  // A report without a session id leaves the earlier home session in place.
  if (report.steamSessionID) model_.set(&RuntimeGatewayState::homeReportSessionID, report.steamSessionID);
}

std::optional<Report> PendingFailureReportFlow::homePendingSessionScopedReport() const {
  auto offered = gateway::RuntimeGatewayHomeReports::homeSessionReports(
      environment_.published->reports, model_.state().homeReportSessionID(), *environment_.defaults);
  if (offered.empty()) return std::nullopt;
  // `offered` is this method's own list, so moving its first report out leaves the published list
  // whole.
  return std::move(offered.front());
}

}  // namespace kelmar::app::reports
