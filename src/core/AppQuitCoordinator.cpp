/*
 * Gathers quit requests behind one settle step and gives them the same outcome. The first request
 * posts the step to the main thread; the step asks the hook, or the fallback when no hook is set
 * or the hook answers absent. decide() then stores the outcome and empties the queue of replies.
 * The Steam fallback scans on a worker thread and turns "running" into unsettled. The probe has
 * its own mutex and the quitting flag is atomic; the rest relies on staying on the main thread.
 */
#include "core/AppQuitCoordinator.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "core/BottleManager.h"
#include "core/KelmarLog.h"

namespace kelmar::core {

namespace SteamBottleProcesses {
namespace {
std::mutex gProbeMutex;
Probe& probeSlot() {
  // Allocated once and never freed, so a worker still scanning while the process exits cannot meet
  // a destroyed probe.
  static Probe& probe = *new Probe();
  return probe;
}
}  // namespace

void setProbe(Probe probe) {
  std::lock_guard lock(gProbeMutex);
  probeSlot() = std::move(probe);
}

bool anyRunning(const std::filesystem::path& prefixRoot) {
  Probe probe;
  {
    // The probe is copied out so that the lock is not held during a blocking scan. A setProbe()
    // meanwhile affects only later calls.
    std::lock_guard lock(gProbeMutex);
    probe = probeSlot();
  }
  if (!probe) {
    KelmarLog::info("Steam process check", "no process scan is installed; assuming Steam may still run");
    return true;
  }
  try {
    return probe(prefixRoot);
  } catch (...) {
    // A scan that cannot answer must not be read as "stopped".
    KelmarLog::failure("Steam process check", std::current_exception());
    return true;
  }
}

std::filesystem::path steamPrefixRoot() { return BottleManager::steamBottleURL(); }

void check(const std::filesystem::path& prefixRoot, std::function<void(bool)> completion) {
  async::WorkerPool::shared().detach(async::Priority::utility, [prefixRoot, completion = std::move(completion)] {
    const bool running = anyRunning(prefixRoot);
    async::mainThread().post([completion, running] { completion(running); });
  });
}

}  // namespace SteamBottleProcesses

std::string_view name(AppQuitCoordinator::Outcome outcome) {
  return outcome == AppQuitCoordinator::Outcome::settled ? "settled" : "unsettled";
}

AppQuitCoordinator& AppQuitCoordinator::shared() {
  static AppQuitCoordinator& coordinator = *new AppQuitCoordinator();
  return coordinator;
}

AppQuitCoordinator::AppQuitCoordinator(Fallback fallback) : fallback_(std::move(fallback)) {}

AppQuitCoordinator::Fallback AppQuitCoordinator::steamBottleFallback() {
  return [](std::function<void(Outcome)> done) {
    SteamBottleProcesses::check(SteamBottleProcesses::steamPrefixRoot(), [done = std::move(done)](bool running) {
      done(running ? Outcome::unsettled : Outcome::settled);
    });
  };
}

void AppQuitCoordinator::beginQuit(Reply reply) {
  if (outcome_) {
    reply(*outcome_);
    return;
  }
  pendingReplies_.push_back(std::move(reply));
  if (isQuitting_) return;
  isQuitting_ = true;
  async::mainThread().post([this] { runSettleStep(); });
}

namespace {
// Wraps a completion so that only its first call counts and it always runs on the
// main thread, whoever calls it.
template <class T>
std::function<void(T)> onceOnMain(std::function<void(T)> next) {
  auto called = std::make_shared<std::atomic<bool>>(false);
  return [called, next = std::move(next)](T value) {
    // exchange() returns the previous value, so when two threads race, exactly one sees false and
    // goes on.
    if (called->exchange(true)) return;
    if (async::mainThread().isCurrent()) next(std::move(value));
    else async::mainThread().post([next, value = std::move(value)] { next(value); });
  };
}
}  // namespace

void AppQuitCoordinator::runSettleStep() {
  // A copy, so replacing settleSession while the hook runs does not destroy the function being
  // executed.
  SettleHook hook = settleSession;
  if (!hook) {
    runFallback();
    return;
  }
  hook(onceOnMain<std::optional<Outcome>>([this](std::optional<Outcome> result) {
    if (result) decide(*result);
    else runFallback();
  }));
}

void AppQuitCoordinator::runFallback() {
  fallback_(onceOnMain<Outcome>([this](Outcome result) { decide(result); }));
}

void AppQuitCoordinator::decide(Outcome outcome) {
  // Stored before the replies run: a reply that calls beginQuit() again is answered at once and
  // does not grow the queue being emptied.
  outcome_ = outcome;
  auto replies = std::move(pendingReplies_);
  pendingReplies_.clear();
  for (auto& reply : replies) reply(outcome);
}

}  // namespace kelmar::core
