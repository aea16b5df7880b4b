#pragma once
// Asks the Windows Steam already running in the Steam bottle to run one game: a second
// Steam.exe under Wine with "-silent" and "steam://run/<appid>", whose exit status is
// the answer. Before that the bottle's mod-loader proxy rows are brought up to date.
// The request runs under the shared Steam-operation gate and holds the gateway model's
// runtime-change slot while it runs (taken after the gate, given back before it).
//
// A value: the wiring makes a fresh one for each play environment. The closures marked
// "main thread" read or change the gateway model and are called there; run() itself
// blocks, so call it on a worker.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "baseline/SteamBaselineRuntime.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::core {
class WineRuntimeLocating;
}
namespace kelmar::recipes {
class CompatibilityRecipeSteamOperationGate;
}

namespace kelmar::app::gateway {

struct SteamAppRequest {
  // The hand-off holds the gate every Steam operation waits for; one that never exits
  // would hold them all, so it gets this limit (a time-out is WineError::timedOut).
  static constexpr double kHandOffTimeLimit = 120;
  // The label of the request's Wine runtime in its error texts.
  static constexpr const char* kRuntimeLabel = "Kelmar Steam setup";

  using Inventory = std::vector<library::SteamInstalledGame>;
  using Plans = std::vector<graphics::plans::GraphicsBackendPlan>;
  // Runs the Steam command in the bottle and answers its exit status.
  using WineRun = std::function<int32_t(const std::string& bottle, const std::vector<std::string>& command,
                                        const core::WineRuntimeLocating& runtime, double timeoutSeconds,
                                        std::stop_token stop)>;

  // Main thread: the runtime of the Steam session; absent when none is available.
  std::function<std::optional<baseline::SteamBaselineRuntime>()> runtime;
  // The Steam bottle's id (the built-in Steam preset's).
  std::string bottle;
  recipes::CompatibilityRecipeSteamOperationGate* operationGate = nullptr;
  // Main thread: takes the runtime-change slot for a scoped launch; false when taken.
  std::function<bool()> claimRuntimeMutation;
  // Main thread: gives the slot back.
  std::function<void()> releaseRuntimeMutation;
  // Main thread: whether the running Steam session accepts app requests.
  std::function<bool()> isSessionUsable;

  // Seams, each defaulting to the real operation: the library scan of the bottle, the
  // stored plans of the scanned games, the proxy update, and the Wine run (standard
  // purpose, without DXVK).
  std::function<Inventory(const std::filesystem::path& bottleURL)> scanLibrary;
  std::function<Plans(const Inventory&)> loadPlans;
  std::function<void(const std::string& bottle, const std::filesystem::path& bottleURL, const Inventory&, const Plans&,
                     const core::WineRuntimeLocating& runtime, std::stop_token stop)>
      applyModLoaderProxies;
  WineRun runWine;

  // Returns once Steam accepted the request (the hand-off exited with 0). Throws
  // GameLaunchEnvironmentError (runtimeMutationInProgress, steamNotUsable,
  // runtimeUnavailable, appIDRequestFailed), the bottle manager's error, the Wine
  // runner's errors (WineError::timedOut after kHandOffTimeLimit) and CancellationError
  // (also when `stop` ends the wait for the gate). Slot and gate are given back on
  // every way out.
  void run(std::uint64_t appID, std::stop_token stop = {}) const;

  // The hand-off's command: the Steam executable, "-silent", "steam://run/<appID>".
  static std::vector<std::string> command(const std::filesystem::path& steamExecutable, std::uint64_t appID);

 private:
  void perform(std::uint64_t appID, const std::stop_token& stop) const;
  void updateModLoaderProxies(const std::filesystem::path& bottleURL, const core::WineRuntimeLocating& runtime,
                              const std::stop_token& stop) const;
};

}  // namespace kelmar::app::gateway
