#pragma once
// WineRunner: runs Wine and Windows tools as child processes with an exact
// environment, a per-run log file and a time limit.
//
// This header holds the process runner, the log header and the environment builders.
// The Wine operations on a bottle (run, registry import/export, prefix update and
// server stop) are declared in core/WineBottleRuns.h, in the same namespace.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/ChildProcess.h"
#include "core/WineServerLoss.h"

namespace kelmar::core::WineRunner {

using Environment = std::map<std::string, std::string>;

// Launches `executable` (through ChildProcess) with exactly `environment`, standard
// input from /dev/null, standard output and error to `logFd` (or /dev/null), waits for
// it, and returns its termination status: the exit code, or the number of the signal
// that ended it. When `timeoutSeconds` (> 0) expires, the child gets SIGTERM, then
// SIGKILL one second later, and once it has ended the call throws
// WineError::timedOut: the status of a child ended by its limit is never its answer.
// When `stop` is requested while the child runs, the child gets SIGTERM at once and
// SIGKILL a second later, and the child's status is still returned; the Wine
// operations of WineBottleRuns.h turn that into cancellation. No signal of a run
// reaches any process but its own child, however late the request comes.
// Throws CancellationError when `stop` was requested before the start, and
// WineError when the child cannot start: rosettaMissing for a program built for a
// processor this machine does not run, processFailedToStart for anything else (a
// damaged executable included).
// The child's output reaches `logFd` through kRunLogCap: past it, the log keeps the
// first and the last part with the cut marked, and the rest is never written.
// The runner never closes `logFd`.
// A Wine process whose server ends just as it connects, or that cannot map the page it
// shares with its server, fails before anything of the command ran
// (failedBeforeTheCommandRan, core/WineServerLoss.h). The runner reads what
// the run wrote back from `logFd` (which must then be open for reading too, as
// openRunLog opens it) and, for that failure, runs the command once more, within the
// same time limit; a second failure, or any other, is returned as it is. A run without
// a log is never repeated.
inline constexpr ChildProcess::OutputCap kRunLogCap{4 * 1024 * 1024, 4 * 1024 * 1024};
int32_t runProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                   const Environment& environment, std::optional<int> logFd = std::nullopt,
                   std::optional<double> timeoutSeconds = std::nullopt, std::stop_token stop = {});

// What a Wine run does; it gives the run its time limit when the caller names none.
// Only Steam's own run (WineBottleRuns.h, CommandPurpose::standard) has no limit.
enum class RunKind {
  registry,        // reg import, reg export
  prefixUpdate,    // wineboot --update
  prefixCreation,  // the first command in a new prefix
  serverStop,      // wineboot -k, wineserver -k and -w
  installer,       // an installer run through run() with CommandPurpose::maintenance
  maintenance,     // any other housekeeping program
};

// The built-in limit of `kind`, in seconds.
double defaultTimeLimit(RunKind kind);

// The limit a run of `kind` gets: the one a ScopedTimeLimit set, else `requested`
// when it is greater than zero, else the default of `kind`.
double timeLimit(RunKind kind, std::optional<double> requested = std::nullopt);

// Test seam: while it lives, every run of `kind` gets `seconds` as its limit, whatever
// its caller asked for. Scopes nest; the innermost wins.
class ScopedTimeLimit {
 public:
  ScopedTimeLimit(RunKind kind, double seconds);
  ~ScopedTimeLimit();
  ScopedTimeLimit(const ScopedTimeLimit&) = delete;
  ScopedTimeLimit& operator=(const ScopedTimeLimit&) = delete;

 private:
  RunKind kind_;
  std::optional<double> previous_;
};

// Test seam: while it lives, every runProcess calls `hook` once the run is prepared,
// right before its last look at the stop token and each start of the child (a
// repeated run calls it again), so a test can request a stop at that very moment.
// Scopes nest; the innermost wins.
class ScopedBeforeStart {
 public:
  explicit ScopedBeforeStart(std::function<void()> hook);
  ~ScopedBeforeStart();
  ScopedBeforeStart(const ScopedBeforeStart&) = delete;
  ScopedBeforeStart& operator=(const ScopedBeforeStart&) = delete;

 private:
  std::function<void()> previous_;
};

// Writes the fixed header that opens every per-run log file, in one write.
void writeLogHeader(const std::string& bottle, const std::vector<std::string>& command,
                    const std::filesystem::path& wineBinary, const Environment& environment,
                    const std::optional<Environment>& maintenanceEnvironment, std::optional<int> logFd);
// What the runs wrote to a run's log from offset `from` on, when it is at most `longest`
// bytes; absent when it is longer, there is no log, or the log cannot be read back.
std::optional<std::string> logWrittenSince(std::optional<int> logFd, off_t from, size_t longest);
// Appends `note` (one line of the runner's own, "# ..." and a line end) to a run's log,
// between what its runs wrote; nothing happens without a log.
void writeLogNote(std::optional<int> logFd, std::string_view note);
// The header's text (what writeLogHeader writes).
std::string logHeaderText(const std::string& bottle, const std::vector<std::string>& command,
                          const std::filesystem::path& wineBinary, const Environment& environment,
                          const std::optional<Environment>& maintenanceEnvironment);

// `environment` with a UTF-8 character type for the child: Wine turns a program's
// arguments, paths and environment into Windows text through it, so under C (no LANG,
// as `env -i` gives, or LANG=C) every non-ASCII character reaches the program mangled.
// Unchanged when a child calling setlocale(LC_ALL, "") would get a UTF-8 character type.
// Otherwise LC_CTYPE names the caller's language in UTF-8 when the host has it, else
// C.UTF-8; a set LC_ALL (which would override it) moves to LANG, so every other
// category keeps the caller's locale; and a locale variable the host cannot load (which
// leaves a child entirely in C) is dropped. Every Wine child's environment passes here.
Environment withUTF8CharacterType(Environment environment);

// The environment of a Wine child: filtered inherited variables, the runtime's
// overrides, ROSETTA_ADVERTISE_AVX, WINEPREFIX, WINEMSYNC and WINEDEBUG, with a UTF-8
// character type (withUTF8CharacterType).
Environment wineProcessEnvironment(const Environment& inheritedEnvironment, const Environment& runtimeOverrides,
                                   const std::string& winePrefix);
// WINEDEBUG carrying "+pid".
std::string wineDebugValue(const std::optional<std::string>& existing);
// The same environment with WINEDLLOVERRIDES rewritten to end in "mscoree=".
Environment maintenanceEnvironment(const Environment& environment);

// The application's own environment as it is now.
Environment currentProcessEnvironment();

// A per-run log file: expires old logs, names a new file for `runName`, creates it
// and opens it for writing and reading. `fd` is absent when it cannot be opened (the
// run then goes ahead without a log). Closes the descriptor when destroyed.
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
