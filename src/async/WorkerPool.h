#pragma once
// Background threads for blocking work. Two priorities: user-initiated work is always
// taken before utility work.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace kelmar::async {

enum class Priority { userInitiated, utility };

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on a worker. Exceptions escaping a detached job are swallowed after
  // being logged to stderr; use submit() to get them back.
  void detach(Priority priority, std::function<void()> job);

  template <class F>
  auto submit(Priority priority, F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto future = task->get_future();
    detach(priority, [task] { (*task)(); });
    return future;
  }

  // The process-wide pool (at least 4 threads; blocking waits on children and
  // downloads must not starve other work).
  static WorkerPool& shared();

 private:
  void workerLoop();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> high_;
  std::deque<std::function<void()>> low_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kelmar::async
