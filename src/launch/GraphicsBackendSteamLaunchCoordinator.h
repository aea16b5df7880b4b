#pragma once
// The graphics preparation of a Steam bottle before Steam starts: the ordered prefix
// steps for the bottle's installed games, run as one job on a process-wide serial
// queue so that the preparations of two starts never overlap. The steps themselves
// arrive with the launch-preparation subsystem; until then a job holds none.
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

// One job at a time, in the order they were handed in; each starts after the previous
// one ended. A job's failure reaches only its own caller.
class GraphicsBackendSteamLaunchPreparationQueue {
 public:
  // Waits for the turn, runs `job` on the calling thread, passes its failure on.
  // Throws CancellationError when `stop` is requested while waiting.
  void run(const std::function<void()>& job, std::stop_token stop = {});

 private:
  std::mutex mutex_;
  std::condition_variable_any turn_;
  uint64_t nextTicket_ = 0;
  uint64_t serving_ = 0;
};

namespace GraphicsBackendSteamLaunchCoordinator {

using ShouldContinue = std::function<bool()>;

GraphicsBackendSteamLaunchPreparationQueue& preparationQueue();

// Queues the bottle's preparation and returns when that job has ended, passing on its
// failure. `runtime` is the baseline runtime of the start, or null.
void prepareForSteamLaunch(const std::string& bottle, const std::filesystem::path& bottleURL,
                           const baseline::SteamBaselineRuntime* runtime, const core::WineRuntimeLocating& runtimeLocator,
                           bool dxmtBetaEnabled, std::chrono::system_clock::time_point now,
                           const ShouldContinue& shouldContinue = [] { return true; }, std::stop_token stop = {});

}  // namespace GraphicsBackendSteamLaunchCoordinator

}  // namespace kelmar::launch
