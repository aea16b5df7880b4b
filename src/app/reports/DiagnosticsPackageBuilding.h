#pragma once
// The application's package builder for the failure report flow: the pending-report
// creation and the support package action both write their package through
// DiagnosticsPackageBuilder::create, with the application's locations, the bundled log
// adapters and the standard services. Blocking: callers run these on a worker.
#include <filesystem>

#include "app/reports/DiagnosticsPackageAction.h"
#include "app/reports/PendingFailureReportFlow.h"
#include "diagnostics/DiagnosticsClassification.h"
#include "diagnosticsources/DiagnosticsPackageBuilder.h"

namespace kelmar::app::reports {

// The builder's inputs for a failure report: the current user's redactor, the plan's
// snapshot when the report has a plan.
diagnosticsources::DiagnosticsPackageInputs packageInputs(const FailureReportPackageInputs& inputs);
// The builder's inputs for the user's support package.
diagnosticsources::DiagnosticsPackageInputs packageInputs(const DiagnosticsPackageRequest& request);

// Throws what the builder throws.
diagnostics::DiagnosticsPackageResult buildFailureReportPackage(const FailureReportPackageInputs& inputs);
std::filesystem::path buildSupportPackage(const DiagnosticsPackageRequest& request);

}  // namespace kelmar::app::reports
