#include "base/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <dirent.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "base/Error.h"

extern char** environ;

namespace kelmar {

struct ChildProcess::Signaller::State {
  std::mutex mutex;
  pid_t pid = -1;
  int pidfd = -1;  // -1 on kernels without pidfd_open
  bool reaped = false;
  bool leadsGroup = false;  // started as the leader of a process group of its own

  ~State() {
    if (pidfd >= 0) ::close(pidfd);
  }

  // Whether the child has ended, without reaping it.
  bool exited() {
    {
      std::lock_guard lock(mutex);
      if (reaped) return true;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      return ::poll(&p, 1, 0) > 0;
    }
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  }
};

namespace {

using State = ChildProcess::Signaller::State;
using SteadyClock = std::chrono::steady_clock;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Appends what `fd` holds now, up to `limit` bytes in all, discarding the rest; false at
// the end of the stream or on an error.
bool readAvailable(int fd, std::string& into, std::size_t limit) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      const std::size_t room = into.size() < limit ? limit - into.size() : 0;
      into.append(buffer, std::min(static_cast<size_t>(n), room));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

ChildProcess::Exit decode(int status) {
  if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
  if (WIFEXITED(status)) return {false, WEXITSTATUS(status)};
  return {false, status};
}

// Owns the spawn attributes and file actions for the length of one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// The processes other than this one that hold the pipe whose end `fd` is, as
// "<pid> (<short name>)", comma-separated; empty when none can be seen (a process of
// another user, say).
std::string pipeHolders(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return {};
  const std::string link = "pipe:[" + std::to_string(status.st_ino) + "]";
  const std::string self = std::to_string(::getpid());
  std::string holders;
  DIR* proc = ::opendir("/proc");
  if (!proc) return {};
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || self == entry->d_name) continue;
    const std::string base = std::string("/proc/") + entry->d_name;
    DIR* fds = ::opendir((base + "/fd").c_str());
    if (!fds) continue;
    bool holds = false;
    char target[64];
    while (const dirent* open = ::readdir(fds)) {
      if (open->d_name[0] == '.') continue;
      const ssize_t length = ::readlink((base + "/fd/" + open->d_name).c_str(), target, sizeof target);
      if (length > 0 && std::string_view(target, static_cast<size_t>(length)) == link) {
        holds = true;
        break;
      }
    }
    ::closedir(fds);
    if (!holds) continue;
    std::string name;
    if (const int comm = ::open((base + "/comm").c_str(), O_RDONLY | O_CLOEXEC); comm >= 0) {
      char text[64];
      const ssize_t length = ::read(comm, text, sizeof text);
      if (length > 0) name.assign(text, static_cast<size_t>(length));
      ::close(comm);
    }
    while (!name.empty() && name.back() == '\n') name.pop_back();
    if (!holders.empty()) holders += ", ";
    holders += std::string(entry->d_name) + " (" + name + ")";
  }
  ::closedir(proc);
  return holders;
}

// Writes all of `bytes`; false when the file refuses them (the copy then writes no more).
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// The copy of one output pipe to a log through a cap. While the output fits the cap it
// is written as it comes, so the log is current; once it grows past the cap, the file
// is cut back to the head and only the last `tail` bytes are kept, in memory, until the
// stream ends and they are written after the line that marks the cut.
//
// A process the child started may hold the stream open long after the child ended (a
// Wine service that outlives its run, say). The copy then reads on for kCopyGrace after
// the child was reaped, and no longer: it names the holder in the log and lets go of
// the stream, so what the holder writes later is dropped, and no thread waits on it.
struct ChildProcess::Copy {
  static constexpr std::chrono::seconds kCopyGrace{2};

  int input = -1;  // the pipe's read end, blocking
  int log = -1;    // this copy's own descriptor of the log
  int wake = -1;   // an eventfd: the child was reaped
  OutputCap cap;

  std::mutex mutex;
  std::condition_variable changed;
  bool busy = false;  // a piece read and not yet written
  bool ended = false;
  std::optional<SteadyClock::time_point> stopAt;  // set once the child was reaped

  ~Copy() {
    if (input >= 0) ::close(input);
    if (log >= 0) ::close(log);
    if (wake >= 0) ::close(wake);
  }

  // The child was reaped: the copy stops reading kCopyGrace from now.
  void childReaped() {
    {
      std::lock_guard lock(mutex);
      if (stopAt) return;
      stopAt = SteadyClock::now() + kCopyGrace;
    }
    const std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }

  // Waits until the stream can be read; false once the copy is to stop.
  bool readable() {
    for (;;) {
      int timeoutMs = -1;
      {
        std::lock_guard lock(mutex);
        if (stopAt) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(*stopAt - SteadyClock::now()).count();
          if (left <= 0) return false;
          timeoutMs = static_cast<int>(left);
        }
      }
      pollfd fds[2] = {{input, POLLIN, 0}, {wake, POLLIN, 0}};
      const int rc = ::poll(fds, wake >= 0 ? 2 : 1, timeoutMs);
      if (rc < 0 && errno != EINTR) return true;  // the read tells what is wrong
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(wake, &count, sizeof count);
      }
      if (fds[0].revents) return true;
    }
  }

  void run() {
    std::uint64_t total = 0;   // bytes of output read
    std::uint64_t inFile = 0;  // of them, written to the log
    std::optional<off_t> headEnd;
    bool cut = false, writable = true;
    std::string tail;  // the output after the head, its last `cap.tail` bytes at least
    if (cap.head == 0) headEnd = ::lseek(log, 0, SEEK_CUR);
    std::string buffer(65536, '\0');
    bool abandoned = false;
    for (;;) {
      if (!readable()) {
        abandoned = true;
        break;
      }
      const ssize_t n = ::read(input, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      {
        std::lock_guard lock(mutex);
        busy = true;
      }
      std::string_view piece(buffer.data(), static_cast<size_t>(n));
      total += piece.size();
      if (!cut && inFile < cap.head) {
        const auto first = piece.substr(0, std::min<std::uint64_t>(piece.size(), cap.head - inFile));
        writable = writable && writeAll(log, first);
        inFile += first.size();
        piece.remove_prefix(first.size());
        if (inFile == cap.head) headEnd = ::lseek(log, 0, SEEK_CUR);
      }
      if (!piece.empty()) {
        tail.append(piece);
        if (tail.size() > 2 * cap.tail + buffer.size()) tail.erase(0, tail.size() - cap.tail);
        if (!cut && inFile + piece.size() <= cap.head + cap.tail) {
          writable = writable && writeAll(log, piece);
          inFile += piece.size();
        } else if (!cut) {
          cut = true;
          if (headEnd && *headEnd >= 0 && ::ftruncate(log, *headEnd) == 0) {
            ::lseek(log, *headEnd, SEEK_SET);
          } else {
            writable = false;  // the file cannot be cut back: nothing more goes to it
          }
        }
      }
      {
        std::lock_guard lock(mutex);
        busy = false;
      }
      changed.notify_all();
    }
    if (cut && writable) {
      if (tail.size() > cap.tail) tail.erase(0, tail.size() - cap.tail);
      const std::uint64_t dropped = total - cap.head - tail.size();
      writeAll(log, "\n[kelmar: " + std::to_string(dropped) + " bytes of output cut here]\n");
      writeAll(log, tail);
    }
    if (abandoned && writable) {
      const std::string holders = pipeHolders(input);
      writeAll(log, "\n[kelmar: the program ended " + std::to_string(kCopyGrace.count()) +
                        " s ago and its output is still held open by " +
                        (holders.empty() ? std::string("a process that cannot be named") : holders) +
                        "; what it writes from now on is dropped]\n");
    }
    {
      std::lock_guard lock(mutex);
      if (abandoned) {
        ::close(input);
        input = -1;
      }
      ended = true;
    }
    changed.notify_all();
  }

  // Waits until what the pipe holds now is in the log: the end of the stream, or the
  // copy idle with nothing left to read and a writer still holding the pipe open.
  void settle() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (ended) return;
      if (!busy) {
        int pending = 0;
        pollfd p{input, POLLIN, 0};
        const bool hungUp = ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
        if (::ioctl(input, FIONREAD, &pending) == 0 && pending == 0 && !hungUp) return;
      }
      changed.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
};

bool ChildProcess::Signaller::send(int signal) const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->reaped) return false;
  if (state_->pidfd >= 0) return ::syscall(SYS_pidfd_send_signal, state_->pidfd, signal, nullptr, 0) == 0;
  // Not yet reaped, so the id is still this child's (a zombie keeps it).
  return ::kill(state_->pid, signal) == 0;
}

bool ChildProcess::Signaller::hasExited() const { return !state_ || state_->exited(); }

ChildProcess::Environment ChildProcess::currentEnvironment() {
  Environment entries;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry = *e;
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    entries.emplace(std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1)));
  }
  return entries;
}

ChildProcess ChildProcess::start(const Options& options) {
  SpawnSetup setup;
  int outRead = -1, errRead = -1;
  int pipes[2][2] = {{-1, -1}, {-1, -1}};
  auto closeAll = [&] {
    for (auto& pair : pipes) {
      closeFd(pair[0]);
      closeFd(pair[1]);
    }
  };

  struct Wiring {
    const Stream& stream;
    int target;
    int flags;
  };
  const Wiring wirings[] = {{options.standardInput, STDIN_FILENO, O_RDONLY},
                            {options.standardOutput, STDOUT_FILENO, O_WRONLY},
                            {options.standardError, STDERR_FILENO, O_WRONLY}};
  // The capped copies: the pipe's write end for the child, and the copy that reads it.
  struct CopyWiring {
    int fd;
    int writeEnd;
    std::shared_ptr<Copy> copy;
  };
  std::vector<CopyWiring> copyWirings;
  auto closeCopies = [&] {
    for (auto& wiring : copyWirings) closeFd(wiring.writeEnd);
  };
  for (const auto& wiring : wirings) {
    switch (wiring.stream.kind) {
      case Stream::Kind::cappedCopy: {
        if (wiring.target == STDIN_FILENO) throw PosixError(EINVAL, "capped copy of standard input");
        auto shared = std::find_if(copyWirings.begin(), copyWirings.end(),
                                   [&](const CopyWiring& other) { return other.fd == wiring.stream.fd; });
        if (shared == copyWirings.end()) {
          int pair[2] = {-1, -1};
          auto copy = std::make_shared<Copy>();
          copy->cap = wiring.stream.cap;
          copy->log = ::fcntl(wiring.stream.fd, F_DUPFD_CLOEXEC, 0);
          copy->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
          if (copy->log < 0 || copy->wake < 0 || ::pipe2(pair, O_CLOEXEC) != 0) {
            const int err = errno;
            closeAll();
            closeCopies();
            throw PosixError(err, "pipe for " + options.executable.string());
          }
          copy->input = pair[0];
          copyWirings.push_back({wiring.stream.fd, pair[1], std::move(copy)});
          shared = std::prev(copyWirings.end());
        }
        posix_spawn_file_actions_adddup2(&setup.actions, shared->writeEnd, wiring.target);
        break;
      }
      case Stream::Kind::null:
        posix_spawn_file_actions_addopen(&setup.actions, wiring.target, "/dev/null", wiring.flags, 0);
        break;
      case Stream::Kind::inherit:
        break;
      case Stream::Kind::descriptor:
        posix_spawn_file_actions_adddup2(&setup.actions, wiring.stream.fd, wiring.target);
        break;
      case Stream::Kind::capture: {
        if (wiring.target == STDIN_FILENO) throw PosixError(EINVAL, "capture of standard input");
        auto& pair = pipes[wiring.target == STDOUT_FILENO ? 0 : 1];
        if (::pipe2(pair, O_CLOEXEC) != 0) {
          const int err = errno;
          closeAll();
          closeCopies();
          throw PosixError(err, "pipe for " + options.executable.string());
        }
        ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
        posix_spawn_file_actions_adddup2(&setup.actions, pair[1], wiring.target);
        break;
      }
    }
  }

  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.ownProcessGroup) {
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&setup.attributes, flags);

  std::vector<std::string> argvStore;
  argvStore.reserve(options.arguments.size() + 1);
  argvStore.push_back(options.executable.string());
  argvStore.insert(argvStore.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  std::vector<char*> envp;
  char** env = environ;
  if (options.environment) {
    envStore.reserve(options.environment->size());
    for (const auto& [name, value] : *options.environment) envStore.push_back(name + "=" + value);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  const char* path = options.executable.c_str();
  const int rc = options.searchPath ? ::posix_spawnp(&pid, path, &setup.actions, &setup.attributes, argv.data(), env)
                                    : ::posix_spawn(&pid, path, &setup.actions, &setup.attributes, argv.data(), env);
  closeFd(pipes[0][1]);
  closeFd(pipes[1][1]);
  closeCopies();
  if (rc != 0) {
    closeAll();
    throw PosixError(rc, options.executable.string());
  }
  outRead = pipes[0][0];
  errRead = pipes[1][0];

  auto state = std::make_shared<State>();
  state->pid = pid;
  state->leadsGroup = options.ownProcessGroup;
  state->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (state->pidfd >= 0) ::fcntl(state->pidfd, F_SETFD, FD_CLOEXEC);
  ChildProcess child(std::move(state), outRead, errRead);
  child.outLimit_ = options.standardOutput.kind == Stream::Kind::capture ? options.standardOutput.limit : SIZE_MAX;
  child.errLimit_ = options.standardError.kind == Stream::Kind::capture ? options.standardError.limit : SIZE_MAX;
  for (auto& wiring : copyWirings) {
    std::thread([copy = wiring.copy] { copy->run(); }).detach();
    child.copies_.push_back(std::move(wiring.copy));
  }
  return child;
}

ChildProcess::ChildProcess(std::shared_ptr<State> state, int outFd, int errFd)
    : state_(std::move(state)), outFd_(outFd), errFd_(errFd) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : state_(std::move(other.state_)),
      outFd_(std::exchange(other.outFd_, -1)),
      errFd_(std::exchange(other.errFd_, -1)),
      outLimit_(other.outLimit_),
      errLimit_(other.errLimit_),
      copies_(std::move(other.copies_)),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)),
      exit_(other.exit_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    ChildProcess old(std::move(*this));  // ends the child this handle held
    state_ = std::move(other.state_);
    outFd_ = std::exchange(other.outFd_, -1);
    errFd_ = std::exchange(other.errFd_, -1);
    outLimit_ = other.outLimit_;
    errLimit_ = other.errLimit_;
    copies_ = std::move(other.copies_);
    output_ = std::move(other.output_);
    error_ = std::move(other.error_);
    exit_ = other.exit_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (state_ && !exit_) {
    sendToGroup(SIGKILL);
    wait();
  }
  closeCaptures();
}

void ChildProcess::sendToGroup(int signal) const {
  if (!state_) return;
  if (!state_->leadsGroup) {
    send(signal);
    return;
  }
  // The group keeps the leader's id while any member lives, reaped leader or not, so
  // the id names no other process then.
  ::kill(-state_->pid, signal);
}

void ChildProcess::closeCaptures() {
  closeFd(outFd_);
  closeFd(errFd_);
}

void ChildProcess::waitForCopies() {
  for (const auto& copy : copies_) copy->settle();
}

pid_t ChildProcess::pid() const { return state_ ? state_->pid : -1; }

std::optional<ChildProcess::Exit> ChildProcess::waitUntil(std::optional<Deadline> deadline) {
  if (exit_) return exit_;
  if (!state_) return std::nullopt;
  bool outOpen = outFd_ >= 0, errOpen = errFd_ >= 0;
  for (;;) {
    if (state_->exited()) break;
    int timeoutMs = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
      if (left <= 0) return std::nullopt;
      timeoutMs = static_cast<int>(std::min<long long>(left, 60'000));
    }
    pollfd fds[3];
    nfds_t count = 0;
    if (state_->pidfd >= 0) fds[count++] = {state_->pidfd, POLLIN, 0};
    if (outOpen) fds[count++] = {outFd_, POLLIN, 0};
    if (errOpen) fds[count++] = {errFd_, POLLIN, 0};
    // Without a pidfd the exit can only be looked for, in short steps.
    if (state_->pidfd < 0) timeoutMs = timeoutMs < 0 ? 10 : std::min(timeoutMs, 10);
    if (count > 0) {
      const int rc = ::poll(fds, count, timeoutMs);
      if (rc < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs < 0 ? 10 : timeoutMs));
    }
    if (outOpen) outOpen = readAvailable(outFd_, output_, outLimit_);
    if (errOpen) errOpen = readAvailable(errFd_, error_, errLimit_);
  }
  if (outOpen) readAvailable(outFd_, output_, outLimit_);
  if (errOpen) readAvailable(errFd_, error_, errLimit_);
  closeCaptures();
  waitForCopies();

  // Reaped under the lock that every signal takes, so none can follow the reap.
  std::lock_guard lock(state_->mutex);
  int status = 0;
  while (::waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  state_->reaped = true;
  exit_ = decode(status);
  for (const auto& copy : copies_) copy->childReaped();
  return exit_;
}

ChildProcess::Exit ChildProcess::terminate(std::chrono::milliseconds grace) {
  if (exit_) return *exit_;
  sendToGroup(SIGTERM);
  auto done = waitFor(grace);
  // A member of the group that outlived the grace, or ignored the request while its
  // leader obeyed, is ended all the same.
  sendToGroup(SIGKILL);
  return done ? *done : wait();
}

void ChildProcess::detach() {
  if (!state_) return;
  closeCaptures();
  if (!exit_) {
    std::thread([child = std::move(*this)]() mutable { child.wait(); }).detach();
  }
  state_.reset();
}

}  // namespace kelmar
