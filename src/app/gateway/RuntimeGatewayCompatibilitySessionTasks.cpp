// The work bound to one recipe Steam session: the game window watch, the backend
// analysis refresh and the library bootstrap that start when Steam becomes running, the
// library watcher the bootstrap starts, and the install-advisory scan its change notices
// ask for (with the protected-game advisory and the registry-scoped fixes). Every late
// step checks that its session is still the active one.
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/compatibility/CompatibilitySessionEnvironment.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/gateway/SteamGatewayBackendPolicySync.h"
#include "app/shell/ShellNotifications.h"
#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "base/Uuid.h"
#include "core/KelmarLog.h"
#include "nwjs/NWJSRuntimeLaunchService.h"
#include "recipes/CompatibilityRecipeSteamOperationGate.h"
#include "steam/flow/SteamLibraryInstallWatcher.h"

namespace kelmar::app::gateway {

namespace {

using Kind = ui::CompatibilityRecipeAdvisory::Kind;
using Snapshot = compatibility::CompatibilityRecipeViewModel::PendingAdvisorySnapshot;

// Starts and ends the work that belongs to one Steam session and runs its library scans. When
// Steam becomes running a session id is drawn and the window watch, the analysis refresh and the
// library bootstrap start; the bootstrap registers the installed games and then starts the
// watcher, whose notices ask for scans. A scan alternates between slow work on a worker and short
// steps on the main thread, where the state is read or written. One scan runs at a time, and
// requests made meanwhile are merged into one repeat. Any other Steam state cancels the tasks and
// ends the session.
void cancel(RuntimeGatewayTask& task) {
  if (task) task->request_stop();
  task.reset();
}

}  // namespace

// Fills the environment's gaps with defaults, then publishes these methods as operations other
// parts of the model can call. Each one holds `alive`, so a call that comes after the model is
// gone does nothing.
void RuntimeGatewayModel::installCompatibilitySessionTasks() {
  compatibilitySession_ = environment_.compatibilitySession.withDefaults();
  std::weak_ptr<int> alive = alive_;
  operations_.updateBackendPolicySync = [this, alive](SteamGatewaySteamState state) {
    if (!alive.expired()) updateBackendPolicySync(state);
  };
  operations_.stopSteamLibraryInstallWatcher = [this, alive] {
    if (!alive.expired()) stopSteamLibraryInstallWatcher();
  };
  operations_.scheduleCompatibilityRecipeInstallAdvisoryScan = [this, alive](const std::string& sessionID,
                                                                             bool refreshBackendPolicy) {
    if (!alive.expired()) scheduleCompatibilityRecipeInstallAdvisoryScan(sessionID, refreshBackendPolicy);
  };
  // Applied runtime reports ask for a quiet scan of the active session.
  operations_.resumeCompatibilityRecipeAdvisoryScan = [this, alive] {
    if (alive.expired()) return;
    const auto& session = state_.compatibilityRecipeAdvisoryState().steamSessionID();
    // Checked here as well as in the scheduling, since a stored session id alone does not prove
    // that the session is still active.
    if (session && isCompatibilityRecipeSteamSessionActive(*session))
      scheduleCompatibilityRecipeInstallAdvisoryScan(*session, false);
  };
}

// Called with the Steam state; repeated calls with `running` start the work once, and any other
// state tears it down. The tasks are stopped before the session ends, and steps they have already
// posted are turned away by the session check.
void RuntimeGatewayModel::updateBackendPolicySync(SteamGatewaySteamState state) {
  if (state != SteamGatewaySteamState::running) {
    cancel(state_.backendPolicySyncTask);
    cancel(state_.gameWindowObservationTask);
    stopSteamLibraryInstallWatcher();
    endCompatibilityRecipeSteamSession();
    return;
  }
  // The analysis task marks the session tasks as started, also once it has finished.
  if (state_.backendPolicySyncTask) return;
  // Drawn once and copied into every task below, so a late step can tell its own session from one
  // started after it.
  const std::string sessionID = beginCompatibilityRecipeSteamSession();
  std::weak_ptr<int> alive = alive_;

  // The game window watch runs until cancelled, so on its own thread rather than the
  // pool; replacing or destroying the thread stops it and waits for it, so it never
  // outlives the model.
  gameWindowObservation_ = std::jthread(
      [observe = compatibilitySession_.observeGameWindows, bottle = steamBottle_, this, alive,
       sessionID](std::stop_token stop) {
        observe(bottle, stop, [this, alive, sessionID](
                          const std::vector<compatibility::CompatibilitySessionEnvironment::HostProcess>& exited) {
          if (alive.expired()) return;
          // The watch reports from its own thread, so the exited processes are handed on to the
          // main thread, and `alive` is checked again there because the model may go away in
          // between.
          async::mainThread().post([this, alive, sessionID, exited] {
            if (!alive.expired() && operations_.handleGameProcessesEnded)
              operations_.handleGameProcessesEnded(exited, sessionID);
          });
        });
      });
  // Shares the thread's stop state, so cancelling the task in the state also stops the watch.
  state_.gameWindowObservationTask = gameWindowObservation_.get_stop_source();

  // The backend analysis refresh; its results are files, not session state.
  state_.backendPolicySyncTask = std::stop_source();
  // The refresh is given no stop token, so one that is under way runs to its end after a cancel.
  // The empty list names no changed components.
  runOnWorker(async::Priority::utility, [sync = environment_.backendPolicySync] {
    if (sync) {
      sync({});
    } else {
      SteamGatewayBackendPolicySync::refreshAnalysisCacheForCurrentSteamContainer({});
    }
  });

  // The library bootstrap: the session's baseline, then the watcher.
  std::stop_source bootstrap;
  state_.compatibilityRecipeLibraryBootstrapTask = bootstrap;
  // Read before the worker starts and passed by value, so the snapshot uses the setting as it was
  // when the session began.
  const bool automaticNWJSLaunch = nwjs::NWJSRuntimeLaunchService::shared().automaticLaunchEnabled();
  runOnWorker(async::Priority::utility, [snapshotOf = compatibilitySession_.pendingAdvisorySnapshot,
                                         automaticNWJSLaunch, stop = bootstrap.get_token(), this,
                                         alive, sessionID] {
    std::optional<Snapshot> snapshot;
    try {
      snapshot = snapshotOf(automaticNWJSLaunch);
    } catch (const std::exception& error) {
      core::KelmarLog::failure("Read Steam library for compatibility advisories", error);
    }
    async::mainThread().post([this, alive, stop, sessionID, snapshot = std::move(snapshot)] {
      // Without a snapshot, or once the session has ended, neither the baseline nor the watcher is
      // set up.
      if (stop.stop_requested() || !snapshot || alive.expired() || !isCompatibilityRecipeSteamSessionActive(sessionID))
        return;
      // The installed games are registered before the watcher starts, so the scans it asks for
      // find a baseline to work from.
      registerCompatibilityRecipeLibrarySnapshot(snapshot->installedAppIDs, sessionID);
      startSteamLibraryInstallWatcher(sessionID);
    });
  });
}

void RuntimeGatewayModel::startSteamLibraryInstallWatcher(const std::string& sessionID) {
  // One watcher at a time: a second start leaves the existing one in place until
  // `stopSteamLibraryInstallWatcher` drops it.
  if (!isCompatibilityRecipeSteamSessionActive(sessionID) || steamLibraryInstallWatcher_) return;
  std::weak_ptr<int> alive = alive_;
  auto onChange = [this, alive, sessionID](std::vector<std::string> componentPaths) {
    core::KelmarLog::info("Steam library change detected", "refreshing compatibility policy");
    async::mainThread().post([this, alive, sessionID, componentPaths = std::move(componentPaths)] {
      if (alive.expired() || !isCompatibilityRecipeSteamSessionActive(sessionID)) return;
      // Appended, not replaced, so changes reported while a scan is running are kept together
      // until a scan with a policy refresh takes them.
      state_.pendingAntiCheatComponentPaths.insert(state_.pendingAntiCheatComponentPaths.end(), componentPaths.begin(),
                                                   componentPaths.end());
      scheduleCompatibilityRecipeInstallAdvisoryScan(sessionID, true);
    });
  };
  steamLibraryInstallWatcher_ = steam::SteamLibraryInstallWatcher::create(
      steamBottle_, compatibilitySession_.watcherDebounceInterval, compatibilitySession_.watcherRetryInterval, {}, {},
      std::move(onChange));
  // The start's callback also asks for a scan with a policy refresh, which does not depend on a
  // later change notice.
  steamLibraryInstallWatcher_->start([this, alive, sessionID] {
    async::mainThread().post([this, alive, sessionID] {
      if (!alive.expired() && isCompatibilityRecipeSteamSessionActive(sessionID))
        scheduleCompatibilityRecipeInstallAdvisoryScan(sessionID, true);
    });
  });
}

void RuntimeGatewayModel::stopSteamLibraryInstallWatcher() {
  if (steamLibraryInstallWatcher_) steamLibraryInstallWatcher_->stop();
  steamLibraryInstallWatcher_.reset();
}

// Starts a scan or, while one is running, merges the request into a single repeat. Requests with
// refresh false, true and false during one scan leave one repeat with refresh true, because the
// flag is combined with "or" and never lowered by a later request.
void RuntimeGatewayModel::scheduleCompatibilityRecipeInstallAdvisoryScan(const std::string& sessionID,
                                                                         bool refreshBackendPolicy) {
  if (!isCompatibilityRecipeSteamSessionActive(sessionID)) return;
  if (state_.compatibilityRecipeInstallAdvisoryScanTask) {
    state_.compatibilityRecipeInstallAdvisoryScanNeedsRepeat = true;
    state_.compatibilityRecipeInstallAdvisoryScanRepeatNeedsBackendPolicy =
        state_.compatibilityRecipeInstallAdvisoryScanRepeatNeedsBackendPolicy || refreshBackendPolicy;
    return;
  }
  // Names this scan in the state. If the fields are reset and another scan starts, the older one
  // finds a different token at its end and leaves the fields alone.
  const std::string token = Uuid::random();
  state_.compatibilityRecipeInstallAdvisoryScanToken = token;
  std::stop_source scan;
  state_.compatibilityRecipeInstallAdvisoryScanTask = scan;
  // The token, session id and flag are copied into the worker, which therefore does not read the
  // state to learn which scan it is.
  runOnWorker(
      async::Priority::utility, [this, alive = std::weak_ptr<int>(alive_), token, sessionID, refreshBackendPolicy,
                                 stop = scan.get_token()] {
        runCompatibilityRecipeInstallAdvisoryScan(alive, token, sessionID, refreshBackendPolicy, stop);
      });
}

// The model may be gone at any step: `this` is touched only in main-thread steps that
// find `alive` unexpired.
void RuntimeGatewayModel::runCompatibilityRecipeInstallAdvisoryScan(std::weak_ptr<int> alive, const std::string& token,
                                                                    const std::string& sessionID,
                                                                    bool refreshBackendPolicy, std::stop_token stop) {
  // Off the main thread this only saves work, since the model can go away right after it; the
  // main-thread steps check again before touching the state.
  const auto live = [&alive] { return !alive.expired(); };
  // Copied in one main-thread step, so the worker can call the functions later without reaching
  // into the model. If the model is gone a default environment stands in, and the snapshot
  // function is tested before it is called.
  const compatibility::CompatibilitySessionEnvironment seams = async::answeredOnMainThread(
      [&, this] { return live() ? compatibilitySession_ : compatibility::CompatibilitySessionEnvironment(); });
  try {
    // 1. The analysis refresh, after dropping the anti-cheat scans of changed components.
    if (refreshBackendPolicy) {
      std::function<void(const std::vector<std::string>&)> sync;
      const auto paths = async::answeredOnMainThread([&, this] {
        std::vector<std::string> taken;
        if (!live()) return taken;
        sync = environment_.backendPolicySync;
        // Taking the paths also empties the list, so each is handed to one refresh and changes
        // reported from now on wait for the next. A scan without a policy refresh leaves the list
        // untouched.
        taken.swap(state_.pendingAntiCheatComponentPaths);
        return taken;
      });
      if (sync) {
        sync(paths);
      } else {
        SteamGatewayBackendPolicySync::refreshAnalysisCacheForCurrentSteamContainer(paths);
      }
    }
    // 2.
    if (live()) presentProtectedGameAdvisoryIfNeeded(alive, sessionID, stop);
    // 3.
    async::answeredOnMainThread([&, this] {
      // The change is announced even if the model has gone, then through the default centre. It
      // comes after the refresh and the protected-game step, so listeners read the library once
      // those are done.
      platform::NotificationCenter& center = live() ? notificationCenter() : platform::NotificationCenter::defaultCenter();
      center.post(ShellNotification::steamLibraryDidChange);
    });
    // 4.
    if (live()) applyRegistryScopedCompatibilityFixes(alive, sessionID);
    // 5, 6.
    const bool automaticNWJSLaunch =
        async::answeredOnMainThread([] { return nwjs::NWJSRuntimeLaunchService::shared().automaticLaunchEnabled(); });
    std::optional<Snapshot> snapshot;
    if (seams.pendingAdvisorySnapshot) snapshot = seams.pendingAdvisorySnapshot(automaticNWJSLaunch);
    async::answeredOnMainThread([&, this] {
      // The snapshot took time on the worker, so the stop, the model and the session are checked
      // again before its result is used.
      if (stop.stop_requested() || !snapshot || !live() || !isCompatibilityRecipeSteamSessionActive(sessionID)) return;
      registerCompatibilityRecipeLibrarySnapshot(snapshot->installedAppIDs, sessionID);
      auto queue = state_.compatibilityRecipeAdvisoryState();
      // Works on a copy of the queue that is stored once at the end. The kinds named here leave
      // out protectedGameDetected, which the protected-game step reconciles from its own scan, so
      // neither step names the other's advisories.
      queue.reconcilePendingCandidates(snapshot->candidates, sessionID, {Kind::installDetected, Kind::launchFailed});
      queue.presentInstallAdvisory(snapshot->candidates, sessionID);
      set(&RuntimeGatewayState::compatibilityRecipeAdvisoryState, std::move(queue));
    });
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Compatibility install advisory scan", error);
  }
  // 7. Always: only the scan whose token is stored clears the fields or repeats.
  async::mainThread().post([this, alive, token, sessionID] {
    if (alive.expired() || state_.compatibilityRecipeInstallAdvisoryScanToken != token) return;
    // Reset before the repeat is scheduled; with the task still set, the scheduling would only
    // note another repeat and no scan would start.
    state_.compatibilityRecipeInstallAdvisoryScanTask.reset();
    state_.compatibilityRecipeInstallAdvisoryScanToken.reset();
    if (!state_.compatibilityRecipeInstallAdvisoryScanNeedsRepeat) return;
    state_.compatibilityRecipeInstallAdvisoryScanNeedsRepeat = false;
    // Read before it is cleared, so the repeat keeps the refresh that was asked for and the one
    // after it starts from false.
    const bool refresh = state_.compatibilityRecipeInstallAdvisoryScanRepeatNeedsBackendPolicy;
    state_.compatibilityRecipeInstallAdvisoryScanRepeatNeedsBackendPolicy = false;
    scheduleCompatibilityRecipeInstallAdvisoryScan(sessionID, refresh);
  });
}

// Runs on the scan's worker: the function and the bottle are copied on the main thread, the scan
// reads the bottle on the worker, and its result is applied on the main thread. The session is
// checked before and after, because it can end while the scan runs; an empty result changes
// nothing.
void RuntimeGatewayModel::presentProtectedGameAdvisoryIfNeeded(std::weak_ptr<int> alive, const std::string& sessionID,
                                                               std::stop_token stop) {
  std::function<std::optional<compatibility::ProtectedGameScan>(const std::filesystem::path&)> scanOf;
  std::filesystem::path bottle;
  const bool proceed = async::answeredOnMainThread([&, this] {
    if (stop.stop_requested() || alive.expired() || !isCompatibilityRecipeSteamSessionActive(sessionID)) return false;
    scanOf = compatibilitySession_.protectedGameScan;
    bottle = steamBottle_;
    return true;
  });
  if (!proceed) return;
  const auto scan = scanOf(bottle);
  async::answeredOnMainThread([&, this] {
    if (stop.stop_requested() || !scan || alive.expired() || !isCompatibilityRecipeSteamSessionActive(sessionID)) return;
    // Registers the installed games before the advisories are queued, in the same main-thread
    // step, so no other step sees one without the other.
    registerCompatibilityRecipeLibrarySnapshot(scan->installedAppIDs, sessionID);
    auto queue = state_.compatibilityRecipeAdvisoryState();
    queue.reconcilePendingCandidates(scan->candidates, sessionID, {Kind::protectedGameDetected});
    queue.presentProtectedGameAdvisory(scan->candidates, sessionID);
    set(&RuntimeGatewayState::compatibilityRecipeAdvisoryState, std::move(queue));
  });
}

// Runs on the scan's worker: the gate is taken first, so the session and mutation
// checks see a state no Steam start, stop or pre-launch recipe application is changing.
void RuntimeGatewayModel::applyRegistryScopedCompatibilityFixes(std::weak_ptr<int> alive, const std::string& sessionID) {
  recipes::CompatibilityRecipeSteamOperationGate* gate = nullptr;
  std::function<bool(const std::filesystem::path&, std::stop_token)> apply;
  std::filesystem::path bottle;
  async::answeredOnMainThread([&, this] {
    if (alive.expired()) return;
    gate = services_.compatibilityRecipeSteamOperationGate;
    apply = compatibilitySession_.applyRegistryScopedFixes;
    bottle = steamBottle_;
  });
  if (!gate || !apply) return;
  gate->withLock([&] {
    // The worker holds the gate while it waits for this answer, so the main thread must never
    // block on the same gate: each would then wait for the other.
    const bool admitted = async::answeredOnMainThread([&, this] {
      if (alive.expired() || !isCompatibilityRecipeSteamSessionActive(sessionID)) return false;
      // A deferred run is not queued by itself; the fixes are tried again when the next scan
      // reaches this step.
      if (state_.runtimeMutation() != ui::RuntimeGatewayMutation::idle) {
        core::KelmarLog::info("Registry-scoped compatibility fixes", "Deferred while a runtime mutation is in progress");
        return false;
      }
      return true;
    });
    // Applied with the gate still held, so no operation that takes the gate can begin until the
    // fixes are done. The empty stop token never asks for a stop, so ending the session does not
    // cut an admitted run short.
    if (admitted) apply(bottle, {});
  });
}

}  // namespace kelmar::app::gateway
