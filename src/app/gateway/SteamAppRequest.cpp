/*
 * Carries a game request through nested stages: the gate if there is one, the runtime-change slot,
 * the session check, then the hand-off through Wine. run() owns the outer stages, and perform()
 * resolves the runtime and bottle, logs the request, refreshes the proxies and judges the exit
 * status. A failed proxy refresh is logged and the hand-off goes on, but a cancellation while the
 * proxies are being applied ends the request. Model closures are called on the main thread while
 * the caller waits.
 */
#include "app/gateway/SteamAppRequest.h"

#include <chrono>
#include <exception>
#include <utility>

#include "account/KelmarAuthService.h"
#include "app/gateway/GameLaunchEnvironmentError.h"
#include "async/Cancellation.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/KelmarLog.h"
#include "core/WineBottleRuns.h"
#include "graphics/plans/services/GraphicsBackendLaunchPreparation.h"
#include "graphics/prefix/ModLoaderProxyOverrides.h"
#include "host/SteamInstaller.h"
#include "launch/preparation/LaunchPreparationSteps.h"
#include "recipes/CompatibilityRecipe.h"
#include "recipes/CompatibilityRecipeSteamOperationGate.h"
#include "steam/SteamAppRequestLog.h"

namespace kelmar::app::gateway {

namespace fs = std::filesystem;

std::vector<std::string> SteamAppRequest::command(const fs::path& steamExecutable, std::uint64_t appID) {
  return {steamExecutable.string(), "-silent", "steam://run/" + std::to_string(appID)};
}

void SteamAppRequest::run(std::uint64_t appID, std::stop_token stop) const {
  auto body = [&] {
    // Slot, usability, the request, the slot back; the gate is released by withLock.
    if (!async::answeredOnMainThread([&] { return claimRuntimeMutation && claimRuntimeMutation(); }))
      throw GameLaunchEnvironmentError::runtimeMutationInProgress();
    // Must be called on each way out once the claim has succeeded; no destructor does it.
    const auto release = [&] {
      async::answeredOnMainThread([&] {
        if (releaseRuntimeMutation) releaseRuntimeMutation();
      });
    };
    // Asked only after the gate and slot are held, because the session may have ended during the
    // wait.
    if (!async::answeredOnMainThread([&] { return isSessionUsable && isSessionUsable(); })) {
      release();
      throw GameLaunchEnvironmentError::steamNotUsable();
    }
    // The exception is held back so the slot is returned first. Rethrowing it then unwinds through
    // withLock, which gives the gate back last.
    std::exception_ptr error;
    try {
      perform(appID, stop);
    } catch (...) {
      error = std::current_exception();
    }
    release();
    if (error) std::rethrow_exception(error);
  };
  // Without a gate the slot alone guards the request.
  if (!operationGate) {
    body();
    return;
  }
  operationGate->withLock(body, stop);
}

void SteamAppRequest::perform(std::uint64_t appID, const std::stop_token& stop) const {
  // Copied on the main thread; the rest of the request uses this copy and does not ask the model
  // again.
  const auto base = async::answeredOnMainThread([&] { return runtime ? runtime() : std::nullopt; });
  if (!base) throw GameLaunchEnvironmentError::runtimeUnavailable();
  const fs::path bottleURL = core::BottleManager::requireExistingURL(bottle);
  const baseline::SteamBaselineWineRuntime locator(*base, kRuntimeLabel);
  const fs::path steamExecutable = bottleURL / host::SteamInstaller::kSteamExeRelativePath;
  // Recorded before anything further can fail: a failed or cancelled request still
  // counts as a start of the game.
  steam::SteamAppRequestLog::record(appID);
  updateModLoaderProxies(bottleURL, locator, stop);

  const auto handOff = command(steamExecutable, appID);
  const int32_t status =
      runWine ? runWine(bottle, handOff, locator, kHandOffTimeLimit, stop)
              : core::WineRunner::run(bottle, handOff, locator, false, core::WineRunner::CommandPurpose::standard, stop,
                                      kHandOffTimeLimit);
  // A hand-off that exits with 3 throws appIDRequestFailed(3); the request stays logged all the
  // same.
  if (status != 0) throw GameLaunchEnvironmentError::appIDRequestFailed(status);
}

void SteamAppRequest::updateModLoaderProxies(const fs::path& bottleURL, const core::WineRuntimeLocating& locator,
                                             const std::stop_token& stop) const {
  Inventory inventory;
  try {
    // If the scan or the plan load fails, the update is skipped rather than run with empty lists,
    // so the bottle's proxy rows stay as they are.
    inventory = scanLibrary ? scanLibrary(bottleURL) : library::SteamLibraryInventoryScanner::scan(bottleURL);
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Scan library for mod loader proxies", error);
    return;
  }
  Plans plans;
  try {
    plans = loadPlans ? loadPlans(inventory)
                      : graphics::plans::GraphicsBackendPlanStore::currentPlans(
                            inventory, core::AppPaths::compatibilityBackendPlansURL());
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Load plans for mod loader proxies", error);
    return;
  }
  try {
    if (applyModLoaderProxies) {
      applyModLoaderProxies(bottle, bottleURL, inventory, plans, locator, stop);
    } else {
      // Every installed game's proxies, not only the requested one's.
      (void)graphics::prefix::ModLoaderProxyOverrides::apply(bottle, bottleURL, inventory, plans,
                                                     launch::nativeFileRecipes(inventory, std::chrono::system_clock::now()),
                                                     locator, std::nullopt, stop);
    }
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    // Rethrown as CancellationError whatever form it arrived in, so perform() stops before the
    // hand-off. Other failures are only logged, and the game is still requested.
    if (async::isCancellation(error)) throw CancellationError();
    core::KelmarLog::failure("Set mod loader proxy DLLs native-first", error);
  }
}

}  // namespace kelmar::app::gateway
