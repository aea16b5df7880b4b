#pragma once
// Runs a main-thread refresh so that requests made while one runs cost one more run in
// all: the run in progress and one after it. Every caller's `done` runs after the run
// that covers its request. Main thread only.
#include <functional>
#include <utility>
#include <vector>

namespace kelmar::ui {

class RefreshCoalescer {
 public:
  // The operation calls its argument on the main thread when it has finished.
  using Operation = std::function<void(std::function<void()> finished)>;

  void run(Operation operation, std::function<void()> done = {}) {
    if (done) waiting_.push_back(std::move(done));
    if (running_) {
      rerun_ = true;
      return;
    }
    running_ = true;
    operation_ = std::move(operation);
    runOnce();
  }
  bool isRunning() const { return running_; }

 private:
  void runOnce() {
    rerun_ = false;
    operation_([this] {
      if (rerun_) {
        runOnce();
        return;
      }
      running_ = false;
      operation_ = nullptr;
      auto waiting = std::move(waiting_);
      waiting_.clear();
      for (auto& done : waiting) done();
    });
  }

  bool running_ = false;
  bool rerun_ = false;
  Operation operation_;
  std::vector<std::function<void()>> waiting_;
};

}  // namespace kelmar::ui
