#include "support/CaseServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace kelmar::testing::detail {
namespace {

using caseserver::InitVerdict;
using caseserver::readFully;
using caseserver::Request;

// A server with no client for this long ends; the next client starts another.
constexpr int kIdleSeconds = 20;

struct Identity {
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const Identity& o) const {
    return inode == o.inode && size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

bool identityOf(const char* path, Identity& out) {
  struct stat info {};
  if (::stat(path, &info) != 0) return false;
  out = {info.st_ino, info.st_size, info.st_mtim};
  return true;
}

// What a forked case needs from its request; the strings stay alive for the process's life.
struct Case {
  std::vector<char> text;
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* cwd = nullptr;
  const char* initProgram = nullptr;  // the client's program, which can be the namespace's PID 1
  Request header{};
  int fds[3] = {-1, -1, -1};
  // What the server made for it, and what the case says about it on its standard error.
  ServedNamespaces namespaces;
  std::string note;
  int mounts = -1;  // the mount namespace the case joins
};

void closeAll(int (&fds)[3]) {
  for (int& fd : fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// Reads one request from a fresh connection (the client writes it at once; a client
// that does not is dropped after a few seconds rather than holding the server).
bool readRequest(int connection, Case& c) {
  timeval limit{5, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
  iovec part{&c.header, sizeof c.header};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(connection, &message, MSG_CMSG_CLOEXEC | MSG_WAITALL);
  } while (n < 0 && errno == EINTR);
  for (cmsghdr* m = CMSG_FIRSTHDR(&message); m; m = CMSG_NXTHDR(&message, m)) {
    if (m->cmsg_level == SOL_SOCKET && m->cmsg_type == SCM_RIGHTS) {
      const std::size_t count = (m->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      int received[3] = {-1, -1, -1};
      std::memcpy(received, CMSG_DATA(m), std::min<std::size_t>(count, 3) * sizeof(int));
      for (std::size_t i = 0; i < count && i < 3; ++i) c.fds[i] = received[i];
    }
  }
  if (n != static_cast<ssize_t>(sizeof c.header) || (message.msg_flags & MSG_CTRUNC) || c.header.magic != caseserver::kMagic ||
      c.fds[0] < 0 || c.fds[1] < 0 || c.fds[2] < 0 || c.header.argc == 0 || c.header.bytes > (64u << 20)) {
    return false;
  }
  c.text.resize(c.header.bytes + 1);
  if (!readFully(connection, c.text.data(), c.header.bytes)) return false;
  c.text[c.header.bytes] = '\0';
  // cwd, the client's program, argv..., env...: each NUL-ended.
  std::vector<char*> strings;
  for (std::size_t at = 0; at < c.header.bytes;) {
    strings.push_back(c.text.data() + at);
    at += std::strlen(c.text.data() + at) + 1;
  }
  if (strings.size() != 2 + std::size_t(c.header.argc) + c.header.envc) return false;
  c.cwd = strings[0];
  c.initProgram = strings[1];
  c.argv.assign(strings.begin() + 2, strings.begin() + 2 + c.header.argc);
  c.argv.push_back(nullptr);
  c.envp.assign(strings.begin() + 2 + c.header.argc, strings.end());
  c.envp.push_back(nullptr);
  const timeval none{0, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  return true;
}

// In the forked child: becomes what an exec of the program by the client would be.
[[noreturn]] void failCase(const char* what) {
  const std::string line = std::string("kelmar case server: ") + what + ": " + std::strerror(errno) + "\n";
  [[maybe_unused]] const auto written = ::write(2, line.data(), line.size());
  ::_exit(127);
}

// The signal actions the program had when the server began: the sanitizer runtime's
// handlers (SEGV, BUS, FPE, ILL) are set up before main and must stay in each case, or
// a crash would end it without its report.
struct sigaction startActions[65];

void saveStartActions() {
  for (int signal = 1; signal < NSIG && signal <= 64; ++signal) ::sigaction(signal, nullptr, &startActions[signal]);
}

void becomeCase(Case& c) {
  for (int target = 0; target < 3; ++target) {
    if (::dup2(c.fds[target], target) < 0) failCase("dup2");
  }
  // Before the directory: joining a mount namespace moves to its root.
  if (c.mounts >= 0 && ::setns(c.mounts, CLONE_NEWNS) != 0) failCase("setns of the mount namespace");
  // Nothing of the server's (its socket, other clients' connections) reaches the case.
  ::close_range(3, ~0U, 0);
  if (!c.note.empty()) [[maybe_unused]] const auto written = ::write(2, c.note.data(), c.note.size());
  if (::chdir(c.cwd) != 0) failCase("chdir");
  ::umask(static_cast<mode_t>(c.header.umask));
  // Best effort, as for any process: a limit above the server's own hard one stays lower.
  ::setpriority(PRIO_PROCESS, 0, c.header.nice);
  cpu_set_t processors;
  CPU_ZERO(&processors);
  std::memcpy(&processors, c.header.processors, sizeof c.header.processors);
  if (CPU_COUNT(&processors) > 0) ::sched_setaffinity(0, sizeof processors, &processors);
  for (int limit = 0; limit < RLIMIT_NLIMITS; ++limit) ::setrlimit(limit, &c.header.limits[limit]);
  sigset_t mask;
  sigemptyset(&mask);
  for (int signal = 1; signal < NSIG && signal <= 64; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    const std::uint64_t bit = std::uint64_t(1) << (signal - 1);
    struct sigaction action = startActions[signal];
    if (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN) {
      action = {};
      action.sa_handler = (c.header.ignored & bit) ? SIG_IGN : SIG_DFL;
      sigemptyset(&action.sa_mask);
    }
    ::sigaction(signal, &action, nullptr);
    if (c.header.blocked & bit) sigaddset(&mask, signal);
  }
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  environ = c.envp.data();
}

// The parent pid in /proc/<pid>/stat (the field after the command, which may hold
// spaces and parentheses).
pid_t parentOf(const char* pid) {
  char path[64], text[512];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* end = std::strrchr(text, ')');
  int parent = -1;
  if (!end || std::sscanf(end + 1, " %*c %d", &parent) != 1) return -1;
  return parent;
}

// Ends `pid` and every descendant it still has, as ctest ends a program it gave up on:
// each is stopped before its children are looked up (so it starts no more), and killed
// after them. Descendants that left the case's process group (setsid, as wineserver
// does) are found this way too.
void killTree(pid_t pid) {
  ::kill(pid, SIGSTOP);
  std::vector<pid_t> children;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      if (parentOf(entry->d_name) == pid) children.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    ::closedir(proc);
  }
  for (const pid_t child : children) killTree(child);
  ::kill(pid, SIGKILL);
}

// What a case's process got (set in the case, before it returns from serve).
ServedNamespaces served;

struct Client {
  int connection = -1;
  pid_t pid = -1;   // the case, until reaped
  pid_t init = -1;  // its PID namespace's first process, until reaped
  int initSocket = -1;
  std::int32_t status = 0;
};

std::string failure(const char* what, int error) {
  return std::string("kelmar test support: ") + what + ": " + std::strerror(error) + "\n";
}

// Whether the case's program would make namespaces of its own (the same rules as a
// program started afresh: CaseNamespaces.h).
bool wantsNamespaces(const Case& c) {
  constexpr const char kOff[] = "KELMAR_TEST_NO_NAMESPACES=";
  const char* off = nullptr;
  for (const char* entry : c.envp) {
    if (entry && std::strncmp(entry, kOff, sizeof kOff - 1) == 0) {
      off = entry + sizeof kOff - 1;  // the first, as getenv reads it
      break;
    }
  }
  return caseserver::wantsNamespaces(static_cast<int>(c.argv.size()) - 1, c.argv.data(), off);
}

// Makes the case's namespaces without a copy of this program in between: the
// namespace's PID 1 is the small client program (makeNamespaces); the case is then
// forked straight into that PID namespace (this process's children are born there until
// it goes back) and joins the mount namespace before it becomes the case. Returns with
// this process's children born in the PID namespace when the case is to be;
// `client.init` is the first process, if any. Where the kernel refuses a step, the case
// runs with what was made and says so, as a program that made its own would.
bool prepareNamespaces(Case& c, Client& client, int ownPidNamespace) {
  if (!wantsNamespaces(c) || ownPidNamespace < 0) return false;
  MadeNamespaces made = makeNamespaces(c.initProgram, ownPidNamespace, false);
  // Not started: the case makes its namespaces itself, as a program started afresh does.
  if (!made.made.served) return false;
  c.namespaces = made.made;
  c.note = std::move(made.note);
  c.mounts = made.mounts;
  client.init = made.init;
  client.initSocket = made.tie;
  return made.bornInside;
}

}  // namespace

MadeNamespaces makeNamespaces(const char* firstProgram, int ownPidNamespace, bool forkWhenNotStarted) {
  MadeNamespaces made;
  bool newPid = false;
  int pidError = errno;
  auto back = [&] {
    if (newPid && ::setns(ownPidNamespace, CLONE_NEWPID) != 0) ::_exit(1);  // cannot be: it is this one's own
    newPid = false;
  };
  auto newPidNamespace = [&] {
    if (ownPidNamespace < 0) return;
    newPid = ::unshare(CLONE_NEWPID) == 0;
    pidError = errno;
  };
  newPidNamespace();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    made.note = failure("socketpair", errno);
    back();
    return made;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
  char* args[] = {const_cast<char*>(firstProgram), const_cast<char*>(caseserver::kInitArgument), nullptr};
  char* noEnvironment[] = {nullptr};
  pid_t init = -1;
  bool started = ::posix_spawn(&init, firstProgram, &actions, nullptr, args, noEnvironment) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started && forkWhenNotStarted) {
    // The start that failed was the new PID namespace's first process, and the namespace
    // ended with it: the fork gets another.
    back();
    newPidNamespace();
    std::fflush(nullptr);
    init = ::fork();
    if (init == 0) {
      ::close(pair[0]);
      caseserver::runFirstProcess(pair[1]);
    }
    started = init > 0;
    if (!started) made.note = failure("fork", errno);
  }
  ::close(pair[1]);
  if (!started) {
    ::close(pair[0]);
    back();
    return made;
  }
  made.made.served = true;
  made.init = init;
  made.tie = pair[0];
  InitVerdict verdict{'u', 0};
  pollfd answer{made.tie, POLLIN, 0};
  int polled;
  do {
    polled = ::poll(&answer, 1, 10000);
  } while (polled < 0 && errno == EINTR);
  if (polled != 1 || ::recv(made.tie, &verdict, sizeof verdict, MSG_WAITALL) != sizeof verdict) {
    verdict = {'u', polled == 0 ? ETIMEDOUT : ECHILD};
  }
  if (verdict.reached == 'm' || verdict.reached == 'p') {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/ns/mnt", static_cast<int>(init));
    made.mounts = ::open(path, O_RDONLY | O_CLOEXEC);
    if (made.mounts < 0) verdict = {'u', errno};
  }
  switch (verdict.reached) {
    case 'p':
      made.made.ownMounts = made.made.ownProcesses = true;
      made.bornInside = true;
      return made;
    case 'm':
      made.made.ownMounts = true;
      made.note = newPid ? "kelmar test support: no process table of its own: /proc cannot be mounted\n"
                         : failure("no PID namespace of its own", pidError);
      break;
    case 'n':
      made.note = failure("cannot make its mounts private", verdict.error);
      ::kill(init, SIGKILL);
      break;
    default:
      made.note = failure("no mount namespace of its own", verdict.error);
      ::kill(init, SIGKILL);
      break;
  }
  back();
  return made;
}

namespace {

// Each case's leak check at its end reads every loaded module's writable segments (their
// data and zero-filled parts). A page of them the server never touched has no entry in
// the page tables a fork copies, so every case faulted it in again: a sanitizer
// runtime's zero-filled part alone is 6 MB that nothing else reads, some 1,500 faults
// per case. Read once here, such a page maps the shared zero page (or the file's page),
// and each fork inherits the entry. Reading changes nothing a case sees.
// Uninstrumented: the segments hold the sanitizer's poisoned gaps between globals.
__attribute__((no_sanitize("address"))) int readEachPage(dl_phdr_info* info, std::size_t, void*) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_W) || segment.p_memsz == 0) continue;
    const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    const std::uintptr_t end = begin + segment.p_memsz;
    for (std::uintptr_t at = begin & ~(page - 1); at < end; at += page) {
      [[maybe_unused]] const char byte = *reinterpret_cast<const volatile char*>(std::max(at, begin));
    }
  }
  return 0;
}

void mapWritableSegments() { ::dl_iterate_phdr(readEachPage, nullptr); }

// Never returns in the server; returns the case's argv in each forked case.
char** serve(const char* name) {
  saveStartActions();
  mapWritableSegments();
  const int ready = ::fcntl(3, F_GETFD) >= 0 ? 3 : -1;
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(name);
  if (listener < 0 || length == 0 || length + 1 > sizeof address.sun_path) ::_exit(1);
  // An abstract name: bind is the lock (a second server gets EADDRINUSE and leaves), and
  // the name goes with the last descriptor, so no stale socket file is ever left.
  std::memcpy(address.sun_path + 1, name, length);
  const auto addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), addressLength) != 0 || ::listen(listener, 64) != 0) {
    ::_exit(0);
  }
  char exe[4096];
  const ssize_t exeLength = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  Identity own;
  if (exeLength <= 0 || !identityOf("/proc/self/exe", own)) ::_exit(1);
  exe[exeLength] = '\0';

  const int children = caseserver::childEndings();
  if (children < 0) ::_exit(1);
  ::signal(SIGPIPE, SIG_IGN);

  if (ready >= 0) {
    [[maybe_unused]] const auto written = ::write(ready, "r", 1);
    ::close(ready);
  }
  const uid_t user = ::getuid();
  const pid_t self = ::getpid();
  const int ownPidNamespace = ::open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
  std::vector<Client> clients;
  bool listening = true;
  time_t idleSince = ::time(nullptr);
  for (;;) {
    std::vector<pollfd> watched;
    watched.push_back({children, POLLIN, 0});
    watched.push_back({listening ? listener : -1, POLLIN, 0});
    for (const Client& client : clients) watched.push_back({client.connection, POLLIN | POLLRDHUP, 0});
    const int n = ::poll(watched.data(), watched.size(), 1000);
    if (n < 0 && errno != EINTR) ::_exit(1);

    if (watched[0].revents) {
      signalfd_siginfo info;
      while (::read(children, &info, sizeof info) > 0) {
      }
      for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid <= 0) break;
        for (Client& client : clients) {
          if (client.pid == pid) {
            client.status = status;
            client.pid = -1;
            // Every process the case left in its namespace ends with the first.
            if (client.init > 0) ::kill(client.init, SIGKILL);
          } else if (client.init == pid) {
            client.init = -1;
            ::close(client.initSocket);
            client.initSocket = -1;
          } else {
            continue;
          }
          // The answer waits for the namespace's end, as the program's own end waited for it.
          if (client.pid < 0 && client.init < 0 && client.connection >= 0) {
            const std::int32_t answer = client.status;
            [[maybe_unused]] const auto written = ::send(client.connection, &answer, sizeof answer, MSG_NOSIGNAL);
            ::close(client.connection);
            client.connection = -1;
          }
        }
      }
    }
    // A client that went away (ctest's timeout kills it) takes its case with it: the
    // case, its descendants, its process group, and its PID namespace's first process,
    // and with that every process of the namespace.
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& client = clients[i];
      const short events = watched[2 + i].revents;
      if (!events || client.connection < 0) continue;
      bool gone = (events & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
      if (!gone && (events & POLLIN)) {
        std::int32_t signal = 0;
        const ssize_t got = ::recv(client.connection, &signal, sizeof signal, MSG_DONTWAIT);
        if (got == sizeof signal && signal > 0 && signal < NSIG && client.pid > 0) ::kill(client.pid, signal);
        gone = got == 0;
      }
      if (gone) {
        if (client.pid > 0) {
          killTree(client.pid);
          ::kill(-client.pid, SIGKILL);
        }
        if (client.init > 0) ::kill(client.init, SIGKILL);
        ::close(client.connection);
        client.connection = -1;
      }
    }
    std::erase_if(clients, [](const Client& c) { return c.connection < 0 && c.pid < 0 && c.init < 0; });

    if (listening && watched[1].revents) {
      const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      ucred peer{};
      socklen_t peerLength = sizeof peer;
      if (connection >= 0 && (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 ||
                              peer.uid != user)) {
        ::close(connection);  // an abstract name is open to every user: serve our own only
      } else if (connection >= 0) {
        Case c;
        Client client{connection, -1};
        pid_t pid = -2;
        if (readRequest(connection, c)) {
          const bool inNewPidNamespace = prepareNamespaces(c, client, ownPidNamespace);
          std::fflush(nullptr);
          pid = ::fork();
          if (pid != 0 && inNewPidNamespace && ::setns(ownPidNamespace, CLONE_NEWPID) != 0) ::_exit(1);
          if (pid < 0 && client.init > 0) ::kill(client.init, SIGKILL);
        }
        if (pid == 0) {
          // Dies with the server, which holds the client's wait. In a PID namespace of its
          // own the parent is outside and reads as 0; there the first process's tie to
          // the server takes the case with it if the server is already gone.
          if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || (::getppid() != self && !c.namespaces.ownProcesses)) {
            ::_exit(127);
          }
          ::setpgid(0, 0);
          // The argv and environment live as long as the case (never destroyed: exit
          // handlers may still read the environment).
          static Case& kept = *new Case(std::move(c));
          becomeCase(kept);
          served = kept.namespaces;
          return kept.argv.data();
        }
        closeAll(c.fds);
        if (c.mounts >= 0) ::close(c.mounts);
        if (pid > 0) {
          ::setpgid(pid, pid);
          const std::int32_t started = pid;
          [[maybe_unused]] const auto sent = ::send(connection, &started, sizeof started, MSG_NOSIGNAL);
          client.pid = pid;
          clients.push_back(client);
        } else if (client.init > 0) {
          // The first process is still to be reaped: the client learns nothing and runs
          // the program itself.
          ::close(connection);
          client.connection = -1;
          clients.push_back(client);
        } else {
          ::close(connection);
        }
      }
    }

    if (!clients.empty()) {
      idleSince = ::time(nullptr);
    } else if (::time(nullptr) - idleSince >= kIdleSeconds) {
      ::_exit(0);
    }
    // A relinked program gets a server of its own (its name holds the file's identity);
    // this one stops taking clients and ends once its cases have.
    Identity now;
    if (listening && (!identityOf(exe, now) || !(now == own))) {
      ::close(listener);
      listening = false;
    }
    if (!listening && clients.empty()) ::_exit(0);
  }
}

}  // namespace

ServedNamespaces serveCasesIfAsked(int& argc, char**& argv) {
  if (argc != 3 || std::strcmp(argv[1], caseserver::kServerArgument) != 0) return {};
  char** caseArgv = serve(argv[2]);
  int count = 0;
  while (caseArgv[count]) ++count;
  argc = count;
  argv = caseArgv;
  return served;
}

}  // namespace kelmar::testing::detail
