#pragma once
// The single state object behind the signed-in main window. It holds the state record
// (RuntimeGatewayState) on the main thread, the services it was given, the Steam
// process observer and the hooks that tie it to the quit coordinator and the NW.js
// launch failures. Behaviour lives in feature files, each over this one object:
// RuntimeGatewayModel.cpp (construction, change handlers, derived flags),
// SteamGatewaySteamStateMachine.cpp (the Steam state from snapshots),
// RuntimeGatewayRuntimeReports.cpp (the runtime reports and readiness),
// RuntimeGatewayRuntimePreparation.cpp (recovery, preparation, removal),
// RuntimeGatewayGraphicsSeeding.cpp (graphics components into the runtime). Lower subsystems
// never call into it. Main thread only; every closure it hands out holds it weakly.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/gateway/RuntimeGatewayRuntimeReports.h"
#include "app/gateway/RuntimeGatewayState.h"
#include "app/gateway/SteamProcessObserver.h"
#include "async/Clock.h"
#include "core/AppQuitCoordinator.h"
#include "nwjs/runtime/NWJSRuntimeLaunchFailureLog.h"
#include "platform/NotificationCenter.h"

namespace kelmar::account {
class AuthSessionStoring;
class KelmarAuthServicing;
class AccessTokenProviding;
}  // namespace kelmar::account
namespace kelmar::baseline {
struct SteamBaselineRuntimePrepareRequest;
}
namespace kelmar::graphics::installers::GraphicsRuntimeComponentInstaller {
struct LockEntries;
}
namespace kelmar::components {
class RuntimeComponentStore;
class DeviceIdentityProviding;
struct RuntimeComponentResolvedSet;
}  // namespace kelmar::components
namespace kelmar::host {
class AppleGraphicsPolicyFetching;
class AppleGraphicsPolicyCacheStore;
}  // namespace kelmar::host
namespace kelmar::platform {
class UserDefaults;
}
namespace kelmar::recipes {
class CompatibilityRecipeRefreshCoordinator;
class CompatibilityRecipeSteamOperationGate;
}  // namespace kelmar::recipes

namespace kelmar::app::gateway {

// Why a Steam diagnostics session ended with a failure.
enum class SteamSessionFailureKind { steamLaunchTimeout, steamLauncherExited, steamSetupFailed, other };

class RuntimeGatewayModel {
 public:
  static constexpr const char* kLastKnownReadyKey = "kelmar.steamRuntimeLastKnownReady";
  static constexpr const char* kLastKnownNeedsPrepareKey = "kelmar.steamRuntimeLastKnownNeedsPrepare";
  static constexpr const char* kHomeReportSessionIDKey = "kelmar.homeReportSessionID";
  static constexpr async::Seconds kQuitSettleTimeout{60};
  static constexpr async::Seconds kQuitSettlePollInterval{0.2};

  // Ends the managed Steam session (blocking, on a worker; `waitForLaunchTask` waits
  // for the running launch) and answers the bottle's snapshot after the stop, if taken.
  using SteamStopOperation = std::function<std::optional<steam::SteamProcessSnapshot>(
      std::function<void()> waitForLaunchTask, std::stop_token stop)>;

  // What the gateway container gives (declaration order of the services table).
  // Absent optional services take their defaults at construction; the session store
  // is required.
  struct Services {
    std::shared_ptr<account::AuthSessionStoring> authSessionStore;
    std::shared_ptr<account::KelmarAuthServicing> authService;
    std::shared_ptr<components::DeviceIdentityProviding> diagnosticsDeviceIdentityProvider;
    std::shared_ptr<components::RuntimeComponentStore> runtimeComponentStore;
    std::shared_ptr<const host::AppleGraphicsPolicyFetching> appleGraphicsPolicyFetcher;
    std::shared_ptr<const host::AppleGraphicsPolicyCacheStore> appleGraphicsPolicyCacheStore;
    recipes::CompatibilityRecipeRefreshCoordinator* compatibilityRecipeRefreshCoordinator = nullptr;
    recipes::CompatibilityRecipeSteamOperationGate* compatibilityRecipeSteamOperationGate = nullptr;
    SteamStopOperation steamStopOperation;
    std::function<void()> onRuntimeComponentsReset;
    std::function<std::string()> selectedGPTKAppPathProvider;
    // Called with the account state whenever the model learns of a change.
    std::function<void(const account::KelmarAccountSnapshot&)> onAccountStateChange;
  };

  // The outside world, injectable; every default is the real one.
  struct Environment {
    async::Clock* clock = nullptr;                      // SystemClock::shared()
    platform::UserDefaults* userDefaults = nullptr;     // UserDefaults::standard()
    core::AppQuitCoordinator* quitCoordinator = nullptr;  // AppQuitCoordinator::shared()
    platform::NotificationCenter* notificationCenter = nullptr;  // the default centre
    SteamProcessObserver::SampleRunner observerSampleRunner;   // the observation snapshot
    ShellDelay observerDelay;                                  // the main thread's timer
    // Activates a foreground target away from the main thread; `done` runs on the main
    // thread with the outcome. Default: SteamWindowForegroundActivator on a worker.
    std::function<void(SteamWindowForegroundTarget, std::function<void(bool)> done)> activateForeground;
    // The Steam bottle's folder (BottleManager::steamBottleURL()).
    std::optional<std::filesystem::path> steamBottle;
    // The folder of environment-rebuild backups (BottleManager::backupsDir()).
    std::optional<std::filesystem::path> rebuildBackupsDir;
    // The runtime folder (AppPaths::runtimeDir()).
    std::optional<std::filesystem::path> runtimeDir;
    // The runtime report load, on a worker. Default: RuntimeGatewayRuntimeReportLoader.
    std::function<RuntimeReportsSnapshot(const std::string& selectedGPTKAppPath)> runtimeReportLoader;
    // The one-time backend analysis, on a worker. Default: SteamGatewayBackendPolicySync.
    std::function<void(const std::vector<std::string>& componentPaths)> backendPolicySync;
    // The baseline runtime preparation, on a worker. Default: SteamBaselineRuntimePreparer::prepare.
    std::function<void(const baseline::SteamBaselineRuntimePrepareRequest&, std::stop_token)> prepareRuntime;
    // Before a destructive change, on a worker. Defaults: GameLauncher::stopSteam and
    // the lingering-process clean-up over the runtime root and the Steam bottle.
    std::function<void(const baseline::SteamBaselineRuntime&)> stopSteam;
    std::function<bool(const std::filesystem::path& runtimeRoot, const std::filesystem::path& prefix)> steamProcessesRunning;
    std::function<void(const std::filesystem::path& runtimeRoot, const std::filesystem::path& prefix)> terminateSteamProcesses;
    // Deletes one runtime folder for the removal. Default: std::filesystem::remove_all.
    std::function<void(const std::filesystem::path&)> removeItem;
    // The component set the graphics seeding installs from. Default: the component
    // store's loadResolvedSet.
    std::function<components::RuntimeComponentResolvedSet()> loadResolvedComponents;
    // Whether the Windows Steam client runs. Default: SteamProcessMonitor::isRunningSync.
    std::function<bool()> steamClientRunning;
    // The graphics seeding's install, on a worker. Default: GraphicsRuntimeComponentInstaller::installAvailable.
    std::function<void(const baseline::SteamBaselineRuntime&,
                       const graphics::installers::GraphicsRuntimeComponentInstaller::LockEntries&)>
        installGraphicsComponents;
  };

  // The operations of the features that extend the model from their own feature files (the
  // launch and stop sequence, the watchdogs, the quit settle, the failure report flow).
  // Each starts neutral: it does nothing, or answers nothing, until its feature file
  // installs it.
  struct Operations {
    // settleForQuit(timeout, pollInterval); answers the outcome on the main thread.
    std::function<void(async::Seconds timeout, async::Seconds pollInterval,
                       std::function<void(std::optional<core::AppQuitCoordinator::Outcome>)> done)>
        settleForQuit;
    // beginSteamLaunch(beforeStartingSteam:onFailure:); `done` gets the thrown error.
    std::function<void(std::function<void(std::stop_token)> beforeStartingSteam,
                       std::function<void(std::exception_ptr)> done)>
        beginSteamLaunch;
    std::function<void(const std::optional<steam::SteamProcessSnapshot>&)> recordSteamPredecessor;
    std::function<std::string(std::string base)> steamLaunchFailureMessage;
    std::function<void(const std::string& launchID, steam::SteamLaunchTimeoutReason reason, Date at)>
        finishSteamLaunchTimeout;
    std::function<void()> adoptSteamDiagnosticsSessionIfNeeded;
    // Ends the open diagnostics session; answers the ended session's identifier.
    std::function<std::optional<std::string>(Date at, std::optional<std::string> failureMessage,
                                             std::optional<SteamSessionFailureKind> failureKind,
                                             bool presentReportAfterStop)>
        endSteamDiagnosticsSessionIfActive;
    std::function<void(const std::optional<std::string>& endedSessionID)> presentPendingFailureReportIfAvailable;
    // The state-change reaction's steps 2 and 3: the running session's mode fields.
    std::function<void()> recordSteamDiagnosticsSessionModes;
    std::function<void(const nwjs::NWJSRuntimeLaunchFailure&)> handleNWJSRuntimeLaunchFailure;
    // importAppleGraphicsSupport(from:forceRuntimePreparation:).
    std::function<void(const host::ExternalGPTKComponentSource& source, bool forceRuntimePreparation)>
        importAppleGraphicsSupport;
    // The install-advisory scan of an active recipe Steam session, after applied reports.
    std::function<void()> resumeCompatibilityRecipeAdvisoryScan;
  };

  explicit RuntimeGatewayModel(Services services);
  RuntimeGatewayModel(Services services, Environment environment);
  ~RuntimeGatewayModel();
  RuntimeGatewayModel(const RuntimeGatewayModel&) = delete;
  RuntimeGatewayModel& operator=(const RuntimeGatewayModel&) = delete;

  const RuntimeGatewayState& state() const { return state_; }
  // The plain fields are written directly; published ones only through set().
  RuntimeGatewayState& state() { return state_; }
  const Services& services() const { return services_; }
  Operations& operations() { return operations_; }
  SteamProcessObserver& steamProcessObserver() { return *observer_; }
  std::shared_ptr<account::AccessTokenProviding> diagnosticsTokenProvider() const { return diagnosticsTokenProvider_; }

  // Assigns a published property: runs its change handler (on every assignment, with
  // the previous value), then tells the observers when the value really changed.
  template <class T>
  void set(Published<T> RuntimeGatewayState::*field, T value) {
    Published<T>& property = state_.*field;
    T previous = std::move(property.value_);
    property.value_ = std::move(value);
    const bool changed = publishedValueChanged(previous, property.value_);
    didSet(field, previous);
    if (changed) observers_.notify();
  }

  // Observers run on the main thread after a published property really changed.
  [[nodiscard]] platform::NotificationCenter::Token observe(std::function<void()> onChange) {
    return observers_.add(std::move(onChange));
  }

  // Derived flags.
  bool quitInProgress() const;
  bool runtimeMutationIsActive() const;
  bool runtimeMutationBlocksLaunch() const;
  bool isRemovingSteamRuntime() const;
  bool isUpdatingAppleGraphicsSupport() const;
  bool isRemovingAppleGraphicsSupport() const;
  std::string selectedGPTKAppPath() const;
  std::optional<std::filesystem::path> selectedGPTKAppURL() const;
  bool appleGraphicsMinimumSatisfied() const;
  bool runtimeIsLaunchable() const;
  bool shouldForcePrepareRuntime() const;

  // isSteamInstalled from the Steam executable in the Steam bottle.
  void refreshSteamInstallationState();
  // The account state the shell reports; published and handed on.
  void updateAccountSnapshot(account::KelmarAccountSnapshot snapshot);

  // The Steam state from one snapshot (the observer's, or the launch's refusal).
  void applySteamProcessSnapshot(const std::optional<steam::SteamProcessSnapshot>& snapshot);
  // Completes a launch whose window is ready; false when the launch had run out of time
  // and the watchdog's time-out was taken instead.
  bool acceptReadySteamSnapshot(const steam::SteamProcessSnapshot& snapshot, const std::optional<std::string>& launchID,
                                Date at);
  // The launch phase a snapshot shows.
  static steam::SteamLaunchPhase launchPhase(const steam::SteamProcessSnapshot& snapshot);
  // Start Steam: the launch sequence with the preparation before Steam starts; returns
  // at once, a thrown error is logged as "Start Steam request".
  void launchSteam(std::function<void(std::stop_token)> beforeStartingSteam = {});

  // Runtime reports: starts a load and returns at once (nothing while a runtime
  // mutation runs; the publication recovery first).
  void refreshRuntimeReports();

  // Runtime preparation, recovery and removal.
  // The automatic decision: an Apple graphics import or a preparation when needed.
  void prepareRuntimeUpdateIfNeeded();
  // The Prepare action.
  void prepareSteamBaselineRuntime(bool force);
  void startSteamBaselineRuntimePreparation(bool force, const std::filesystem::path& gptkRedistURL,
                                            bool restoresPreviousAppleGraphicsOnFailure);
  // Asks the running preparation to stop (the quit settle): its script is ended and the
  // preparation ends as cancelled, the previous runtime restored.
  void stopRuntimePreparation();
  // Stops Steam and makes sure nothing of the runtime or the bottle still runs; `done`
  // gets the error on the main thread (null when stopped).
  void stopSteamForDestructiveRuntimeMutation(std::function<void(std::exception_ptr)> done);
  // The confirmed Reset: the baseline runtime, its previous copy and the component cache.
  void removeSteamRuntime();
  void markInterruptedLaunchSnapshotsOnce();

  // Graphics seeding: waits for the other runtime mutations, then installs the
  // component set's graphics components into the current runtime; `done` runs when it
  // has finished or decided not to run.
  void seedGraphicsRuntimeComponentsIfAvailable(std::function<void()> done = {});

 private:
  template <class T>
  void didSet(Published<T> RuntimeGatewayState::*field, const T& previous) {
    if constexpr (std::is_same_v<T, SteamGatewaySteamState>) {
      if (field == &RuntimeGatewayState::steamState) steamStateDidChange(previous);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      if (field == &RuntimeGatewayState::homeReportSessionID) homeReportSessionIDDidChange();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (field == &RuntimeGatewayState::cachedRuntimeReady) storeFlag(kLastKnownReadyKey, state_.cachedRuntimeReady());
      if (field == &RuntimeGatewayState::cachedRuntimeNeedsPrepare)
        storeFlag(kLastKnownNeedsPrepareKey, state_.cachedRuntimeNeedsPrepare());
    }
  }
  void steamStateDidChange(SteamGatewaySteamState previous);
  void homeReportSessionIDDidChange();
  void storeFlag(const char* key, bool value);

  // The named steps of applying a process snapshot to the Steam state.
  void markUnverified();
  void clearFailure();
  void adoptAsRunning(const steam::SteamProcessSnapshot& snapshot, Date now);
  void foregroundSteamWindowIfNeeded(const steam::SteamProcessSnapshot& snapshot);
  void launcherExitWithoutVisibleSteamProcess(Date now);
  // A launch that ended without a failure (a clean exit, or abandoned): stopped, idle.
  void endLaunchQuietly(Date now);
  void adoptDiagnosticsSession();
  std::optional<std::string> endDiagnosticsSession(Date at, std::optional<std::string> message,
                                                   std::optional<SteamSessionFailureKind> kind, bool presentAfterStop);
  void presentPendingReport(const std::optional<std::string>& sessionID);
  void defaultRemoveRebuildBackups(std::optional<int32_t> readyWindowPID);
  void applyRuntimeReportsSnapshot(RuntimeReportsSnapshot snapshot, const std::string& refreshID);
  void cacheRuntimeReadiness(const std::optional<baseline::SteamBaselineRuntime>& runtime,
                             const baseline::SteamBaselineRuntimeDoctorReport& report);
  void recoverRuntimePublicationsBeforeFirstRefresh();
  void waitForRuntimeMutationBeforeGraphicsSeed(std::function<void(bool)> done);

  Services services_;
  Environment environment_;
  async::Clock& clock_;
  platform::UserDefaults& defaults_;
  core::AppQuitCoordinator& quitCoordinator_;
  std::filesystem::path steamBottle_;
  std::filesystem::path rebuildBackupsDir_;
  std::filesystem::path runtimeDir_;
  std::shared_ptr<account::AccessTokenProviding> diagnosticsTokenProvider_;
  Operations operations_;
  RuntimeGatewayState state_;
  std::unique_ptr<SteamProcessObserver> observer_;
  ShellChangeObservers observers_;
  bool foregroundActivationInFlight_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  platform::NotificationCenter::Token steamProcessSnapshotCancellable_;
  platform::NotificationCenter::Token nwjsLaunchFailureCancellable_;
};

}  // namespace kelmar::app::gateway
