#pragma once
// An actor: jobs run one at a time in submission order on the worker pool. A job whose
// stop token was requested before it started is skipped and its future reports
// CancellationError.
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>

#include "async/Cancellation.h"
#include "async/WorkerPool.h"

namespace kelmar::async {

class SerialQueue {
 public:
  explicit SerialQueue(Priority priority = Priority::userInitiated, WorkerPool& pool = WorkerPool::shared());
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  template <class F>
  auto enqueue(F&& fn, std::stop_token stop = {}) -> std::future<std::invoke_result_t<F, std::stop_token>> {
    using R = std::invoke_result_t<F, std::stop_token>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    push([promise, stop, fn = std::forward<F>(fn)]() mutable {
      try {
        throwIfCancelled(stop);
        if constexpr (std::is_void_v<R>) {
          fn(stop);
          promise->set_value();
        } else {
          promise->set_value(fn(stop));
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    return future;
  }

  // Blocks until every job enqueued before this call has finished.
  void drain();

 private:
  void push(std::function<void()> job);
  void runNext();

  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace kelmar::async
