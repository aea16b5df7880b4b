#pragma once
// This share of the failure report flow put together over one gateway model: the review
// and send of reports, the Steam diagnostics sessions, the support package action, the
// NW.js launch failures and the launch-failure advisories, tied to each other and to
// the model's operations. The model keeps it for its own life.
#include <filesystem>
#include <functional>
#include <memory>

#include "app/reports/DiagnosticsPackageAction.h"
#include "app/reports/FailureReportReview.h"
#include "app/reports/LaunchFailureAdvisories.h"
#include "app/reports/NWJSRuntimeLaunchFailureHandling.h"
#include "app/reports/SteamDiagnosticsSessionReportRequest.h"
#include "app/reports/SteamDiagnosticsSessions.h"

namespace kelmar::app::reports {

class FailureReportReviewFlow {
 public:
  struct Services {
    // The pending-report creation's entry points; empty ones ask for nothing.
    ReportCreationHooks reports;
    // The package builder; without one a support package fails with its error.
    std::function<std::filesystem::path(const DiagnosticsPackageRequest&)> buildPackage;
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

  FailureReportReview& review() { return *review_; }
  SteamDiagnosticsSessions& sessions() { return *sessions_; }
  DiagnosticsPackageAction& package() { return *package_; }
  NWJSRuntimeLaunchFailureHandling& nwjsLaunchFailures() { return *nwjs_; }
  LaunchFailureAdvisories& launchFailureAdvisories() { return *advisories_; }

 private:
  FailureReportReviewFlow() = default;
  std::unique_ptr<SteamDiagnosticsSessions> sessions_;
  std::unique_ptr<FailureReportReview> review_;
  std::unique_ptr<DiagnosticsPackageAction> package_;
  std::unique_ptr<NWJSRuntimeLaunchFailureHandling> nwjs_;
  std::unique_ptr<LaunchFailureAdvisories> advisories_;
};

}  // namespace kelmar::app::reports
