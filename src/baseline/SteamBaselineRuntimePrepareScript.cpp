/*
 * Runs the prepare script as a child process and reports its progress by reading its log file
 * while it runs. Up to three helper threads work beside the caller: one waits for the child, one
 * polls the log and notices an end that was not reported, and one sends signals after a stop
 * request. They share a state record under one mutex, and whoever first marks the run complete
 * reads the rest of the log and publishes the outcome. The caller sleeps until that outcome
 * exists, then joins the threads before it returns or throws.
 */
#include "baseline/SteamBaselineRuntimePrepareScript.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <thread>
#include <variant>

#include "base/ChildProcess.h"
#include "base/Error.h"
#include "base/Uuid.h"
#include "components/RuntimeComponentLock.h"
#include "core/AppPaths.h"
#include "graphics/wiring/SteamBaselineGPTKOverlayCache.h"

extern char** environ;

namespace fs = std::filesystem;

namespace kelmar::baseline {
namespace {

constexpr auto kPollInterval = std::chrono::nanoseconds(150'000'000);
// A stopped run's script gets SIGTERM, then SIGKILL when it is still there this much later.
constexpr auto kStopKillDelay = std::chrono::seconds(1);
// At least this many consecutive polls must find the process gone.
constexpr int kGonePollsBeforeCompletion = 80;

// Symbolic links are resolved where the path exists, and the empty last part makes a trailing
// slash irrelevant: "/a/b" and "/a/b/" both compare as "/a/b/".
bool sameFolder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const fs::path ra = fs::weakly_canonical(a.lexically_normal(), ec);
  const fs::path rb = fs::weakly_canonical(b.lexically_normal(), ec);
  return (ra / "").lexically_normal() == (rb / "").lexically_normal();
}

std::map<std::string, std::string> processEnvironment() {
  std::map<std::string, std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // Splitting at the first equals sign keeps later ones in the value: "A=b=c" gives A the value
    // "b=c". When a name occurs twice, emplace keeps the first entry.
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

}  // namespace

// --- reader -----------------------------------------------------------------------

void SteamBaselineRuntimeProgressLogReader::readPending(bool force, const std::atomic<bool>* unlessCompleted) {
  std::lock_guard guard(lock_);
  // The flag is tested under the lock, so a poll that waited behind the final forced read sees
  // completion and leaves. Otherwise progress could still be reported after the flush.
  if (!force && unlessCompleted && unlessCompleted->load()) return;
  SteamBaselineRuntimePreparer::readProgressUpdates(logURL_, offset_, parser_);
}

void SteamBaselineRuntimeProgressLogReader::flush() {
  std::lock_guard guard(lock_);
  parser_.flush();
}

uint64_t SteamBaselineRuntimeProgressLogReader::offset() const {
  std::lock_guard guard(lock_);
  return offset_;
}

// --- completion -------------------------------------------------------------------

bool SteamBaselinePrepareProcessCompletion::markComplete() {
  // The lock makes the test and the store one step; without it two threads could both find the run
  // open and both complete it.
  std::lock_guard guard(lock_);
  if (completed_.load()) return false;
  completed_.store(true);
  return true;
}

bool SteamBaselinePrepareProcessCompletion::isComplete() const {
  std::lock_guard guard(lock_);
  return completed_.load();
}

namespace SteamBaselineRuntimePreparer {

void readProgressUpdates(const fs::path& logURL, uint64_t& offset, SteamBaselineRuntimeProgressLogParser& parser) {
  const int fd = ::open(logURL.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    ::close(fd);
    return;
  }
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // An error ends the read like the end of the file does. What was read before it still counts,
    // and the next call goes on from there.
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  if (bytes.empty()) return;
  // The offset moves by the bytes actually read: from 100, a read of 40 bytes leaves 140, so no
  // byte reaches the parser twice.
  offset += bytes.size();
  parser.consume(bytes);
}

fs::path preparationLogURL(const fs::path& runtimeDir) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  // The time is UTC and takes 16 characters, well within the buffer. It is only exact to the
  // second, so the random part of the name keeps runs started in the same second apart.
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const fs::path folder = sameFolder(runtimeDir, core::AppPaths::runtimeDir()) ? core::AppPaths::logsDir() : runtimeDir / "logs";
  return folder / (std::string(stamp) + "-" + Uuid::randomPrefix8() + "-steam-baseline-runtime-prepare.log");
}

fs::path appleGraphicsOverlayRoot(const fs::path& runtimeDir, const PrepareScriptLocations& gptk) {
  return gptk.gptkRedistURL ? *gptk.gptkRedistURL : graphics::wiring::SteamBaselineGPTKOverlayCache::defaultRoot(runtimeDir);
}

std::map<std::string, std::string> prepareEnvironment(const fs::path& runtimeDir, const PrepareScriptLocations& gptk,
                                                      const std::optional<SteamBaselineRuntimeFingerprint>& fingerprint,
                                                      const components::RuntimeComponentResolvedSet& set,
                                                      bool refreshRuntime,
                                                      const std::optional<std::map<std::string, std::string>>& inherited) {
  std::map<std::string, std::string> env = inherited ? *inherited : processEnvironment();
  // These removals come before the assignments below, so a value inherited from the application's
  // environment cannot reach the script, while the Apple graphics variables can still be set again
  // further down.
  env.erase("KELMAR_TEST_MODE");
  env.erase("KELMAR_TEST_PRINT_GPTK_OVERLAY_FINGERPRINT_ROOT");
  env.erase("KELMAR_STEAM_BASELINE_DEVELOPER_TOOLS");
  // Only an overlay the preparer identified itself is built in.
  env.erase("KELMAR_STEAM_BASELINE_APPLE_GRAPHICS_ROOT");
  env.erase("KELMAR_STEAM_BASELINE_APPLE_GRAPHICS_VERSION");
  env.erase("KELMAR_STEAM_BASELINE_APPLE_GRAPHICS_SHA256");
  env["KELMAR_RUNTIME_DIR"] = runtimeDir.string();
  env["KELMAR_STEAM_BASELINE_ROOT"] = (runtimeDir / "steam-baseline").string();
  env["KELMAR_STEAM_BASELINE_GPTK_OVERLAY_CACHE_ROOT"] =
      graphics::wiring::SteamBaselineGPTKOverlayCache::defaultRoot(runtimeDir).string();
  env["KELMAR_STEAM_BASELINE_DEFER_RUNTIME_COMMIT"] = "1";
  env["KELMAR_STEAM_BASELINE_REFRESH_RUNTIME"] = refreshRuntime ? "1" : "0";
  env["KELMAR_STEAM_BASELINE_SEED_ROOT"] = set.seedArchiveURL().string();
  env["KELMAR_GSTREAMER_COMPONENT_ARCHIVE"] = set.gstreamerArchiveURL().string();
  env["KELMAR_DXMT_COMPONENT_ARCHIVE"] = set.dxmtArchiveURL().string();
  env["KELMAR_DXVK_COMPONENT_ARCHIVE"] = set.dxvkArchiveURL().string();
  if (fingerprint) {
    env["KELMAR_STEAM_BASELINE_SCHEMA_VERSION"] = std::to_string(fingerprint->runtimeSchemaVersion);
    env["KELMAR_STEAM_BASELINE_SEED_SHA256"] = fingerprint->seedSHA256;
    // A missing digest is passed as an empty string, which also replaces any inherited value of
    // that variable.
    env["KELMAR_STEAM_BASELINE_PREPARE_SCRIPT_SHA256"] = fingerprint->prepareScriptSHA256.value_or("");
    env["KELMAR_STEAM_BASELINE_GSTREAMER_SHA256"] = fingerprint->gstreamerArchiveSHA256.value_or("");
    env["KELMAR_DXMT_VERSION"] = fingerprint->dxmtVersion;
    env["KELMAR_DXVK_VERSION"] = fingerprint->dxvkVersion;
    if (fingerprint->appleGraphicsFingerprintSHA256) {
      env["KELMAR_STEAM_BASELINE_APPLE_GRAPHICS_ROOT"] = appleGraphicsOverlayRoot(runtimeDir, gptk).string();
      env["KELMAR_STEAM_BASELINE_APPLE_GRAPHICS_VERSION"] = fingerprint->appleGraphicsVersion.value_or("");
      env["KELMAR_STEAM_BASELINE_APPLE_GRAPHICS_SHA256"] = *fingerprint->appleGraphicsFingerprintSHA256;
    }
  }
  // Each location is passed on only when it is given; an absent one leaves the inherited variable
  // as it was.
  if (gptk.gptkAppURL) env["GPTK_APP"] = gptk.gptkAppURL->string();
  if (gptk.gptkPrefixURL) env["GPTK_PREFIX"] = gptk.gptkPrefixURL->string();
  if (gptk.gptkRedistURL) env["GPTK_REDIST"] = gptk.gptkRedistURL->string();
  return env;
}

namespace {

int32_t statusOf(const ChildProcess::Exit& exit) { return static_cast<int32_t>(exit.code); }

// What the waiting run receives: an exit status or the launch error.
using RunOutcome = std::variant<int32_t, std::exception_ptr>;

// The mutex guards every field, and each change is announced through the condition variable. The
// reaped record is set before the waiting thread offers its outcome, so the watcher can take the
// status from it.
struct RunState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<RunOutcome> outcome;
  std::optional<ChildProcess::Exit> reaped;  // set by the thread that waited for the child
  bool stopRequested = false;
};

// The status of a child that has ended, without reaping it; from the reaping thread's
// record when that thread was faster.
int32_t exitStatusOfEnded(pid_t pid, RunState& state) {
  // WNOWAIT leaves the child to be reaped by the waiting thread. With WNOHANG the call also
  // succeeds when nothing has ended, and then the process id in the zeroed record stays 0, hence
  // the comparison.
  siginfo_t info{};
  if (pid > 0 && ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
    return info.si_status;
  std::unique_lock lock(state.mutex);
  // The reaping thread records the exit right after its wait returns.
  state.changed.wait_for(lock, std::chrono::seconds(5), [&] { return state.reaped.has_value(); });
  // If no exit was recorded within the five seconds, the status is unknown and -1 is returned.
  return state.reaped ? statusOf(*state.reaped) : -1;
}

}  // namespace

// Everything the threads use lives on this stack frame and is captured by reference, so no path
// may leave the function while one of them runs. Errors before the launch can throw directly; a
// launch error and the exit status both travel through the shared outcome.
int32_t runPrepareScript(const fs::path& scriptURL, const fs::path& runtimeDir, const fs::path& logURL,
                         const PrepareScriptLocations& gptk,
                         const std::optional<SteamBaselineRuntimeFingerprint>& requiredFingerprint,
                         const components::RuntimeComponentResolvedSet& runtimeComponents, bool refreshRuntime,
                         const PreparationProgressHandler& progress, const PrepareScriptRunSeams& seams,
                         std::stop_token stop) {
  fs::create_directories(logURL.parent_path());
  const int logFd = ::open(logURL.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0) throw PosixError(errno, logURL.string());
  // A log that cannot be positioned, such as a pipe, is refused here, since the reader depends on
  // offsets. The error code is saved first because closing may change it.
  if (::lseek(logFd, 0, SEEK_END) < 0) {
    const int code = errno;
    ::close(logFd);
    throw PosixError(code, logURL.string());
  }
  // Exchanging the descriptor for -1 lets several threads ask for the close while just one
  // performs it; a second close could hit a descriptor reused elsewhere.
  std::atomic<int> openLogFd{logFd};
  auto closeLog = [&] {
    const int fd = openLogFd.exchange(-1);
    if (fd >= 0) ::close(fd);
  };

  SteamBaselineRuntimeProgressLogParser parser(progress);
  SteamBaselineRuntimeProgressLogReader reader(logURL, parser);
  SteamBaselinePrepareProcessCompletion completion;
  RunState state;

  ChildProcess::Options options;
  options.executable = "/bin/bash";
  options.arguments = {scriptURL.string()};
  options.environment =
      prepareEnvironment(runtimeDir, gptk, requiredFingerprint, runtimeComponents, refreshRuntime, std::nullopt);
  options.standardInput = ChildProcess::Stream::inherit();
  // Output and errors share one descriptor opened for appending, so their lines land in the log in
  // the order they are written.
  options.standardOutput = ChildProcess::Stream::descriptor(logFd);
  options.standardError = ChildProcess::Stream::descriptor(logFd);

  auto complete = [&](RunOutcome outcome) {
    // The order matters: after winning the mark, the last log bytes are read, the parser is
    // flushed and the log closed, and only then is the outcome published. The caller therefore
    // never returns before the last progress was delivered.
    if (!completion.markComplete()) return;
    reader.readPending(true);
    reader.flush();
    closeLog();
    std::lock_guard guard(state.mutex);
    state.outcome = std::move(outcome);
    state.changed.notify_all();
  };

  std::optional<ChildProcess> child;
  try {
    child.emplace(ChildProcess::start(options));
  } catch (...) {
    // No thread exists yet, so the outcome is set right here, the wait below ends at once, and the
    // error is rethrown after the log was closed.
    complete(std::current_exception());
  }

  std::thread terminationHandler;
  std::thread watcher;
  std::thread stopper;
  std::optional<std::stop_callback<std::function<void()>>> onStop;
  if (child) {
    const pid_t pid = child->pid();
    const ChildProcess::Signaller signaller = child->signaller();
    // This is the one thread that reaps the child. It does so even when delivery is switched off,
    // so the watcher can still learn the status.
    terminationHandler = std::thread([&, deliver = seams.deliverTermination] {
      const ChildProcess::Exit exit = child->wait();
      {
        std::lock_guard guard(state.mutex);
        state.reaped = exit;
        state.changed.notify_all();
      }
      if (deliver) complete(statusOf(exit));
    });
    watcher = std::thread([&, pid, signaller] {
      bool first = true;
      bool notRunningNoted = false;
      int gonePolls = 0;
      while (!completion.isComplete()) {
        reader.readPending(false, &completion.flag());
        const bool running = !signaller.hasExited();
        // Signal 0 sends nothing and only tests for the process. An ended child that nobody has
        // reaped still counts as present, so ESRCH means it is gone altogether.
        const bool gone = pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
        // The first poll only records a starting point, so the watcher never completes a run on a
        // single observation.
        if (first) {
          notRunningNoted = !running;
          gonePolls = gone ? 1 : 0;
          first = false;
        } else {
          if (running) {
            notRunningNoted = false;
          } else if (notRunningNoted) {
            // Two polls in a row found the child ended. The 150 ms between them give the waiting
            // thread the chance to complete the run first.
            complete(exitStatusOfEnded(pid, state));
            break;
          } else {
            notRunningNoted = true;
          }
          if (gone) {
            // The current poll is not counted yet, so 79 earlier ones make this the 80th in a row,
            // about 12 seconds after the first. One poll that finds the process again starts the
            // count over.
            if (gonePolls >= kGonePollsBeforeCompletion - 1) {
              complete(exitStatusOfEnded(pid, state));
              break;
            }
            ++gonePolls;
          } else {
            gonePolls = 0;
          }
        }
        std::this_thread::sleep_for(kPollInterval);
      }
    });
    // A stopped run ends its script rather than leaving it behind: SIGTERM, then
    // SIGKILL if it outlives the grace period. The run still completes through the
    // child's termination.
    stopper = std::thread([&, signaller] {
      std::unique_lock lock(state.mutex);
      state.changed.wait(lock, [&] { return state.outcome.has_value() || state.stopRequested; });
      // An outcome wins over a stop request, so a run that has already finished gets no signal.
      if (state.outcome) return;
      signaller.send(SIGTERM);
      // The wait ends early once the child is reaped: a script that exits 0.3 seconds after
      // SIGTERM is never sent SIGKILL.
      if (state.changed.wait_for(lock, kStopKillDelay, [&] { return state.outcome.has_value() || state.reaped.has_value(); }))
        return;
      signaller.send(SIGKILL);
    });
    // If a stop was requested earlier, the callback runs right here during construction. It only
    // sets the flag, so the requesting thread never waits out the grace period.
    onStop.emplace(stop, std::function<void()>([&] {
      std::lock_guard guard(state.mutex);
      state.stopRequested = true;
      state.changed.notify_all();
    }));
  }

  RunOutcome outcome;
  {
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&] { return state.outcome.has_value(); });
    outcome = *state.outcome;
  }
  // Completion implies the child has ended, so both helpers finish promptly.
  onStop.reset();
  // The callback is removed before the joins and outside the lock: removal waits for a callback
  // running on another thread, and that callback needs the mutex.
  if (stopper.joinable()) stopper.join();
  if (watcher.joinable()) watcher.join();
  if (terminationHandler.joinable()) terminationHandler.join();
  closeLog();
  // The error is rethrown only after the joins, because destroying a thread that is still joinable
  // ends the program.
  if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
  return std::get<int32_t>(outcome);
}

}  // namespace SteamBaselineRuntimePreparer
}  // namespace kelmar::baseline
