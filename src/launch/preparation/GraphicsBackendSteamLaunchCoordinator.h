#pragma once
// The graphics preparation of a Steam bottle before Steam starts: the ordered prefix
// steps for the bottle's installed games (LaunchPreparationSteps), run as one job on a
// process-wide serial queue so that no two jobs that change the bottle's graphics
// wiring ever overlap: the preparations of two starts, the in-prefix launch decisions
// and the registry-scoped fixes of a running session.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "core/WineRuntimeLocating.h"

namespace kelmar::baseline {
class SteamBaselineRuntime;
}

namespace kelmar::launch {

// One job at a time, in the order callers entered run(); each starts after the
// previous one ended, whatever its outcome. A job's failure reaches only its own
// caller.
class GraphicsBackendSteamLaunchPreparationQueue {
 public:
  // Waits for the turn, then runs `job` on the calling thread with the caller's `stop`
  // and passes its failure on. A caller whose `stop` was requested before its job
  // started still waits for its turn, then returns without running the job and without
  // error. A job sees the cancellation of its own caller only, never of those waiting.
  void run(const std::function<void(std::stop_token)>& job, std::stop_token stop = {});
  // The same for a job that does not watch for a later cancellation.
  void run(const std::function<void()>& job, std::stop_token stop = {});

  // How many callers are inside run(): the running job and those waiting behind it.
  uint64_t jobCount();
  bool isIdle() { return jobCount() == 0; }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t nextTicket_ = 0;
  uint64_t serving_ = 0;
};

namespace GraphicsBackendSteamLaunchCoordinator {

// Asked between steps; false ends the preparation normally. Empty: go on while the
// caller's stop token is not requested.
using ShouldContinue = std::function<bool()>;

GraphicsBackendSteamLaunchPreparationQueue& preparationQueue();

// Queues the bottle's preparation and returns when that job has ended (or was skipped
// because `stop` was requested before it started), passing on its failure. `runtime`
// is the start's baseline runtime, or null; `dxmtBetaEnabled` changes nothing here.
void prepareForSteamLaunch(const std::string& bottle, const std::filesystem::path& bottleURL,
                           const baseline::SteamBaselineRuntime* runtime, const core::WineRuntimeLocating& runtimeLocator,
                           bool dxmtBetaEnabled, std::chrono::system_clock::time_point now,
                           const ShouldContinue& shouldContinue = {}, std::stop_token stop = {});

// Queues the fixes a running session can take for newly installed games and returns
// when they have run (or were skipped because `stop` was requested before they
// started). Never throws: every failure is logged or dropped inside.
void applyRegistryScopedFixes(const std::string& bottle, const std::filesystem::path& bottleURL,
                              const baseline::SteamBaselineRuntime* runtime,
                              const core::WineRuntimeLocating& runtimeLocator, std::chrono::system_clock::time_point now,
                              std::stop_token stop = {});

}  // namespace GraphicsBackendSteamLaunchCoordinator

}  // namespace kelmar::launch
