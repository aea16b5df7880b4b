/*
 * Flattens a run session into the self-contained description a diagnostic package stores. Times
 * and id come straight from the session, verdicts and report key from the session helpers, and
 * process and runtime details from one chosen record. The display record serves only as a source
 * for the game name, so name and process details can stem from different records.
 */
#include "history/DiagnosticsCompatibilityRunSnapshot.h"

#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "history/LocalCompatibilityRunSessionVerdicts.h"

namespace kelmar::history {

namespace Verdicts = LocalCompatibilityRunSessionVerdicts;

DiagnosticsRunProcessSnapshot DiagnosticsRunProcessSnapshot::of(const LocalCompatibilityRunRecord& record) {
  DiagnosticsRunProcessSnapshot p;
  p.executableName = record.executableName;
  p.processID = record.processID;
  p.startedAt = record.startedAt;
  p.endedAt = record.endedAt;
  p.exitCode = record.exitCode;
  // Without log evidence both fields stay absent, which differs from "no window" and "zero
  // errors".
  if (record.logEvidence) {
    p.showedWindow = record.logEvidence->showedWindow;
    p.hardErrorCount = record.logEvidence->hardErrorCount;
  }
  p.unityShutdownCompleted = record.unityShutdownCompleted;
  return p;
}

DiagnosticsCompatibilityRunSnapshot DiagnosticsCompatibilityRunSnapshot::of(const LocalCompatibilityRunSession& session,
                                                                            const std::optional<std::string>& gameName) {
  DiagnosticsCompatibilityRunSnapshot s;
  s.sourceRecordID = session.id;
  s.steamAppID = session.steamAppID;
  s.startedAt = session.startedAt;
  s.endedAt = session.endedAt;
  s.durationSeconds = session.durationSeconds;
  s.reportKey = LocalCompatibilityRunSessionGrouper::reportKey(session);
  s.canonicalFailure = Verdicts::hasFailure(session);
  s.exitCode = Verdicts::exitCode(session);
  if (const auto category = Verdicts::failureCategory(session)) s.failureCategory = std::string(rawValue(*category));
  const LocalCompatibilityRunRecord* display = Verdicts::displayRecord(session);
  const LocalCompatibilityRunRecord* record = Verdicts::diagnosticsRecord(session);
  // A given name wins even when it is empty; with neither a name nor a display record the result
  // is empty.
  s.gameName = gameName ? *gameName : display ? display->gameName : "";
  // Without a diagnostics record these fields keep their defaults: empty texts, process ID 0 and
  // absent options.
  if (record) {
    s.executableName = record->executableName;
    s.executablePath = record->executablePath;
    s.processID = record->processID;
    s.backend = std::string(rawValue(record->backend));
    s.runtimeName = record->runtimeName;
    s.runtimeVersion = record->runtimeVersion;
    s.logEvidence = record->logEvidence;
    s.highResolution = record->highResolution;
    s.msync = record->msync;
  }
  // Takes the latest boundary end among the records; open boundaries add nothing. Ends of 10:05,
  // none and 10:07 give 10:07, and if no boundary has closed the field stays absent.
  for (const auto& r : session.records)
    if (r.runBoundary && r.runBoundary->endedAt && (!s.attributionEndedAt || *r.runBoundary->endedAt > *s.attributionEndedAt))
      s.attributionEndedAt = r.runBoundary->endedAt;
  // A single process is already described by the fields above, so the list is then absent rather
  // than empty. Otherwise it keeps the session's record order.
  if (session.records.size() >= 2) {
    s.processes.emplace();
    for (const auto& r : session.records) s.processes->push_back(DiagnosticsRunProcessSnapshot::of(r));
  }
  return s;
}

}  // namespace kelmar::history
