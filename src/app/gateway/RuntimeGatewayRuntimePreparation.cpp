// Runtime preparation, recovery and removal: the operations that change the runtime
// area on disk, each holding the runtime-mutation slot from start to end.
#include "app/gateway/RuntimeGatewayRuntimePreparation.h"

#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "app/gateway/RuntimeGatewayModel.h"
#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "base/CancellationError.h"
#include "base/Uuid.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "baseline/preparation/SteamBaselineRuntimePreparation.h"
#include "baseline/SteamBaselineRuntimePreparer.h"
#include "baseline/SteamBaselineRuntimeTransaction.h"
#include "components/RuntimeComponentStore.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "core/RosettaSupport.h"
#include "graphics/wiring/SteamBaselineGPTKOverlayCache.h"
#include "host/AppleGraphicsSupport.h"
#include "localization/L10n.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "steam/flow/GameLauncher.h"
#include "steam/LingeringProcessCleanup.h"

namespace L10n = kelmar::localization::L10n;

namespace fs = std::filesystem;

namespace kelmar::app::gateway {

namespace RuntimeGatewayRuntimeFolders {

// Example: "/a/b/../c/" normalizes to "/a/c/", which has no filename part, so its parent "/a/c" is
// returned. The root path "/" is exempt and comes back unchanged. This is purely textual: the disk
// is not read and symbolic links are not followed, which is why isRemovableRuntimeFolder resolves
// the parent separately.
fs::path standardized(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

// The suffix is joined with += and not with /, so it extends the last name of the default root and
// gives a sibling of that folder. With / the previous copy would sit inside the folder it stands
// beside.
fs::path previousRuntimeRoot(const fs::path& runtimeDir) {
  fs::path root = baseline::SteamBaselineRuntimeLocator::defaultRoot(runtimeDir);
  root += ".previous";
  return root;
}

bool isRemovableRuntimeFolder(const fs::path& path, const fs::path& runtimeDir) {
  // The folder's own entry, its parent resolved: a link named like a runtime folder is
  // removed as a link, and a link elsewhere that points in here is not a runtime folder.
  auto entryOf = [](const fs::path& entry) -> std::optional<fs::path> {
    // Trailing separators go first, because "x/steam-baseline/" has an empty filename and its
    // parent_path would be the folder itself, not the folder above it.
    const fs::path plain = standardized(entry);
    std::error_code error;
    // weakly_canonical accepts a path whose tail does not exist yet, so a missing runtime folder
    // can still be compared. A resolution error or an empty name yields no entry, and an entry
    // that could not be formed does not count as removable.
    const fs::path parent = fs::weakly_canonical(plain.parent_path(), error);
    if (error || plain.filename().empty()) return std::nullopt;
    return standardized(parent / plain.filename());
  };
  const auto candidate = entryOf(path);
  if (!candidate) return false;
  // Both sides go through the same entryOf, so a runtimeDir reached through a link matches its
  // resolved spelling. The candidate holds a value at this point, so an allowed folder that fails
  // to resolve compares as empty and cannot match it.
  for (const fs::path& allowed : {baseline::SteamBaselineRuntimeLocator::defaultRoot(runtimeDir), previousRuntimeRoot(runtimeDir)}) {
    if (entryOf(allowed) == candidate) return true;
  }
  return false;
}

}  // namespace RuntimeGatewayRuntimeFolders

namespace {

namespace folders = RuntimeGatewayRuntimeFolders;

// Runs `step`; a thrown error is logged with `label` and otherwise ignored.
void attempt(std::string_view label, const std::function<void()>& step) {
  // Recovery and restore steps run through here so that one failing does not keep the next from
  // running or the mutation slot from being released. Only exceptions derived from std::exception
  // are caught.
  try {
    step();
  } catch (const std::exception& error) {
    core::KelmarLog::failure(label, error);
  }
}

// The total is fixed at 5. A preparation shows 1 of 5 as soon as it takes the slot and 5 of 5
// while it waits for fresh reports.
baseline::SteamBaselineRuntimePreparationProgress progressOf(int64_t step, const char* message) {
  return {step, 5, message};
}

}  // namespace

// Called by refreshRuntimeReports while recovery has not completed. It takes the mutation slot,
// repairs on a worker, then calls refreshRuntimeReports again, which this time passes the
// completed check and loads. Calls made during the recovery return at the guard, so a single
// recovery runs at a time.
void RuntimeGatewayModel::recoverRuntimePublicationsBeforeFirstRefresh() {
  // 1.
  if (quitInProgress() || state_.runtimePublicationRecoveryTask ||
      state_.runtimeMutation() != ui::RuntimeGatewayMutation::idle)
    return;
  // 2, 3.
  markInterruptedLaunchSnapshotsOnce();
  set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::recoveringRuntime);
  // 4. The Apple graphics cache first, then the runtime, both before the first load.
  state_.runtimePublicationRecoveryTask.emplace();
  // The worker outlives this call, so the posted callback tests the weak handle before it touches
  // a member and returns if the handle has expired. The other background operations here follow
  // the same pattern, and runtimeDir_ is copied into the task so the worker need not read it from
  // the model.
  std::weak_ptr<int> alive = alive_;
  runOnWorker(async::Priority::utility, [this, alive, runtimeDir = runtimeDir_] {
    attempt("Recover interrupted Apple graphics publish",
            [&] { graphics::wiring::SteamBaselineGPTKOverlayCache::recoverInterruptedPublish(runtimeDir); });
    attempt("Recover interrupted Steam runtime publish",
            [&] { baseline::SteamBaselineRuntimeTransaction::recoverInterruptedPublish(runtimeDir); });
    async::mainThread().post([this, alive] {
      if (alive.expired()) return;
      // Completion is recorded even when a recovery step failed and was only logged. Otherwise the
      // refresh below would start another recovery, and repeated failures would loop without a
      // report ever being loaded.
      state_.runtimePublicationRecoveryCompleted = true;
      state_.runtimePublicationRecoveryTask.reset();
      set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::idle);
      // Must come after the slot is back to idle, since a refresh asked for during a mutation
      // returns before it loads anything.
      refreshRuntimeReports();
    });
  });
}

// Runs after each applied report unless a Steam launch was just scheduled. It starts at most one
// action per call: the checks go from importing graphics support, through a missing runtime folder
// or component, to a fingerprint comparison, and return at the first that applies. A recorded
// failure stops the whole decision, so a failed preparation is not retried by the very refresh
// that follows it.
void RuntimeGatewayModel::prepareRuntimeUpdateIfNeeded() {
  // 1.
  if (quitInProgress() || state_.runtimeMutation() != ui::RuntimeGatewayMutation::idle ||
      state_.runtimeOperation().isActive() || state_.steamState() != SteamGatewaySteamState::stopped || state_.failure())
    return;
  const auto& apple = state_.appleGraphicsSupport();
  // 2.
  const auto support = host::AppleGraphicsSupportState::resolve(apple, state_.appleGraphicsPolicy());
  // A mounted source that resolve picks for import wins over everything below. The function
  // returns even if no import operation is installed, so a preparation does not start from the
  // older cache in the meantime.
  if (const auto plan = support.mountedImportPlan()) {
    if (operations_.importAppleGraphicsSupport) operations_.importAppleGraphicsSupport(plan->source, plan->forceRuntimePreparation);
    return;
  }
  // 3. The active runtime carries Apple graphics support the local cache lacks.
  if (!apple.cachedSource && apple.activeSource) {
    // The import fills the cache and starts the preparation itself, so no preparation is started
    // here. The false argument means that preparation is not forced.
    if (operations_.importAppleGraphicsSupport) operations_.importAppleGraphicsSupport(*apple.activeSource, false);
    return;
  }
  // 4.
  if (!state_.externalReport().isGPTKReady() || !appleGraphicsMinimumSatisfied() || !apple.cachedSource) return;
  // 5.
  const fs::path runtimeRoot = baseline::SteamBaselineRuntimeLocator::defaultRoot(runtimeDir_);
  std::error_code error;
  // An unreadable path counts as missing here, because is_directory returns false and fills the
  // error instead of throwing.
  if (!fs::is_directory(runtimeRoot, error)) {
    prepareSteamBaselineRuntime(false);
    return;
  }
  // 6. At most one automatic preparation per NW.js policy for a missing component.
  const auto policy = nwjs::NWJSRuntimeProfile::PolicyID::current();
  if (!state_.attemptedManagedRuntimePreparationPolicy || !(*state_.attemptedManagedRuntimePreparationPolicy == policy)) {
    const fs::path component = steamBottle_ / nwjs::NWJSRuntimeProfile::kManagedRootSubpath /
                               nwjs::NWJSRuntimeProfile::policy(policy).componentDirectoryName;
    std::error_code existsError;
    // symlink_status looks at the entry itself, so a component installed as a link counts as
    // present even when its target is gone.
    if (!fs::exists(fs::symlink_status(component, existsError))) {
      // Recorded before the attempt starts, so if the component is still missing after the next
      // report, this branch is skipped and the fingerprint checks below decide. A change of policy
      // makes the recorded value differ and allows one more attempt.
      state_.attemptedManagedRuntimePreparationPolicy = policy;
      prepareSteamBaselineRuntime(false);
      return;
    }
  }
  // 7.
  const components::RuntimeComponentStore defaultStore = components::RuntimeComponentStore::standard();
  // This is the expensive part of the decision, reached only when the cheaper checks found nothing
  // to do. Without a required fingerprint there is nothing to compare against, so the runtime is
  // left as it is.
  const auto required =
      baseline::SteamBaselineRuntimePreparer::currentRequiredFingerprint(std::nullopt, defaultStore, runtimeDir_);
  if (!required) return;
  // 8.
  std::optional<baseline::SteamBaselineRuntimeFingerprint> recorded;
  if (const auto manifest = baseline::SteamBaselineRuntimeCurrentness::manifest(runtimeRoot)) {
    recorded = manifest->fingerprint();
  }
  // A folder without a readable manifest, or whose manifest yields no fingerprint, cannot be shown
  // to be current and is prepared again.
  if (!recorded) {
    prepareSteamBaselineRuntime(false);
    return;
  }
  // 9.
  if (!required->matchesRuntimeComponentSet(*recorded)) prepareSteamBaselineRuntime(false);
}

// Chooses where the graphics files come from, then hands over. A filled cache goes straight to
// startSteamBaselineRuntimePreparation. With only an active source the import runs first and
// carries force along, so a forced request stays forced across the detour. The guard is repeated
// in the start method, because that can also be reached without passing through here.
void RuntimeGatewayModel::prepareSteamBaselineRuntime(bool force) {
  // 1.
  if (quitInProgress() || state_.runtimeMutation() != ui::RuntimeGatewayMutation::idle ||
      state_.runtimeOperation().isActive())
    return;
  // 2.
  if (!appleGraphicsMinimumSatisfied()) {
    set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>(ui::GatewayFailure::make(
                                           L10n::tr("Update Apple graphics support before setting up Windows Steam."))));
    return;
  }
  const auto& apple = state_.appleGraphicsSupport();
  // 3.
  if (apple.cachedSource) {
    startSteamBaselineRuntimePreparation(force, apple.cachedSource->rootURL, false);
    return;
  }
  // 4. The import starts the preparation itself once it has filled the cache.
  if (apple.activeSource && operations_.importAppleGraphicsSupport)
    operations_.importAppleGraphicsSupport(*apple.activeSource, force);
}

// Takes the slot on the main thread, prepares on a worker and finishes on the main thread. The
// operation id ties the three together: progress and result are dropped once the active id is a
// different one. With the restore flag set, a failure or cancellation also brings back the
// previous graphics cache.
void RuntimeGatewayModel::startSteamBaselineRuntimePreparation(bool force, const fs::path& gptkRedistURL,
                                                              bool restoresPreviousAppleGraphicsOnFailure) {
  // 1.
  if (quitInProgress()) return;
  // 2.
  if (!core::RosettaSupport::isInstalled()) {
    core::KelmarLog::info("Skip Windows Steam setup", "Apple Rosetta is not installed");
    return;
  }
  // 3.
  if (state_.runtimeMutation() != ui::RuntimeGatewayMutation::idle || state_.runtimeOperation().isActive() ||
      state_.runtimePreparationTask || state_.appleGraphicsImportTask)
    return;
  // 4. Only the validated local Apple graphics cache, never an external installation.
  const fs::path cache = graphics::wiring::SteamBaselineGPTKOverlayCache::defaultRoot(runtimeDir_);
  // Both sides are normalized so that a trailing separator does not reject the right folder. The
  // path test alone is not enough: the cache must also hold a component source that the locator
  // accepts. A rejected source is only logged, and since the slot has not been taken yet there is
  // nothing to release.
  if (folders::standardized(gptkRedistURL) != folders::standardized(cache) ||
      !host::ExternalSteamRuntimeLocator::componentSource(cache)) {
    core::KelmarLog::failure("Prepare Steam baseline runtime",
                             RuntimeGatewayPreparationSourceError::invalidLocalAppleGraphicsCache());
    return;
  }
  // 5.
  const std::string operationID = Uuid::random();
  set(&RuntimeGatewayState::activeRuntimeOperationID, std::optional<std::string>(operationID));
  set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::preparingRuntime);
  set(&RuntimeGatewayState::runtimeOperation,
      ui::SteamGatewayRuntimeOperation::preparing(progressOf(1, L10n::tr("Verifying local components").c_str())));
  set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>());
  // 6, 7.
  baseline::SteamBaselineRuntimePrepareRequest request;
  request.runtimeDir = runtimeDir_;
  request.force = force;
  request.gptk.gptkAppURL = selectedGPTKAppURL();
  request.gptk.gptkRedistURL = gptkRedistURL;
  // The request holds a raw pointer, which is why the worker also captures the shared store.
  // Dropping that capture could leave the pointer dangling if the model released its store during
  // the run.
  request.componentStore = services_.runtimeComponentStore.get();
  std::weak_ptr<int> alive = alive_;
  // 8. Progress only while this preparation is still the active one.
  request.progress = [this, alive, operationID](const baseline::SteamBaselineRuntimePreparationProgress& progress) {
    // Progress is reported from the worker, while state is changed on the main thread. The id is
    // compared when the post runs, not when it is queued, so an update still queued after the
    // operation has ended cannot bring the progress display back.
    async::mainThread().post([this, alive, operationID, progress] {
      if (alive.expired() || state_.activeRuntimeOperationID() != operationID) return;
      auto shown = progress;
      shown.message = L10n::tr(progress.message);
      set(&RuntimeGatewayState::runtimeOperation, ui::SteamGatewayRuntimeOperation::preparing(std::move(shown)));
    });
  };
  std::stop_source stop;
  // Copies of a stop_source share one stop state. A request made through this stored copy by
  // stopRuntimePreparation therefore reaches the token the worker took from its own copy.
  state_.runtimePreparationTask = stop;
  auto prepare = environment_.prepareRuntime;
  auto store = services_.runtimeComponentStore;  // kept alive while the task runs
  runOnWorker(async::Priority::userInitiated, [this, alive, request = std::move(request), prepare,
                                               store, operationID, stop,
                                               restoresPreviousAppleGraphicsOnFailure,
                                               runtimeDir = runtimeDir_] {
    std::exception_ptr failure;
    try {
      if (prepare) {
        prepare(request, stop.get_token());
      } else {
        (void)baseline::SteamBaselineRuntimePreparer::prepare(request, stop.get_token());
      }
    } catch (...) {
      // Kept as an exception_ptr so that it can be classified here and then carried to the main
      // thread, where it decides between the success and failure endings.
      failure = std::current_exception();
    }
    bool cancelled = false;
    if (failure) {
      // Rethrowing is how the type behind an exception_ptr is found. CancellationError must be
      // caught before the catch-all, or a cancellation would be logged and shown as a failure.
      try {
        std::rethrow_exception(failure);
      } catch (const CancellationError&) {
        cancelled = true;
      } catch (...) {
      }
      // 10. Logged off the main thread; the previous Apple graphics cache comes back first.
      if (cancelled) {
        core::KelmarLog::info("Prepare Steam baseline runtime", "cancelled");
      } else {
        core::KelmarLog::failure("Prepare Steam baseline runtime", failure);
      }
      // Runs before the main-thread post, so the mutation slot is still held while the cache is
      // swapped back, and the refresh that follows reads the restored cache.
      if (restoresPreviousAppleGraphicsOnFailure)
        attempt("Restore previous Apple graphics cache",
                [&] { baseline::SteamBaselineGPTKOverlayCacheTransaction::restorePrevious(runtimeDir); });
    }
    async::mainThread().post([this, alive, operationID, failure, cancelled, restoresPreviousAppleGraphicsOnFailure] {
      if (alive.expired() || state_.activeRuntimeOperationID() != operationID) return;
      state_.runtimePreparationTask.reset();
      set(&RuntimeGatewayState::activeRuntimeOperationID, std::optional<std::string>());
      if (!failure) {
        // 9. The progress stays at "Finalizing setup" until the new reports are applied.
        set(&RuntimeGatewayState::runtimeOperationFinishesAfterNextReportRefresh, true);
        set(&RuntimeGatewayState::runtimeOperation,
            ui::SteamGatewayRuntimeOperation::preparing(progressOf(5, L10n::tr("Finalizing setup").c_str())));
        set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::idle);
        // The mutation is idle by now, so the load may start, but the operation still counts as
        // preparing. That keeps a second preparation out until applyRuntimeReportsSnapshot sees
        // the finish flag and sets the operation to idle.
        refreshRuntimeReports();
        return;
      }
      // 10. A cancelled preparation (a quit) ends without a failure on screen.
      if (!cancelled)
        set(&RuntimeGatewayState::failure,
            std::optional<ui::GatewayFailure>(ui::GatewayFailure::make(
                restoresPreviousAppleGraphicsOnFailure
                    ? L10n::tr("Apple graphics support could not be updated. Your previous working version is still "
                               "available.")
                    : L10n::tr("Windows Steam setup failed. To reset Kelmar's runtime components, enable Advanced "
                               "Mode in Settings, open Diagnostics, then choose Reset and download again."))));
      set(&RuntimeGatewayState::runtimeOperationFinishesAfterNextReportRefresh, false);
      // A launch that was waiting for this preparation is given up. If the flag stayed set, some
      // later successful preparation would start Steam unexpectedly.
      state_.launchesSteamAfterPreparation = false;
      set(&RuntimeGatewayState::runtimeOperation, ui::SteamGatewayRuntimeOperation::idle());
      set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::idle);
      refreshRuntimeReports();
    });
  });
}

void RuntimeGatewayModel::stopRuntimePreparation() {
  // Only asks: the slot stays taken until the worker returns and its main-thread callback releases
  // it. Without a running preparation this does nothing.
  if (state_.runtimePreparationTask) state_.runtimePreparationTask->request_stop();
}

// Makes sure no Steam process uses the runtime before its files change. It asks Steam to stop,
// terminates what lingers, then checks again. The callback arrives on the main thread with a null
// pointer on success or an error if processes remain, and is not called if the model has gone. The
// caller must already hold the mutation slot, since none is taken here.
void RuntimeGatewayModel::stopSteamForDestructiveRuntimeMutation(std::function<void(std::exception_ptr)> done) {
  // 1. Without the fingerprint check, so an outdated runtime can still stop Steam.
  std::optional<baseline::SteamBaselineRuntime> runtime = state_.steamBaselineRuntime();
  // The published state can be empty, for example before the first report, while a runtime on disk
  // still has Steam running. The search roots are tried in order and the first usable runtime is
  // taken.
  if (!runtime) {
    for (const auto& root : baseline::SteamBaselineRuntimeLocator::searchRoots(runtimeDir_)) {
      runtime = baseline::SteamBaselineRuntimeLocator::runtime(root);
      if (runtime) break;
    }
  }
  std::weak_ptr<int> alive = alive_;
  runOnWorker(async::Priority::userInitiated, [this, alive, runtime, done = std::move(done),
                                               environment = environment_,
                                               runtimeDir = runtimeDir_, bottle = steamBottle_] {
    std::exception_ptr error;
    // 2.
    if (runtime) {
      try {
        if (environment.stopSteam) {
          environment.stopSteam(*runtime);
        } else {
          (void)steam::GameLauncher::stopSteam([runtime] { return runtime; });
        }
      } catch (const std::exception& failure) {
        // A failed polite stop does not end the operation. The process check below decides, so a
        // stop that reports an error although Steam has quit still counts as stopped.
        core::KelmarLog::failure("Stop Steam before runtime maintenance", failure);
      }
    }
    // 3-5.
    const fs::path runtimeRoot = runtime ? runtime->rootURL() : baseline::SteamBaselineRuntimeLocator::defaultRoot(runtimeDir);
    namespace cleanup = steam::SteamBaselineProcessCleanup;
    // A lambda because it is asked twice: first to decide whether termination is needed, then to
    // see whether it worked. Only the second answer can produce the error.
    auto running = [&] {
      return environment.steamProcessesRunning ? environment.steamProcessesRunning(runtimeRoot, bottle)
                                               : cleanup::hasRunningSteamProcesses(runtimeRoot, bottle);
    };
    if (running()) {
      if (environment.terminateSteamProcesses) {
        environment.terminateSteamProcesses(runtimeRoot, bottle);
      } else {
        (void)cleanup::terminateLingeringSteamProcesses(runtimeRoot, bottle);
      }
    }
    if (running())
      error = std::make_exception_ptr(
          baseline::SteamBaselineRuntimePreparationError::runtimeUpdateRequiresStoppedSteam(runtimeRoot.string()));
    async::mainThread().post([alive, done, error] {
      if (!alive.expired() && done) done(error);
    });
  });
}

// Holds the slot across two worker trips: stopping Steam, then deleting. Each error ends in
// failRuntimeRemoval, and nothing is deleted unless the stop succeeded.
void RuntimeGatewayModel::removeSteamRuntime() {
  // 1.
  if (state_.runtimeMutation() != ui::RuntimeGatewayMutation::idle || state_.runtimeOperation().isActive()) return;
  // 2. A report load in flight is dropped.
  set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::resettingSteamRuntime);
  dropRuntimeReportRefresh();
  std::weak_ptr<int> alive = alive_;
  // 3.5.
  auto fail = [this](std::exception_ptr error) { failRuntimeRemoval(error); };
  // 3.1.
  stopSteamForDestructiveRuntimeMutation([this, alive, fail](std::exception_ptr stopError) {
    if (alive.expired()) return;
    if (stopError) {
      fail(stopError);
      return;
    }
    // 3.2.
    const fs::path runtimeRoot = state_.steamBaselineRuntime()
                                     ? state_.steamBaselineRuntime()->rootURL()
                                     : baseline::SteamBaselineRuntimeLocator::defaultRoot(runtimeDir_);
    const fs::path previousRoot = folders::previousRuntimeRoot(runtimeDir_);
    auto store = services_.runtimeComponentStore;
    auto remove = environment_.removeItem;
    // 3.3. Only the runtime folder's own copies are deleted: a published root elsewhere
    // (named by the environment) is left where it is.
    runOnWorker(async::Priority::utility, [this, alive, fail, runtimeRoot, previousRoot, store,
                                           remove, runtimeDir = runtimeDir_] {
      std::exception_ptr error;
      try {
        for (const fs::path& root : {runtimeRoot, previousRoot}) {
          std::error_code existsError;
          // Tests the entry without following it, so a dangling link with a runtime folder's name
          // is still removed. A root that does not exist is skipped, which lets a removal succeed
          // when there is no previous copy.
          if (!fs::exists(fs::symlink_status(root, existsError))) continue;
          if (!folders::isRemovableRuntimeFolder(root, runtimeDir)) {
            core::KelmarLog::info("Remove Steam runtime", "kept " + root.string() + ", not in the runtime folder");
            continue;
          }
          if (remove) {
            remove(root);
          } else {
            fs::remove_all(root);
          }
        }
        // Reached only after both roots were handled without an exception. If deleting a root
        // throws, the component cache is left alone and the error goes to the main thread.
        if (store) {
          store->resetLocalCache();
        } else {
          components::RuntimeComponentStore::standard().resetLocalCache();
        }
      } catch (...) {
        error = std::current_exception();
      }
      async::mainThread().post([this, alive, fail, error] {
        if (alive.expired()) return;
        if (error) {
          fail(error);
          return;
        }
        // 3.4.
        set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::idle);
        set(&RuntimeGatewayState::steamState, SteamGatewaySteamState::stopped);
        set(&RuntimeGatewayState::steamBaselineRuntime, std::optional<baseline::SteamBaselineRuntime>());
        set(&RuntimeGatewayState::cachedRuntimeReady, false);
        set(&RuntimeGatewayState::cachedRuntimeNeedsPrepare, true);
        (void)endDiagnosticsSession(clock_.now(), std::nullopt, std::nullopt, false);
        set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>());
        // The applied report goes through the automatic decision again. With the runtime folder
        // gone, Steam stopped and a graphics cache in place, that can start a fresh preparation.
        refreshRuntimeReports();
        if (services_.onRuntimeComponentsReset) services_.onRuntimeComponentsReset();
      });
    });
  });
}

}  // namespace kelmar::app::gateway
