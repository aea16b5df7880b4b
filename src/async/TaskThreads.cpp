#include "async/TaskThreads.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "async/ReportedRun.h"

namespace kelmar::async::TaskThreads {
namespace {

// Never destroyed: a thread let go may finish while the process's statics are destroyed.
struct Registry {
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t running = 0;
  std::atomic<bool> abandoned{false};
};
Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

}  // namespace

void start(std::function<void()> work) {
  Registry& state = registry();
  {
    std::lock_guard lock(state.mutex);
    ++state.running;
  }
  try {
    std::thread([work = std::move(work)]() mutable {
      runReportingFailure("task thread", work);
      // The captures go before the thread counts as finished, so a teardown that saw it
      // finish never races their destructors.
      work = nullptr;
      Registry& done = registry();
      std::lock_guard lock(done.mutex);
      --done.running;
      done.finished.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard lock(state.mutex);
    --state.running;
    throw;
  }
}

std::size_t letGo(std::chrono::milliseconds bound) {
  Registry& state = registry();
  std::unique_lock lock(state.mutex);
  state.finished.wait_for(lock, bound, [&] { return state.running == 0; });
  state.abandoned.store(true);
  return state.running;
}

bool abandoned() { return registry().abandoned.load(); }

std::size_t running() {
  Registry& state = registry();
  std::lock_guard lock(state.mutex);
  return state.running;
}

}  // namespace kelmar::async::TaskThreads
