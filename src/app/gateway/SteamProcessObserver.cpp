/*
 * Runs a chain of timer events in which each one schedules the next. A due event starts a sample
 * through run_; the answer passes finishRefresh, which matches it to the open request, and publish
 * stores it and tells the observers. refreshID_ is shared by both ends and keeps samples from
 * overlapping.
 */
#include "app/gateway/SteamProcessObserver.h"

#include <utility>

#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "base/Uuid.h"

namespace kelmar::app::gateway {

SteamProcessObserver::SteamProcessObserver(SampleRunner run, ShellDelay delay)
    : run_(std::move(run)), delay_(std::move(delay)) {}

SteamProcessObserver::~SteamProcessObserver() = default;

SteamProcessObserver::SampleRunner SteamProcessObserver::standardSampleRunner() {
  return [](std::function<void(Snapshot)> done) {
    async::WorkerPool::shared().detach(async::Priority::utility, [done = std::move(done)]() mutable {
      Snapshot snapshot;
      try {
        snapshot = steam::SteamProcessMonitor::snapshotSync(steam::SteamProcessMonitor::steamPrefixRoot(),
                                                            &steam::SteamProcessMonitor::OwnershipCache::observationCache());
      } catch (...) {
        // A sample that cannot be taken is published as absent.
      }
      async::mainThread().post([done = std::move(done), snapshot = std::move(snapshot)]() mutable {
        done(std::move(snapshot));
      });
    });
  };
}

void SteamProcessObserver::start() {
  if (started_) return;
  started_ = true;
  // The subscription's extra event at once, before the first timer event.
  timerEvent();
}

void SteamProcessObserver::scheduleNextEvent() {
  std::weak_ptr<int> alive = alive_;
  delay_(kTimerInterval, [this, alive] {
    if (alive.expired()) return;
    timerEvent();
  });
}

void SteamProcessObserver::timerEvent() {
  // Counted before the test, so the first event is tick 1: it samples when not idle, while an idle
  // observer first samples at tick 5, then at 10.
  ++tick_;
  if (shouldSample(tick_, isIdle_)) refreshNow();
  scheduleNextEvent();
}

void SteamProcessObserver::refreshNow() {
  if (refreshID_) return;
  const std::string id = Uuid::random();
  // Set before run_ is called, since a runner may answer at once and finishRefresh would otherwise
  // reject the answer.
  refreshID_ = id;
  std::weak_ptr<int> alive = alive_;
  run_([this, alive, id](Snapshot snapshot) {
    if (alive.expired()) return;
    finishRefresh(std::move(snapshot), id);
  });
}

void SteamProcessObserver::finishRefresh(Snapshot snapshot, const std::string& refreshID) {
  if (refreshID_ != refreshID) return;  // stale: it belongs to an earlier request
  refreshID_.reset();
  publish(std::move(snapshot));
}

void SteamProcessObserver::clear() { publish(std::nullopt); }

void SteamProcessObserver::publish(Snapshot snapshot) {
  snapshot_ = std::move(snapshot);
  // Copy: an observer may remove itself or another.
  auto observers = observers_;
  std::weak_ptr<int> alive = alive_;
  for (auto& [id, observer] : observers) {
    // Checked before each call, because an observer may destroy this object. The count test then
    // skips observers removed during the round.
    if (alive.expired()) return;
    if (observers_.count(id)) observer(snapshot_);
  }
}

platform::NotificationCenter::Token SteamProcessObserver::onSnapshot(std::function<void(const Snapshot&)> observer) {
  // IDs are not reused, so a late token cannot remove a newer observer.
  const int id = nextObserverID_++;
  observers_[id] = std::move(observer);
  std::weak_ptr<int> alive = alive_;
  return platform::NotificationCenter::Token([this, alive, id] {
    if (!alive.expired()) observers_.erase(id);
  });
}

}  // namespace kelmar::app::gateway
