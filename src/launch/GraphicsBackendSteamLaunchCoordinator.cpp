#include "launch/GraphicsBackendSteamLaunchCoordinator.h"

#include "async/Cancellation.h"

namespace kelmar::launch {

void GraphicsBackendSteamLaunchPreparationQueue::run(const std::function<void()>& job, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const uint64_t ticket = nextTicket_++;
  // A ticket that gives up still has to pass its turn on, or every later job would wait.
  auto leave = [this] {
    ++serving_;
    turn_.notify_all();
  };
  if (!turn_.wait(lock, stop, [&] { return serving_ == ticket; })) {
    // Cancelled while waiting: wait for the turn without running, so the order holds.
    turn_.wait(lock, [&] { return serving_ == ticket; });
    leave();
    throw CancellationError();
  }
  lock.unlock();
  try {
    job();
  } catch (...) {
    lock.lock();
    leave();
    throw;
  }
  lock.lock();
  leave();
}

namespace GraphicsBackendSteamLaunchCoordinator {

GraphicsBackendSteamLaunchPreparationQueue& preparationQueue() {
  static GraphicsBackendSteamLaunchPreparationQueue queue;
  return queue;
}

void prepareForSteamLaunch(const std::string& bottle, const std::filesystem::path& bottleURL,
                           const baseline::SteamBaselineRuntime* runtime, const core::WineRuntimeLocating& runtimeLocator,
                           bool dxmtBetaEnabled, std::chrono::system_clock::time_point now,
                           const ShouldContinue& shouldContinue, std::stop_token stop) {
  preparationQueue().run(
      [&] {
        throwIfCancelled(stop);
        // The per-game steps (graphics plans, files, recipes) join this job with their
        // subsystem; a job that is told not to go on ends here.
        if (!shouldContinue()) return;
      },
      stop);
}

}  // namespace GraphicsBackendSteamLaunchCoordinator

}  // namespace kelmar::launch
