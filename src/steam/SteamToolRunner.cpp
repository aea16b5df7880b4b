// The tool runner of the process watch (SteamProcessMonitor::processOutput), in a
// library of its own so that the open-file reader below the core platform can use it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "steam/ProcessText.h"
#include "steam/SteamProcessMonitor.h"

extern char** environ;

namespace kelmar::steam::SteamProcessMonitor {

namespace {

using Clock = std::chrono::steady_clock;

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Waits up to `timeout` for the child to exit and reaps it; true once reaped.
bool reapWithin(pid_t pid, int pidfd, std::chrono::milliseconds timeout, int* status) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const pid_t got = ::waitpid(pid, status, WNOHANG);
    if (got == pid) return true;
    if (got < 0 && errno != EINTR) return true;  // nothing left to reap
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      // No pidfd on this kernel: look again in short steps.
      ::usleep(static_cast<useconds_t>(std::min<long>(left.count(), 20) * 1000));
    }
  }
}

// SIGTERM to the tool's process group, SIGKILL a second later when it is still there.
void endTool(pid_t pid, int pidfd) {
  ::kill(-pid, SIGTERM);
  int status = 0;
  if (reapWithin(pid, pidfd, std::chrono::seconds(1), &status)) {
    ::kill(-pid, SIGKILL);  // helpers the tool left behind
    return;
  }
  ::kill(-pid, SIGKILL);
  reapWithin(pid, pidfd, std::chrono::seconds(5), &status);
}

std::vector<std::string> toolEnvironment() {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "LC_ALL=", 7) != 0) entries.emplace_back(*e);
  }
  // Debian has no en_US.UTF-8 unless generated; C.UTF-8 is always there.
  entries.emplace_back("LC_ALL=C.UTF-8");
  return entries;
}

std::optional<std::string> run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                               double timeLimitSeconds) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that ending a hung tool ends its helpers too.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);

  std::vector<std::string> argvStorage{executable.string()};
  argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argvStorage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStorage = toolEnvironment();
  std::vector<char*> envp;
  for (auto& e : envStorage) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return std::nullopt;
  }
  const int pidfd = pidfdOpen(child);

  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeLimitSeconds));
  std::string output;
  bool timedOut = false;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    if (got > 0) {
      output.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipeFds[0]);

  int status = 0;
  bool reaped = false;
  if (!timedOut) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    reaped = reapWithin(child, pidfd, std::max(left, std::chrono::milliseconds(0)), &status);
  }
  if (!reaped) {
    endTool(child, pidfd);
    if (pidfd >= 0) ::close(pidfd);
    return std::nullopt;
  }
  if (pidfd >= 0) ::close(pidfd);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  if (!ProcessText::isValidUTF8(output)) return std::nullopt;
  return output;
}

}  // namespace

std::optional<std::string> processOutput(const std::filesystem::path& executable,
                                         const std::vector<std::string>& arguments, double timeLimitSeconds) {
  try {
    return run(executable, arguments, timeLimitSeconds);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace kelmar::steam::SteamProcessMonitor
