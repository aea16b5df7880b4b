#pragma once
// Decides whether a failure is strong enough to be offered as a support report and, if
// so, makes the report: trigger and confidence from eight ordered signal rules, the
// English title and summary, at most six evidence lines (the launch's sentences first),
// the game, and the key under which duplicates of the failure are recognised. Pure:
// reads no files, keeps no state.
#include <optional>
#include <string>
#include <vector>

#include "baseline/SteamBaselineRuntimeHealth.h"
#include "diagnostics/DiagnosticsClassification.h"
#include "diagnostics/DiagnosticsRecords.h"
#include "history/DiagnosticsCompatibilityRunSnapshot.h"
#include "reports/DiagnosticsFailureReport.h"

namespace kelmar::reports::DiagnosticsFailureReportFactory {

using history::DiagnosticsCompatibilityRunSnapshot;

inline constexpr std::size_t kEvidenceLimit = 6;
inline constexpr double kStartupSeconds = 180.0;

struct Failure {
  diagnostics::DiagnosticsPackageResult packageResult;
  std::optional<std::string> failureMessage;
  std::optional<SteamSessionFailureKind> failureKind;
  std::optional<diagnostics::SteamDiagnosticsSession> steamSession;
  std::optional<DiagnosticsCompatibilityRunSnapshot> compatibilityRun;
  baseline::SteamBaselineRuntimeDoctorReport doctorReport;
  bool allowUserInitiatedCompatibilityFailure = false;
  std::optional<LaunchSnapshot> launchSnapshot;
  std::optional<diagnostics::DiagnosticsGameLogScope> gameLogScope;
  Date now{};
};

// Absent when the failure is not strong enough.
std::optional<DiagnosticsFailureReport> makeReportIfStrongFailure(const Failure& failure);

// The key a report about this launch or run gets whatever its trigger; absent when only
// the trigger, the session or the message could tell it.
std::optional<std::string> knownDedupeKey(const DiagnosticsCompatibilityRunSnapshot* compatibilityRun,
                                          const LaunchSnapshot* launchSnapshot);

// Whether the user may report a play session: a failure, a set-aside overlay crash, or
// an exit code other than 0.
bool isUserReportableCompatibilityFailure(const history::LocalCompatibilityRunSession& session);

// The localised sentences about a scoped launch, in evidence order.
std::vector<std::string> launchEvidenceLines(const LaunchSnapshot* snapshot);

}  // namespace kelmar::reports::DiagnosticsFailureReportFactory
