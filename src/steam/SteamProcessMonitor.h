#pragma once
// The listing half of the process watch: the current user's process rows from the
// kernel with their ps fallbacks, every process's command line, elapsed-time labels,
// and the runner for command-line tools. Stateless and blocking; any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::steam::SteamProcessMonitor {

struct ProcessRow {
  int32_t pid = 0;
  // "[[d-]hh:]mm:ss"-style label; "Detecting" in rows of the plain ps listing.
  std::string elapsed;
  int64_t rssKilobytes = 0;
  // Process name (native rows) or command line (ps rows).
  std::string command;
  // Microseconds since 1970; native rows only.
  std::optional<uint64_t> startTimeMicroseconds;

  std::optional<double> elapsedSeconds() const;
  bool operator==(const ProcessRow&) const = default;

  // One line of the formatted ps listing ("pid etime rss command...").
  static std::optional<ProcessRow> fromLine(std::string_view line);
  // One line of the plain ps listing ("pid tty time command...").
  static std::optional<ProcessRow> fromBasicPSLine(std::string_view line);
};

// The elapsed placeholder of plain ps rows.
inline constexpr std::string_view kDetectingElapsed = "Detecting";

// The current user's processes from the kernel; absent when the table cannot be read.
std::optional<std::vector<ProcessRow>> nativeProcessRows();
// The same, with each row's argument block as the listing read it (absent where it
// could not be read whole), for callers that go on to read start-up records.
struct NativeListing {
  std::vector<ProcessRow> rows;
  std::map<int32_t, std::optional<std::string>> arguments;
};
std::optional<NativeListing> nativeListing();
// The same, with only the processes whose name `wanted` accepts.
std::optional<NativeListing> nativeListing(const std::function<bool(std::string_view name)>& wanted);
// The rows of `ps ax -o pid=,etime=,rss=,command=`; empty when ps gives nothing.
std::vector<ProcessRow> formattedPSProcessRows();
// The rows of plain `ps ax -o pid,tty,time,command` (header dropped); empty when ps
// gives nothing.
std::vector<ProcessRow> basicPSProcessRows();
// Process identifier to full command line (the first row of an identifier wins).
std::map<int32_t, std::string> processCommandLines();
// Tests that share the machine with other tests: every listing above (kernel rows, ps
// rows, command lines) then holds only the processes `keep` accepts, for the rest of
// the process; an empty function lifts it.
void setProcessScopeForTesting(std::function<bool(int32_t pid)> keep);

// The process name as native rows have it, or `fallback` when it cannot be read.
std::string processName(int32_t pid, const std::string& fallback);

// Seconds in a label such as "1-02:03:04", "05:07" or "42"; absent when unreadable.
std::optional<double> elapsedSeconds(std::string_view label);
// "hh:mm:ss" (hours not limited to 24) of a label; absent when it cannot be read.
std::optional<std::string> formattedUptime(const std::optional<std::string>& label);
// The label of a process started at `startMicroseconds`, as seen at `nowMicroseconds`
// (both since 1970).
std::string elapsedLabel(uint64_t startMicroseconds, uint64_t nowMicroseconds);

// How long one tool may run before it is ended: a hung ps or lsof must not stall the
// one-second sampler.
inline constexpr double kToolTimeLimitSeconds = 10;

// The most a tool may print: a version text, and a table such as ps's or pactl's.
inline constexpr std::size_t kVersionOutputByteLimit = 4096;
inline constexpr std::size_t kTableOutputByteLimit = 16 * 1024 * 1024;

// Runs `executable` with `arguments` (LC_ALL=C.UTF-8 over this process's environment,
// standard input and error on /dev/null) in a process group of its own and returns its
// standard output; absent when it cannot start, exits non-zero, prints invalid UTF-8 or
// more than `outputByteLimit` bytes (the rest is drained, never kept), or outlives
// `timeLimitSeconds` (then its group gets SIGTERM, and SIGKILL a second later, so a
// child of the tool that ignores the first ends too). Never throws.
std::optional<std::string> processOutput(const std::filesystem::path& executable,
                                         const std::vector<std::string>& arguments,
                                         double timeLimitSeconds = kToolTimeLimitSeconds,
                                         std::size_t outputByteLimit = kTableOutputByteLimit);

}  // namespace kelmar::steam::SteamProcessMonitor
