#pragma once
// File-system events under a set of folders, from inotify. inotify watches one folder
// at a time, so the stream adds a watch for every folder below the roots and for each
// folder that appears later. Events are coalesced over a latency: the first event
// after a quiet spell is delivered at once, later ones are gathered until the latency
// has passed since the last delivery (the macOS stream's "no defer" behaviour).
// Each event names the changed file or folder by its full path; a batch holds each
// path once, in order of arrival.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelmar::platform {

class FileEventStream {
 public:
  // On the stream's own thread; must not call stop() of this stream.
  using Callback = std::function<void(std::vector<std::string> paths)>;
  // Problems that lose events, such as the user's inotify watch limit being reached
  // or the kernel's event queue overflowing; on the stream's thread.
  using ProblemHandler = std::function<void(const std::string& description)>;

  FileEventStream(std::vector<std::filesystem::path> roots, double latencySeconds, Callback callback,
                  ProblemHandler problems = {});
  ~FileEventStream();
  FileEventStream(const FileEventStream&) = delete;
  FileEventStream& operator=(const FileEventStream&) = delete;

  // Creates the inotify instance and watches every folder below the roots. False,
  // with `error` set, when inotify is unavailable or a root cannot be watched (the
  // watch limit included); a folder below a root that cannot be watched is reported
  // to the problem handler and skipped.
  bool start(std::string* error = nullptr);
  // Stops delivering and waits for the stream's thread. Idempotent; a stopped stream
  // does not start again.
  void stop();

  // Folders watched right now (for tests and logs).
  size_t watchCount() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
  bool stopped_ = false;
};

}  // namespace kelmar::platform
