#pragma once
// Per-run log files in AppPaths::logsDir(): "<UTC stamp>-<name>-<8 hex>.log", and the
// expiry of old ones by age and total size.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kelmar::core::LogManager {

// AppPaths::logsDir()/<yyyyMMdd'T'HHmmss'Z'>-<name>-<first 8 of a new UUID>.log.
// Creates the logs folder, not the file.
std::filesystem::path newLogFileURL(const std::string& name);

// Deletes `*.log` entries of `folder` and `folder/winemetalgl` older than
// `olderThanSeconds`, then oldest first while the rest exceeds `sizeCap` bytes, never
// one modified within the last hour. Never fails.
void cleanupExpiredLogs(double olderThanSeconds, int64_t sizeCap, const std::filesystem::path& folder);

// The standard call before every new run log: seven days, 500 MiB, in logsDir().
void cleanupStandard();

// The stamp of a log file name for `time` (16 characters).
std::string stamp(std::chrono::system_clock::time_point time);

}  // namespace kelmar::core::LogManager
