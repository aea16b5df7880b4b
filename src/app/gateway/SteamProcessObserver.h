#pragma once
// The one timer-driven source of Steam process snapshots for the signed-in window: a
// 1.0 s timer whose events sample the Steam bottle on every event while Steam is not
// stopped and on every fifth while it is (the owner says which through setIdle), one
// sample at a time, each published, also when absent or unchanged. Main thread only;
// the sample itself runs off the main thread and its answer comes back by a post.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/ShellChangeObservers.h"
#include "platform/NotificationCenter.h"
#include "steam/SteamProcessMonitorSnapshots.h"

namespace kelmar::app::gateway {

class SteamProcessObserver {
 public:
  using Snapshot = std::optional<steam::SteamProcessSnapshot>;
  // Takes one sample away from the main thread and hands it to `done` on the main
  // thread.
  using SampleRunner = std::function<void(std::function<void(Snapshot)> done)>;

  static constexpr async::Seconds kTimerInterval{1.0};
  static constexpr int64_t kIdleStride = 5;

  // `run` defaults to the process watch's observation snapshot of the Steam bottle on a
  // worker of utility priority; `delay` schedules the timer's next event.
  explicit SteamProcessObserver(SampleRunner run = standardSampleRunner(), ShellDelay delay = mainThreadDelay());
  ~SteamProcessObserver();
  SteamProcessObserver(const SteamProcessObserver&) = delete;
  SteamProcessObserver& operator=(const SteamProcessObserver&) = delete;

  // Starts the timer: one event at once, then one a second. A second call does nothing.
  void start();
  // Takes a sample now unless one is being taken (then the request is dropped).
  void refreshNow();
  // Publishes no snapshot (the stop paths, once Steam has stopped).
  void clear();

  const Snapshot& snapshot() const { return snapshot_; }
  bool isIdle() const { return isIdle_; }
  void setIdle(bool idle) { isIdle_ = idle; }
  int64_t tick() const { return tick_; }
  bool isStarted() const { return started_; }
  bool isSampling() const { return refreshID_.has_value(); }

  // True when not idle, or on every fifth event.
  static bool shouldSample(int64_t tick, bool isIdle) { return !isIdle || tick % kIdleStride == 0; }

  // Runs on the main thread with every snapshot published.
  [[nodiscard]] platform::NotificationCenter::Token onSnapshot(std::function<void(const Snapshot&)> observer);

  static SampleRunner standardSampleRunner();

 private:
  void timerEvent();
  void scheduleNextEvent();
  void finishRefresh(Snapshot snapshot, const std::string& refreshID);
  void publish(Snapshot snapshot);

  SampleRunner run_;
  ShellDelay delay_;
  Snapshot snapshot_;
  bool isIdle_ = true;
  bool started_ = false;
  std::optional<std::string> refreshID_;
  int64_t tick_ = 0;
  std::map<int, std::function<void(const Snapshot&)>> observers_;
  int nextObserverID_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelmar::app::gateway
