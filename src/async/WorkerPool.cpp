/*
 * Runs queued jobs on two sets of threads that share one mutex, each set with its own queue and
 * condition variable. detach() queues a job and wakes one worker; workerLoop() takes jobs in order
 * and runs them with the mutex released. A hold, counted in holds_ and limited by heldUntil_,
 * keeps the utility workers from taking jobs. The destructor lets the workers empty both queues
 * before it joins them.
 */
#include "async/WorkerPool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "async/ReportedRun.h"
#include "base/BuildConfiguration.h"
#include "base/ProcessorCount.h"

namespace kelmar::async {

namespace {
// The pool whose job the calling thread runs, if any.
thread_local const WorkerPool* currentPool = nullptr;
// Whether utility workers run at the lower priority.
std::atomic<bool> utilityYields{false};

// Lowers the calling thread's scheduling priority to the utility workers' (Linux's nice
// value is the thread's own). A system that refuses leaves it as it was.
void lowerThisThreadToUtility() {
  // A nice value of -1 is a valid answer of getpriority, so only errno tells it from a failure.
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (errno == 0 && now >= WorkerPool::kUtilityNice) return;
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), WorkerPool::kUtilityNice);
}
}  // namespace

void WorkerPool::yieldUtilityWork() { utilityYields.store(true); }

bool WorkerPool::runsOnWorker() const { return currentPool == this; }

void WorkerPool::checkWaitFor(const WorkerPool* pool) {
  if (!BuildConfiguration::developmentBuild || pool == nullptr || !pool->runsOnWorker()) return;
  std::fputs("kelmar: a job of a worker pool waits for a result of the same pool; it may wait for ever\n", stderr);
  std::abort();
}

WorkerPool::WorkerPool(unsigned threads) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { workerLoop(Priority::userInitiated); });
    threads_.emplace_back([this] { workerLoop(Priority::utility); });
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a worker that has just tested its wait condition can't fall asleep
    // past the notification. It also overrides a hold, so held jobs still run before the join.
    stopping_ = true;
  }
  highReady_.notify_all();
  lowReady_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::detach(Priority priority, std::function<void()> job) {
  const bool high = priority == Priority::userInitiated;
  {
    std::lock_guard lock(mutex_);
    (high ? high_ : low_).push_back(std::move(job));
  }
  (high ? highReady_ : lowReady_).notify_one();
}

void WorkerPool::workerLoop(Priority served) {
  currentPool = this;
  const bool high = served == Priority::userInitiated;
  std::deque<std::function<void()>>& queue = high ? high_ : low_;
  std::condition_variable& ready = high ? highReady_ : lowReady_;
  bool lowered = false;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      bool keptBack = false;
      for (;;) {
        ready.wait(lock, [this, &queue] { return stopping_ || !queue.empty(); });
        if (queue.empty()) return;  // stopping with nothing left
        if (high || stopping_ || !utilityHeld()) break;
        // Woken by the hold's end, or at its limit.
        keptBack = true;
        // After any wake-up the loop tests the queue and the hold again, as another worker may
        // have emptied the one or a new hold extended the other.
        ready.wait_until(lock, heldUntil_);
      }
      job = std::move(queue.front());
      queue.pop_front();
      // Work kept back while others waited: a limit wakes only the workers that saw the hold.
      if (keptBack && !queue.empty()) ready.notify_one();
    }
    if (!high && !lowered && utilityYields.load()) {
      lowerThisThreadToUtility();
      lowered = true;
    }
    runReportingFailure("detached job", job);
  }
}

bool WorkerPool::utilityHeld() const { return holds_ > 0 && std::chrono::steady_clock::now() < heldUntil_; }

WorkerPool::UtilityHold WorkerPool::holdUtilityWork(std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  const auto until = std::chrono::steady_clock::now() + limit;
  // While a hold is kept, another can only extend the limit: 50 ms asked for 100 ms into a 200 ms
  // hold changes nothing. With none kept, the old limit is replaced even by an earlier one.
  if (holds_++ == 0 || until > heldUntil_) heldUntil_ = until;
  return UtilityHold(this, generation_);
}

void WorkerPool::releaseHold(unsigned long generation) {
  {
    std::lock_guard lock(mutex_);
    // A token from before endUtilityHolds() carries an older generation and must not count down
    // holds made since. Only the release that brings the count to 0 wakes the workers.
    if (generation != generation_ || holds_ == 0 || --holds_ > 0) return;
  }
  lowReady_.notify_all();
}

void WorkerPool::endUtilityHolds() {
  {
    std::lock_guard lock(mutex_);
    if (holds_ == 0) return;
    holds_ = 0;
    ++generation_;
  }
  lowReady_.notify_all();
}

WorkerPool::UtilityHold::UtilityHold(UtilityHold&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), generation_(other.generation_) {}

WorkerPool::UtilityHold& WorkerPool::UtilityHold::operator=(UtilityHold&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::exchange(other.pool_, nullptr);
    generation_ = other.generation_;
  }
  return *this;
}

void WorkerPool::UtilityHold::release() {
  // The pointer is cleared first, so a second release, or the destructor after one, does nothing.
  if (auto* pool = std::exchange(pool_, nullptr)) pool->releaseHold(generation_);
}

WorkerPool& WorkerPool::shared() {
  static WorkerPool pool(std::max(4u, usableProcessorCount()));
  return pool;
}

}  // namespace kelmar::async
