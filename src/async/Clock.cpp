/*
 * The real clock sleeps on a condition variable local to the call, so nothing but the deadline or
 * the stop token ends the wait. The manual clock never blocks: one mutex guards its two times and
 * its sleep totals, and both times move by the same amount.
 */
#include "async/Clock.h"

namespace kelmar::async {

bool SystemClock::sleep(Seconds duration, std::stop_token stop) {
  if (duration.count() <= 0) return !stop.stop_requested();
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The deadline is monotonic, so setting the system's wall clock does not stretch or shorten the
  // sleep.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(duration);
  // wait_until with a stop token returns true only when the predicate holds; ours never does.
  cv.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

SystemClock& SystemClock::shared() {
  static SystemClock& clock = *new SystemClock();
  return clock;
}

ManualClock::ManualClock(WallTime start) : wall_(start), mono_(MonoTime(std::chrono::hours(1000))) {}

WallTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

MonoTime ManualClock::monotonicNow() const {
  std::lock_guard lock(mutex_);
  return mono_;
}

bool ManualClock::sleep(Seconds duration, std::stop_token stop) {
  // A sleep refused here leaves the times, the total and the count untouched.
  if (stop.stop_requested()) return false;
  std::lock_guard lock(mutex_);
  const auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(duration);
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  mono_ += d;
  slept_ += duration;
  ++sleeps_;
  return true;
}

// Leaves the sleep totals alone: after sleep(2 s) and advance(3 s) both times are 5 s on, but
// slept() is 2 s and sleepCount() is 1.
void ManualClock::advance(Seconds duration) {
  std::lock_guard lock(mutex_);
  const auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(duration);
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  mono_ += d;
}

Seconds ManualClock::slept() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

int ManualClock::sleepCount() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace kelmar::async
