#pragma once
// Background threads for blocking work. Two priorities, each with workers of its own:
// user-initiated work never waits behind utility work, and once the process has asked
// for it (yieldUtilityWork) the utility workers run at a lower scheduling priority, so
// what they do in the background (samples, refreshes, lookups) gets the smaller share of
// the processors others want. A lower priority does not keep a worker that wakes off a
// processor the main thread wants (the scheduler still gives it its slice), so where the
// person waits for something being made (a view's first frame), a hold keeps new utility
// work back until it is out (holdUtilityWork). A job never waits for a result of its own
// pool: every worker may be one that waits, and then nobody runs the job it waits for
// (the pool's futures check this in development builds). Work that lasts as long as an
// outside process does runs on a thread of its own (async/TaskThreads), never here.
#include <chrono>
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

class WorkerPool;

// A result that a job of one pool gives. get() and wait() from a job of that same pool
// abort in a development build, naming the wait, where a release build could wait for ever.
template <class T>
class PoolFuture {
 public:
  PoolFuture() = default;
  // `heldBack`: the job is utility work, which a hold of `pool` may keep back.
  PoolFuture(std::future<T> future, WorkerPool* pool, bool heldBack = false)
      : future_(std::move(future)), pool_(pool), heldBack_(heldBack) {}

  T get();
  void wait() const;
  template <class Rep, class Period>
  std::future_status wait_for(const std::chrono::duration<Rep, Period>& timeout) const {
    if (timeout > timeout.zero()) endHoldsUnlessReady();
    return future_.wait_for(timeout);
  }
  bool valid() const { return future_.valid(); }

 private:
  // A wait about to begin ends the pool's holds: the job may be one they keep back.
  void endHoldsUnlessReady() const;
  std::future<T> future_;
  WorkerPool* pool_ = nullptr;
  bool heldBack_ = false;
};

class WorkerPool {
 public:
  // `threads` workers for each priority.
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on a worker. Exceptions escaping a detached job are swallowed after
  // being logged to stderr; use submit() to get them back.
  void detach(Priority priority, std::function<void()> job);

  template <class F>
  auto submit(Priority priority, F&& fn) -> PoolFuture<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto future = task->get_future();
    detach(priority, [task] { (*task)(); });
    return PoolFuture<R>(std::move(future), this, priority == Priority::utility);
  }

  // Whether the calling thread is one of this pool's workers.
  bool runsOnWorker() const;
  // Called before an unbounded wait for a result of `pool`: in a development build, a
  // job of that pool aborts here.
  static void checkWaitFor(const WorkerPool* pool);

  // The process-wide pool (at least 4 threads for each priority; blocking waits on
  // children and downloads must not starve other work).
  static WorkerPool& shared();

  // From now on every pool's utility workers lower their scheduling priority (nice
  // kUtilityNice) before their next job, for good: a thread cannot raise it again
  // without a privilege. The application asks for it at its start; tests and tools that
  // do not keep the priority the process started with.
  static void yieldUtilityWork();
  static constexpr int kUtilityNice = 10;

  // While a hold is kept, and for at most its limit (so one nobody lets go of ends on its
  // own), the utility workers begin no job: what the person waits for is made on
  // processors the background does not share. Work already begun runs on, and
  // user-initiated work is never held. A wait for a result of the pool that is not there
  // yet (a future's get() or wait(), a utility queue's drain) ends every hold at once, so
  // nothing waits behind one. Kept no longer than its pool.
  class UtilityHold {
   public:
    UtilityHold() = default;
    UtilityHold(UtilityHold&& other) noexcept;
    UtilityHold& operator=(UtilityHold&& other) noexcept;
    ~UtilityHold() { release(); }
    void release();
    bool kept() const { return pool_ != nullptr; }

   private:
    friend class WorkerPool;
    UtilityHold(WorkerPool* pool, unsigned long generation) : pool_(pool), generation_(generation) {}
    WorkerPool* pool_ = nullptr;
    unsigned long generation_ = 0;
  };
  [[nodiscard]] UtilityHold holdUtilityWork(std::chrono::milliseconds limit);
  // Ends every hold now; their tokens release nothing more.
  void endUtilityHolds();

 private:
  void workerLoop(Priority served);
  bool utilityHeld() const;  // with mutex_ held
  void releaseHold(unsigned long generation);
  std::mutex mutex_;
  std::condition_variable highReady_;
  std::condition_variable lowReady_;
  std::deque<std::function<void()>> high_;
  std::deque<std::function<void()>> low_;
  bool stopping_ = false;
  // The holds kept since the last end of them (generation_ counts the ends), and the
  // latest limit among them.
  unsigned holds_ = 0;
  unsigned long generation_ = 0;
  std::chrono::steady_clock::time_point heldUntil_{};
  std::vector<std::thread> threads_;
};

template <class T>
void PoolFuture<T>::endHoldsUnlessReady() const {
  if (heldBack_ && pool_ && future_.valid() && future_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    pool_->endUtilityHolds();
}

template <class T>
T PoolFuture<T>::get() {
  wait();
  return future_.get();
}

template <class T>
void PoolFuture<T>::wait() const {
  WorkerPool::checkWaitFor(pool_);
  endHoldsUnlessReady();
  future_.wait();
}

}  // namespace kelmar::async
