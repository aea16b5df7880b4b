#pragma once
// Counts the opens of the files of one folder through inotify, so a test can tell how
// often a host read a request file without reaching into the host.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

class RequestOpens {
 public:
  explicit RequestOpens(const std::filesystem::path& folder)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
  }
  ~RequestOpens() {
    if (fd_ >= 0) ::close(fd_);
  }
  RequestOpens(const RequestOpens&) = delete;
  RequestOpens& operator=(const RequestOpens&) = delete;

  // How often the file of that name was opened since the watch began; -1 without inotify.
  int of(const std::filesystem::path& name) {
    if (fd_ < 0) return -1;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_OPEN) && event->len > 0) ++opens_[event->name];
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return opens_[name.string()];
  }

 private:
  int fd_;
  std::map<std::string, int> opens_;
};
