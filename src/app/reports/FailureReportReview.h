#pragma once
// The gateway model's side of reviewing, sending and closing pending failure reports:
// the reports published from the store, the report under review and its phase, the
// review panel's opening, the send with the user's consent and the exactly-once record
// of an accepted upload, and closing with "later" or "done". Main thread only; the
// token, identity and upload calls run on a worker and answer through posted calls
// that hold this object weakly.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/gateway/RuntimeGatewayModel.h"
#include "app/reports/PublishedFailureReports.h"
#include "app/shell/ShellChangeObservers.h"
#include "async/Clock.h"
#include "diagnostics/DiagnosticsRecords.h"
#include "diagnostics/FailureReportPresentation.h"
#include "diagnosticsupload/DiagnosticsUploadClient.h"
#include "platform/NotificationCenter.h"
#include "reports/DiagnosticsFailureReport.h"

namespace kelmar::account {
class AccessTokenProviding;
}
namespace kelmar::components {
class DeviceIdentityProviding;
}
namespace kelmar::platform {
class UserDefaults;
}
namespace kelmar::reports {
class DiagnosticsFailureReportStore;
}

namespace kelmar::app::reports {

using Report = ::kelmar::reports::DiagnosticsFailureReport;
using ReportPresentation = diagnostics::FailureReportPresentation<Report>;

// How the review panel closes a report.
enum class FailureReportCloseIntent { later = 0, done = 1 };

// The upload state the review shows for the presentation's phase.
::kelmar::reports::DiagnosticsFailureReportUploadState::State diagnosticsUploadState(
    const diagnostics::FailureReportPhase& phase);

// What the upload sends of a report, in the client's wire forms.
diagnosticsupload::DiagnosticsUploadReport uploadReport(const Report& report);

class FailureReportReview {
 public:
  struct Services {
    std::shared_ptr<::kelmar::reports::DiagnosticsFailureReportStore> store;  // the application's document
    std::shared_ptr<const diagnosticsupload::DiagnosticsUploading> uploadClient;  // required to send
    std::shared_ptr<account::AccessTokenProviding> tokenProvider;  // the model's
    std::shared_ptr<components::DeviceIdentityProviding> deviceIdentityProvider;  // the model's
    platform::UserDefaults* defaults = nullptr;  // UserDefaults::standard()
    async::Clock* clock = nullptr;               // SystemClock::shared()
    // Runs the send away from the main thread. Default: the worker pool at utility
    // priority. A job it drops unrun still ends the send.
    std::function<void(std::function<void()>)> runInBackground;
    // Selects a folder in the file manager, on a worker. Default:
    // Workspace::shared().revealInFileManager.
    std::function<bool(const std::filesystem::path&)> revealInFileManager;
    // Removes one pending report and its package without marking it ignored; throws
    // what the store throws. Default: the store's deletePendingReport. Tests make it
    // fail, which a writable document cannot be made to do for every user.
    std::function<void(const std::string& reportID)> deletePendingReport;
    // The published reports, shared with the creation that selects new ones into them.
    // Default: the review's own.
    std::shared_ptr<PublishedFailureReports> published;
  };

  FailureReportReview(gateway::RuntimeGatewayModel& model, Services services);
  ~FailureReportReview();
  FailureReportReview(const FailureReportReview&) = delete;
  FailureReportReview& operator=(const FailureReportReview&) = delete;

  const ReportPresentation& reportPresentation() const { return presentation_; }
  const std::vector<Report>& pendingFailureReports() const { return pendingFailureReports_; }
  // The report under review.
  const std::optional<Report>& pendingFailureReport() const { return presentation_.selected; }
  // Tells the observers that the shared published state changed elsewhere (the creation
  // selected or prepared a report).
  void publishedStateChanged() { observers_.notify(); }
  // The Home session's first offered report, or none.
  std::optional<Report> homePendingSessionScopedReport() const;

  // Runs after the presentation or the published list changed, on the main thread.
  [[nodiscard]] platform::NotificationCenter::Token observe(std::function<void()> onChange) {
    return observers_.add(std::move(onChange));
  }
  // Changes the presentation through one of its own operations (report creation's
  // preparing phase) and tells the observers.
  template <class Change>
  auto changePresentation(Change&& change) {
    if constexpr (std::is_void_v<decltype(change(presentation_))>) {
      change(presentation_);
      observers_.notify();
    } else {
      auto result = change(presentation_);
      observers_.notify();
      return result;
    }
  }

  // Sending. Returns at once; the send goes on in the background.
  void uploadPendingFailureReport(const std::string& reportID);
  // Records an accepted upload that is not recorded yet; true when it is recorded.
  bool settleAcceptedReceipt();
  bool commitAcceptedUpload(const std::string& reportID, const std::string& remoteReportID);

  // Reviewing and closing.
  void reloadPendingFailureReport(bool present);
  void updateHomeReportSessionIfNeeded(const std::vector<Report>& reports);
  void presentPendingFailureReportIfAvailable(const std::optional<diagnostics::SteamDiagnosticsSession>& session);
  void reviewPendingFailureReport();
  void reviewLatestSteamSessionReport();
  void revealPendingFailureReportPackage();
  // False when the panel stays: another report, a send or preparation running, an
  // accepted upload not recorded, or a discard the store refused.
  bool closeFailureReport(const std::string& reportID, FailureReportCloseIntent intent);
  bool finishUploadedFailureReport();
  void deleteDuplicateHomeReports(const Report& report);

  // Puts this flow's hooks into the model's operations (reload, receipt settle).
  void installInto(gateway::RuntimeGatewayModel& model);

 private:
  std::vector<Report> loadPendingReports(const char* operation);
  void publishPendingReports(std::vector<Report> reports);
  void raiseReportStateVersion();
  void setPromptPresented(bool presented);
  void runUpload(std::string reportID, Report report);
  void finishUpload(const std::string& reportID, const diagnosticsupload::DiagnosticsUploadReceipt& receipt);

  gateway::RuntimeGatewayModel& model_;
  Services services_;
  platform::UserDefaults& defaults_;
  async::Clock* clock_;
  std::shared_ptr<PublishedFailureReports> published_;
  ReportPresentation& presentation_;
  std::vector<Report>& pendingFailureReports_;
  ShellChangeObservers observers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelmar::app::reports
