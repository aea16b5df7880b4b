#pragma once
// Whether one Windows crash dump belongs to a game run: the dump's times against the
// run's window, its executable modules against the run's installation folder. Pure;
// nothing throws. Judged against a run alone; a game scope without a run has no
// answer here yet, and is refused.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "diagnostics/MinidumpReader.h"
#include "history/DiagnosticsCompatibilityRunSnapshot.h"

namespace kelmar::diagnostics {

using history::DiagnosticsCompatibilityRunSnapshot;

// The end of the run's evidence window: the earlier of its end and its attribution end,
// among those present.
std::optional<std::chrono::system_clock::time_point> evidenceEndedAt(const DiagnosticsCompatibilityRunSnapshot& run);

namespace DiagnosticsCrashOwnership {

// How long after the window's end a dump may still be written.
inline constexpr std::chrono::seconds kDumpWriteSlack{60};

// Backslashes made forward, lower-cased.
std::string normalize(const std::string& path);
// "…/steamapps/common/<game>/", or absent.
std::optional<std::string> installationRoot(const std::string& normalizedPath);

bool belongs(const MinidumpReader::Inspection& inspection, const DiagnosticsCompatibilityRunSnapshot* run,
             const std::filesystem::path& prefix, std::chrono::system_clock::time_point now);

}  // namespace DiagnosticsCrashOwnership

}  // namespace kelmar::diagnostics
