#include "platform/URLSchemeForwarding.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "async/MainThread.h"
#include "platform/BrowserAuthSession.h"
#include "platform/SystemLog.h"

namespace kelmar::platform::URLSchemeForwarding {

namespace {

constexpr size_t kMaxLinkBytes = 64 * 1024;
// What a start without a link sends; never a link, which starts with the scheme.
constexpr std::string_view kReopenMessage = "reopen";

bool isKelmarLink(std::string_view text) {
  constexpr std::string_view prefix = "kelmar:";
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if ((text[i] >= 'A' && text[i] <= 'Z' ? text[i] - 'A' + 'a' : text[i]) != prefix[i]) return false;
  return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// A folder only this user can enter, so nobody else can place or replace the socket.
bool ensurePrivateFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return false;
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

bool fillAddress(sockaddr_un& address, const std::filesystem::path& path) {
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool peerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::getuid();
}

// A link, or the reopen when absent.
using Message = std::optional<std::string>;

struct Receiver {
  std::mutex mutex;
  int listenFD = -1;
  int wakeFDs[2] = {-1, -1};
  std::thread thread;
  std::filesystem::path path;
  // Until startReceiving, what arrives waits here: the socket listens from the claim on,
  // before the main thread and the handlers exist.
  bool receiving = false;
  std::vector<Message> waiting;
  LinkHandler handler;
  std::function<void()> reopen;
};

Receiver& receiver() {
  static Receiver* instance = new Receiver();
  return *instance;
}

// Under the receiver's mutex, so what waited is posted before anything newer.
void postLocked(Receiver& r, Message message) {
  if (!r.receiving) {
    r.waiting.push_back(std::move(message));
    return;
  }
  if (!message) {
    async::mainThread().post([reopen = r.reopen] {
      if (reopen) reopen();
    });
    return;
  }
  async::mainThread().post([url = std::move(*message), handler = r.handler] {
    if (BrowserAuthSession::handleOpenURL(url)) return;
    if (handler) handler(url);
  });
}

void post(Message message) {
  Receiver& r = receiver();
  std::lock_guard lock(r.mutex);
  postLocked(r, std::move(message));
}

// A connection to the socket at `path`, owned by this user; -1 for none.
int connectTo(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.parent_path().c_str(), &info) != 0 || info.st_uid != ::getuid()) return -1;
  sockaddr_un address{};
  if (!fillAddress(address, path)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || !peerIsThisUser(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int connectToRunningInstance() { return connectTo(socketPath()); }

// Sends one message to the instance at `path` and reads its answer: true when it took it.
bool sendTo(const std::filesystem::path& path, std::string_view message) {
  const int fd = connectTo(path);
  if (fd < 0) return false;
  size_t sent = 0;
  while (sent < message.size()) {
    ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  char ack = 0;
  const bool ok = sent == message.size() && ::read(fd, &ack, 1) == 1 && ack == '1';
  ::close(fd);
  return ok;
}

void serve(int listenFD, int wakeFD) {
  for (;;) {
    pollfd fds[2] = {{listenFD, POLLIN, 0}, {wakeFD, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int client = ::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (!peerIsThisUser(client)) {
      ::close(client);
      continue;
    }
    timeval timeout{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::string data;
    char buffer[4096];
    bool tooLong = false;
    for (;;) {
      ssize_t n = ::read(client, buffer, sizeof(buffer));
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
      if (data.size() > kMaxLinkBytes) {
        tooLong = true;
        break;
      }
    }
    const bool reopen = !tooLong && data == kReopenMessage;
    const char ack = (reopen || (!tooLong && isKelmarLink(data))) ? '1' : '0';
    // A peer gone before the answer (one that only looked for a listener, or gave up
    // waiting) must not raise SIGPIPE in this instance.
    (void)::send(client, &ack, 1, MSG_NOSIGNAL);
    ::close(client);
    if (reopen) {
      post(std::nullopt);
      continue;
    }
    // The link may carry sign-in tokens, so it is never logged.
    if (ack == '1') post(std::move(data));
  }
}

// Binds the socket at socketPath() and serves it on a thread of its own; true when it
// listens (also when it did already).
bool listen() {
  Receiver& r = receiver();
  if (r.listenFD >= 0) return true;
  const auto path = socketPath();
  sockaddr_un address{};
  if (!ensurePrivateFolder(path.parent_path()) || !fillAddress(address, path)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A socket left by an instance that died is removed; a live one is not taken over.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    ::close(fd);
    return false;
  }
  ::unlink(path.c_str());
  mode_t previous = ::umask(0177);
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::umask(previous);
  if (!bound || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0 || ::pipe2(r.wakeFDs, O_CLOEXEC) != 0) {
    ::close(fd);
    SystemLog::write(SystemLog::Level::error, "app.kelmar", "URLSchemeForwarding", "the link socket could not be set up");
    return false;
  }
  r.listenFD = fd;
  r.path = path;
  r.thread = std::thread(serve, r.listenFD, r.wakeFDs[0]);
  static const bool stopsAtExit = std::atexit([] { stopReceiving(); }) == 0;
  (void)stopsAtExit;
  return true;
}

// ---- the home's instance lock

// The socket path the holder recorded in its lock file; absent while it records none
// (it has not listened yet, or could not).
std::optional<std::filesystem::path> recordedSocket(int lockFD) {
  char buffer[sizeof(sockaddr_un::sun_path)];
  const ssize_t n = ::pread(lockFD, buffer, sizeof buffer, 0);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::nullopt;
  std::filesystem::path path(std::string(buffer, static_cast<size_t>(n)));
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

void record(int lockFD, const std::filesystem::path& socket) {
  const std::string text = socket.string();
  if (::ftruncate(lockFD, 0) != 0 || ::pwrite(lockFD, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    SystemLog::write(SystemLog::Level::error, "app.kelmar", "URLSchemeForwarding",
                     "the link socket's path could not be recorded beside the instance lock");
}

// The holder's side once the lock is taken: it listens at once and records where. The
// lock's descriptor stays open (close-on-exec: no child holds the lock) until the
// process ends, which frees the lock however it ends.
void hold(int lockFD) {
  // A record of an earlier holder names a socket that may now be another home's.
  if (lockFD >= 0 && ::ftruncate(lockFD, 0) != 0) return;
  if (listen() && lockFD >= 0) record(lockFD, receiver().path);
}

int openLock(const std::filesystem::path& lockFile, int flags) {
  return ::open(lockFile.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Whether a process holds the lock now (the file is left as it is).
bool lockHeld(const std::filesystem::path& lockFile) {
  const int fd = openLock(lockFile, O_RDONLY);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

std::optional<std::filesystem::path> recordedSocket(const std::filesystem::path& lockFile) {
  const int fd = openLock(lockFile, O_RDONLY);
  if (fd < 0) return std::nullopt;
  auto path = recordedSocket(fd);
  ::close(fd);
  return path;
}

constexpr std::chrono::milliseconds kHandOverRetry{50};

}  // namespace

std::filesystem::path socketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && std::filesystem::path(runtime).is_absolute())
    return std::filesystem::path(runtime) / "kelmar" / "url-scheme.socket";
  return std::filesystem::temp_directory_path() / ("kelmar-" + std::to_string(::getuid())) / "url-scheme.socket";
}

std::vector<std::string> links(int argc, const char* const* argv) {
  std::vector<std::string> result;
  for (int i = 1; i < argc; ++i)
    if (argv[i] && isKelmarLink(argv[i])) result.emplace_back(argv[i]);
  return result;
}

bool runningInstanceListens() {
  const int fd = connectToRunningInstance();
  if (fd < 0) return false;
  ::close(fd);  // an empty message: the instance answers it with a refusal and delivers nothing
  return true;
}

bool forward(const std::string& url) {
  if (!isKelmarLink(url) || url.size() > kMaxLinkBytes) return false;
  return sendTo(socketPath(), url);
}

InstanceClaim claimInstance(const std::filesystem::path& lockFile, int argc, const char* const* argv,
                            std::ostream& errors, std::chrono::milliseconds limit) {
  const int fd = openLock(lockFile, O_RDWR | O_CREAT);
  if (fd < 0) {
    errors << "kelmar: the instance lock " << lockFile.string() << " cannot be opened (" << std::strerror(errno)
           << "); starting without it\n";
    hold(-1);
    return InstanceClaim::holder;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    hold(fd);
    return InstanceClaim::holder;
  }
  // Another start holds it: it gets this start's links, or the reopen. Each is handed
  // over once; the holder may still be coming up, or ending (then the lock frees).
  std::vector<std::string> pending = links(argc, argv);
  bool reopen = pending.empty();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (const auto socket = recordedSocket(fd)) {
      if (reopen && sendTo(*socket, kReopenMessage)) reopen = false;
      std::erase_if(pending, [&](const std::string& url) { return url.size() <= kMaxLinkBytes && sendTo(*socket, url); });
      if (!reopen && pending.empty()) {
        ::close(fd);
        return InstanceClaim::handedOver;
      }
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      hold(fd);
      return InstanceClaim::holder;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kHandOverRetry);
  }
  ::close(fd);
  // The links carry sign-in tokens: they are not repeated here.
  errors << "kelmar: another Kelmar holds " << lockFile.string() << " but took nothing within "
         << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s\n";
  return InstanceClaim::unanswered;
}

bool forwardToRunningInstance(int argc, const char* const* argv) {
  auto found = links(argc, argv);
  if (found.empty()) return false;
  bool all = true;
  for (const auto& url : found) all = forward(url) && all;
  return all;
}

bool forwardOnlyRequested(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::string_view(argv[i]) == kForwardOnlyArgument) return true;
  return false;
}

int forwardOnly(int argc, const char* const* argv, std::ostream& errors, const std::filesystem::path& lockFile,
                std::chrono::milliseconds limit) {
  const auto found = links(argc, argv);
  if (found.empty()) {
    errors << "kelmar: " << kForwardOnlyArgument << " needs a kelmar:// link\n";
    return 2;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const auto& url : found) {
    for (;;) {
      // Where no holder recorded one, the socket of this runtime folder (an application
      // run in-process, as the window's tests run it, holds no lock).
      const auto socket = lockFile.empty() ? std::nullopt : recordedSocket(lockFile);
      if (isKelmarLink(url) && url.size() <= kMaxLinkBytes && sendTo(socket.value_or(socketPath()), url)) break;
      // A holder still coming up is waited for; none at all is said at once.
      if (!lockFile.empty() && lockHeld(lockFile) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kHandOverRetry);
        continue;
      }
      // The link carries sign-in tokens: it is not repeated here.
      errors << "kelmar: no running Kelmar took the link (none listens at " << socket.value_or(socketPath()).string()
             << "); start Kelmar on the same home and run this again\n";
      return 1;
    }
  }
  return 0;
}

bool startReceiving(int argc, const char* const* argv, LinkHandler otherLinks, std::function<void()> reopen) {
  Receiver& r = receiver();
  const bool listening = listen();
  std::lock_guard lock(r.mutex);
  r.handler = std::move(otherLinks);
  r.reopen = std::move(reopen);
  r.receiving = true;
  for (auto& message : std::exchange(r.waiting, {})) postLocked(r, std::move(message));
  for (const auto& url : links(argc, argv)) postLocked(r, url);
  return listening;
}

bool deliver(const std::string& url) {
  if (url.size() > kMaxLinkBytes || !isKelmarLink(url)) return false;
  post(url);
  return true;
}

void stopReceiving() {
  Receiver& r = receiver();
  if (r.listenFD >= 0) {
    char wake = 'x';
    (void)::write(r.wakeFDs[1], &wake, 1);
    if (r.thread.joinable()) r.thread.join();
    ::close(r.listenFD);
    ::close(r.wakeFDs[0]);
    ::close(r.wakeFDs[1]);
    r.listenFD = -1;
    r.wakeFDs[0] = r.wakeFDs[1] = -1;
    ::unlink(r.path.c_str());
  }
  // What they refer to (the shell) goes next.
  std::lock_guard lock(r.mutex);
  r.receiving = false;
  r.waiting.clear();
  r.handler = nullptr;
  r.reopen = nullptr;
}

}  // namespace kelmar::platform::URLSchemeForwarding
