#pragma once
// Watches the steamapps folder of every Steam library of a bottle and, after a quiet
// period, tells its owner that installed games or their files changed: app manifests,
// the library list, a steamapps folder itself, a mod-loader proxy DLL or an anti-cheat
// component in a game folder. It rebuilds its event stream when the set of libraries
// changes and retries while there is nothing to watch. Only observes; never writes.
//
// All changing state lives on the watcher's own serial queue; start() and stop() only
// enqueue. Callbacks to the owner run on that queue.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::platform {
class FileEventStream;
}

namespace kelmar::steam {

class SteamLibraryInstallWatcher : public std::enable_shared_from_this<SteamLibraryInstallWatcher> {
 public:
  using ChangeHandler = std::function<void(std::vector<std::string> componentPaths)>;
  using PathsProvider = std::function<std::vector<std::string>()>;
  using StreamStarter = std::function<bool(const std::vector<std::string>& paths)>;

  static constexpr std::string_view kQueueLabel = "app.kelmar.steam-library-install-watcher";
  static constexpr double kStandardDebounceInterval = 2.0;
  static constexpr double kStandardRetryInterval = 15.0;
  // Event coalescing of the stream itself.
  static constexpr double kStreamLatency = 1.0;

  // Idle until started. Work items hold the watcher weakly, so it must be owned by a
  // shared_ptr (create()).
  static std::shared_ptr<SteamLibraryInstallWatcher> create(std::filesystem::path steamPrefixURL,
                                                            double debounceInterval, double retryInterval,
                                                            PathsProvider pathsProvider, StreamStarter streamStarter,
                                                            ChangeHandler onChange);
  ~SteamLibraryInstallWatcher();
  SteamLibraryInstallWatcher(const SteamLibraryInstallWatcher&) = delete;
  SteamLibraryInstallWatcher& operator=(const SteamLibraryInstallWatcher&) = delete;

  // Returns at once. Ignored while started (its handler is then never called);
  // `onStarted` runs once, on the queue, when the first stream of this start runs.
  void start(std::function<void()> onStarted = {});
  // Returns at once; the stop runs on the queue and keeps the watcher alive until then.
  void stop();

  // "drive_c/Program Files (x86)/Steam" under the prefix.
  static std::filesystem::path steamRootURL(const std::filesystem::path& prefix);
  static bool isRelevantSteamAppsEvent(std::string_view path);
  static bool isAntiCheatComponentEvent(std::string_view path);

  // The existing steamapps folders of the bottle's libraries, the Steam folder's first.
  std::vector<std::string> steamAppsDirectoryPaths() const;

  // Blocks until everything enqueued so far has run (tests and shutdown).
  void drainQueue();
  // State as the queue sees it, read on the queue (tests).
  bool hasActiveStreamForTesting();
  std::set<std::string> watchedPathsForTesting();

 private:
  SteamLibraryInstallWatcher(std::filesystem::path steamPrefixURL, double debounceInterval, double retryInterval,
                             PathsProvider pathsProvider, StreamStarter streamStarter, ChangeHandler onChange);

  void attemptStartLocked();
  void scheduleRetryLocked();
  void stopLocked();
  void stopStream();
  bool rebuildStreamIfNeeded(bool force);
  bool startStream(const std::vector<std::string>& paths);
  void handleEvents(const std::vector<std::string>& paths);
  void scheduleChangeNotification();

  class Queue;
  struct WorkItem;

  const std::filesystem::path steamPrefixURL_;
  const double debounceInterval_;
  const double retryInterval_;
  const ChangeHandler onChange_;
  const PathsProvider pathsProvider_;
  const StreamStarter streamStarter_;
  std::shared_ptr<Queue> queue_;

  // Queue-confined.
  std::unique_ptr<platform::FileEventStream> stream_;
  uint64_t streamGeneration_ = 0;
  std::set<std::string> watchedSteamAppsPaths_;
  std::shared_ptr<WorkItem> debounceWorkItem_;
  std::vector<std::string> pendingComponentPaths_;
  std::shared_ptr<WorkItem> retryWorkItem_;
  bool isStarted_ = false;
  bool hasActiveStream_ = false;
  std::function<void()> readyHandler_;
};

}  // namespace kelmar::steam
