/*
 * Works out the fingerprint a runtime must carry, looks for a runtime that has it, and otherwise
 * runs the prepare script and looks again. Both routes end in the same finishing steps in the same
 * order: graphics components, managed NW.js, then the sync into the bottle. Only the script route
 * runs inside a publish that is committed at the end or restored on failure. Closures in the
 * request can replace the Steam check and the two install steps.
 */
#include "baseline/preparation/SteamBaselineRuntimePreparation.h"

#include "async/Cancellation.h"
#include "base/CancellationError.h"
#include "baseline/SteamBaselinePrefixBaselineSynchronizer.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "baseline/SteamBaselineRuntimePreparer.h"
#include "baseline/SteamBaselineRuntimeTransaction.h"
#include "components/RuntimeComponentStore.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/KelmarLog.h"
#include "graphics/installers/GraphicsRuntimeComponentInstaller.h"
#include "graphics/wiring/SteamBaselineGPTKOverlayCache.h"
#include "library/SteamLibraryInventory.h"
#include "nwjs/NWJSRuntimeComponentInstaller.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "recipes/CompatibilityRecipeLaunchCoordinator.h"
#include "steam/LingeringProcessCleanup.h"

namespace fs = std::filesystem;

namespace kelmar::baseline::SteamBaselineRuntimePreparer {
namespace {

using components::RuntimeComponentResolvedSet;
using SyncSteps = SteamBaselineRuntimePreparationSteps;

// The total is fixed at five, and several finishing messages share step 5, so a handler must
// expect the same number more than once. An empty handler is skipped.
void report(const PreparationProgressHandler& progress, int64_t step, const char* message) {
  if (progress) progress({step, 5, message});
}

bool steamIsRunning(const SyncSteps& steps, const fs::path& root, const std::optional<fs::path>& prefix) {
  if (steps.steamIsRunning) return steps.steamIsRunning(root, prefix);
  return steam::SteamBaselineProcessCleanup::hasRunningSteamProcesses(root, prefix);
}

// A lock that loads is used as it stands; the service is asked only when loading throws. An error
// from that second call reaches the caller of `prepare`, before the script or a finishing step has
// started.
RuntimeComponentResolvedSet resolveRuntimeComponents(const components::RuntimeComponentStore& store) {
  try {
    return store.loadResolvedSet();
  } catch (...) {
    // No usable lock yet: ask the service.
  }
  return store.ensureCurrentComponents("macos", "stable", {}).resolved;
}

void installGraphicsRuntimeComponentsIfAvailable(const SyncSteps& steps, const SteamBaselineRuntime& runtime,
                                                 const RuntimeComponentResolvedSet& set) {
  if (steps.installGraphicsComponents) return steps.installGraphicsComponents(runtime, set);
  using components::RuntimeComponentID;
  // The entries are handed over by position, so a component absent from the set must stay as an
  // empty slot. A set holding only dxvk gives {none, dxvk, none, none}.
  auto entry = [&](RuntimeComponentID id) -> std::optional<components::RuntimeComponentLockEntry> {
    auto it = set.components.find(id);
    if (it == set.components.end()) return std::nullopt;
    return it->second;
  };
  graphics::installers::GraphicsRuntimeComponentInstaller::installAvailable(
      runtime, {entry(RuntimeComponentID::dxmt), entry(RuntimeComponentID::dxvk), entry(RuntimeComponentID::winemono),
                entry(RuntimeComponentID::winemetalgl)});
}

void syncPrefixBaselineIfPossible(const SyncSteps& steps, const SteamBaselineRuntime& runtime,
                                  const std::optional<SteamBaselineRuntimeFingerprint>& fingerprint,
                                  const std::optional<fs::path>& prefix, const std::stop_token& stop) {
  // A cancelled preparation must not go on to report success.
  async::throwIfCancelled(stop);
  // Cancellation is checked before this return, so a stopped preparation fails even when there is
  // no bottle to sync.
  if (!prefix) return;
  // Asked again although `prepare` has checked earlier: Steam may have been started while the
  // script or the install steps were running.
  if (steamIsRunning(steps, runtime.rootURL(), prefix))
    throw SteamBaselineRuntimePreparationError::runtimeUpdateRequiresStoppedSteam(runtime.rootURL().string());
  // Two levels up from the binary: /rt/bin/wine gives /rt.
  const fs::path wineRoot = runtime.wineBinaryURL().parent_path().parent_path();
  // An empty optional means the games are unknown, which differs from an empty list, meaning a
  // scan that found none.
  std::optional<std::vector<library::SteamInstalledGame>> inventory;
  try {
    inventory = library::SteamLibraryInventoryScanner::scan(*prefix);
  } catch (...) {
    inventory.reset();  // unknown games: the recipe check falls back to the runtime's tree
  }
  const bool wrapper = recipes::CompatibilityRecipeLaunchCoordinator::d3d11VideoRecipeActive(
      wineRoot, inventory, std::chrono::system_clock::now(), recipes::CompatibilityRecipeCatalogVerifier::current(),
      recipes::CompatibilityRecipeCatalogStore(core::AppPaths::compatibilityRecipesDir()));
  SteamBaselinePrefixBaselineSynchronizer::sync(runtime, *prefix, fingerprint, {}, platform::UserDefaults::standard(),
                                                wrapper);
}

// Compares locations, not spellings: /a/b/../rt equals /a/rt, and links are resolved. The weak
// form is needed because the runtime folder may not exist before the first preparation.
bool sameFolder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::weakly_canonical(fs::absolute(a).lexically_normal(), ec) ==
         fs::weakly_canonical(fs::absolute(b).lexically_normal(), ec);
}

}  // namespace

void installManagedMiddlewareRuntimeIfAvailable(const SteamBaselineRuntime& runtime, const std::optional<fs::path>& prefix,
                                                const SteamIsRunning& steamIsRunning, const ManagedNWJSInstall& install) {
  if (!prefix) return;
  std::error_code ec;
  // A bottle not made yet counts as none: installing into it would leave a drive_c that
  // the next start takes for a bottle and the prefix sync for one to fill.
  if (!fs::is_directory(*prefix / "drive_c", ec)) return;
  // Read once, so that the folder tested below and the default installer work with the same
  // policy.
  const auto policy = nwjs::NWJSRuntimeProfile::PolicyID::current();
  const fs::path component = nwjs::NWJSRuntimeProfile::Layout{*prefix}.componentURL(policy);
  // An installed runtime is checked (and repaired) even while Steam runs; a missing one
  // is only installed while nothing of Steam runs.
  if (!fs::exists(component, ec)) {
    const bool running = steamIsRunning ? steamIsRunning(runtime.rootURL(), prefix)
                                        : steam::SteamBaselineProcessCleanup::hasRunningSteamProcesses(runtime.rootURL(), prefix);
    if (running) {
      core::KelmarLog::info("Install the managed NW.js runtime", "deferred: Steam or a game is still running");
      return;
    }
  }
  try {
    if (install) {
      install(runtime, *prefix);
    } else {
      (void)nwjs::NWJSRuntimeComponentInstaller::installIfNeeded(runtime, *prefix, policy);
    }
  } catch (const std::exception& error) {
    // This step never fails the preparation.
    core::KelmarLog::failure("Install the managed NW.js runtime", error);
  }
}

// An explicit prefix wins even for the application's own runtime folder. For another runtime
// folder without one the result is empty, so preparing a runtime elsewhere leaves the user's Steam
// bottle alone.
std::optional<fs::path> prefixBaselineSyncDestination(const fs::path& runtimeDir, const std::optional<fs::path>& explicitPrefix) {
  if (explicitPrefix) return fs::absolute(*explicitPrefix).lexically_normal();
  if (sameFolder(runtimeDir, core::AppPaths::runtimeDir())) return core::BottleManager::steamBottleURL();
  return std::nullopt;
}

// Tells whether preparing would replace something already there. With no usable runtime, a folder
// at the default root still counts, while a missing folder means a first install and gives false.
// A runtime whose manifest cannot be read, or lacks a field the fingerprint needs, is treated as
// stale.
bool runtimeNeedsRefresh(const std::optional<SteamBaselineRuntime>& existing, const fs::path& defaultRoot,
                         const std::optional<SteamBaselineRuntimeFingerprint>& required) {
  if (!required) return false;
  std::error_code ec;
  if (!existing) return fs::is_directory(defaultRoot, ec);
  const auto manifest = SteamBaselineRuntimeCurrentness::manifest(existing->rootURL());
  if (!manifest) return true;
  const auto fingerprint = manifest->fingerprint();
  return !fingerprint || !fingerprint->matchesRuntimeComponentSet(*required);
}

// Errors thrown before the script's try block, and those on the reuse route, go straight to the
// caller without a restore. From the script onwards, a failure first puts the previous runtime
// back.
SteamBaselineRuntimePreparationResult prepare(const SteamBaselineRuntimePrepareRequest& request, std::stop_token stop) {
  const fs::path& runtimeDir = request.runtimeDir;
  const auto& progress = request.progress;
  report(progress, 1, "Verifying local components");
  // Must come before the locator lookups below, which would otherwise judge a folder left halfway
  // through a publish.
  SteamBaselineRuntimeTransaction::recoverInterruptedPublish(runtimeDir);

  std::optional<fs::path> script = request.scriptURL;
  if (!script) {
    try {
      script = bundledPrepareScriptURL(platform::Bundle::main());
    } catch (...) {
      // Only needed if the script must run; looked up again then.
    }
  }
  // Holds the standard store for the whole call, since `store` below is only a reference to it or
  // to the caller's.
  std::optional<components::RuntimeComponentStore> defaultStore;
  if (!request.componentStore) defaultStore.emplace(components::RuntimeComponentStore::standard());
  const auto& store = request.componentStore ? *request.componentStore : *defaultStore;
  const RuntimeComponentResolvedSet set = resolveRuntimeComponents(store);

  const SteamBaselineRuntimeFingerprint base = request.requiredFingerprint ? *request.requiredFingerprint : set.fingerprint(script);
  const auto identity =
      graphics::wiring::SteamBaselineGPTKOverlayCache::identity(appleGraphicsOverlayRoot(runtimeDir, request.gptk), runtimeDir);
  // Without an overlay identity the base requirement stays unchanged. With one, a runtime recorded
  // with another overlay digest no longer matches, even if its other components do.
  const SteamBaselineRuntimeFingerprint required = base.requiringAppleGraphics(identity);

  const auto destination = prefixBaselineSyncDestination(runtimeDir, request.steamPrefixURL);
  const fs::path defaultRoot = SteamBaselineRuntimeLocator::defaultRoot(runtimeDir);
  // `existing` is looked up without a requirement and serves to find what would be replaced;
  // `matching` must carry the required fingerprint and can be reused.
  const auto existing = SteamBaselineRuntimeLocator::preferred(runtimeDir, std::nullopt);
  const auto matching = SteamBaselineRuntimeLocator::preferred(runtimeDir, required);

  // `force` skips reuse even when a matching runtime is present, and also makes `refresh` true
  // below.
  if (!request.force && matching) {
    // The graphics installers and the Wine Mono link change the runtime in place, so a
    // running Steam is refused before any of them starts, not only before the sync.
    if (steamIsRunning(request.steps, matching->rootURL(), destination))
      throw SteamBaselineRuntimePreparationError::runtimeUpdateRequiresStoppedSteam(matching->rootURL().string());
    report(progress, 4, "Runtime already ready");
    report(progress, 5, "Installing graphics components");
    installGraphicsRuntimeComponentsIfAvailable(request.steps, *matching, set);
    installManagedMiddlewareRuntimeIfAvailable(*matching, destination, request.steps.steamIsRunning, request.steps.installManagedNWJS);
    report(progress, 5, "Syncing Steam container");
    syncPrefixBaselineIfPossible(request.steps, *matching, required, destination, stop);
    report(progress, 5, "Finalizing setup");
    // No script ran, so there is no log to point to.
    return {*matching, std::nullopt};
  }

  const bool refresh = request.force || runtimeNeedsRefresh(existing, defaultRoot, required);
  if (refresh) {
    // The Steam check needs the folder about to be replaced: the runtime found, or the default
    // root when none was usable. When `refresh` is false nothing is replaced, and Steam is not
    // asked about here.
    const fs::path root = existing ? existing->rootURL() : defaultRoot;
    if (steamIsRunning(request.steps, root, destination))
      throw SteamBaselineRuntimePreparationError::runtimeUpdateRequiresStoppedSteam(root.string());
  }
  // If the first lookup failed, this one may throw its error. It stands before the try block
  // because nothing has been published that would need restoring.
  const fs::path scriptToRun = script ? *script : bundledPrepareScriptURL(platform::Bundle::main());
  const fs::path logURL = preparationLogURL(runtimeDir);

  try {
    const int32_t status =
        runPrepareScript(scriptToRun, runtimeDir, logURL, request.gptk, required, set, refresh, progress, {}, stop);
    // Tested before the status, because a script ended by cancellation may also return a nonzero
    // status and would then be reported as a failed preparation.
    if (stop.stop_requested()) throw CancellationError();
    if (status != 0) throw SteamBaselineRuntimePreparationError::prepareFailed(status, logURL);
    // A zero status is not taken as proof: the locator must now find a runtime with the same
    // `required` fingerprint used for the first lookup.
    const auto prepared = SteamBaselineRuntimeLocator::preferred(runtimeDir, required);
    if (!prepared)
      throw SteamBaselineRuntimePreparationError::preparedRuntimeNotFound(SteamBaselineRuntimeLocator::searchedPaths(runtimeDir),
                                                                          logURL);
    report(progress, 5, "Installing graphics components");
    installGraphicsRuntimeComponentsIfAvailable(request.steps, *prepared, set);
    installManagedMiddlewareRuntimeIfAvailable(*prepared, destination, request.steps.steamIsRunning, request.steps.installManagedNWJS);
    report(progress, 5, "Syncing Steam container");
    syncPrefixBaselineIfPossible(request.steps, *prepared, required, destination, stop);
    // Comes after the sync, so that an error in a finishing step can still bring back the previous
    // runtime.
    SteamBaselineRuntimeTransaction::commit(runtimeDir);
    report(progress, 5, "Finalizing setup");
    return {*prepared, logURL};
  } catch (...) {
    // Kept so that the first failure can be rethrown once the restore has finished.
    const std::exception_ptr failure = std::current_exception();
    try {
      SteamBaselineRuntimeTransaction::restorePrevious(runtimeDir);
    } catch (const std::exception& restoreError) {
      core::KelmarLog::failure("Restore previous Steam runtime after preparation failure", restoreError);
      // Rethrows the restore error, so in this case the caller receives that one in place of the
      // first failure.
      throw;
    }
    std::rethrow_exception(failure);
  }
}

}  // namespace kelmar::baseline::SteamBaselineRuntimePreparer
