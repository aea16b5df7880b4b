#include "recipes/CompatibilityRecipeSteamOperationGate.h"

#include <algorithm>

#include "async/Cancellation.h"

namespace kelmar::recipes {

CompatibilityRecipeSteamOperationGate& CompatibilityRecipeSteamOperationGate::shared() {
  static CompatibilityRecipeSteamOperationGate& gate = *new CompatibilityRecipeSteamOperationGate();
  return gate;
}

bool CompatibilityRecipeSteamOperationGate::isLocked() const {
  std::lock_guard lock(mutex_);
  return locked_;
}

std::size_t CompatibilityRecipeSteamOperationGate::waiterCount() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void CompatibilityRecipeSteamOperationGate::acquire(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  async::throwIfCancelled(stop);
  if (!locked_) {
    locked_ = true;
    return;
  }
  auto waiter = std::make_shared<Waiter>(Waiter{stop});
  waiters_.push_back(waiter);
  // A requested stop wakes the wait at once, so a cancelled caller leaves the line now
  // rather than when the holder ahead finishes.
  changed_.wait(lock, stop, [&] { return waiter->granted; });
  if (waiter->granted) {
    if (!stop.stop_requested()) return;
    // Handed the gate in the instant it was cancelled: pass it on.
    handOverLocked();
  } else {
    // Still in line unless a hand-over already skipped it.
    if (auto it = std::find(waiters_.begin(), waiters_.end(), waiter); it != waiters_.end()) waiters_.erase(it);
  }
  lock.unlock();
  async::throwIfCancelled(stop);
}

void CompatibilityRecipeSteamOperationGate::release() {
  std::lock_guard lock(mutex_);
  handOverLocked();
}

void CompatibilityRecipeSteamOperationGate::handOverLocked() {
  while (!waiters_.empty()) {
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    if (next->stop.stop_requested()) continue;  // it is leaving; it must not be handed the gate
    next->granted = true;                        // locked_ stays true: ownership passes directly
    changed_.notify_all();
    return;
  }
  locked_ = false;
}

}  // namespace kelmar::recipes
