/*
 * One flag under a mutex serves as the gate: enter() sleeps on changed_ until the flag clears or
 * the stop token fires, tryEnter() refuses at once, and leave() clears the flag and wakes the
 * sleepers.
 */
#include "components/RuntimeComponentUpdateGate.h"

#include "async/Cancellation.h"

namespace kelmar::components {

RuntimeComponentUpdateGate& RuntimeComponentUpdateGate::shared() {
  static RuntimeComponentUpdateGate& gate = *new RuntimeComponentUpdateGate();
  return gate;
}

void RuntimeComponentUpdateGate::enter(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!busy_) {
    busy_ = true;
    return;
  }
  ++waiters_;
  changed_.notify_all();  // for waitForWaiters
  // The result is the predicate's, so a free gate wins over a stop request.
  const bool free = changed_.wait(lock, stop, [&] { return !busy_; });
  --waiters_;
  if (!free) throw CancellationError();
  busy_ = true;
}

bool RuntimeComponentUpdateGate::tryEnter() {
  std::lock_guard lock(mutex_);
  if (busy_) return false;
  busy_ = true;
  return true;
}

void RuntimeComponentUpdateGate::leave() {
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
  // Entrants and waitForWaiters callers share changed_; waking just one could pick the wrong kind.
  changed_.notify_all();
}

size_t RuntimeComponentUpdateGate::waiters() const {
  std::lock_guard lock(mutex_);
  return waiters_;
}

bool RuntimeComponentUpdateGate::waitForWaiters(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return waiters_ >= count; });
}

}  // namespace kelmar::components
