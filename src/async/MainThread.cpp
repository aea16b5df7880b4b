#include "async/MainThread.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <shared_mutex>
#include <stdexcept>
#include <utility>
#include <vector>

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

// One worker's question, shared by the worker and the job that answers it.
struct Question {
  enum class State { waiting, answering, answered, withdrawn };
  std::mutex mutex;
  std::condition_variable changed;
  State state = State::waiting;
  std::exception_ptr error;
  MainThread* askedOf = nullptr;

  // Ends a question not yet begun without an answer; one begun runs to its end.
  void withdraw() {
    {
      std::lock_guard lock(mutex);
      if (state != State::waiting) return;
      state = State::withdrawn;
    }
    changed.notify_all();
  }
};

// The questions waiting for an answer, withdrawn when the main thread they were asked
// of is uninstalled. Never destroyed, as the installed main thread is not.
struct Questions {
  std::mutex mutex;
  std::vector<std::weak_ptr<Question>> waiting;
};
Questions& questions() {
  static Questions* const instance = new Questions;
  return *instance;
}

// The job the main thread runs: the question, unless it was withdrawn first. A job
// its main thread drops unrun withdraws its question as it goes.
class Answering {
 public:
  Answering(std::shared_ptr<Question> asked, std::function<void()> question)
      : asked_(std::move(asked)), question_(std::move(question)) {}
  Answering(Answering&&) = default;
  Answering(const Answering&) = delete;
  Answering& operator=(const Answering&) = delete;
  Answering& operator=(Answering&&) = delete;
  ~Answering() {
    if (asked_) asked_->withdraw();
  }

  void operator()() {
    if (!asked_) return;
    {
      std::lock_guard lock(asked_->mutex);
      if (asked_->state != Question::State::waiting) return;
      asked_->state = Question::State::answering;
    }
    std::exception_ptr error;
    try {
      question_();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(asked_->mutex);
      asked_->error = error;
      asked_->state = Question::State::answered;
    }
    asked_->changed.notify_all();
  }

 private:
  std::shared_ptr<Question> asked_;
  std::function<void()> question_;
};

}  // namespace

MainThread& mainThread() { return forwarder(); }

void setMainThread(MainThread* main) {
  // Would forward to itself.
  if (main == &forwarder()) throw std::invalid_argument("the forwarding main thread cannot be installed");
  std::vector<std::shared_ptr<Question>> unanswerable;
  {
    std::unique_lock lock(installed().mutex);
    installed().main = main;
    // A question asked of another main thread is answered by none now.
    std::lock_guard waitingLock(questions().mutex);
    std::erase_if(questions().waiting, [&](const std::weak_ptr<Question>& weak) {
      const auto asked = weak.lock();
      if (!asked) return true;
      if (asked->askedOf == main) return false;
      unanswerable.push_back(asked);
      return true;
    });
  }
  for (const auto& asked : unanswerable) asked->withdraw();
}

void askMainThread(std::function<void()> question) {
  auto asked = std::make_shared<Question>();
  {
    std::shared_lock lock(installed().mutex);
    MainThread* main = installed().main;
    if (!main) throw MainThreadGone();
    if (main->isCurrent()) {
      lock.unlock();
      question();
      return;
    }
    asked->askedOf = main;
    {
      std::lock_guard waitingLock(questions().mutex);
      std::erase_if(questions().waiting, [](const std::weak_ptr<Question>& weak) { return weak.expired(); });
      questions().waiting.push_back(asked);
    }
    // The job is a std::function, which must be copyable: it holds the one answering
    // job through a shared pointer, so a dropped copy withdraws nothing before the last.
    auto job = std::make_shared<Answering>(asked, std::move(question));
    main->post([job] { (*job)(); });
  }
  std::unique_lock lock(asked->mutex);
  asked->changed.wait(lock, [&] {
    return asked->state == Question::State::answered || asked->state == Question::State::withdrawn;
  });
  if (asked->state == Question::State::withdrawn) throw MainThreadGone();
  if (asked->error) std::rethrow_exception(asked->error);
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
