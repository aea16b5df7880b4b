#include "core/WineRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "async/Cancellation.h"
#include "base/Error.h"
#include "core/LogManager.h"
#include "core/MSyncMode.h"
#include "core/WineError.h"

extern char** environ;

namespace kelmar::core::WineRunner {
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Makes the end of one run happen exactly once, whoever gets there first.
class ProcessRunCompletion {
 public:
  bool markComplete() {
    std::lock_guard lock(mutex_);
    if (completed_) return false;
    completed_ = true;
    return true;
  }
  bool isComplete() const {
    std::lock_guard lock(mutex_);
    return completed_;
  }

 private:
  mutable std::mutex mutex_;
  bool completed_ = false;
};

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

void signalChild(int pidfd, pid_t pid, int sig) {
  // Through the pidfd the signal can never reach a recycled process id.
  if (pidfd >= 0) {
    ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
  } else {
    ::kill(pid, sig);
  }
}

// Whether the child has exited (without reaping it).
bool hasExited(int pidfd, pid_t pid, int waitMs) {
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, waitMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
  }
  // No pidfd on this kernel: look without reaping, in short steps.
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return true;
    if (waitMs >= 0 && SteadyClock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int32_t reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return status;
}

std::exception_ptr spawnError(int err, const fs::path& executable) {
  // A binary for a processor this machine cannot run: the platform reports it as the
  // POSIX "bad CPU type" error, which is what means "Rosetta is missing" above us.
  if (err == ENOEXEC) return std::make_exception_ptr(PosixError(86, executable.string()));
  return std::make_exception_ptr(PosixError(err, executable.string()));
}

}  // namespace

int32_t runProcess(const fs::path& executable, const std::vector<std::string>& arguments, const Environment& environment,
                   std::optional<int> logFd, std::optional<double> timeoutSeconds, std::stop_token stop) {
  throwIfCancelled(stop);

  int discardFd = -1;
  int outFd = -1;
  if (logFd) {
    outFd = *logFd;
  } else {
    discardFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    outFd = discardFd;
  }
  auto closeDiscard = [&] {
    if (discardFd >= 0) ::close(discardFd);
    discardFd = -1;
  };

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDERR_FILENO);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argvStore;
  argvStore.reserve(arguments.size() + 1);
  argvStore.push_back(executable.string());
  argvStore.insert(argvStore.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  envStore.reserve(environment.size());
  for (const auto& [k, v] : environment) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  auto cleanupSpawn = [&] {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  };

  ProcessRunCompletion completion;
  if (stop.stop_requested()) {
    cleanupSpawn();
    closeDiscard();
    completion.markComplete();
    throw WineError::launchFailure(std::make_exception_ptr(CancellationError()));
  }

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attr, argv.data(), envp.data());
  cleanupSpawn();
  if (rc != 0) {
    closeDiscard();
    completion.markComplete();
    throw WineError::launchFailure(spawnError(rc, executable));
  }

  const int pidfd = pidfdOpen(pid);

  // Cancellation only signals the child; the caller still waits for its status.
  std::stop_callback onCancel(stop, [&completion, pidfd, pid] {
    if (completion.isComplete()) return;
    signalChild(pidfd, pid, SIGTERM);
    int killFd = pidfd >= 0 ? ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0) : -1;
    std::thread([killFd, pid] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (killFd >= 0) {
        if (!hasExited(killFd, pid, 0)) signalChild(killFd, pid, SIGKILL);
        ::close(killFd);
      } else if (!hasExited(-1, pid, 0)) {
        ::kill(pid, SIGKILL);
      }
    }).detach();
  });

  const bool limited = timeoutSeconds && *timeoutSeconds > 0;
  const auto deadline = limited ? SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                           std::chrono::duration<double>(*timeoutSeconds))
                                : SteadyClock::time_point::max();
  int32_t result = 0;
  for (;;) {
    int waitMs = -1;
    if (limited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
      waitMs = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    if (hasExited(pidfd, pid, waitMs)) {
      completion.markComplete();
      result = reap(pid);
      break;
    }
    if (limited && SteadyClock::now() >= deadline) {
      signalChild(pidfd, pid, SIGTERM);
      if (hasExited(pidfd, pid, 1000)) {
        // It ended by itself during the grace period: its own status wins.
        completion.markComplete();
        result = reap(pid);
      } else {
        signalChild(pidfd, pid, SIGKILL);
        completion.markComplete();
        reap(pid);
        result = -1;
      }
      break;
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  closeDiscard();
  return result;
}

static const char* const kHeaderKeys[] = {
    "WINEPREFIX",          "ROSETTA_ADVERTISE_AVX",      "WINEDLLOVERRIDES",          "KELMAR_STEAM_RUNTIME",
    "KELMAR_STEAM_BASELINE_GSTREAMER", "CX_APPLEGPTK_LIBD3DSHARED_PATH", "VK_ICD_FILENAMES", "DYLD_FRAMEWORK_PATH",
    "DYLD_LIBRARY_PATH",   "DYLD_INSERT_LIBRARIES",      "DYLD_FALLBACK_LIBRARY_PATH", "MTL_DEBUG_LAYER",
    "MTL_CAPTURE_ENABLED", "METAL_DEVICE_WRAPPER_TYPE",  "METAL_DEBUG_ERROR_MODE",     "LLVM_PROFILE_FILE",
    "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SCANNER_1_0",     "GST_REGISTRY_1_0",           "GST_REGISTRY_REUSE_PLUGIN_SCANNER",
    "WINEESYNC",           "WINEMSYNC",
};

std::string logHeaderText(const std::string& bottle, const std::vector<std::string>& command, const fs::path& wineBinary,
                          const Environment& environment, const std::optional<Environment>& maintenance) {
  std::string text = "# Kelmar Wine invocation\nbottle=" + bottle + "\nwine=" + wineBinary.string() + "\nprogram=";
  if (!command.empty()) text += command.front();
  text += "\nargv=";
  for (size_t i = 0; i < command.size(); ++i) {
    if (i) text += ' ';
    text += command[i];
  }
  text += '\n';
  bool first = true;
  for (const char* key : kHeaderKeys) {
    auto it = environment.find(key);
    if (it == environment.end() || it->second.empty()) continue;
    if (!first) text += '\n';
    first = false;
    text += it->first + "=" + it->second;
  }
  if (maintenance && !maintenance->empty()) {
    auto m = maintenance->find("WINEDLLOVERRIDES");
    if (m != maintenance->end()) {
      auto e = environment.find("WINEDLLOVERRIDES");
      if (e == environment.end() || e->second != m->second) text += "\nWINEDLLOVERRIDES.maintenance=" + m->second;
    }
  }
  text += '\n';
  return text;
}

void writeLogHeader(const std::string& bottle, const std::vector<std::string>& command, const fs::path& wineBinary,
                    const Environment& environment, const std::optional<Environment>& maintenance,
                    std::optional<int> logFd) {
  if (!logFd) return;
  const std::string text = logHeaderText(bottle, command, wineBinary, environment, maintenance);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(*logFd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // reports nothing; the run still goes ahead
    done += static_cast<size_t>(n);
  }
}

// ---- environment

namespace {

bool shouldRemoveInheritedEnvironmentKey(const std::string& name) {
  static const char* const kKeys[] = {"CODEX_CI",          "LLVM_PROFILE_FILE",          "OS_ACTIVITY_DT_MODE",
                                      "WINEDLLPATH",       "XCInjectBundleInto",         "XCODE_RUNNING_FOR_PREVIEWS",
                                      "XCTestConfigurationFilePath"};
  static const char* const kPrefixes[] = {"DYLD_", "METAL_", "MTL_", "KELMAR_GFX_", "__XCODE_", "__XPC_DYLD_"};
  for (const char* k : kKeys)
    if (name == k) return true;
  for (const char* p : kPrefixes)
    if (name.rfind(p, 0) == 0) return true;
  return false;
}

std::string trimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

std::vector<std::string> splitDroppingEmpty(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(sep, start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) parts.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool clauseMentionsMscoree(const std::string& clause) {
  std::string_view names = clause;
  if (auto eq = names.find('='); eq != std::string_view::npos) names = names.substr(0, eq);
  for (const auto& piece : splitDroppingEmpty(names, ',')) {
    std::string name = trimBlanks(piece);
    size_t stars = 0;
    while (stars < name.size() && name[stars] == '*') ++stars;
    name.erase(0, stars);
    if (name.size() != 7) continue;
    bool same = true;
    for (size_t i = 0; i < 7; ++i)
      if (std::tolower(static_cast<unsigned char>(name[i])) != "mscoree"[i]) same = false;
    if (same) return true;
  }
  return false;
}

}  // namespace

std::string wineDebugValue(const std::optional<std::string>& existing) {
  if (!existing || existing->empty()) return "+pid";
  std::vector<std::string> pieces;
  for (const auto& p : splitDroppingEmpty(*existing, ',')) pieces.push_back(trimBlanks(p));
  for (const auto& p : pieces)
    if (p == "+pid") return *existing;
  std::string out;
  for (const auto& p : pieces) out += p + ",";
  return out + "+pid";
}

Environment wineProcessEnvironment(const Environment& inherited, const Environment& overrides, const std::string& prefix) {
  Environment env;
  for (const auto& [k, v] : inherited)
    if (!shouldRemoveInheritedEnvironmentKey(k)) env[k] = v;
  for (const auto& [k, v] : overrides) env[k] = v;
  env.emplace("ROSETTA_ADVERTISE_AVX", "1");  // only fills a gap
  std::optional<std::string> debug;
  if (auto it = env.find("WINEDEBUG"); it != env.end()) debug = it->second;
  env["WINEPREFIX"] = prefix;
  env["WINEMSYNC"] = MSyncMode::environmentValue(fs::path(prefix));
  env["WINEDEBUG"] = wineDebugValue(debug);
  return env;
}

Environment maintenanceEnvironment(const Environment& environment) {
  Environment env = environment;
  std::string current;
  if (auto it = env.find("WINEDLLOVERRIDES"); it != env.end()) current = it->second;
  std::string out;
  for (const auto& clause : splitDroppingEmpty(current, ';')) {
    if (clauseMentionsMscoree(clause)) continue;
    out += clause + ";";
  }
  env["WINEDLLOVERRIDES"] = out + "mscoree=";
  return env;
}

Environment currentProcessEnvironment() {
  Environment env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

RunLog::~RunLog() {
  if (fd) ::close(*fd);
}

RunLog openRunLog(const std::string& runName) {
  LogManager::cleanupStandard();
  RunLog log;
  log.path = LogManager::newLogFileURL(runName);
  int fd = ::open(log.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) log.fd = fd;
  return log;
}

}  // namespace kelmar::core::WineRunner
