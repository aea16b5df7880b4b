/*
 * Jobs wait in a deque, and a single pool job at a time empties it from the front, which gives the
 * one-by-one order. The running flag says whether that pool job exists.
 */
#include "async/SerialQueue.h"

namespace kelmar::async {

struct SerialQueue::Shared {
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  bool running = false;
  Priority priority;
  WorkerPool* pool;
};

SerialQueue::SerialQueue(Priority priority, WorkerPool& pool) : shared_(std::make_shared<Shared>()) {
  shared_->priority = priority;
  shared_->pool = &pool;
}

SerialQueue::~SerialQueue() { drain(); }

void SerialQueue::push(std::function<void()> job) {
  bool start = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
    if (!shared_->running) {
      // Set and cleared under the lock that guards the deque, so a new job is either seen by the
      // current runner or starts another.
      shared_->running = true;
      start = true;
    }
  }
  if (start) runNext();
}

void SerialQueue::runNext() {
  // The runner holds the state itself, not the queue object.
  auto shared = shared_;
  shared->pool->detach(shared->priority, [shared] {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(shared->mutex);
        if (shared->jobs.empty()) {
          shared->running = false;
          return;
        }
        job = std::move(shared->jobs.front());
        shared->jobs.pop_front();
      }
      // Runs unlocked, so a job may enqueue more.
      job();
    }
  });
}

// Waits on an empty job placed behind the earlier ones; called from one of this queue's own jobs,
// it would wait for itself.
void SerialQueue::drain() {
  auto done = enqueue([](std::stop_token) {});
  // The jobs waited for may be utility work a hold keeps back.
  if (shared_->priority == Priority::utility && done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    shared_->pool->endUtilityHolds();
  done.wait();
}

}  // namespace kelmar::async
