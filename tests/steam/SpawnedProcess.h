#pragma once
// A real child process for the process-watch tests: started with its own argv[0] and
// extra environment, reaped by a thread of its own the moment it ends (so an ended
// child never lingers as a zombie in the process table), killed when the object goes.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kelmar::testing {

class SpawnedProcess {
 public:
  struct Options {
    std::vector<std::string> environment;  // "NAME=value" entries over the test's own
    bool ignoresTerm = false;              // SIGTERM ignored (survives it)
    bool inputPipe = false;                // standard input from a pipe the object holds open
  };

  SpawnedProcess(const std::filesystem::path& program, std::vector<std::string> argv, Options options)
      : ignoresTerm_(options.ignoresTerm) {
    std::vector<std::string> env = options.environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string key = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& extra : options.environment) replaced |= extra.rfind(key + "=", 0) == 0;
      if (!replaced) env.push_back(entry);
    }
    std::vector<char*> argvPointers, envPointers;
    for (auto& a : argv) argvPointers.push_back(a.data());
    argvPointers.push_back(nullptr);
    for (auto& e : env) envPointers.push_back(e.data());
    envPointers.push_back(nullptr);
    const std::string path = program.string();

    // The write end closes at a successful exec: early in it, before the kernel has laid
    // out the new program's arguments, so the wait below goes on until /proc shows them.
    int execPipe[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int input[2] = {-1, -1};
    if (options.inputPipe && ::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      ::signal(SIGTERM, ignoresTerm_ ? SIG_IGN : SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (input[0] >= 0) ::dup2(input[0], STDIN_FILENO);
      ::execve(path.c_str(), argvPointers.data(), envPointers.data());
      const char failed = 1;
      (void)!::write(execPipe[1], &failed, 1);
      ::_exit(127);
    }
    ::close(execPipe[1]);
    if (input[0] >= 0) ::close(input[0]);
    input_ = input[1];
    char byte = 0;
    ssize_t got;
    while ((got = ::read(execPipe[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    ::close(execPipe[0]);
    execFailed_ = got == 1;
    if (!execFailed_ && !argv.empty()) waitForArguments();
    reaper_ = std::thread([this] {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      std::lock_guard lock(mutex_);
      status_ = status;
      ended_ = true;
      changed_.notify_all();
    });
  }

  ~SpawnedProcess() {
    ::kill(pid_, SIGKILL);
    reaper_.join();
    closeInput();
  }
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool ignoresTerm() const { return ignoresTerm_; }

  // Waits until the child has ended and been reaped; false on timeout.
  bool waitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return ended_; });
  }
  bool ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  // The signal that ended the child, 0 when it exited.
  int endingSignal() {
    std::lock_guard lock(mutex_);
    return ended_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
  }

  bool execFailed() const { return execFailed_; }

  // Waits until the child's program has run far enough to block (its state in /proc is
  // "S", as sleep(1) is once it waits): from exec to its first instructions a new image
  // has nothing resident yet. False on timeout or once it ended.
  bool waitUntilBlocked(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string statPath = "/proc/" + std::to_string(pid_) + "/stat";
    while (std::chrono::steady_clock::now() < deadline && !ended()) {
      char text[512];
      const int fd = ::open(statPath.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return false;
      const ssize_t n = ::read(fd, text, sizeof text - 1);
      ::close(fd);
      if (n > 0) {
        text[n] = '\0';
        // The state follows the command name's closing parenthesis.
        const char* close = std::strrchr(text, ')');
        if (close && close[1] == ' ' && close[2] == 'S') return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  // Until the exec has set up the new program's stack, /proc/<pid>/cmdline reads empty
  // (as it does for a child that already ended, which the loop also stops at). At most
  // two seconds.
  void waitForArguments() const {
    const std::string cmdline = "/proc/" + std::to_string(pid_) + "/cmdline";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
      const int fd = ::open(cmdline.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      char first = 0;
      const ssize_t n = ::read(fd, &first, 1);
      ::close(fd);
      if (n > 0) return;
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  bool ignoresTerm_;
  bool execFailed_ = false;
  int input_ = -1;
  pid_t pid_ = -1;
  std::thread reaper_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  int status_ = 0;
};

}  // namespace kelmar::testing
