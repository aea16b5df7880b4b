#pragma once
// The main thread owns all user-interface state. Workers hand results back with
// post(); the application installs the Qt event loop, headless runs and tests a
// RunLoopMainThread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

namespace kelmar::async {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Queues `fn` to run on the main thread, in posting order.
  virtual void post(std::function<void()> fn) = 0;
  // Queues `fn` to run on the main thread after `delay`.
  virtual void postAfter(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  virtual bool isCurrent() const = 0;
};

// The main thread as workers and models reach it: each call goes to the main thread
// installed at that moment. With none installed (before the application installs its
// own, or once its event loop has ended and it has uninstalled it, and in the headless
// modes that never install one) a post is dropped quietly, as a stale answer is, its
// job destroyed on the posting thread, and isCurrent() is false: a worker that outlives
// the loop cannot end the process with its last hand-back.
MainThread& mainThread();
// Installs `main` (null: none). Returns only once no call still reaches the one it
// replaces, so the caller may destroy that one right after.
void setMainThread(MainThread* main);
// The installed main thread itself, or null: what a caller puts back later.
MainThread* installedMainThread();

// What a worker's question ends with when the main thread will not answer it.
class MainThreadGone : public std::runtime_error {
 public:
  MainThreadGone() : std::runtime_error("the main thread has ended and answers no more questions") {}
};

// Runs `question` on the installed main thread while the calling worker waits for it to
// end; what it throws is thrown here. The wait never outlives the main thread: with none
// installed, or once the one asked is uninstalled (the application's teardown) or drops
// the question unrun, it ends with MainThreadGone, the question never begun. One that
// has begun is waited out. Asked on the main thread itself, the question runs at once.
void askMainThread(std::function<void()> question);

// askMainThread for a question with an answer: the answer comes back to the worker, and
// is written only while the worker waits, so the question runs whole or not at all.
template <class Question>
auto answeredOnMainThread(Question question) -> std::invoke_result_t<Question&> {
  using Answer = std::invoke_result_t<Question&>;
  if constexpr (std::is_void_v<Answer>) {
    askMainThread([&question] { question(); });
  } else {
    std::optional<Answer> answer;
    askMainThread([&question, &answer] { answer.emplace(question()); });
    return std::move(*answer);
  }
}

// A plain run loop: the thread that calls run() becomes the main thread.
class RunLoopMainThread final : public MainThread {
 public:
  RunLoopMainThread();
  void post(std::function<void()> fn) override;
  void postAfter(std::chrono::milliseconds delay, std::function<void()> fn) override;
  bool isCurrent() const override;

  // Runs posted work until stop() is called.
  void run();
  // Runs posted work until `done` holds or `timeout` passes; returns `done()`.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Runs what is due now, without waiting. Returns the number of jobs run.
  int drain();
  void stop();

 private:
  struct Timed {
    std::chrono::steady_clock::time_point due;
    unsigned long sequence;
    std::function<void()> fn;
  };
  bool runOne(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point waitUntil);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::deque<Timed> timed_;
  unsigned long sequence_ = 0;
  bool stopped_ = false;
  std::thread::id owner_;
};

}  // namespace kelmar::async
