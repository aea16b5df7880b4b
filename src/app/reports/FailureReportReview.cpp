/*
 * Keeps three things in step: the stored pending reports, the shared presentation with its
 * selected report, and the model's flag that opens the review panel. A reload publishes the stored
 * list, settles the Home session from it and only then picks a report, because the pick reads
 * both. The opening paths raise the panel flag after a selection has been accepted. Closing as
 * done records the accepted upload or deletes the report, removes its duplicates, reloads, moves
 * the selection on and finally lowers the flag. Removal comes before the reload, or the published
 * list would still offer what was just closed.
 */
#include "app/reports/FailureReportReview.h"

#include <exception>
#include <type_traits>
#include <variant>

#include "app/gateway/RuntimeGatewayHomeReports.h"
#include "async/WorkerPool.h"
#include "core/KelmarLog.h"
#include "localization/L10n.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "reports/DiagnosticsFailureReportStore.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app::reports {

namespace HomeReports = gateway::RuntimeGatewayHomeReports;
using gateway::RuntimeGatewayState;

::kelmar::reports::DiagnosticsFailureReportUploadState::State diagnosticsUploadState(
    const diagnostics::FailureReportPhase& phase) {
  return phase.uploadState();
}

// The initializers rely on the member order in the class: services_ is filled first, and
// published_ exists before the two references bind into it. presentation_ and
// pendingFailureReports_ are therefore views of the shared state, kept alive by published_, and a
// creation given the same object changes what this review shows.
FailureReportReview::FailureReportReview(gateway::RuntimeGatewayModel& model, Services services)
    : model_(model),
      services_(std::move(services)),
      defaults_(services_.defaults ? *services_.defaults : platform::UserDefaults::standard()),
      clock_(services_.clock ? services_.clock : &async::SystemClock::shared()),
      published_(services_.published ? services_.published : std::make_shared<PublishedFailureReports>()),
      presentation_(published_->presentation),
      pendingFailureReports_(published_->reports) {
  // A service the caller supplied is kept; only empty ones get a default. The store has to come
  // before deletePendingReport, whose default copies the store pointer as it stands at that
  // moment.
  if (!services_.store) services_.store = std::make_shared<::kelmar::reports::DiagnosticsFailureReportStore>();
  if (!services_.tokenProvider) services_.tokenProvider = model.diagnosticsTokenProvider();
  if (!services_.deviceIdentityProvider) services_.deviceIdentityProvider = model.services().diagnosticsDeviceIdentityProvider;
  if (!services_.deletePendingReport) {
    services_.deletePendingReport = [store = services_.store](const std::string& id) {
      store->deletePendingReport(id, false, true);
    };
  }
  if (!services_.runInBackground) {
    services_.runInBackground = [](std::function<void()> job) {
      async::WorkerPool::shared().detach(async::Priority::utility, std::move(job));
    };
  }
  if (!services_.revealInFileManager) {
    services_.revealInFileManager = [](const std::filesystem::path& path) {
      return platform::Workspace::shared().revealInFileManager(path);
    };
  }
}

FailureReportReview::~FailureReportReview() = default;

void FailureReportReview::installInto(gateway::RuntimeGatewayModel& model) {
  // The hooks stay in the model's operations and may be called after this object is gone. alive_
  // dies with the review, so an expired pointer tells them not to touch this.
  std::weak_ptr<int> alive = alive_;
  auto& operations = model.operations();
  operations.reloadPendingFailureReport = [this, alive](bool present) {
    if (!alive.expired()) reloadPendingFailureReport(present);
  };
  operations.settleAcceptedReceipt = [this, alive](std::function<void()> done) {
    // The result is dropped and done runs in either case, even when the review is gone, so a
    // caller waiting on the settle goes on whether or not the receipt was recorded.
    if (!alive.expired()) (void)settleAcceptedReceipt();
    if (done) done();
  };
}

// A std::exception from the store becomes an empty list, so callers see a failed load just as they
// see no pending reports. The operation names the log entry; null means the failure is not logged.
std::vector<Report> FailureReportReview::loadPendingReports(const char* operation) {
  try {
    return services_.store->loadPendingReports();
  } catch (const std::exception& error) {
    if (operation) core::KelmarLog::failure(operation, error);
    return {};
  }
}

void FailureReportReview::publishPendingReports(std::vector<Report> reports) {
  // This replaces the contents of the shared vector, so references and iterators into the earlier
  // list end here. Callers that need a report across a reload hold a copy.
  pendingFailureReports_ = std::move(reports);
  observers_.notify();
}

void FailureReportReview::raiseReportStateVersion() {
  model_.set(&RuntimeGatewayState::diagnosticsReportStateVersion, model_.state().diagnosticsReportStateVersion() + 1);
}

void FailureReportReview::setPromptPresented(bool presented) {
  model_.set(&RuntimeGatewayState::failureReportPromptPresented, presented);
}

std::optional<Report> FailureReportReview::homePendingSessionScopedReport() const {
  // The offer depends on the Home session held by the model, so after a reload that session must
  // be updated before this is asked.
  auto offered =
      HomeReports::homeSessionReports(pendingFailureReports_, model_.state().homeReportSessionID(), defaults_);
  if (offered.empty()) return std::nullopt;
  return std::move(offered.front());
}

void FailureReportReview::updateHomeReportSessionIfNeeded(const std::vector<Report>& reports) {
  // Assigned every time, so the stored default follows each reload.
  model_.set(&RuntimeGatewayState::homeReportSessionID,
             HomeReports::resolvedHomeReportSessionID(model_.state().homeReportSessionID(), reports));
}

void FailureReportReview::reloadPendingFailureReport(bool present) {
  publishPendingReports(loadPendingReports("Load pending diagnostics failure reports"));
  // Must follow the publish and precede the pick below, which looks for reports of the session
  // resolved here.
  updateHomeReportSessionIfNeeded(pendingFailureReports_);
  if (!pendingFailureReports_.empty()) {
    // The order of preference is the report already selected if it is still stored, then the Home
    // session's first offer, then the first of the list. With A and B stored and B selected, B
    // stays; if the selected C is no longer stored and Home offers nothing, A is taken.
    std::optional<Report> candidate;
    const auto& selected = presentation_.selected;
    if (selected) {
      for (const Report& report : pendingFailureReports_) {
        if (report.id == selected->id) candidate = selected;  // the selected value as it was
      }
    }
    if (!candidate) candidate = homePendingSessionScopedReport();
    if (!candidate) candidate = pendingFailureReports_.front();
    // The selection is changed whatever present says; present only decides whether the panel
    // opens. A selection the presentation turns down leaves the panel flag as it was.
    if (changePresentation([&](ReportPresentation& p) { return p.select(std::move(candidate)); }) && present) {
      model_.state().failureReportPromptOpenedByUser = false;
      setPromptPresented(true);
    }
    return;
  }
  // With no reports left the selection is cleared, but the panel is lowered only for a caller that
  // asked to present.
  if (changePresentation([](ReportPresentation& p) { return p.select(std::nullopt); }) && present)
    setPromptPresented(false);
}

void FailureReportReview::presentPendingFailureReportIfAvailable(
    const std::optional<diagnostics::SteamDiagnosticsSession>& session) {
  // Reloads without touching the panel, and does so even when the checks below end the call, so
  // the published list is fresh in each case.
  reloadPendingFailureReport(false);
  if (model_.state().steamState() != gateway::SteamGatewaySteamState::stopped || !session) return;
  // Asks for the given session's reports, not those of the model's current Home session. Home
  // moves to this session only after the selection succeeds.
  auto offered = HomeReports::homeSessionReports(pendingFailureReports_, std::optional<std::string>(session->id), defaults_);
  if (offered.empty()) return;
  if (!changePresentation([&](ReportPresentation& p) { return p.select(offered.front()); })) return;
  model_.set(&RuntimeGatewayState::homeReportSessionID, std::optional<std::string>(session->id));
  model_.state().failureReportPromptOpenedByUser = false;
  setPromptPresented(true);
}

void FailureReportReview::reviewPendingFailureReport() {
  if (pendingFailureReports_.empty()) reloadPendingFailureReport(false);
  // A report already selected stays under review; the first of the list is only a fallback. The
  // second check covers an empty list and a refused selection, where there is nothing to open the
  // panel on.
  if (!presentation_.selected) {
    std::optional<Report> first;
    if (!pendingFailureReports_.empty()) first = pendingFailureReports_.front();
    changePresentation([&](ReportPresentation& p) { return p.select(std::move(first)); });
  }
  if (!presentation_.selected) return;
  model_.state().failureReportPromptOpenedByUser = true;
  setPromptPresented(true);
}

void FailureReportReview::reviewLatestSteamSessionReport() {
  if (pendingFailureReports_.empty()) reloadPendingFailureReport(false);
  // Here the Home session's report replaces the current selection, whereas
  // reviewPendingFailureReport keeps it.
  auto report = homePendingSessionScopedReport();
  if (!report) return;
  if (!changePresentation([&](ReportPresentation& p) { return p.select(std::move(report)); })) return;
  model_.state().failureReportPromptOpenedByUser = true;
  setPromptPresented(true);
}

void FailureReportReview::revealPendingFailureReportPackage() {
  if (!presentation_.selected) return;
  // The file manager's bus call may wait, so it runs away from the main thread.
  async::WorkerPool::shared().detach(async::Priority::userInitiated,
                                     [reveal = services_.revealInFileManager, folder = presentation_.selected->packageURL()] {
                                       (void)reveal(folder);
                                     });
}

bool FailureReportReview::closeFailureReport(const std::string& reportID, FailureReportCloseIntent intent) {
  // A close meant for a report that is no longer the selected one must not close or delete its
  // successor.
  if (!presentation_.selected || presentation_.selected->id != reportID) return false;
  const auto& phase = presentation_.phase.value;
  if (std::holds_alternative<diagnostics::FailureReportPhase::Uploading>(phase) ||
      std::holds_alternative<diagnostics::FailureReportPhase::Preparing>(phase))
    return false;
  // Once the upload is accepted, later and done both finish the report, so its receipt is settled
  // before the panel goes.
  if (std::holds_alternative<diagnostics::FailureReportPhase::Accepted>(phase)) return finishUploadedFailureReport();
  if (intent == FailureReportCloseIntent::done) return finishUploadedFailureReport();
  // Later only hides the panel. The stored report, the selection and the phase remain, so a later
  // review opens on the same report.
  setPromptPresented(false);
  return true;
}

bool FailureReportReview::finishUploadedFailureReport() {
  // Reads the published list at the moment it is called, so it has to be called after the reload;
  // earlier it could answer the report being closed.
  auto nextReport = [this]() -> std::optional<Report> {
    if (auto home = homePendingSessionScopedReport()) return home;
    if (!pendingFailureReports_.empty()) return pendingFailureReports_.front();
    return std::nullopt;
  };
  if (presentation_.unsettledReceipt()) {
    // A copy, because settling changes the presentation and the duplicates are looked up from this
    // report afterwards.
    const std::optional<Report> remembered = presentation_.selected;
    const bool recorded = settleAcceptedReceipt();
    // When the presentation does not accept the settlement, the close stops before anything is
    // deleted and the panel stays open.
    if (!changePresentation([&](ReportPresentation& p) { return p.settleAccepted(recorded); })) return false;
    if (remembered) deleteDuplicateHomeReports(*remembered);
    publishPendingReports(loadPendingReports("Reload pending diagnostics failure reports"));
    changePresentation([&](ReportPresentation& p) { return p.select(nextReport()); });
    raiseReportStateVersion();
    setPromptPresented(false);
    return true;
  }
  if (!presentation_.selected) {
    changePresentation([](ReportPresentation& p) { return p.dismiss(std::nullopt); });
    setPromptPresented(false);
    return true;
  }
  // A copy again: the id is used inside a change to the presentation that owns the selected
  // report.
  const Report report = *presentation_.selected;
  try {
    services_.deletePendingReport(report.id);
  } catch (const std::exception& error) {
    // The report is still stored: closing now would bring it back at the next reload
    // under a closed panel, so the panel stays with the report selected and says so.
    core::KelmarLog::failure("Discard diagnostics report after review", error);
    changePresentation([&](ReportPresentation& p) {
      p.refuseUpload(report.id, L10n::tr("Kelmar couldn't remove this report. Try again."));
    });
    return false;
  }
  deleteDuplicateHomeReports(report);
  publishPendingReports(loadPendingReports("Reload pending diagnostics failure reports"));
  changePresentation([&](ReportPresentation& p) { return p.dismiss(nextReport()); });
  raiseReportStateVersion();
  // The panel closes even when another report was just selected; that one waits for the next
  // opening.
  setPromptPresented(false);
  return true;
}

// A duplicate has another id but the same Steam session and the same grouping key. If A and B
// share session s1 and key k while C has k in s2, finishing A deletes B and keeps C. A report
// without a session has no duplicates.
void FailureReportReview::deleteDuplicateHomeReports(const Report& report) {
  if (!report.steamSessionID) return;
  const auto key = HomeReports::homeReportGroupingKey(report);
  // Walks a freshly loaded copy, so deleting from the store does not disturb the loop.
  for (const Report& other : loadPendingReports(nullptr)) {
    if (other.id == report.id) continue;
    if (!other.steamSessionID || other.steamSessionID != report.steamSessionID) continue;
    if (HomeReports::homeReportGroupingKey(other) != key) continue;
    try {
      services_.deletePendingReport(other.id);
    } catch (const std::exception& error) {
      // One refused deletion does not stop the others; that duplicate stays stored and can be
      // listed again by the next load.
      core::KelmarLog::failure("Delete duplicate diagnostics report for Home session", error);
    }
  }
}

}  // namespace kelmar::app::reports
