#include "async/MainThread.h"

#include <algorithm>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

namespace kelmar::async {
namespace {

// Never destroyed: workers may still post while the process ends, after the static
// destructors have run. A call holds the lock shared while it reaches the installed
// main thread; installing another takes it exclusively, so it waits for those calls.
struct Installed {
  std::shared_mutex mutex;
  MainThread* main = nullptr;
};
Installed& installed() {
  static Installed* const instance = new Installed;
  return *instance;
}

class InstalledMainThread final : public MainThread {
 public:
  void post(std::function<void()> fn) override {
    {
      std::shared_lock lock(installed().mutex);
      if (installed().main) {
        installed().main->post(std::move(fn));
        return;
      }
    }
    // Its captures go outside the lock: a destructor may post.
    fn = nullptr;
  }

  void postAfter(std::chrono::milliseconds delay, std::function<void()> fn) override {
    {
      std::shared_lock lock(installed().mutex);
      if (installed().main) {
        installed().main->postAfter(delay, std::move(fn));
        return;
      }
    }
    fn = nullptr;
  }

  bool isCurrent() const override {
    std::shared_lock lock(installed().mutex);
    return installed().main && installed().main->isCurrent();
  }
};

InstalledMainThread& forwarder() {
  static InstalledMainThread* const instance = new InstalledMainThread;
  return *instance;
}

}  // namespace

MainThread& mainThread() { return forwarder(); }

void setMainThread(MainThread* main) {
  // Would forward to itself.
  if (main == &forwarder()) throw std::invalid_argument("the forwarding main thread cannot be installed");
  std::unique_lock lock(installed().mutex);
  installed().main = main;
}

MainThread* installedMainThread() {
  std::shared_lock lock(installed().mutex);
  return installed().main;
}

RunLoopMainThread::RunLoopMainThread() : owner_(std::this_thread::get_id()) {}

void RunLoopMainThread::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

void RunLoopMainThread::postAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    Timed t{std::chrono::steady_clock::now() + delay, sequence_++, std::move(fn)};
    auto pos = std::upper_bound(timed_.begin(), timed_.end(), t, [](const Timed& a, const Timed& b) {
      return a.due < b.due || (a.due == b.due && a.sequence < b.sequence);
    });
    timed_.insert(pos, std::move(t));
  }
  cv_.notify_all();
}

bool RunLoopMainThread::isCurrent() const {
  std::lock_guard lock(mutex_);
  return owner_ == std::this_thread::get_id();
}

void RunLoopMainThread::adoptCurrentThread() {
  std::lock_guard lock(mutex_);
  owner_ = std::this_thread::get_id();
}

// Runs one due job, waiting at most until `waitUntil`. Returns whether a job ran.
bool RunLoopMainThread::runOne(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point waitUntil) {
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    std::function<void()> job;
    if (!timed_.empty() && timed_.front().due <= now) {
      job = std::move(timed_.front().fn);
      timed_.pop_front();
    } else if (!queue_.empty()) {
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    if (job) {
      lock.unlock();
      job();
      // Its captures go before the lock is taken again: a destructor may post.
      job = nullptr;
      lock.lock();
      return true;
    }
    if (stopped_ || now >= waitUntil) return false;
    auto until = waitUntil;
    if (!timed_.empty()) until = std::min(until, timed_.front().due);
    cv_.wait_until(lock, until);
  }
}

void RunLoopMainThread::run() {
  std::unique_lock lock(mutex_);
  stopped_ = false;
  while (!stopped_) runOne(lock, std::chrono::steady_clock::time_point::max());
}

bool RunLoopMainThread::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  stopped_ = false;
  for (;;) {
    lock.unlock();
    bool finished = done();
    lock.lock();
    if (finished) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Wake at least every 10 ms so conditions changed by other threads are seen.
    runOne(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)));
  }
}

int RunLoopMainThread::drain() {
  std::unique_lock lock(mutex_);
  int count = 0;
  while (runOne(lock, std::chrono::steady_clock::now())) ++count;
  return count;
}

void RunLoopMainThread::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  cv_.notify_all();
}

}  // namespace kelmar::async
