#pragma once
// The one gate over the component cache and the lock file. Update runs, on-demand
// fetches, the cache reset and the loads' stale-path repair write the same partial
// files, folders and lock; they pass this gate one at a time per process. A caller
// waiting at the gate can be cancelled; the gate is not re-entrant.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

namespace kelmar::components {

// A run killed halfway leaves its partial files behind: the next update run, holding
// the gate, sweeps them when it starts, keeping only partial downloads it can resume.
class RuntimeComponentUpdateGate {
 public:
  // The process-wide gate.
  static RuntimeComponentUpdateGate& shared();

  // Waits until the gate is free and takes it; CancellationError when `stop` fires first.
  void enter(std::stop_token stop);
  // Takes the gate only when it is free at once.
  bool tryEnter();
  void leave();

  // Callers waiting in enter(). waitForWaiters blocks until at least `count` wait (false
  // when `limit` passes first), so a test can tell a caller reached the gate without
  // sleeping.
  size_t waiters() const;
  bool waitForWaiters(size_t count, std::chrono::milliseconds limit) const;

  // Holds the gate for a scope.
  class Hold {
   public:
    Hold(RuntimeComponentUpdateGate& gate, std::stop_token stop) : gate_(&gate) { gate.enter(stop); }
    ~Hold() {
      if (gate_) gate_->leave();
    }
    // An attempt that may fail: holds() tells whether the gate was taken.
    static Hold attempt(RuntimeComponentUpdateGate& gate) { return Hold(gate.tryEnter() ? &gate : nullptr); }
    bool holds() const { return gate_ != nullptr; }
    Hold(Hold&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;

   private:
    explicit Hold(RuntimeComponentUpdateGate* gate) : gate_(gate) {}
    RuntimeComponentUpdateGate* gate_;
  };

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  bool busy_ = false;
  size_t waiters_ = 0;
};

}  // namespace kelmar::components
