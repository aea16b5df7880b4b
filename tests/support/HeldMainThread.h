#pragma once
// A main thread that keeps what is posted to it and runs none of it until the test says
// so: an event loop that has ended, or one the test steps by hand.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "async/MainThread.h"

namespace kelmar::testing {

class HeldMainThread final : public async::MainThread {
 public:
  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      held_.push_back(std::move(fn));
    }
    posted_.notify_all();
  }
  void postAfter(std::chrono::milliseconds, std::function<void()> fn) override { post(std::move(fn)); }
  bool isCurrent() const override { return false; }

  // Whether something was posted within `limit`.
  bool waitForAPost(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, limit, [this] { return !held_.empty(); });
  }
  // Runs what is held, on the calling thread.
  void runAll() {
    for (auto& job : take()) job();
  }
  // Destroys what is held, unrun.
  void dropAll() { take().clear(); }

 private:
  std::vector<std::function<void()>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(held_, {});
  }

  std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<std::function<void()>> held_;
};

}  // namespace kelmar::testing
