#pragma once
// A child process that has exited and is left unreaped, so it stays in the process
// table as a zombie until reap() or the end of the object.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kelmar::testing {

class ZombieChild {
 public:
  // started() tells whether the fork and the wait for the exit worked.
  ZombieChild() {
    pid_ = ::fork();
    if (pid_ == 0) ::_exit(0);
    if (pid_ < 0) return;
    // Waits until it has ended without collecting it.
    siginfo_t info{};
    int result;
    do {
      result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    } while (result != 0 && errno == EINTR);
    exited_ = result == 0;
  }
  ~ZombieChild() { reap(); }
  ZombieChild(const ZombieChild&) = delete;
  ZombieChild& operator=(const ZombieChild&) = delete;

  bool started() const { return exited_; }
  // Its identifier, still this one after reap().
  pid_t pid() const { return pid_; }
  void reap() {
    if (pid_ > 0 && !reaped_) ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  bool reaped_ = false;
};

}  // namespace kelmar::testing
