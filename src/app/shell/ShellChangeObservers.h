#pragma once
// What the shell's models share: change observers for the views that draw them, and
// the hand-off of blocking work to a worker with its answer back on the main thread.
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "async/Clock.h"
#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "platform/NotificationCenter.h"

namespace kelmar::app {

// Callbacks run on the main thread after a model's published state changed.
class ShellChangeObservers {
 public:
  [[nodiscard]] platform::NotificationCenter::Token add(std::function<void()> onChange) {
    const int id = state_->nextID++;
    state_->callbacks[id] = std::move(onChange);
    std::weak_ptr<State> weak = state_;
    return platform::NotificationCenter::Token([weak, id] {
      if (auto state = weak.lock()) state->callbacks.erase(id);
    });
  }
  void notify() const {
    // Copy: an observer may remove itself or another.
    auto callbacks = state_->callbacks;
    for (auto& [id, callback] : callbacks) {
      if (callback) callback();
    }
  }

 private:
  struct State {
    int nextID = 0;
    std::map<int, std::function<void()>> callbacks;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Runs the continuation on the main thread after the duration.
using ShellDelay = std::function<void(async::Seconds, std::function<void()>)>;
inline ShellDelay mainThreadDelay() {
  return [](async::Seconds duration, std::function<void()> next) {
    async::mainThread().postAfter(std::chrono::duration_cast<std::chrono::milliseconds>(duration), std::move(next));
  };
}

// Runs `work` on a worker of user-initiated priority; its value or error goes to
// `done` on the main thread, unless `alive` is gone by then (the model was released).
template <class T>
struct ShellOutcome {
  std::optional<T> value;
  std::exception_ptr error;
};
template <class T, class Work, class Done>
void runOffMainThread(std::weak_ptr<void> alive, Work work, Done done) {
  async::WorkerPool::shared().detach(
      async::Priority::userInitiated, [alive = std::move(alive), work = std::move(work), done = std::move(done)]() mutable {
        auto outcome = std::make_shared<ShellOutcome<T>>();
        try {
          outcome->value.emplace(work());
        } catch (...) {
          outcome->error = std::current_exception();
        }
        async::mainThread().post([alive, done = std::move(done), outcome]() mutable {
          if (alive.expired()) return;
          done(std::move(*outcome));
        });
      });
}

}  // namespace kelmar::app
