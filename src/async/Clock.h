#pragma once
// Injectable time: wall-clock dates, a monotonic clock for deadlines, and sleeping
// that a stop token interrupts. Production code takes a Clock&; tests give a
// ManualClock whose sleeps advance time instantly.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace kelmar::async {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;
using Seconds = std::chrono::duration<double>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime now() const = 0;
  virtual MonoTime monotonicNow() const = 0;
  // Sleeps for `duration`. Returns false when `stop` interrupted the sleep.
  virtual bool sleep(Seconds duration, std::stop_token stop = {}) = 0;
};

class SystemClock final : public Clock {
 public:
  WallTime now() const override { return std::chrono::system_clock::now(); }
  MonoTime monotonicNow() const override { return std::chrono::steady_clock::now(); }
  bool sleep(Seconds duration, std::stop_token stop = {}) override;

  // The process-wide real clock.
  static SystemClock& shared();
};

// A clock for tests: time moves only through advance() or sleep(); sleep() returns at
// once after moving time forward, unless `stop` is already requested.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1'800'000'000)));
  WallTime now() const override;
  MonoTime monotonicNow() const override;
  bool sleep(Seconds duration, std::stop_token stop = {}) override;
  void advance(Seconds duration);
  // Total time spent in sleep() calls so far.
  Seconds slept() const;
  int sleepCount() const;

 private:
  mutable std::mutex mutex_;
  WallTime wall_;
  MonoTime mono_;
  Seconds slept_{0};
  int sleeps_ = 0;
};

}  // namespace kelmar::async
