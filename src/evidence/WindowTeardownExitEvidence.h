#pragma once
// Some games end with a fail-fast exit (0xC0000409) while their window closes, after
// Wine has torn down the window's text-input thread manager, its session notification
// and its text-scale subscription. The Wine session log tells such an exit from a crash:
// the exception is raised once in the process, on the thread that just logged those
// three steps. This sets `failFastAfterWindowTeardown` on the runs that could be one.
// Synchronous; nothing throws.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string_view>
#include <vector>

#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::evidence::WindowTeardownExitEvidence {

using Date = std::chrono::system_clock::time_point;
using Record = history::LocalCompatibilityRunRecord;

inline constexpr std::int32_t kFailFastExitCode = static_cast<std::int32_t>(0xC0000409u);
// A covering log larger than this is not read, and its runs are judged not to be one.
inline constexpr std::uint64_t kScanLimit = 20 * 1024 * 1024;
// A run older than this gets a verdict from what there is.
inline constexpr std::chrono::seconds kFinalAfter{600};
// A log that ended this close to a run's end may still be being written.
inline constexpr std::chrono::seconds kStillWritingSlack{10};

// The record ran the game's own executable, ended on fail-fast, and has no verdict.
bool awaitsVerdict(const Record& record);

// Per process of one log: whether its one unhandled exception was the fail-fast,
// raised on a thread that logged all three teardown steps before it.
std::map<std::int32_t, bool> verdicts(std::string_view logText);

// Records handed over are marked in place rather than copied.
std::vector<Record> attach(std::vector<Record> records, const std::filesystem::path& logsDirectory,
                           std::string_view bottle, Date now);

}  // namespace kelmar::evidence::WindowTeardownExitEvidence
