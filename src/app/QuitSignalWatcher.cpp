#include "app/QuitSignalWatcher.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

#include <QSocketNotifier>

#include "base/Error.h"

namespace kelmar::app {
namespace {

// Read by the handler, which may run on any thread at any moment.
std::atomic<int> gWriteFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int signal) {
  const int savedErrno = errno;
  const int fd = gWriteFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Non-blocking: with the buffer full a quit is already pending, so losing the byte is harmless.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

QuitSignalWatcher::QuitSignalWatcher(std::vector<int> watched, QObject* parent) : QObject(parent) {
  int fds[2];
  // Close-on-exec: Wine and its tools are started from this process and must not
  // inherit the pair.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
    throw PosixError(errno, "socketpair for quit signals");
  }
  int expected = -1;
  if (!gWriteFd.compare_exchange_strong(expected, fds[1])) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::logic_error("a QuitSignalWatcher already exists");
  }
  readFd_ = fds[0];
  writeFd_ = fds[1];

  notifier_ = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &QuitSignalWatcher::drain);

  for (int signal : watched) {
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    Installed entry{signal, {}};
    if (::sigaction(signal, &action, &entry.previous) != 0) {
      const int error = errno;
      release();
      throw PosixError(error, "sigaction for quit signal");
    }
    installed_.push_back(entry);
  }
}

QuitSignalWatcher::~QuitSignalWatcher() { release(); }

void QuitSignalWatcher::release() {
  for (auto it = installed_.rbegin(); it != installed_.rend(); ++it) ::sigaction(it->signal, &it->previous, nullptr);
  installed_.clear();
  if (writeFd_ >= 0) {
    gWriteFd.store(-1);
    ::close(writeFd_);
    writeFd_ = -1;
  }
  if (notifier_) {
    notifier_->setEnabled(false);
    delete notifier_;
    notifier_ = nullptr;
  }
  if (readFd_ >= 0) {
    ::close(readFd_);
    readFd_ = -1;
  }
}

void QuitSignalWatcher::drain() {
  unsigned char buffer[64];
  for (;;) {
    const ssize_t count = ::read(readFd_, buffer, sizeof buffer);
    if (count > 0) {
      for (ssize_t i = 0; i < count; ++i) Q_EMIT received(buffer[i]);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    return;  // EAGAIN: all read.
  }
}

}  // namespace kelmar::app
