#pragma once
// Whether Steam was told to run the game again right after a short run ended: the
// Windows Steam client's console logs show the process being added and, no later than
// 2 s after the run ended, a command line that runs the app. The answer goes into each
// waiting record's `steamRelaunchRequested`.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::history::SteamGameActionLog {

using Date = std::chrono::system_clock::time_point;

// console_log.previous.txt, then console_log.txt, under the bottle's Steam logs folder.
std::vector<std::filesystem::path> consoleLogURLs(const std::filesystem::path& steamPrefixURL);

// The records in the same order, with a verdict where one was reached: true or false
// from the console lines, false for a run that ended more than 600 s before `now`
// without an answer. Reads no file when no record waits. Never fails.
std::vector<LocalCompatibilityRunRecord> attachRelaunchRequests(std::vector<LocalCompatibilityRunRecord> records,
                                                                const std::filesystem::path& steamPrefixURL, Date now);

// One run's answer from the console lines; absent when the lines do not tell.
std::optional<bool> relaunchRequested(const std::vector<std::string>& consoleLines, std::uint64_t appID,
                                      std::int64_t processID, Date startedAt, Date endedAt);

}  // namespace kelmar::history::SteamGameActionLog
