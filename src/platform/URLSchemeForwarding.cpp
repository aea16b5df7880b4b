#include "platform/URLSchemeForwarding.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string_view>
#include <thread>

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

struct Receiver {
  std::mutex mutex;
  int listenFD = -1;
  int wakeFDs[2] = {-1, -1};
  std::thread thread;
  std::filesystem::path path;
  LinkHandler handler;
  std::function<void()> reopen;
};

Receiver& receiver() {
  static Receiver* instance = new Receiver();
  return *instance;
}

void post(const std::string& url) {
  LinkHandler handler;
  {
    std::lock_guard lock(receiver().mutex);
    handler = receiver().handler;
  }
  async::mainThread().post([url, handler] {
    if (BrowserAuthSession::handleOpenURL(url)) return;
    if (handler) handler(url);
  });
}

void postReopen() {
  std::function<void()> reopen;
  {
    std::lock_guard lock(receiver().mutex);
    reopen = receiver().reopen;
  }
  async::mainThread().post([reopen] {
    if (reopen) reopen();
  });
}

// Sends `message` to the running instance; true when it answered that it took it.
// A connection to the running instance's socket, owned by this user; -1 for none.
int connectToRunningInstance() {
  const auto path = socketPath();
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

// Sends one message to the running instance and reads its answer: true when it took it.
bool send(std::string_view message) {
  const int fd = connectToRunningInstance();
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
      postReopen();
      continue;
    }
    // The link may carry sign-in tokens, so it is never logged.
    if (ack == '1') post(data);
  }
}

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
  return send(url);
}

bool reopenRunningInstance() { return send(kReopenMessage); }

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

int forwardOnly(int argc, const char* const* argv, std::ostream& errors) {
  const auto found = links(argc, argv);
  if (found.empty()) {
    errors << "kelmar: " << kForwardOnlyArgument << " needs a kelmar:// link\n";
    return 2;
  }
  for (const auto& url : found) {
    if (forward(url)) continue;
    // The link carries sign-in tokens: it is not repeated here.
    errors << "kelmar: no running Kelmar took the link (none listens at " << socketPath().string()
           << "); start Kelmar with the same XDG_RUNTIME_DIR and run this again\n";
    return 1;
  }
  return 0;
}

bool startReceiving(int argc, const char* const* argv, LinkHandler otherLinks, std::function<void()> reopen) {
  Receiver& r = receiver();
  {
    std::lock_guard lock(r.mutex);
    r.handler = std::move(otherLinks);
    r.reopen = std::move(reopen);
  }
  bool listening = false;
  if (r.listenFD < 0) {
    const auto path = socketPath();
    sockaddr_un address{};
    if (ensurePrivateFolder(path.parent_path()) && fillAddress(address, path)) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd >= 0) {
        // A socket left by an instance that died is removed; a live one is not taken over.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
          ::close(fd);
          fd = -1;
        } else {
          ::unlink(path.c_str());
        }
      }
      if (fd >= 0) {
        mode_t previous = ::umask(0177);
        bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::umask(previous);
        if (bound && ::chmod(path.c_str(), 0600) == 0 && ::listen(fd, 8) == 0 && ::pipe2(r.wakeFDs, O_CLOEXEC) == 0) {
          r.listenFD = fd;
          r.path = path;
          r.thread = std::thread(serve, r.listenFD, r.wakeFDs[0]);
          std::atexit([] { stopReceiving(); });
          listening = true;
        } else {
          ::close(fd);
          SystemLog::write(SystemLog::Level::error, "app.kelmar", "URLSchemeForwarding", "the link socket could not be set up");
        }
      }
    }
  } else {
    listening = true;
  }
  for (const auto& url : links(argc, argv)) post(url);
  return listening;
}

bool deliver(const std::string& url) {
  if (url.size() > kMaxLinkBytes || !isKelmarLink(url)) return false;
  post(url);
  return true;
}

void stopReceiving() {
  Receiver& r = receiver();
  if (r.listenFD < 0) return;
  char wake = 'x';
  (void)::write(r.wakeFDs[1], &wake, 1);
  if (r.thread.joinable()) r.thread.join();
  ::close(r.listenFD);
  ::close(r.wakeFDs[0]);
  ::close(r.wakeFDs[1]);
  r.listenFD = -1;
  r.wakeFDs[0] = r.wakeFDs[1] = -1;
  ::unlink(r.path.c_str());
  // What they refer to (the shell) goes next.
  std::lock_guard lock(r.mutex);
  r.handler = nullptr;
  r.reopen = nullptr;
}

}  // namespace kelmar::platform::URLSchemeForwarding
