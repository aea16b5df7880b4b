#pragma once
// Crash dump collection: the newest candidate dumps of a bottle examined within fixed
// limits, the summaries of at most four that belong to the run or game kept as JSON
// documents for the package, the readable ones that belong elsewhere counted. Dumps are
// opened through OutsideFile and read block by block (never whole, never mapped); what
// is no regular file is skipped and counts nowhere. The dumps never leave the machine.
// Synchronous; nothing throws.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/DiagnosticsRecords.h"
#include "diagnostics/MinidumpReader.h"
#include "history/DiagnosticsCompatibilityRunSnapshot.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {

inline constexpr std::size_t kCrashSummaryLimit = 4;
inline constexpr std::size_t kExaminedDumpLimit = 12;

struct CrashSummaries {
  std::vector<diagnostics::CollectedLogSource> sources;
  bool truncated = false;        // the examination limit was reached first
  std::int64_t unattributed = 0;  // readable dumps that belong elsewhere
};

// The scope is completed from the bottle's Steam library (the game's installation
// folder) when it has none and there are candidates.
CrashSummaries crashSummaries(const std::vector<std::filesystem::path>& candidates,
                              const history::DiagnosticsCompatibilityRunSnapshot* run,
                              const diagnostics::DiagnosticsGameLogScope* gameLogScope, const std::filesystem::path& prefix,
                              diagnostics::DiagnosticsDate now);

// "crashpad", "unreal-crashes", "engine-crashes", "crash-dumps" or "unknown", by the
// folders the path names (any case).
std::string crashArtifactKind(const std::filesystem::path& url);

// The summary's JSON keys with "source", "dumpSizeBytes", "fault" and "rawDumpUploaded"
// (false), indented with sorted keys.
std::optional<std::string> encodeSummary(const diagnostics::MinidumpSummary& summary, const std::string& source,
                                         std::uint64_t dumpSize);

}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
