#pragma once
// WineRunner: runs Wine and Windows tools as child processes with an exact
// environment, a per-run log file and a time limit.
//
// This header holds the process runner, the log header and the environment builders.
// The Wine operations on a bottle (run, registry import/export, prefix update and
// server stop) are declared in core/WineBottleRuns.h, in the same namespace.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kelmar::core::WineRunner {

using Environment = std::map<std::string, std::string>;

// Launches `executable` (through ChildProcess) with exactly `environment`, standard
// input from /dev/null, standard output and error to `logFd` (or /dev/null), waits for
// it, and returns its termination status: the exit code, or the number of the signal
// that ended it; -1 when `timeoutSeconds` (> 0) expired (SIGTERM, then SIGKILL one
// second later). When `stop` is requested while the child runs, the child gets SIGTERM
// at once and SIGKILL a second later, and the child's status is still returned; the
// Wine operations of WineBottleRuns.h turn that into cancellation. No signal of a run
// reaches any process but its own child, however late the request comes.
// Throws CancellationError when `stop` was requested before the start, and
// WineError when the child cannot start: rosettaMissing for a program built for a
// processor this machine does not run, processFailedToStart for anything else (a
// damaged executable included).
// The runner never writes to or closes `logFd`.
int32_t runProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                   const Environment& environment, std::optional<int> logFd = std::nullopt,
                   std::optional<double> timeoutSeconds = std::nullopt, std::stop_token stop = {});

// Writes the fixed header that opens every per-run log file, in one write.
void writeLogHeader(const std::string& bottle, const std::vector<std::string>& command,
                    const std::filesystem::path& wineBinary, const Environment& environment,
                    const std::optional<Environment>& maintenanceEnvironment, std::optional<int> logFd);
// The header's text (what writeLogHeader writes).
std::string logHeaderText(const std::string& bottle, const std::vector<std::string>& command,
                          const std::filesystem::path& wineBinary, const Environment& environment,
                          const std::optional<Environment>& maintenanceEnvironment);

// The environment of a Wine child: filtered inherited variables, the runtime's
// overrides, ROSETTA_ADVERTISE_AVX, WINEPREFIX, WINEMSYNC and WINEDEBUG.
Environment wineProcessEnvironment(const Environment& inheritedEnvironment, const Environment& runtimeOverrides,
                                   const std::string& winePrefix);
// WINEDEBUG carrying "+pid".
std::string wineDebugValue(const std::optional<std::string>& existing);
// The same environment with WINEDLLOVERRIDES rewritten to end in "mscoree=".
Environment maintenanceEnvironment(const Environment& environment);

// The application's own environment as it is now.
Environment currentProcessEnvironment();

// A per-run log file: expires old logs, names a new file for `runName`, creates it
// and opens it for writing. `fd` is absent when it cannot be opened (the run then goes
// ahead without a log). Closes the descriptor when destroyed.
struct RunLog {
  std::filesystem::path path;
  std::optional<int> fd;
  RunLog() = default;
  RunLog(RunLog&& other) noexcept : path(std::move(other.path)), fd(other.fd) { other.fd.reset(); }
  RunLog& operator=(RunLog&&) = delete;
  ~RunLog();
};
RunLog openRunLog(const std::string& runName);

}  // namespace kelmar::core::WineRunner
