/*
 * Turns changes of the kernel's mount table into events by comparing sets of mount points. Each
 * observe() call starts its own MountTableWatch, whose thread blocks in poll, rereads the table
 * when woken and posts the differences to the main thread. Dropping the returned token stops and
 * joins that thread, and a shared flag silences events already posted.
 */
#include "platform/VolumeEvents.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "async/MainThread.h"

namespace kelmar::platform {

std::set<std::string> mountPointsFromMountInfo(std::string_view text) {
  std::set<std::string> points;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string field;
    // In "36 35 98:0 / /mnt/a rw", index 4 is /mnt/a; a shorter line adds nothing.
    for (int index = 0; index < 5 && fields >> field; ++index) {
      if (index == 4) points.insert(field);
    }
  }
  return points;
}

namespace {

std::string readAll(int fd) {
  std::string text;
  // The descriptor stays open between reads, so each must start again from the beginning.
  if (lseek(fd, 0, SEEK_SET) < 0) return text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, size_t(n));
  }
  return text;
}

// One observation: a thread that waits on the mount table and on its own stop event.
class MountTableWatch {
 public:
  explicit MountTableWatch(VolumeEvents::Handler handler) : alive_(std::make_shared<std::atomic<bool>>(true)) {
    table_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    stop_ = eventfd(0, EFD_CLOEXEC);
    if (table_ < 0 || stop_ < 0) return;
    thread_ = std::thread([this, handler = std::move(handler)] { run(handler); });
  }
  ~MountTableWatch() {
    alive_->store(false);
    // poll has no timeout, so the stop event must be written before the join; the descriptors
    // close only once the thread using them has ended.
    if (stop_ >= 0) {
      const uint64_t one = 1;
      (void)!write(stop_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (table_ >= 0) close(table_);
    if (stop_ >= 0) close(stop_);
  }

 private:
  void run(const VolumeEvents::Handler& handler) {
    std::set<std::string> known = mountPointsFromMountInfo(readAll(table_));
    for (;;) {
      pollfd fds[2] = {{table_, POLLPRI, 0}, {stop_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & (POLLPRI | POLLERR))) continue;
      std::set<std::string> now = mountPointsFromMountInfo(readAll(table_));
      std::vector<VolumeEvent> events;
      // With / and /mnt/a known and / and /mnt/b now, this gives mounted, then unmounted. A second
      // mount on the same point changes neither set, so it gives no event.
      for (const auto& point : now) {
        if (!known.count(point)) events.push_back(VolumeEvent::mounted);
      }
      for (const auto& point : known) {
        if (!now.count(point)) events.push_back(VolumeEvent::unmounted);
      }
      known = std::move(now);
      if (events.empty()) continue;
      // The task holds copies and the shared flag, not this, because it may run after the watch is
      // gone. Checking before each event also covers a handler that drops the token midway.
      async::mainThread().post([alive = alive_, handler, events] {
        for (const VolumeEvent event : events) {
          if (!alive->load()) return;
          handler(event);
        }
      });
    }
  }

  std::shared_ptr<std::atomic<bool>> alive_;
  int table_ = -1;
  int stop_ = -1;
  std::thread thread_;
};

class SystemVolumeEvents final : public VolumeEvents {
 public:
  NotificationCenter::Token observe(Handler handler) override {
    auto watch = std::make_shared<MountTableWatch>(std::move(handler));
    return NotificationCenter::Token([watch]() mutable { watch.reset(); });
  }
};

}  // namespace

VolumeEvents& VolumeEvents::system() {
  static SystemVolumeEvents* events = new SystemVolumeEvents();  // lives as long as the process
  return *events;
}

}  // namespace kelmar::platform
