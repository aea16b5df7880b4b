#pragma once
// The selected run's own lines of the Steam session's Wine logs: the lines of the run's
// processes (by process id alone), from the session logs that cover the run, at most
// 256 KiB of them (a 64 KiB head and a 192 KiB tail around an omission marker), under a
// header naming the ids. Reads files only; synchronous; nothing throws.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "history/DiagnosticsCompatibilityRunSnapshot.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {

inline constexpr std::size_t kRunProcessLineLimit = 262144;
inline constexpr std::size_t kRunProcessHeadLimit = 65536;
inline constexpr std::size_t kRunProcessTailLimit = 196608;

// Absent without a run, a usable process id, a covering session log with readable text,
// or a selected line.
std::optional<std::string> runProcessLines(const history::DiagnosticsCompatibilityRunSnapshot* run,
                                           const std::filesystem::path& logsDirectory);

}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
