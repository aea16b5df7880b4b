/*
 * Turns the two kinds of report request into the one input structure
 * DiagnosticsPackageBuilder::create takes, and runs it. modelInputs fills what both share, each
 * packageInputs overload adds its own fields and a redactor, and the two build functions pass the
 * result on. Exceptions are not caught here, so callers have to handle them.
 */
#include "app/reports/DiagnosticsPackageBuilding.h"

#include <utility>

#include "diagnostics/DiagnosticsLogAdapterCatalog.h"
#include "diagnostics/DiagnosticsRedactor.h"
#include "diagnosticsources/DiagnosticsBackendPlanSnapshot.h"
#include "ui/presentation/SteamGatewayModels.h"

namespace kelmar::app::reports {

namespace {

// What both packages take from the model in the same way.
diagnosticsources::DiagnosticsPackageInputs modelInputs(
    const host::ExternalSteamRuntimeReport& externalReport,
    const std::optional<baseline::SteamBaselineRuntime>& runtime, core::SteamGatewaySteamState steamState,
    const ui::SteamGatewayRuntimeOperation& operation, const std::optional<std::string>& failureMessage,
    const std::optional<steam::SteamLaunchWatchdogEvidence>& watchdog,
    const std::optional<steam::SteamLaunchHandoffEvidence>& handoff,
    const std::optional<diagnostics::SteamDiagnosticsSession>& session, diagnostics::DiagnosticsDate now) {
  // The redactor is not set here, so each packageInputs overload must set it before the inputs
  // reach the builder.
  diagnosticsources::DiagnosticsPackageInputs in;
  in.externalReport = externalReport;
  in.steamBaselineRuntime = runtime;
  in.steamStateLabel = ui::label(steamState);
  // Only whether an operation is active is passed on, not which one.
  in.runtimePreparing = operation.isActive();
  in.failureMessage = failureMessage;
  in.launchWatchdogEvidence = watchdog;
  in.launchHandoffEvidence = handoff;
  in.steamSession = session;
  in.locations = diagnosticsources::DiagnosticsPackageLocations::standard();
  in.now = now;
  in.logAdapterCatalog = diagnostics::DiagnosticsLogAdapterCatalog::bundled();
  return in;
}

}  // namespace

diagnosticsources::DiagnosticsPackageInputs packageInputs(const FailureReportPackageInputs& inputs) {
  auto in = modelInputs(inputs.externalReport, inputs.steamBaselineRuntime, inputs.steamState, inputs.runtimeOperation,
                        inputs.failureMessage, inputs.launchWatchdogEvidence, inputs.launchHandoffEvidence,
                        inputs.steamSession, inputs.now);
  in.compatibilityRun = inputs.compatibilityRun;
  in.gameLogScope = inputs.gameLogScope;
  // Without a plan the field keeps its default.
  if (inputs.backendPlan) in.backendPlan = diagnosticsources::DiagnosticsBackendPlanSnapshot::of(*inputs.backendPlan);
  in.redactor = diagnostics::DiagnosticsRedactor::forCurrentUser();
  return in;
}

// Takes the redactor and the time from the request, where createDiagnosticsPackage put them. The
// package thus carries the moment of the user's request, not the moment the worker got to it, and
// a replaced makeRedactor takes effect.
diagnosticsources::DiagnosticsPackageInputs packageInputs(const DiagnosticsPackageRequest& request) {
  auto in = modelInputs(request.externalReport, request.steamBaselineRuntime, request.steamState,
                        request.runtimeOperation, request.failureMessage, request.launchWatchdogEvidence,
                        request.launchHandoffEvidence, request.steamSession, request.now);
  in.webView2ExpectedVersion = request.webView2ExpectedVersion;
  in.redactor = request.redactor;
  return in;
}

// Returns the builder's whole result, whereas the support package below needs only the folder.
diagnostics::DiagnosticsPackageResult buildFailureReportPackage(const FailureReportPackageInputs& inputs) {
  return diagnosticsources::DiagnosticsPackageBuilder::create(packageInputs(inputs));
}

// Has the shape of DiagnosticsPackageAction's buildPackage service; run as that, whatever it
// throws becomes the failure shown by finish.
std::filesystem::path buildSupportPackage(const DiagnosticsPackageRequest& request) {
  return diagnosticsources::DiagnosticsPackageBuilder::create(packageInputs(request)).packageURL;
}

}  // namespace kelmar::app::reports
