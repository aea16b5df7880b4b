/*
 * Judges run records and sessions for the plans: backendEvidence filters records, and the two
 * predicates combine session verdicts without changing anything. Unknown values matter here: a
 * missing exit code counts neither as a success nor, on weak evidence, as a startup failure.
 */
#include "graphics/plans/GraphicsBackendSessionOutcomes.h"

#include "history/LocalCompatibilityRunSessionVerdicts.h"

namespace kelmar::graphics::plans::GraphicsBackendPlanStore {

namespace Verdicts = history::LocalCompatibilityRunSessionVerdicts;
using history::LocalCompatibilityBackend;

std::vector<history::LocalCompatibilityRunRecord> backendEvidence(
    const std::vector<history::LocalCompatibilityRunRecord>& records, const GraphicsBackendPlan& plan) {
  std::vector<history::LocalCompatibilityRunRecord> out;
  for (const auto& record : records) {
    const bool metalFXBackend = record.backend == LocalCompatibilityBackend::d3DMetal ||
                                record.backend == LocalCompatibilityBackend::dxmt ||
                                record.backend == LocalCompatibilityBackend::wineBuiltin;
    if (record.metalFX == true && metalFXBackend) continue;
    // An unset substitution flag compares unequal to true, so the record is kept.
    if (plan.substitutesGameExecutable == true && !record.ranTheGamesOwnExecutable()) continue;
    out.push_back(record);
  }
  return out;
}

bool isSuccessfulBackendSession(const history::LocalCompatibilityRunSession& session) {
  return Verdicts::exitCode(session) == 0 && !Verdicts::hasFailure(session) && !Verdicts::isQuietStartupExit(session) &&
         !Verdicts::backendInitializationFailed(session) && Verdicts::backendInitializationConfirmed(session) &&
         Verdicts::windowVerdict(session) != history::LocalCompatibilitySessionWindowVerdict::partlyUnknown;
}

bool isWineMetalGLStartupFailure(const history::LocalCompatibilityRunSession& session, bool weakEvidenceCounts) {
  if (Verdicts::hasBackendFailure(session)) return true;
  if (!weakEvidenceCounts) return false;
  const auto code = Verdicts::exitCode(session);
  if (!code || *code == 0) return false;
  // An unknown duration does not rule the failure out. With exit code 1, a session of 60 seconds
  // still reaches the checks below and one of 61 does not.
  if (session.durationSeconds && *session.durationSeconds > 60) return false;
  return !Verdicts::hitUnsupportedHardwareBreakpoints(session) && !Verdicts::failedAfterNormalQuit(session) &&
         !Verdicts::failedOnSteamRestart(session);
}

}  // namespace kelmar::graphics::plans::GraphicsBackendPlanStore
