#pragma once
// A time limit for a Wine step that has none of its own: the step gets a stop token
// that is requested when the caller's is or when the limit passes. The Wine layer then
// ends the step's process as it does on cancellation; a step stopped by the limit
// alone is reported as WineTimeLimitError, never as the caller's cancellation.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "base/Error.h"

namespace kelmar::host {

class WineTimeLimitError : public Error {
 public:
  static constexpr std::string_view domain = "Kelmar.WineTimeLimitError";
  // `step`: a technical label kept for logs ("wine reg export", ...).
  WineTimeLimitError(std::string step, double seconds);
  const std::string& step() const { return step_; }
  double seconds() const { return seconds_; }
  // "A Wine step of the Steam start did not finish within %@ seconds." (localised)
  std::string description() const override;

 private:
  std::string step_;
  double seconds_;
};

// Runs `body(stop)` under the limit. Whatever `body` returns or throws passes through,
// except a cancellation caused by the limit alone, which becomes WineTimeLimitError.
template <class Body>
auto withWineTimeLimit(const std::string& step, double seconds, std::stop_token stop, Body&& body) {
  std::stop_source limited;
  std::stop_callback forward(stop, [&limited] { limited.request_stop(); });
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
  bool expired = false;
  std::thread timer([&] {
    std::unique_lock lock(mutex);
    if (!ended.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return finished; })) {
      expired = true;
      lock.unlock();
      limited.request_stop();
    }
  });
  auto finish = [&] {
    {
      std::lock_guard lock(mutex);
      finished = true;
    }
    ended.notify_all();
    timer.join();
  };
  try {
    if constexpr (std::is_void_v<decltype(body(limited.get_token()))>) {
      body(limited.get_token());
      finish();
      if (expired && !stop.stop_requested()) throw WineTimeLimitError(step, seconds);
    } else {
      auto result = body(limited.get_token());
      finish();
      if (expired && !stop.stop_requested()) throw WineTimeLimitError(step, seconds);
      return result;
    }
  } catch (const WineTimeLimitError&) {
    throw;
  } catch (...) {
    if (timer.joinable()) finish();
    if (expired && !stop.stop_requested()) throw WineTimeLimitError(step, seconds);
    throw;
  }
}

}  // namespace kelmar::host
