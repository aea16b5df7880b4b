#include "async/WorkerPool.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "async/ReportedRun.h"
#include "base/BuildConfiguration.h"
#include "base/ProcessorCount.h"

namespace kelmar::async {

namespace {
// The pool whose job the calling thread runs, if any.
thread_local const WorkerPool* currentPool = nullptr;
}  // namespace

bool WorkerPool::runsOnWorker() const { return currentPool == this; }

void WorkerPool::checkWaitFor(const WorkerPool* pool) {
  if (!BuildConfiguration::developmentBuild || pool == nullptr || !pool->runsOnWorker()) return;
  std::fputs("kelmar: a job of a worker pool waits for a result of the same pool; it may wait for ever\n", stderr);
  std::abort();
}

WorkerPool::WorkerPool(unsigned threads) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { workerLoop(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::detach(Priority priority, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    (priority == Priority::userInitiated ? high_ : low_).push_back(std::move(job));
  }
  cv_.notify_one();
}

void WorkerPool::workerLoop() {
  currentPool = this;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !high_.empty() || !low_.empty(); });
      if (high_.empty() && low_.empty()) return;  // stopping with nothing left
      auto& queue = high_.empty() ? low_ : high_;
      job = std::move(queue.front());
      queue.pop_front();
    }
    runReportingFailure("detached job", job);
  }
}

WorkerPool& WorkerPool::shared() {
  static WorkerPool pool(std::max(4u, usableProcessorCount()));
  return pool;
}

}  // namespace kelmar::async
