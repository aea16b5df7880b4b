#pragma once
// The namespaces a test process runs its cases in: a mount namespace of its own
// (propagation private, so nothing mounted there reaches the machine) and a PID
// namespace of its own, whose first process mounts a fresh /proc and reaps the
// namespace's orphans. That first process is kelmar-case-client --kelmar-case-init, for
// a served case (CaseServer.cpp) and for a program that makes its own (TestSupport.cpp)
// alike; where the client cannot be started, a fork of the test program runs the same
// steps (runFirstProcess). Included by the client, a small static program: libc and the
// C++ standard library only.
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kelmar::testing::caseserver {

// The private argument that makes kelmar-case-client the first process (PID 1) of a
// new PID namespace: kelmar-case-client --kelmar-case-init, with a socket to its starter
// as descriptor 3 (runFirstProcess).
inline constexpr const char* kInitArgument = "--kelmar-case-init";

// What the first process made, the one message it writes on its socket.
struct InitVerdict {
  // 'p': private mounts and /proc; 'm': private mounts only (not PID 1, or /proc refused);
  // 'n': a mount namespace whose mounts cannot be made private; 'u': no mount namespace
  char reached;
  std::int32_t error;  // errno of the step that failed
};

// Whether a test program run with `argv` makes namespaces for its cases, `off` being
// the value of KELMAR_TEST_NO_NAMESPACES (null when unset): not when they are turned
// off, nor to list its cases (ctest's discovery), nor for a death test's run of it,
// which lives inside its parent's namespaces.
inline bool wantsNamespaces(int argc, const char* const* argv, const char* off) {
  if (off && *off && std::strcmp(off, "0") != 0) return false;
  constexpr const char kDeathTest[] = "--gtest_internal_run_death_test";
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--gtest_list_tests") == 0) return false;
    if (std::strncmp(arg, kDeathTest, sizeof kDeathTest - 1) == 0) return false;
  }
  return true;
}

// Blocks SIGCHLD and returns a descriptor that reads as ready when a child has ended
// (a non-blocking signalfd; read it empty, then reap), or -1.
inline int childEndings() {
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child, nullptr);
  return ::signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK);
}

// The first process of a PID namespace, `tie` its socket to the process that started
// it. It takes a mount namespace of its own (propagation private), mounts /proc there
// and writes one InitVerdict; then it reaps the namespace's orphans (a daemon a case
// left) until its starter closes its end or ends, and its own end takes every process
// left in the namespace with it.
[[noreturn]] inline void runFirstProcess(int tie) {
  // The starter may have died before the tie was made: then its end is closed already.
  pollfd starter{tie, POLLIN, 0};
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::poll(&starter, 1, 0) != 0) ::_exit(1);
  InitVerdict verdict{'u', 0};
  if (::unshare(CLONE_NEWNS) != 0) {
    verdict.error = errno;
  } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    // Shared propagation would carry the case's mounts onto the machine: none for it.
    verdict = {'n', errno};
  } else if (::getpid() != 1) {
    verdict = {'m', 0};  // the starter got no PID namespace: a /proc here would show the machine's
  } else if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    verdict = {'m', errno};
  } else {
    verdict = {'p', 0};
  }
  if (::send(tie, &verdict, sizeof verdict, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof verdict) ||
      verdict.reached == 'u' || verdict.reached == 'n') {
    ::_exit(0);
  }
  const int children = childEndings();
  if (children < 0) ::_exit(1);
  for (;;) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    pollfd watched[2] = {{tie, POLLIN, 0}, {children, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0 && errno != EINTR) ::_exit(1);
    if (watched[0].revents) ::_exit(0);  // the starter sends nothing: this is its end
    signalfd_siginfo info;
    while (::read(children, &info, sizeof info) > 0) {
    }
  }
}

}  // namespace kelmar::testing::caseserver
