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
#include "base/Sha256.h"
#include "platform/BrowserAuthSession.h"
#include "platform/StandardFolders.h"
#include "platform/SystemLog.h"

namespace kelmar::platform::URLSchemeForwarding {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxLinkBytes = 64 * 1024;
// What a start without a link sends; never a link, which starts with the scheme.
constexpr std::string_view kReopenMessage = "reopen";
// The message's end: a link holds no control character.
constexpr char kEndOfMessage = '\n';
// The holder's answers, and the sender's confirmation that it read a taken one.
constexpr char kTaken = '1';
constexpr char kRefused = '0';
constexpr char kQuitting = 'q';
constexpr char kConfirmed = 'k';
// How long the holder waits for a sender's message, for its confirmation, and for the
// main thread to say whether a quit is under way; a sender gone meanwhile costs a later
// one no more than this.
constexpr std::chrono::seconds kPeerWait{2};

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

// Milliseconds left until `deadline` for poll(), at least 0.
int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
}

// Waits until `fd` is ready for `events` or `deadline` passes.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd descriptor{fd, events, 0};
    const int ready = ::poll(&descriptor, 1, millisecondsLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Writes all of `bytes` to the non-blocking `fd` before `deadline`.
bool sendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLOUT, deadline)) continue;
    return false;
  }
  return true;
}

// One byte from the non-blocking `fd` before `deadline`; absent at its end, on an error
// or once the deadline passed.
std::optional<char> receiveByte(int fd, Clock::time_point deadline) {
  for (;;) {
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    if (n == 1) return byte;
    if (n == 0) return std::nullopt;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLIN, deadline)) continue;
    return std::nullopt;
  }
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
  std::function<bool()> quitting;
  // Set once the instance stops receiving: every later start is answered as quitting.
  bool stopping = false;
  // The links of this start that are still its own (a quitting holder took the rest),
  // once the claim has decided; until then the program's arguments.
  std::optional<std::vector<std::string>> ownLinks;
};

// Never destroyed: the link thread uses it until the process has ended.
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

// Whether this instance turns later starts away now: it stops receiving, or a quit is
// under way. Asked on the link thread itself: a main thread busy with a long turn (a
// burst of links being taken in) must not hold every later start up behind it.
bool quittingNow() {
  Receiver& r = receiver();
  std::function<bool()> quitting;
  {
    std::lock_guard lock(r.mutex);
    if (r.stopping) return true;
    // Before startReceiving nothing can quit yet; what arrives waits for the handlers.
    if (!r.receiving || !r.quitting) return false;
    quitting = r.quitting;
  }
  return quitting();
}

// The message of one connection, up to its end mark; absent when it is too long, not
// ended in time, or the peer went.
std::optional<std::string> readMessage(int client) {
  const auto deadline = Clock::now() + kPeerWait;
  std::string data;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      data.append(buffer, static_cast<size_t>(n));
      if (const auto end = data.find(kEndOfMessage); end != std::string::npos) {
        data.resize(end);
        return data;
      }
      if (data.size() > kMaxLinkBytes) return std::nullopt;
      continue;
    }
    if (n == 0) return std::nullopt;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(client, POLLIN, deadline)) continue;
    return std::nullopt;
  }
}

void answer(int client) {
  const auto message = readMessage(client);
  if (!message) return;  // one that only looked for a listener, or gave up while it sent
  const bool reopen = *message == kReopenMessage;
  const bool link = !reopen && isKelmarLink(*message);
  char reply = (reopen || link) ? kTaken : kRefused;
  if (reply == kTaken && quittingNow()) reply = kQuitting;
  // A peer gone before the answer must not raise SIGPIPE in this instance.
  const auto deadline = Clock::now() + kPeerWait;
  if (!sendAll(client, std::string_view(&reply, 1), deadline) || reply != kTaken) return;
  // Acted on only once the sender read the answer: one that gave up meanwhile has said
  // that nothing took its link, and may follow it again elsewhere.
  if (receiveByte(client, deadline) != kConfirmed) return;
  if (reopen) {
    post(std::nullopt);
    return;
  }
  // The link may carry sign-in tokens, so it is never logged.
  post(*message);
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
    int client = ::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) continue;
    if (peerIsThisUser(client)) answer(client);
    ::close(client);
  }
}

// Binds the socket at `path` and serves it on a thread of its own; true when it listens
// (also when it did already).
bool listen(const std::filesystem::path& path) {
  Receiver& r = receiver();
  if (r.listenFD >= 0) return true;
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
  {
    std::lock_guard lock(r.mutex);
    r.stopping = false;
  }
  r.thread = std::thread(serve, r.listenFD, r.wakeFDs[0]);
  static const bool stopsAtExit = std::atexit([] { stopReceiving(); }) == 0;
  (void)stopsAtExit;
  return true;
}

// ---- sending

enum class Answer {
  taken,       // the instance took the message, and knows this start read that
  refused,     // it is no message the instance takes
  quitting,    // the instance quits and takes nothing more
  none,        // nothing listens at the socket
  unanswered,  // something listens, but did not answer before the deadline
};

// Connects to the socket at `path`, owned by this user, before `deadline`; -1 with
// `outcome` set when that cannot be.
int connectTo(const std::filesystem::path& path, Clock::time_point deadline, Answer& outcome) {
  outcome = Answer::none;
  struct stat info {};
  if (::lstat(path.parent_path().c_str(), &info) != 0 || info.st_uid != ::getuid()) return -1;
  sockaddr_un address{};
  if (!fillAddress(address, path)) return -1;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      if (peerIsThisUser(fd)) return fd;
      ::close(fd);
      return -1;
    }
    const int error = errno;
    ::close(fd);
    // A full backlog: the instance listens but does not accept. Never a blocking
    // connect, which would sleep in the kernel until it does.
    if (error == EAGAIN || error == EINPROGRESS) {
      outcome = Answer::unanswered;
      if (Clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), deadline - Clock::now()));
      continue;
    }
    if (error == EINTR) continue;
    return -1;
  }
}

// Hands one message to the instance at `path`, every wait within `deadline`.
Answer sendTo(const std::filesystem::path& path, std::string_view message, Clock::time_point deadline) {
  Answer outcome = Answer::none;
  const int fd = connectTo(path, deadline, outcome);
  if (fd < 0) return outcome;
  std::string framed(message);
  framed.push_back(kEndOfMessage);
  Answer result = Answer::unanswered;
  if (sendAll(fd, framed, deadline)) {
    const auto reply = receiveByte(fd, deadline);
    if (reply == kTaken) {
      // Taken only once the instance has the confirmation; one that went meanwhile
      // acted on nothing.
      const char confirmed = kConfirmed;
      if (sendAll(fd, std::string_view(&confirmed, 1), deadline)) result = Answer::taken;
    } else if (reply == kQuitting) {
      result = Answer::quitting;
    } else if (reply == kRefused) {
      result = Answer::refused;
    }
  }
  ::close(fd);
  return result;
}

// ---- the home's instance lock

enum class LockResult { taken, held, failed };

// The one reading of flock's answer: only EWOULDBLOCK means that another process holds
// the lock; any other error (ENOLCK on a network file system, ...) is the lock's own,
// with errno left for the caller to say.
LockResult tryLock(int fd, int operation) {
  if (::flock(fd, operation | LOCK_NB) == 0) return LockResult::taken;
  return errno == EWOULDBLOCK ? LockResult::held : LockResult::failed;
}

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

// The holder's side once the lock is taken (or none could be had): it listens at once at
// its home's socket and records where. The lock's descriptor stays open (close-on-exec:
// no child holds the lock) until the process ends, which frees the lock however it ends.
// `ownLinks` are the links of this start no holder took.
void hold(int lockFD, const std::filesystem::path& lockFile, std::vector<std::string> ownLinks) {
  {
    Receiver& r = receiver();
    std::lock_guard lock(r.mutex);
    r.ownLinks = std::move(ownLinks);
  }
  // A record of an earlier holder names a socket that may now be another home's.
  if (lockFD >= 0 && ::ftruncate(lockFD, 0) != 0) return;
  if (listen(socketPath(lockFile)) && lockFD >= 0) record(lockFD, receiver().path);
}

int openLock(const std::filesystem::path& lockFile, int flags) {
  return ::open(lockFile.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Whether a process holds the lock now (the file is left as it is).
bool lockHeld(const std::filesystem::path& lockFile) {
  const int fd = openLock(lockFile, O_RDONLY);
  if (fd < 0) return false;
  const bool held = tryLock(fd, LOCK_SH) == LockResult::held;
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

// This start's share of the hand-over: its links, or the reopen when it has none.
struct Pending {
  std::vector<std::string> links;
  bool reopen = false;
  bool empty() const { return !reopen && links.empty(); }
};

// Hands what is pending to the instance at `socket`, each message once; false once the
// instance said it quits (what it did not take stays pending). `unanswered` is set when
// one was not answered in time.
bool handOver(Pending& pending, const std::filesystem::path& socket, Clock::time_point deadline, bool& unanswered,
              bool& listening) {
  bool quitting = false;
  const auto give = [&](std::string_view message) {
    if (quitting) return false;
    const Answer answer = sendTo(socket, message, deadline);
    if (answer == Answer::quitting) quitting = true;
    if (answer == Answer::unanswered) unanswered = true;
    if (answer != Answer::none) listening = true;
    return answer == Answer::taken;
  };
  if (pending.reopen && give(kReopenMessage)) pending.reopen = false;
  std::erase_if(pending.links, [&](const std::string& url) { return url.size() <= kMaxLinkBytes && give(url); });
  return !quitting;
}

// A start that cannot have the lock: it hands over to a live socket of the home; only
// where none listens does it go on as a holder, without the lock.
InstanceClaim startWithoutLock(const std::filesystem::path& lockFile, Pending pending, std::ostream& errors,
                               std::chrono::milliseconds limit) {
  const auto socket = socketPath(lockFile);
  auto deadline = Clock::now() + limit;
  bool quitting = false;
  bool unanswered = false;
  for (;;) {
    bool listening = false;
    unanswered = false;
    if (!handOver(pending, socket, deadline, unanswered, listening) && !quitting) {
      // One that quits is waited out; its socket goes as its event loop ends.
      quitting = true;
      deadline = Clock::now() + kQuittingHolderLimit;
    }
    if (pending.empty()) return InstanceClaim::handedOver;
    if (!listening) {
      hold(-1, lockFile, std::move(pending.links));
      return InstanceClaim::holder;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kHandOverRetry);
  }
  if (quitting)
    errors << "kelmar: the Kelmar that listens at " << socket.string() << " is quitting and did not end within "
           << std::chrono::duration_cast<std::chrono::seconds>(kQuittingHolderLimit).count() << " s\n";
  else
    errors << "kelmar: a Kelmar listens at " << socket.string() << " but did not answer within "
           << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s\n";
  return InstanceClaim::unanswered;
}

}  // namespace

std::filesystem::path defaultLockFile() {
  return StandardFolders::applicationSupportDirectory() / "Kelmar" / kInstanceLockFileName;
}

std::filesystem::path socketPath(const std::filesystem::path& lockFile) {
  // 24 hexadecimal digits (96 bits) tell homes apart and leave the runtime folder room
  // within sun_path.
  const std::string name = Sha256::hexOf(lockFile.string()).substr(0, 24) + ".socket";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && std::filesystem::path(runtime).is_absolute())
    return std::filesystem::path(runtime) / "kelmar" / name;
  return std::filesystem::temp_directory_path() / ("kelmar-" + std::to_string(::getuid())) / name;
}

std::filesystem::path socketPath() { return socketPath(defaultLockFile()); }

std::vector<std::string> links(int argc, const char* const* argv) {
  std::vector<std::string> result;
  for (int i = 1; i < argc; ++i)
    if (argv[i] && isKelmarLink(argv[i])) result.emplace_back(argv[i]);
  return result;
}

bool runningInstanceListens() {
  Answer outcome = Answer::none;
  // One attempt: a full backlog already says that an instance listens.
  const int fd = connectTo(socketPath(), Clock::now(), outcome);
  if (fd < 0) return outcome == Answer::unanswered;
  ::close(fd);  // no message: the instance answers nothing and delivers nothing
  return true;
}

bool forward(const std::string& url) {
  if (!isKelmarLink(url) || url.size() > kMaxLinkBytes) return false;
  return sendTo(socketPath(), url, Clock::now() + kHandOverLimit) == Answer::taken;
}

InstanceClaim claimInstance(const std::filesystem::path& lockFile, int argc, const char* const* argv,
                            std::ostream& errors, std::chrono::milliseconds limit) {
  Pending pending{links(argc, argv), false};
  pending.reopen = pending.links.empty();
  const int fd = openLock(lockFile, O_RDWR | O_CREAT);
  if (fd < 0) {
    errors << "kelmar: the instance lock " << lockFile.string() << " cannot be opened (" << std::strerror(errno)
           << "); starting without it\n";
    return startWithoutLock(lockFile, std::move(pending), errors, limit);
  }
  switch (tryLock(fd, LOCK_EX)) {
    case LockResult::taken:
      hold(fd, lockFile, std::move(pending.links));
      return InstanceClaim::holder;
    case LockResult::failed:
      errors << "kelmar: the instance lock " << lockFile.string() << " cannot be taken (" << std::strerror(errno)
             << "); starting without it\n";
      ::close(fd);
      return startWithoutLock(lockFile, std::move(pending), errors, limit);
    case LockResult::held:
      break;
  }
  // Another start holds it: it gets this start's links, or the reopen. Each is handed
  // over once; the holder may still be coming up, or ending (then the lock frees).
  auto deadline = Clock::now() + limit;
  bool quitting = false;
  bool unanswered = false;
  for (;;) {
    if (!quitting) {
      const auto socket = recordedSocket(fd).value_or(socketPath(lockFile));
      bool listening = false;
      unanswered = false;
      if (!handOver(pending, socket, deadline, unanswered, listening)) {
        // A holder that quits takes nothing more: this start waits out its settle and
        // becomes the next holder, with what it did not take.
        quitting = true;
        deadline = Clock::now() + kQuittingHolderLimit;
      }
      if (pending.empty()) {
        ::close(fd);
        return InstanceClaim::handedOver;
      }
    }
    const LockResult lock = tryLock(fd, LOCK_EX);
    if (lock == LockResult::taken) {
      hold(fd, lockFile, std::move(pending.links));
      return InstanceClaim::holder;
    }
    if (lock == LockResult::failed) {
      errors << "kelmar: the instance lock " << lockFile.string() << " cannot be taken (" << std::strerror(errno)
             << "); starting without it\n";
      ::close(fd);
      return startWithoutLock(lockFile, std::move(pending), errors, limit);
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kHandOverRetry);
  }
  ::close(fd);
  // The links carry sign-in tokens: they are not repeated here.
  if (quitting)
    errors << "kelmar: the Kelmar that holds " << lockFile.string() << " is quitting and did not end within "
           << std::chrono::duration_cast<std::chrono::seconds>(kQuittingHolderLimit).count() << " s\n";
  else
    errors << "kelmar: another Kelmar holds " << lockFile.string()
           << (unanswered ? " but did not answer within " : " but took nothing within ")
           << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s\n";
  return InstanceClaim::unanswered;
}

std::optional<std::string> holdInstanceLock(const std::filesystem::path& lockFile) {
  const int fd = openLock(lockFile, O_RDWR | O_CREAT);
  if (fd < 0) return "the instance lock " + lockFile.string() + " cannot be opened: " + std::strerror(errno);
  switch (tryLock(fd, LOCK_EX)) {
    case LockResult::taken:
      // Kept open until the process ends, which frees the lock however it ends.
      return std::nullopt;
    case LockResult::held:
      ::close(fd);
      return "another Kelmar holds " + lockFile.string();
    case LockResult::failed: {
      const std::string reason = std::strerror(errno);
      ::close(fd);
      return "the instance lock " + lockFile.string() + " cannot be taken: " + reason;
    }
  }
  return std::nullopt;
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
  const auto home = lockFile.empty() ? defaultLockFile() : lockFile;
  const auto deadline = Clock::now() + limit;
  for (const auto& url : found) {
    for (;;) {
      // Where no holder recorded one, the home's own socket (an application run
      // in-process, as the window's tests run it, holds no lock).
      const auto socket = (lockFile.empty() ? std::nullopt : recordedSocket(lockFile)).value_or(socketPath(home));
      const Answer answer =
          isKelmarLink(url) && url.size() <= kMaxLinkBytes ? sendTo(socket, url, deadline) : Answer::refused;
      if (answer == Answer::taken) break;
      // The link carries sign-in tokens: it is not repeated here.
      if (answer == Answer::quitting) {
        errors << "kelmar: Kelmar is quitting and did not take the link; run this again once Kelmar runs on the same "
                  "home\n";
        return 1;
      }
      if (answer == Answer::refused) {
        errors << "kelmar: the running Kelmar refused the link\n";
        return 1;
      }
      // A holder still coming up is waited for, and one that did not answer is asked
      // again; none at all is said at once.
      const bool held = !lockFile.empty() && lockHeld(lockFile);
      if ((held || answer == Answer::unanswered) && Clock::now() < deadline) {
        std::this_thread::sleep_for(kHandOverRetry);
        continue;
      }
      if (held || answer == Answer::unanswered) {
        errors << "kelmar: a Kelmar holds this home (" << home.string() << ") but did not answer within "
               << std::chrono::duration_cast<std::chrono::seconds>(limit).count()
               << " s; the link was not handed over\n";
        return 1;
      }
      errors << "kelmar: no running Kelmar took the link (none listens at " << socket.string()
             << "); start Kelmar on the same home and run this again\n";
      return 1;
    }
  }
  return 0;
}

bool startReceiving(int argc, const char* const* argv, LinkHandler otherLinks, std::function<void()> reopen,
                    std::function<bool()> quitting) {
  Receiver& r = receiver();
  const bool listening = listen(r.listenFD >= 0 ? r.path : socketPath());
  std::lock_guard lock(r.mutex);
  r.handler = std::move(otherLinks);
  r.reopen = std::move(reopen);
  r.quitting = std::move(quitting);
  r.receiving = true;
  for (auto& message : std::exchange(r.waiting, {})) postLocked(r, std::move(message));
  for (const auto& url : r.ownLinks.value_or(links(argc, argv))) postLocked(r, url);
  r.ownLinks.reset();
  return listening;
}

bool deliver(const std::string& url) {
  if (url.size() > kMaxLinkBytes || !isKelmarLink(url)) return false;
  post(url);
  return true;
}

void stopReceiving() {
  Receiver& r = receiver();
  {
    std::lock_guard lock(r.mutex);
    r.stopping = true;
  }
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
  r.quitting = nullptr;
}

}  // namespace kelmar::platform::URLSchemeForwarding
