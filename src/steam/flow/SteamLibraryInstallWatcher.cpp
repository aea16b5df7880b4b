/*
 * Runs a file-event stream over the steamapps folders and turns bursts of events into single
 * change callbacks. A start job builds the stream through rebuildStreamIfNeeded, and a failed
 * build leaves a timed retry behind. Stream callbacks only enqueue; handleEvents then runs on the
 * queue, rebuilds the stream if the folder set changed and restarts the debounce timer whose job
 * calls the owner. Methods ending in Locked take no lock themselves: they rely on running on the
 * queue. Destruction stops the stream there before it ends the thread.
 */
#include "steam/flow/SteamLibraryInstallWatcher.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <iterator>
#include <thread>

#include "base/OutsideFile.h"
#include "core/KelmarLog.h"
#include "graphics/prefix/ModLoaderProxyOverrides.h"
#include "library/KeyValues.h"
#include "library/SteamLibraryInventory.h"
#include "outcomes/AntiCheatDetector.h"
#include "platform/FileEvents.h"
#include "steam/ProcessText.h"

namespace kelmar::steam {

namespace {
constexpr std::string_view kLogSubject = "Steam library watcher";
void log(std::string_view detail) { core::KelmarLog::info(kLogSubject, detail); }
}  // namespace

// MARK: - The serial queue

struct SteamLibraryInstallWatcher::WorkItem {
  std::function<void()> job;
  std::atomic<bool> cancelled{false};
  // Cancelling only sets the flag: the item stays in the queue's map until it is due, and loop()
  // then discards it without running the job.
  void cancel() { cancelled = true; }
};

// A serial queue with delayed, cancellable work items on one thread of its own.
class SteamLibraryInstallWatcher::Queue : public std::enable_shared_from_this<Queue> {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Queue(std::string label) : label_(std::move(label)) {}

  void run() {
    // The thread's own shared reference keeps the Queue alive while loop() runs, even after a
    // watcher destroyed on this thread has dropped queue_.
    thread_ = std::thread([self = shared_from_this()] { self->loop(); });
    threadID_ = thread_.get_id();
  }

  std::shared_ptr<WorkItem> async(std::function<void()> job) { return after(0, std::move(job)); }

  std::shared_ptr<WorkItem> after(double seconds, std::function<void()> job) {
    auto item = std::make_shared<WorkItem>();
    item->job = std::move(job);
    const auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    {
      std::lock_guard lock(mutex_);
      if (exiting_) return item;
      // The sequence number breaks ties between equal due times, so the map keeps both items and
      // runs them in the order they were enqueued: (t, 4) comes before (t, 5).
      items_.emplace(std::make_pair(due, sequence_++), item);
    }
    wake_.notify_one();
    return item;
  }

  // Runs `job` on the queue and waits for it; runs it in place when called on the queue.
  void sync(const std::function<void()>& job) {
    if (isCurrent()) {
      job();
      return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    async([&] {
      job();
      // Notifying under doneMutex matters: the waiter cannot return and destroy these stack
      // objects until this job has let go of the mutex.
      std::lock_guard lock(doneMutex);
      done = true;
      doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] {
      if (done) return true;
      std::lock_guard queueLock(mutex_);
      return exiting_ && items_.empty();
    });
  }

  bool isCurrent() const { return std::this_thread::get_id() == threadID_; }

  // Ends the thread once the items that are due have run; pending delayed ones are
  // dropped.
  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      exiting_ = true;
    }
    wake_.notify_one();
    if (isCurrent()) {
      // A thread cannot join itself. This case arises when a job drops the last reference to the
      // watcher, so its destructor runs here; loop() then finds exiting_ set and returns by
      // itself.
      thread_.detach();
    } else if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (exiting_) {
        // What is due now still runs (a stop enqueued before the shutdown).
        auto it = items_.begin();
        if (it == items_.end() || it->first.first > Clock::now()) return;
      }
      if (items_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto it = items_.begin();
      if (it->first.first > Clock::now()) {
        // Sleeps until the first item is due, or sooner if after() or shutdown() signals. Looping
        // back rereads the map, so a newly added earlier item goes first and a spurious wake-up
        // does no harm.
        wake_.wait_until(lock, it->first.first);
        continue;
      }
      std::shared_ptr<WorkItem> item = std::move(it->second);
      items_.erase(it);
      lock.unlock();
      if (!item->cancelled) item->job();
      // Released before relocking: the job's captures may hold the last reference to the watcher,
      // whose destructor takes mutex_ in shutdown().
      item.reset();
      lock.lock();
    }
  }

  const std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::pair<Clock::time_point, uint64_t>, std::shared_ptr<WorkItem>> items_;
  uint64_t sequence_ = 0;
  bool exiting_ = false;
  std::thread thread_;
  std::thread::id threadID_;
};

// MARK: - Life cycle

std::shared_ptr<SteamLibraryInstallWatcher> SteamLibraryInstallWatcher::create(std::filesystem::path steamPrefixURL,
                                                                               double debounceInterval,
                                                                               double retryInterval,
                                                                               PathsProvider pathsProvider,
                                                                               StreamStarter streamStarter,
                                                                               ChangeHandler onChange) {
  return std::shared_ptr<SteamLibraryInstallWatcher>(
      new SteamLibraryInstallWatcher(std::move(steamPrefixURL), debounceInterval, retryInterval,
                                     std::move(pathsProvider), std::move(streamStarter), std::move(onChange)));
}

SteamLibraryInstallWatcher::SteamLibraryInstallWatcher(std::filesystem::path steamPrefixURL, double debounceInterval,
                                                       double retryInterval, PathsProvider pathsProvider,
                                                       StreamStarter streamStarter, ChangeHandler onChange)
    : steamPrefixURL_(std::move(steamPrefixURL)),
      debounceInterval_(debounceInterval),
      retryInterval_(retryInterval),
      onChange_(std::move(onChange)),
      pathsProvider_(std::move(pathsProvider)),
      streamStarter_(std::move(streamStarter)),
      queue_(std::make_shared<Queue>(std::string(kQueueLabel))) {
  // The thread starts here and not in Queue's constructor because run() calls shared_from_this(),
  // which needs a shared_ptr to own the object already.
  queue_->run();
}

SteamLibraryInstallWatcher::~SteamLibraryInstallWatcher() {
  // The stream must be gone before the watcher; on the queue itself this runs in place.
  queue_->sync([this] { stopLocked(); });
  queue_->shutdown();
}

void SteamLibraryInstallWatcher::start(std::function<void()> onStarted) {
  queue_->async([weak = weak_from_this(), onStarted = std::move(onStarted)]() mutable {
    auto self = weak.lock();
    if (!self || self->isStarted_) return;
    self->isStarted_ = true;
    self->readyHandler_ = std::move(onStarted);
    self->attemptStartLocked();
  });
}

void SteamLibraryInstallWatcher::stop() {
  queue_->async([self = shared_from_this()] { self->stopLocked(); });
}

void SteamLibraryInstallWatcher::drainQueue() { queue_->sync([] {}); }

bool SteamLibraryInstallWatcher::hasActiveStreamForTesting() {
  bool active = false;
  queue_->sync([&] { active = hasActiveStream_; });
  return active;
}

std::set<std::string> SteamLibraryInstallWatcher::watchedPathsForTesting() {
  std::set<std::string> paths;
  queue_->sync([&] { paths = watchedSteamAppsPaths_; });
  return paths;
}

// MARK: - Start, retry, stop

void SteamLibraryInstallWatcher::attemptStartLocked() {
  if (!isStarted_) return;
  // Forced, so that a retry starts a stream even when the folder set is the one a failed attempt
  // already stored.
  if (rebuildStreamIfNeeded(true)) {
    if (retryWorkItem_) retryWorkItem_->cancel();
    retryWorkItem_.reset();
    // The handler is moved out before the call, so a later retry cannot call it a second time.
    std::function<void()> handler = std::move(readyHandler_);
    readyHandler_ = nullptr;
    if (handler) handler();
  } else {
    scheduleRetryLocked();
  }
}

void SteamLibraryInstallWatcher::scheduleRetryLocked() {
  // At most one retry is pending at a time; without this check, event batches that find no stream
  // would each add another timer.
  if (!isStarted_ || hasActiveStream_ || retryWorkItem_) return;
  retryWorkItem_ = queue_->after(retryInterval_, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    // Cleared first, or scheduleRetryLocked would take this finished item for a pending one and a
    // second failure would end the retries.
    self->retryWorkItem_.reset();
    self->attemptStartLocked();
  });
}

void SteamLibraryInstallWatcher::stopLocked() {
  isStarted_ = false;
  // Changes still in the quiet period are dropped, not reported: the timer is cancelled and the
  // collected paths go with it.
  if (debounceWorkItem_) debounceWorkItem_->cancel();
  debounceWorkItem_.reset();
  pendingComponentPaths_.clear();
  if (retryWorkItem_) retryWorkItem_->cancel();
  retryWorkItem_.reset();
  readyHandler_ = nullptr;
  stopStream();
  watchedSteamAppsPaths_.clear();
}

void SteamLibraryInstallWatcher::stopStream() {
  hasActiveStream_ = false;
  // Events of this stream still waiting on the queue are dropped, as a stopped
  // stream delivers nothing more.
  ++streamGeneration_;
  if (stream_) {
    stream_->stop();
    stream_.reset();
  }
}

// MARK: - Streams

std::filesystem::path SteamLibraryInstallWatcher::steamRootURL(const std::filesystem::path& prefix) {
  return prefix / "drive_c/Program Files (x86)/Steam";
}

std::vector<std::string> SteamLibraryInstallWatcher::steamAppsDirectoryPaths() const {
  const std::filesystem::path steam = steamRootURL(steamPrefixURL_);
  std::vector<std::filesystem::path> roots{steam};
  // An unreadable, oversized or non-UTF-8 list (a pipe in its place included) leaves the
  // Steam folder's own library alone.
  if (const auto text = readOutsideFile(steam / "steamapps/libraryfolders.vdf", library::KeyValues::kMaximumInputBytes);
      text && ProcessText::isValidUTF8(*text))
    roots = library::SteamLibraryInventoryScanner::libraryURLs(*text, steam, steamPrefixURL_);
  std::vector<std::string> paths;
  for (const auto& root : roots) {
    std::filesystem::path folder = root / "steamapps";
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) continue;
    // Normalising works on the text alone: "/games/./a/../steamapps/" becomes "/games/steamapps/",
    // the loop below cuts the last slash, and the duplicate check can then match it. Symbolic
    // links are not resolved, so two links to one folder count as two.
    folder = std::filesystem::absolute(folder, error).lexically_normal();
    std::string path = folder.string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
  }
  return paths;
}

bool SteamLibraryInstallWatcher::rebuildStreamIfNeeded(bool force) {
  const std::vector<std::string> listed = pathsProvider_ ? pathsProvider_() : steamAppsDirectoryPaths();
  const std::set<std::string> paths(listed.begin(), listed.end());
  // An unchanged set keeps the running stream, because a restart would drop events still queued.
  // If no stream runs, the false result makes handleEvents ask for a retry.
  if (!force && paths == watchedSteamAppsPaths_) return hasActiveStream_;
  stopStream();
  watchedSteamAppsPaths_ = paths;
  if (paths.empty()) {
    log("no steamapps directories available");
    return false;
  }
  return startStream(std::vector<std::string>(paths.begin(), paths.end()));  // a set iterates in text order
}

bool SteamLibraryInstallWatcher::startStream(const std::vector<std::string>& paths) {
  if (streamStarter_) {
    hasActiveStream_ = streamStarter_(paths);
    return hasActiveStream_;
  }
  std::vector<std::filesystem::path> roots(paths.begin(), paths.end());
  // Read after stopStream has raised it. A watcher's first start takes the counter from 0 to 1, so
  // its events carry 1; a rebuild raises it to 2, and batches still queued with 1 are ignored.
  const uint64_t generation = streamGeneration_;
  auto stream = std::make_unique<platform::FileEventStream>(
      std::move(roots), kStreamLatency,
      [weak = weak_from_this(), queue = queue_, generation](std::vector<std::string> events) {
        queue->async([weak, generation, events = std::move(events)] {
          auto self = weak.lock();
          if (self && self->streamGeneration_ == generation) self->handleEvents(events);
        });
      },
      [](const std::string& problem) { log(problem); });
  std::string error;
  if (!stream->start(&error)) {
    log("failed to start FSEvents stream");
    log(error);
    return false;
  }
  stream_ = std::move(stream);
  hasActiveStream_ = true;
  log("watching " + std::to_string(paths.size()) + " steamapps directories");
  return true;
}

// MARK: - Events

bool SteamLibraryInstallWatcher::isRelevantSteamAppsEvent(std::string_view path) {
  const std::string whole = ProcessText::lowercased(path);
  const std::string name(ProcessText::lastComponent(whole));
  if (name == "libraryfolders.vdf") return true;
  if (name.starts_with("appmanifest_") && name.ends_with(".acf")) return true;
  if (whole.ends_with("/steamapps")) return true;
  // Removes the four characters of ".dll" before the lookup: ".../steamapps/common/Game/Foo.dll"
  // is looked up as "foo". A DLL outside a game folder does not get that far.
  if (whole.find("/steamapps/common/") != std::string::npos && name.ends_with(".dll") &&
      graphics::prefix::ModLoaderProxyOverrides::proxyNames().contains(name.substr(0, name.size() - 4)))
    return true;
  return false;
}

bool SteamLibraryInstallWatcher::isAntiCheatComponentEvent(std::string_view path) {
  if (ProcessText::lowercased(path).find("/steamapps/common/") == std::string::npos) return false;
  return outcomes::AntiCheatDetector::isComponentName(ProcessText::lastComponent(path));
}

void SteamLibraryInstallWatcher::handleEvents(const std::vector<std::string>& paths) {
  bool anyComponent = false;
  for (const std::string& path : paths) {
    if (isAntiCheatComponentEvent(path)) {
      // Component paths are kept for the callback, while other kinds of change only trigger it;
      // with no component event the owner gets an empty list.
      pendingComponentPaths_.push_back(path);
      anyComponent = true;
    }
  }
  if (std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return isRelevantSteamAppsEvent(p); })) {
    if (!rebuildStreamIfNeeded(false)) scheduleRetryLocked();
    scheduleChangeNotification();
  } else if (anyComponent) {
    scheduleChangeNotification();
  }
}

void SteamLibraryInstallWatcher::scheduleChangeNotification() {
  // A new change restarts the quiet period: with an interval of 2 s, changes at 0 s and 1.5 s give
  // one callback at about 3.5 s, and none comes while changes keep arriving faster than that.
  if (debounceWorkItem_) debounceWorkItem_->cancel();
  debounceWorkItem_ = queue_->after(debounceInterval_, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->debounceWorkItem_.reset();
    std::vector<std::string> taken;
    taken.swap(self->pendingComponentPaths_);
    if (self->onChange_) self->onChange_(std::move(taken));
  });
}

}  // namespace kelmar::steam
