/*
 * Decides for short crashed runs whether D3DMetal was at fault under Direct3D 11, and marks the
 * records with the answer. attach picks the eligible runs, asks the run's own Unity log which
 * graphics API it used, and turns to the crash dumps only when that says Direct3D 11. A run whose
 * evidence may still be on its way is left unmarked until a waiting time has passed. Verdicts are
 * collected by record id and written to the records at the end.
 */
#include "outcomes/runs/D3DMetalStartupCrashEvidence.h"

#include <map>

#include "base/Text.h"
#include "outcomes/runs/DiagnosticsAppDataScan.h"
#include "diagnostics/DiagnosticsCrashOwnership.h"
#include "diagnostics/MinidumpReader.h"
#include "evidence/UnityShutdownEvidence.h"
#include "base/OutsideFile.h"

namespace kelmar::outcomes::D3DMetalStartupCrashEvidence {

namespace {

namespace fs = std::filesystem;
using history::LocalCompatibilityBackend;
using library::ObservedGraphicsAPI;

const std::vector<std::string> kCrashPlayerLogNames = {"Player.log", "Player-prev.log", "output_log.txt"};

}  // namespace

// A run already marked true is not examined again. A run without an end time or a duration is not
// eligible, and one of exactly 180 seconds still is.
bool isEligible(const Record& record) {
  return !record.d3dMetalD3D11StartupCrash && record.endedAt && record.hasCrashExit() &&
         record.ranTheGamesOwnExecutable() &&
         (record.backend == LocalCompatibilityBackend::wineBuiltin || record.backend == LocalCompatibilityBackend::d3DMetal) &&
         record.durationSeconds && *record.durationSeconds <= kStartupSeconds;
}

// The dump scan and the ownership check take a snapshot rather than a record; the backend goes
// over as its raw text.
history::DiagnosticsCompatibilityRunSnapshot runSnapshot(const Record& record) {
  history::DiagnosticsCompatibilityRunSnapshot run;
  run.sourceRecordID = record.id;
  run.steamAppID = record.steamAppID;
  run.gameName = record.gameName;
  run.executableName = record.executableName;
  run.executablePath = record.executablePath;
  run.processID = record.processID;
  run.backend = std::string(history::rawValue(record.backend));
  run.runtimeName = record.runtimeName;
  run.runtimeVersion = record.runtimeVersion;
  run.startedAt = record.startedAt;
  run.endedAt = record.endedAt;
  run.durationSeconds = record.durationSeconds;
  run.exitCode = record.exitCode;
  return run;
}

// One D3DMetal fault outweighs the others: a dump faulting in another module sets the verdict to
// false, yet the search goes on and a later dump can still return true. Dumps that are unreadable,
// empty, not this run's or without a module name are skipped and leave the verdict as it was.
std::optional<bool> dumpFaultIsD3DMetal(const Record& record, const fs::path& steamPrefixURL,
                                        const diagnostics::DiagnosticsLogAdapterCatalog& catalog, Date now) {
  const auto run = runSnapshot(record);
  // A run alone: no Steam session or game scope.
  const auto dumps = DiagnosticsAppDataScan::scanAppData(steamPrefixURL, nullptr, &run, nullptr, catalog,
                                                                         now, kDumpVisitBudget)
                         .crashDumps;
  std::optional<bool> verdict;
  for (const auto& dump : dumps) {
    // Dumps lie where games and their crash handlers put them: opened without blocking,
    // regular files only, never one above the reader's limit, and read by the blocks
    // the reader needs rather than whole.
    const auto file = OutsideFile::open(dump, kLargestDump);
    if (!file || file->size() == 0) continue;
    const auto inspection = diagnostics::MinidumpReader::inspect(*file);
    if (!inspection) continue;
    if (!diagnostics::DiagnosticsCrashOwnership::belongs(*inspection, &run, nullptr, steamPrefixURL, now)) continue;
    const auto& module = inspection->summary.faultingModule;
    if (!module) continue;
    // Only the last extension is cut and case is ignored, so "D3DMetal.dll" becomes "d3dmetal" and
    // matches.
    std::string stem = *module;
    if (const auto dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
    if (Text::lowercased(stem) == "d3dmetal") return true;
    verdict = false;
  }
  return verdict;
}

std::vector<Record> attach(std::vector<Record> records, const fs::path& steamPrefixURL, Date now) {
  // These pointers lead into `records`, so the list must not grow, shrink or be reordered while
  // they are in use.
  std::vector<const Record*> eligible;
  for (const auto& record : records) {
    if (isEligible(record)) eligible.push_back(&record);
  }
  // Returning here spares the log search and the catalog when there is nothing to decide.
  if (eligible.empty()) return records;
  const auto logs = evidence::UnityShutdownEvidence::playerLogs(steamPrefixURL / "drive_c", kCrashPlayerLogNames);
  const auto catalog = diagnostics::DiagnosticsLogAdapterCatalog::bundled();
  evidence::UnityPlayerLog::Reader reader;
  std::map<std::string, bool> verdicts;
  for (const Record* record : eligible) {
    const auto sinceEnd = now - *record->endedAt;
    // The whole list is passed, not just the eligible runs.
    const auto own = evidence::UnityShutdownEvidence::ownLog(*record, records, logs, reader);
    if (!own || !own->preferred) {
      // Without a usable log the run stays open for ten minutes after its end: at five minutes no
      // verdict is entered and a later call can try again, at eleven it becomes false.
      if (sinceEnd > kLogUndecidedFor) verdicts[record->id] = false;
      continue;
    }
    // Any other API settles the matter without the costlier dump scan.
    if (own->preferred->api != ObservedGraphicsAPI::direct3D11) {
      verdicts[record->id] = false;
      continue;
    }
    const auto dump = dumpFaultIsD3DMetal(*record, steamPrefixURL, catalog, now);
    // A dump's answer counts at once, whichever it is. With none, the run stays open for 60
    // seconds after its end, and only then does the lack of a dump count as false.
    if (dump) {
      verdicts[record->id] = *dump;
    } else if (sinceEnd > kDumpUndecidedFor) {
      verdicts[record->id] = false;
    }
  }
  // Every verdict is decided before any record changes: the eligible runs point into the list.
  for (auto& record : records) {
    // Records without a verdict, ineligible or still open, keep the value they came with.
    if (auto verdict = verdicts.find(record.id); verdict != verdicts.end()) record.d3dMetalD3D11StartupCrash = verdict->second;
  }
  return records;
}

}  // namespace kelmar::outcomes::D3DMetalStartupCrashEvidence
