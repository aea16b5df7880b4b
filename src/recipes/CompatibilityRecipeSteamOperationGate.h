#pragma once
// The one gate around Steam operations: the Steam start, the reconciliation after a
// catalog refresh, the registry-scoped fixes of a running session, the WebView2
// installation, the in-session WineMetalGL recovery and each game run requested from
// the running client hold it for their whole operation, so that recipe work never
// overlaps them. First come, first served: a release hands the gate straight to the
// oldest waiter, so no newcomer can take it in between. It only orders work and has no
// time-out of its own; a waiter whose stop token is requested leaves the queue at once
// (CancellationError), so a hung holder does not keep callers that gave up waiting.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <type_traits>

namespace kelmar::recipes {

class CompatibilityRecipeSteamOperationGate {
 public:
  CompatibilityRecipeSteamOperationGate() = default;
  CompatibilityRecipeSteamOperationGate(const CompatibilityRecipeSteamOperationGate&) = delete;
  CompatibilityRecipeSteamOperationGate& operator=(const CompatibilityRecipeSteamOperationGate&) = delete;

  // The process-wide gate.
  static CompatibilityRecipeSteamOperationGate& shared();

  // Takes the gate (waiting in line), runs `body` on the calling thread, releases the
  // gate (also when `body` throws) and returns its result. Throws CancellationError,
  // without running `body`, when `stop` is requested before the gate is held.
  template <class F>
  std::invoke_result_t<F> withLock(F&& body, std::stop_token stop = {}) {
    acquire(stop);
    struct Release {
      CompatibilityRecipeSteamOperationGate* gate;
      ~Release() { gate->release(); }
    } release{this};
    return std::forward<F>(body)();
  }

  bool isLocked() const;
  // Callers waiting for the gate now.
  std::size_t waiterCount() const;

 private:
  struct Waiter {
    std::stop_token stop;
    bool granted = false;
  };

  void acquire(std::stop_token stop);
  void release();
  // Hands the gate to the oldest waiter not cancelled, or opens it. Under mutex_.
  void handOverLocked();

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace kelmar::recipes
