#pragma once
// The failure report flow put together over one gateway model: the pending-report
// detection and creation, the review and send of reports, the Steam diagnostics
// sessions, the support package action, the NW.js launch failures and the
// launch-failure advisories, tied to each other and to the model's operations. The
// model keeps it for its own life; the creation goes first when it ends.
#include <filesystem>
#include <functional>
#include <memory>

#include "app/reports/DiagnosticsPackageAction.h"
#include "app/reports/FailureReportReview.h"
#include "app/reports/LaunchFailureAdvisories.h"
#include "app/reports/NWJSRuntimeLaunchFailureHandling.h"
#include "app/reports/PendingFailureReportFlow.h"
#include "app/reports/PendingFailureReportRequest.h"
#include "app/reports/SteamDiagnosticsSessions.h"

namespace kelmar::app::reports {

class FailureReportReviewFlow {
 public:
  struct Services {
    // The pending-report creation's entry points. Default: the creation's own.
    PendingFailureReportEntryPoints reports;
    // The support package builder. Default: DiagnosticsPackageBuilder::create.
    std::function<std::filesystem::path(const DiagnosticsPackageRequest&)> buildPackage;
    // The detection and creation. Its session source defaults to the sessions', its
    // store to the review's, its package builder to DiagnosticsPackageBuilder::create.
    PendingFailureReportFlow::Environment creation;
    // Default: the upload client at the service's API address through the service transport.
    std::shared_ptr<const diagnosticsupload::DiagnosticsUploading> uploadClient;
    FailureReportReview::Services review;
    SteamDiagnosticsSessions::Services sessions;
    DiagnosticsPackageAction::Services package;
    NWJSRuntimeLaunchFailureHandling::Services nwjs;
    LaunchFailureAdvisories::Services advisories;
  };

  // Builds the parts, installs their operations into `model` and gives the model the
  // flow to keep. Answers the flow, which lives as long as the model.
  static FailureReportReviewFlow& install(gateway::RuntimeGatewayModel& model, Services services);
  // The flow installed into `model`, or none: the window's container reaches the review
  // and the package action through it.
  static FailureReportReviewFlow* installedIn(const gateway::RuntimeGatewayModel& model);

  FailureReportReview& review() { return *review_; }
  SteamDiagnosticsSessions& sessions() { return *sessions_; }
  DiagnosticsPackageAction& package() { return *package_; }
  LaunchFailureAdvisories& launchFailureAdvisories() { return *advisories_; }
  PendingFailureReportFlow& creation() { return *creation_; }

 private:
  FailureReportReviewFlow() = default;
  const gateway::RuntimeGatewayModel* model_ = nullptr;
  std::unique_ptr<SteamDiagnosticsSessions> sessions_;
  std::unique_ptr<FailureReportReview> review_;
  std::unique_ptr<DiagnosticsPackageAction> package_;
  std::unique_ptr<NWJSRuntimeLaunchFailureHandling> nwjs_;
  std::unique_ptr<LaunchFailureAdvisories> advisories_;
  // Last, so that it is dropped first: its tasks read the sessions.
  std::shared_ptr<PendingFailureReportFlow> creation_;
};

}  // namespace kelmar::app::reports
