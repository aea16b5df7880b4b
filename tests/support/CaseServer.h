#pragma once
// The case server: a started, never-used copy of a test program that forks one process
// per test case, so a case skips the program's start (loading ~100 libraries, the
// sanitizer's set-up, static objects) and still gets a process of its own.
// kelmar-case-client (case-client.cpp) is its other end; the wire format is shared here.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "CaseNamespaces.h"

namespace kelmar::testing::caseserver {

// The private argument that makes a test program a server: <program> --kelmar-case-server
// <abstract socket name>, with the readiness pipe as descriptor 3.
inline constexpr const char* kServerArgument = "--kelmar-case-server";

// A request: this header (what else an exec hands on: umask, signals, priority,
// processors, limits), then `bytes` of NUL-ended strings (the working directory, the
// client's own program file, the argv, the environment), with the client's descriptors
// 0, 1 and 2 passed beside the header (SCM_RIGHTS). The answer is one std::int32_t wait status of the case, or
// nothing when the server could not run it. While the case runs, the client may write
// std::int32_t signal numbers, which the case gets.
struct Request {
  std::uint32_t magic;
  std::uint32_t argc;
  std::uint32_t envc;
  std::uint32_t bytes;
  std::uint32_t umask;
  std::uint64_t blocked;  // the client's signal mask at its start (signals 1-64)
  std::uint64_t ignored;  // signals the client inherited as ignored, as an exec keeps them
  std::int32_t nice;
  std::uint64_t processors[16];        // the client's processor affinity (processors 0-1023)
  rlimit limits[RLIMIT_NLIMITS];      // and its resource limits
};
inline constexpr std::uint32_t kMagic = 0x6b637333;  // "kcs3"

// Ends this process as the wait status `status` says: the same exit status, or the
// same signal with its default action, without running exit handlers (the work and
// its leak check were another process's).
[[noreturn]] inline void endAs(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// Reads exactly `size` bytes, through interruptions and short reads; false at an end of
// file or an error first.
inline bool readFully(int fd, void* into, std::size_t size) {
  auto* at = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = ::read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace kelmar::testing::caseserver

namespace kelmar::testing::detail {
// What the server made for a case before the case began.
struct ServedNamespaces {
  bool served = false;        // the server settled the namespaces: the case makes none itself
  bool ownMounts = false;     // a mount namespace of its own, propagation private
  bool ownProcesses = false;  // a PID namespace of its own, with its own /proc
};

// The namespaces made for a process before it runs its cases (a served case, or a test
// program that runs its cases itself), and what of them its starter holds.
struct MadeNamespaces {
  ServedNamespaces made;  // made.served: a first process was started and answered
  std::string note;       // what the process says about them on its standard error (why none, if not served)
  pid_t init = -1;        // the first process, for the starter to reap
  int tie = -1;           // the first process's socket: closing it ends that process and its namespace
  int mounts = -1;        // the mount namespace to join (setns), if one was made
  bool bornInside = false;  // the starter's children are born in the new PID namespace, until it goes back
};

// Starts `firstProgram` (kelmar-case-client) as the first process of a new PID namespace
// and takes its verdict. With `forkWhenNotStarted`, a program that cannot be started is
// replaced by a fork of this one running the same steps; without, nothing is made (the
// case makes its namespaces itself, as a program started afresh does). Where the kernel
// refuses a step, returns what was made, with `note` saying what is missing.
// `ownPidNamespace` is this process's PID namespace, to go back to; -1 (it could not be
// opened, errno saying why) makes none. For a process of one thread.
MadeNamespaces makeNamespaces(const char* firstProgram, int ownPidNamespace, bool forkWhenNotStarted);

// Returns normally at once unless argv asks for a server. Otherwise the server runs
// here; it never returns in the server, and returns in each forked case with argc/argv
// replaced by the client's, its descriptors, directory, environment and signal state in
// place, for the normal test main to carry on.
ServedNamespaces serveCasesIfAsked(int& argc, char**& argv);
}  // namespace kelmar::testing::detail
