#include "platform/FileEvents.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>

namespace kelmar::platform {

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string describeWatchError(int code, const std::filesystem::path& folder) {
  if (code == ENOSPC)
    return "the inotify watch limit (fs.inotify.max_user_watches) is reached; " + folder.string() + " is not watched";
  return "cannot watch " + folder.string() + ": " + std::strerror(code);
}

}  // namespace

struct FileEventStream::State {
  std::vector<std::filesystem::path> roots;
  std::chrono::duration<double> latency;
  Callback callback;
  ProblemHandler problems;
  int inotifyFD = -1;
  int wakeFD = -1;
  mutable std::mutex mutex;  // guards watches
  std::map<int, std::filesystem::path> watches;
  std::set<std::string> rootPaths;

  ~State() {
    if (inotifyFD >= 0) ::close(inotifyFD);
    if (wakeFD >= 0) ::close(wakeFD);
  }

  void report(const std::string& text) const {
    if (problems) problems(text);
  }

  // Watches `folder` and every folder below it; the paths found below it are appended
  // to `found` (files made before their folder was watched would otherwise be missed).
  // Returns the errno of the folder itself (0 when watched).
  int watchTree(const std::filesystem::path& folder, std::vector<std::string>* found) {
    const int wd = inotify_add_watch(inotifyFD, folder.c_str(), kMask);
    if (wd < 0) return errno;
    {
      std::lock_guard lock(mutex);
      watches[wd] = folder;
    }
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
      const std::filesystem::path child = it->path();
      if (found) found->push_back(child.string());
      std::error_code typeError;
      if (it->is_directory(typeError) && !it->is_symlink(typeError)) {
        if (const int code = watchTree(child, found); code != 0) {
          report(describeWatchError(code, child));
          if (code == ENOSPC) return 0;  // reported once; the rest would only repeat it
        }
      }
    }
    return 0;
  }
};

FileEventStream::FileEventStream(std::vector<std::filesystem::path> roots, double latencySeconds, Callback callback,
                                 ProblemHandler problems)
    : state_(std::make_shared<State>()) {
  state_->roots = std::move(roots);
  state_->latency = std::chrono::duration<double>(latencySeconds);
  state_->callback = std::move(callback);
  state_->problems = std::move(problems);
}

FileEventStream::~FileEventStream() { stop(); }

size_t FileEventStream::watchCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->watches.size();
}

bool FileEventStream::start(std::string* error) {
  if (thread_.joinable()) return true;
  if (stopped_) {
    if (error) *error = "the stream was stopped";
    return false;
  }
  State& s = *state_;
  if (s.inotifyFD < 0) s.inotifyFD = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (s.wakeFD < 0) s.wakeFD = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (s.inotifyFD < 0 || s.wakeFD < 0) {
    if (error) *error = std::string("inotify is unavailable: ") + std::strerror(errno);
    return false;
  }
  for (const auto& root : s.roots) {
    s.rootPaths.insert(root.string());
    if (const int code = s.watchTree(root, nullptr); code != 0) {
      if (error) *error = describeWatchError(code, root);
      std::lock_guard lock(s.mutex);
      for (const auto& [wd, path] : s.watches) inotify_rm_watch(s.inotifyFD, wd);
      s.watches.clear();
      return false;
    }
  }

  thread_ = std::thread([state = state_] {
    using Clock = std::chrono::steady_clock;
    std::vector<std::string> pending;
    std::set<std::string> pendingSet;
    std::optional<Clock::time_point> lastDelivery;
    auto add = [&](std::string path) {
      if (pendingSet.insert(path).second) pending.push_back(std::move(path));
    };
    auto deliver = [&] {
      if (pending.empty()) return;
      std::vector<std::string> batch;
      batch.swap(pending);
      pendingSet.clear();
      lastDelivery = Clock::now();
      state->callback(std::move(batch));
    };
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      int timeout = -1;
      if (!pending.empty() && lastDelivery) {
        const auto due = *lastDelivery + std::chrono::duration_cast<Clock::duration>(state->latency);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        timeout = left > 0 ? static_cast<int>(left) + 1 : 0;
      }
      pollfd fds[2] = {{state->inotifyFD, POLLIN, 0}, {state->wakeFD, POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeout);
      if (ready < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) break;
      if (ready > 0 && (fds[0].revents & POLLIN)) {
        const bool quiet = pending.empty() && (!lastDelivery || Clock::now() - *lastDelivery >= state->latency);
        for (;;) {
          const ssize_t length = ::read(state->inotifyFD, buffer, sizeof buffer);
          if (length <= 0) break;
          for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
              state->report("the inotify event queue overflowed; events were lost");
              // Every root counts as changed, so listeners rescan.
              for (const auto& root : state->rootPaths) add(root);
              continue;
            }
            std::filesystem::path folder;
            {
              std::lock_guard lock(state->mutex);
              auto it = state->watches.find(event->wd);
              if (it == state->watches.end()) continue;
              folder = it->second;
              if (event->mask & IN_IGNORED) {
                state->watches.erase(it);
                continue;
              }
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
              add(folder.string());
              continue;
            }
            const std::filesystem::path path = event->len > 0 ? folder / event->name : folder;
            add(path.string());
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
              std::vector<std::string> found;
              if (const int code = state->watchTree(path, &found); code != 0 && code != ENOENT)
                state->report(describeWatchError(code, path));
              for (auto& item : found) add(std::move(item));
            }
          }
        }
        if (quiet) deliver();
      }
      if (!pending.empty() && lastDelivery &&
          Clock::now() - *lastDelivery >= std::chrono::duration_cast<Clock::duration>(state->latency))
        deliver();
    }
  });
  return true;
}

void FileEventStream::stop() {
  stopped_ = true;
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(state_->wakeFD, &one, sizeof one);
  thread_.join();
  std::lock_guard lock(state_->mutex);
  for (const auto& [wd, path] : state_->watches) inotify_rm_watch(state_->inotifyFD, wd);
  state_->watches.clear();
}

}  // namespace kelmar::platform
