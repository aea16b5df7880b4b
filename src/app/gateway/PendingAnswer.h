#pragma once
// A one-shot answer handed from the main thread to a worker that waits for it: the
// first give() counts, later ones are left to the caller. Shared through a shared_ptr
// by the two sides.
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stop_token>

#include "base/CancellationError.h"

namespace kelmar::app::gateway {

class PendingAnswer {
 public:
  // Answers `error` (null: success); false when an answer was already given.
  bool give(std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      if (given_) return false;
      given_ = true;
      error_ = std::move(error);
    }
    changed_.notify_all();
    return true;
  }

  // Waits for the answer and throws it; CancellationError when `stop` comes first.
  void wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [this] { return given_; })) throw CancellationError();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool given_ = false;
  std::exception_ptr error_;
};

}  // namespace kelmar::app::gateway
