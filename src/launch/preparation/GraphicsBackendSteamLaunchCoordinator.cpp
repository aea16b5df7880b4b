/*
 * Both entry points pack their arguments into a context struct inside a lambda and send it through
 * one shared ticket queue, which runs it on the caller's own thread. The lambdas capture by
 * reference, which holds because run() returns only after the job has ended or been skipped.
 * Tickets are served strictly in order, so a job must not call run() on the same queue: its inner
 * ticket would wait behind the turn it holds itself.
 */
#include "launch/preparation/GraphicsBackendSteamLaunchCoordinator.h"

#include "launch/preparation/LaunchPreparationSteps.h"
#include "launch/preparation/RegistryScopedCompatibilityFixes.h"

namespace kelmar::launch {

void GraphicsBackendSteamLaunchPreparationQueue::run(const std::function<void()>& job, std::stop_token stop) {
  run([&job](std::stop_token) { job(); }, std::move(stop));
}

void GraphicsBackendSteamLaunchPreparationQueue::run(const std::function<void(std::stop_token)>& job,
                                                     std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const uint64_t ticket = nextTicket_++;
  // If nextTicket_ was 5 on entry and serving_ is 3, this caller holds ticket 5 and sleeps until
  // jobs 3 and 4 have passed the turn on. The wait ignores `stop`, because a ticket abandoned here
  // would never be passed on and would block everyone behind it.
  turn_.wait(lock, [&] { return serving_ == ticket; });
  lock.unlock();
  // The turn passes on however this one ends, or every later job would wait forever.
  struct PassTurn {
    GraphicsBackendSteamLaunchPreparationQueue& queue;
    ~PassTurn() {
      {
        std::lock_guard guard(queue.mutex_);
        ++queue.serving_;
      }
      // Wakes all waiters because they share one condition variable but wait for different
      // numbers; waking a single one could pick a ticket that is not next.
      queue.turn_.notify_all();
    }
  } passTurn{*this};
  if (stop.stop_requested()) return;
  job(stop);
}

uint64_t GraphicsBackendSteamLaunchPreparationQueue::jobCount() {
  std::lock_guard guard(mutex_);
  return nextTicket_ - serving_;
}

namespace GraphicsBackendSteamLaunchCoordinator {

GraphicsBackendSteamLaunchPreparationQueue& preparationQueue() {
  // Never deleted, so the queue stays valid for threads that still use it while static objects are
  // destroyed at exit.
  static GraphicsBackendSteamLaunchPreparationQueue& queue = *new GraphicsBackendSteamLaunchPreparationQueue();
  return queue;
}

void prepareForSteamLaunch(const std::string& bottle, const std::filesystem::path& bottleURL,
                           const baseline::SteamBaselineRuntime* runtime, const core::WineRuntimeLocating& runtimeLocator,
                           bool, std::chrono::system_clock::time_point now, const ShouldContinue& shouldContinue,
                           std::stop_token stop) {
  preparationQueue().run(
      [&](std::stop_token jobStop) {
        LaunchPreparation preparation;
        preparation.bottle = bottle;
        preparation.bottleURL = bottleURL;
        preparation.runtime = runtime;
        preparation.runtimeLocator = &runtimeLocator;
        preparation.now = now;
        preparation.stop = jobStop;
        preparation.shouldContinue = shouldContinue;
        if (!preparation.mayContinue()) return;
        preparation.wine = LaunchWineAdapters::forBottle(bottle, runtimeLocator, jobStop);
        runLaunchPreparation(preparation, LaunchPreparationSteps::standard());
      },
      stop);
}

void applyRegistryScopedFixes(const std::string& bottle, const std::filesystem::path& bottleURL,
                              const baseline::SteamBaselineRuntime* runtime,
                              const core::WineRuntimeLocating& runtimeLocator, std::chrono::system_clock::time_point now,
                              std::stop_token stop) {
  preparationQueue().run(
      [&](std::stop_token jobStop) {
        RegistryScopedFixes fixes;
        fixes.bottle = bottle;
        fixes.bottleURL = bottleURL;
        fixes.runtime = runtime;
        fixes.runtimeLocator = &runtimeLocator;
        fixes.now = now;
        fixes.stop = jobStop;
        fixes.wine = LaunchWineAdapters::forBottle(bottle, runtimeLocator, jobStop);
        runRegistryScopedFixes(fixes, RegistryScopedFixSteps::standard());
      },
      stop);
}

}  // namespace GraphicsBackendSteamLaunchCoordinator

}  // namespace kelmar::launch
