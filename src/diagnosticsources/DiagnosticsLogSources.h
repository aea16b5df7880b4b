#pragma once
// Log source collection: everything one diagnostic package collects, in a fixed order
// (the application's and WineMetalGL's logs, Steam's logs cut to the window, the game's
// logs, the managed NW.js logs, the crash-dump summaries), each file read from its end within the per-file
// limit and, for a scoped package, only when it (or its lines) falls inside the window
// of the run, the local launch or the Steam session. Every file found in a bottle opens
// through OutsideFile: what is no regular file is skipped, and a link counts only when
// its target lies inside the bottle. Synchronous on the caller's thread; no state is kept
// between calls; nothing throws.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>

#include "diagnostics/DiagnosticsLogAdapterCatalog.h"
#include "diagnostics/DiagnosticsRecords.h"
#include "diagnostics/DiagnosticsUploadPackageReader.h"
#include "history/DiagnosticsCompatibilityRunSnapshot.h"
#include "outcomes/runs/DiagnosticsAppDataScan.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {

inline constexpr std::size_t kApplicationLogLimit = 8;
inline constexpr std::size_t kRecentGameLogLimit = 16;
inline constexpr std::size_t kKnownLauncherLogLimit = 8;
inline constexpr std::size_t kPackageVisitBudget = 40000;
// The logs a package collects leave room, within the files an upload reads, for up to 13
// documents and the run's process-lines log.
inline constexpr std::size_t kPackageDocumentLimit = 13;
inline constexpr std::size_t kCollectedLogLimit =
    diagnostics::DiagnosticsUploadPackageReader::kMaxFiles - kPackageDocumentLimit - 1;
// How far a game file's window reaches beyond a run's or a launch's bounds.
inline constexpr std::chrono::seconds kGameFileLeeway{60};

diagnostics::CollectedLogSources collectLogSources(const diagnostics::DiagnosticsPackageSources& sources,
                                      const diagnostics::SteamDiagnosticsSession* session,
                                      const history::DiagnosticsCompatibilityRunSnapshot* compatibilityRun,
                                      const diagnostics::DiagnosticsGameLogScope* gameLogScope,
                                      const diagnostics::DiagnosticsLogAdapterCatalog& logAdapterCatalog, diagnostics::DiagnosticsDate now,
                                      std::size_t visitBudget = kPackageVisitBudget);

// The collected logs by kind.
struct CollectedLogParts {
  std::vector<diagnostics::CollectedLogSource> application, wineMetalGL, steam, launcher, game, managedNWJS,
      crashSummaries;
};
// The parts in the package's order, within kCollectedLogLimit: over it, the oldest game
// logs go first, then the oldest Steam logs; the others (crash summaries among them)
// always stay. Each one left out counts in omittedFileCount and sets fileLimitReached.
std::vector<diagnostics::CollectedLogSource> withinFileLimit(CollectedLogParts parts,
                                                             diagnostics::LogCollectionMetadata& metadata);

// The newest "result.json" below the smoke root, read from its end; absent without one.
std::optional<diagnostics::CollectedLogSource> latestSmokeResultSource(const diagnostics::DiagnosticsPackageSources& sources);

}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
