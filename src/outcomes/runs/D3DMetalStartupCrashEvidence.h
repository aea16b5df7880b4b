#pragma once
// Some Unity games crash moments after starting when they render with Direct3D 11
// through D3DMetal. This recognises such runs after the fact: a short crashed run of a
// game's own executable on D3DMetal or Wine's built-in path, whose own Unity player log
// agrees on Direct3D 11, and a crash dump of which faults inside the D3DMetal module,
// is marked `d3dMetalD3D11StartupCrash`. Synchronous; nothing throws.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "diagnostics/DiagnosticsLogAdapterCatalog.h"
#include "history/DiagnosticsCompatibilityRunSnapshot.h"
#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::outcomes::D3DMetalStartupCrashEvidence {

using Date = std::chrono::system_clock::time_point;
using Record = history::LocalCompatibilityRunRecord;

inline constexpr double kStartupSeconds = 180.0;
inline constexpr std::chrono::seconds kLogUndecidedFor{600};
inline constexpr std::chrono::seconds kDumpUndecidedFor{60};
inline constexpr std::size_t kDumpVisitBudget = 40000;
inline constexpr std::uint64_t kLargestDump = 256ull * 1024 * 1024;

bool isEligible(const Record& record);
history::DiagnosticsCompatibilityRunSnapshot runSnapshot(const Record& record);
// True when a dump of the run faulted in D3DMetal, false when its dumps faulted
// elsewhere, absent when no dump of the run names a faulting module.
std::optional<bool> dumpFaultIsD3DMetal(const Record& record, const std::filesystem::path& steamPrefixURL,
                                        const diagnostics::DiagnosticsLogAdapterCatalog& catalog, Date now);

// Records handed over are marked in place rather than copied.
std::vector<Record> attach(std::vector<Record> records, const std::filesystem::path& steamPrefixURL, Date now);

}  // namespace kelmar::outcomes::D3DMetalStartupCrashEvidence
