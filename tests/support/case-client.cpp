// kelmar-case-client <test program> <arguments>...
// What ctest runs for each test case: hands the case to the case server of that build of
// the program (CaseServer.h), starting one if none answers, and ends as the case ended
// (the same exit status, or death by the same signal). Without a server it becomes the
// program itself (exec). Plain C++ and libc only, and not instrumented: it starts for
// every case, so its own start must cost next to nothing.
// kelmar-case-client --kelmar-case-init: the first process of a case's own PID namespace
// (CaseNamespaces.h), started by the server for each served case and by a test program
// that runs its cases itself.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CaseServer.h"

extern char** environ;

namespace {

using kelmar::testing::caseserver::endAs;
using kelmar::testing::caseserver::readFully;
using kelmar::testing::caseserver::Request;

[[noreturn]] void execProgram(char** args) {
  ::execv(args[0], args);
  std::fprintf(stderr, "kelmar-case-client: cannot run %s: %s\n", args[0], std::strerror(errno));
  ::_exit(127);
}

// Variables read before main (by the loader, the sanitizers, and GoogleTest, whose flags
// take their defaults from the environment in static initialisers): a server started
// with other values would not be the program the client would exec, so they pick the
// server.
constexpr const char* kStartVariables[] = {"ASAN_OPTIONS",    "LSAN_OPTIONS", "UBSAN_OPTIONS",  "LD_PRELOAD",
                                           "LD_LIBRARY_PATH", "LD_BIND_NOW",  "GLIBC_TUNABLES", "MALLOC_CHECK_",
                                           "XML_OUTPUT_FILE"};
constexpr const char* kStartPrefixes[] = {"GTEST_", "TESTBRIDGE_"};

std::uint64_t fnv(std::uint64_t hash, const std::string& text) {
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return (hash ^ 0xff) * 1099511628211ull;
}

// The server's name: one per user, program file (its path and identity) and start variables.
// `path` is the program's full path, which the server is started with.
bool serverName(const char* program, std::string& name, std::string& path) {
  struct stat info {};
  char* real = ::realpath(program, nullptr);
  if (!real || ::stat(real, &info) != 0) {
    std::free(real);
    return false;
  }
  path = real;
  std::free(real);
  std::uint64_t hash = fnv(1469598103934665603ull, path);
  for (const char* variable : kStartVariables) {
    const char* value = std::getenv(variable);
    hash = fnv(hash, value ? std::string("=") + value : std::string());
  }
  for (char** e = environ; *e; ++e) {
    for (const char* prefix : kStartPrefixes) {
      if (std::strncmp(*e, prefix, std::strlen(prefix)) == 0) hash = fnv(hash, *e);
    }
  }
  char text[160];
  std::snprintf(text, sizeof text, "kelmar-case-%u-%016llx-%llx-%llx-%llx.%ld", static_cast<unsigned>(::getuid()),
                static_cast<unsigned long long>(hash), static_cast<unsigned long long>(info.st_ino),
                static_cast<unsigned long long>(info.st_size), static_cast<unsigned long long>(info.st_mtim.tv_sec),
                static_cast<long>(info.st_mtim.tv_nsec));
  name = text;
  return name.size() + 2 <= sizeof(sockaddr_un{}.sun_path);
}

int connectTo(const std::string& name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Starts a server detached from this process (a process group of its own, /dev/null for
// 0/1/2, so it holds none of ctest's pipes and a signal to the caller's group misses it)
// and waits until it listens or has left (another client's server took the name first).
// It stays in the caller's session: where the kernel groups processes by session for
// scheduling, a session of its own would compete with the run that started it as an
// equal, and a nice level in that run (scripts/test's fuzz step) would stop meaning
// anything against the cases.
void startServer(const char* program, const std::string& name) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  const pid_t middle = ::fork();
  if (middle == 0) {
    ::setpgid(0, 0);
    if (::fork() != 0) ::_exit(0);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 || ::dup2(ready[1], 3) < 0) {
      ::_exit(127);
    }
    ::close_range(4, ~0U, 0);
    if (::chdir("/") != 0) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
    const char* args[] = {program, kelmar::testing::caseserver::kServerArgument, name.c_str(), nullptr};
    ::execv(program, const_cast<char**>(args));
    ::_exit(127);
  }
  ::close(ready[1]);
  if (middle > 0) {
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    char byte;
    while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  ::close(ready[0]);
}

bool writeFully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool sendRequest(int fd, char** args, const Request& start) {
  std::string text;
  char cwd[8192];
  if (!::getcwd(cwd, sizeof cwd)) return false;
  text.append(cwd).push_back('\0');
  // The server starts this program as the first process of the case's PID namespace.
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return false;
  text.append(self, static_cast<std::size_t>(length)).push_back('\0');
  Request header = start;
  for (char** a = args; *a; ++a, ++header.argc) text.append(*a).push_back('\0');
  for (char** e = environ; *e; ++e, ++header.envc) text.append(*e).push_back('\0');
  header.bytes = static_cast<std::uint32_t>(text.size());
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))] = {};
  iovec part{&header, sizeof header};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* fds = CMSG_FIRSTHDR(&message);
  fds->cmsg_level = SOL_SOCKET;
  fds->cmsg_type = SCM_RIGHTS;
  fds->cmsg_len = CMSG_LEN(3 * sizeof(int));
  const int own[3] = {0, 1, 2};
  std::memcpy(CMSG_DATA(fds), own, sizeof own);
  ssize_t sent;
  do {
    sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(sizeof header) && writeFully(fd, text.data(), text.size());
}

// A termination signal to this client goes to the case, as it would to the program.
volatile sig_atomic_t connection = -1;

void forward(int signal) {
  const std::int32_t number = signal;
  if (connection >= 0) [[maybe_unused]] const auto sent = ::send(connection, &number, sizeof number, MSG_NOSIGNAL);
}

bool servedDirectly(int argc, char** argv) {
  const char* off = std::getenv("KELMAR_TEST_CASE_SERVER");
  if (off && std::strcmp(off, "0") == 0) return true;
  // Listing the cases (ctest's discovery) starts once per program and run: no server.
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kelmar-case-client <test program> [arguments...]\n");
    return 2;
  }
  // PID 1 of a case's PID namespace, started with its socket as descriptor 3 by the server
  // (the case itself is the server's child, born into this namespace) or by a test
  // program that runs its cases itself. A copy of the big test program in this place
  // would cost a fork of its whole address space per case, and its end as much again.
  if (argc == 2 && std::strcmp(argv[1], kelmar::testing::caseserver::kInitArgument) == 0) {
    kelmar::testing::caseserver::runFirstProcess(3);
  }
  char** args = argv + 1;
  if (servedDirectly(argc, argv)) execProgram(args);

  // What an exec would hand on: the mask, the ignored signals and the umask as they are now.
  Request start{};
  start.magic = kelmar::testing::caseserver::kMagic;
  sigset_t mask;
  ::sigprocmask(SIG_SETMASK, nullptr, &mask);
  for (int signal = 1; signal < NSIG && signal <= 64; ++signal) {
    const std::uint64_t bit = std::uint64_t(1) << (signal - 1);
    if (sigismember(&mask, signal) == 1) start.blocked |= bit;
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) start.ignored |= bit;
  }
  const mode_t umask = ::umask(0);
  ::umask(umask);
  start.umask = umask;
  errno = 0;
  start.nice = ::getpriority(PRIO_PROCESS, 0);
  cpu_set_t processors;
  CPU_ZERO(&processors);
  if (::sched_getaffinity(0, sizeof processors, &processors) == 0) {
    static_assert(sizeof processors >= sizeof start.processors);
    std::memcpy(start.processors, &processors, sizeof start.processors);
  }
  for (int limit = 0; limit < RLIMIT_NLIMITS; ++limit) ::getrlimit(limit, &start.limits[limit]);

  std::string name, path;
  if (!serverName(args[0], name, path)) execProgram(args);  // exec reports a missing program
  int fd = connectTo(name);
  // A server that lost the race for the name to another client's leaves at once; the
  // winner may have bound the name without listening yet, so try again.
  for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {
    startServer(path.c_str(), name);
    fd = connectTo(name);
  }
  if (fd < 0) {
    std::fprintf(stderr, "kelmar-case-client: no case server for %s (%s); running it directly\n", args[0],
                 std::strerror(errno));
    execProgram(args);
  }
  // Termination signals from here on reach the case; before the server took it, they end
  // this client as they would the program.
  connection = fd;
  struct sigaction action {};
  action.sa_handler = forward;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  bool started = false;
  std::int32_t pid = 0;
  if (sendRequest(fd, args, start) && readFully(fd, &pid, sizeof pid)) started = pid > 0;
  if (!started) {
    ::close(fd);
    std::fprintf(stderr, "kelmar-case-client: the case server of %s did not take the case; running it directly\n",
                 args[0]);
    execProgram(args);
  }
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
      ::sigaction(signal, &action, nullptr);
    }
  }
  std::int32_t status = 0;
  if (!readFully(fd, &status, sizeof status)) {
    std::fprintf(stderr, "kelmar-case-client: the case server of %s ended before the case did\n", args[0]);
    return 1;
  }
  endAs(status);
}
