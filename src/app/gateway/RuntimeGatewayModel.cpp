// The gateway model's construction, its change handlers and the flags derived from its
// state.
#include "app/gateway/RuntimeGatewayModel.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "account/AccessTokenProviding.h"
#include "account/KelmarAuthService.h"
#include "account/StoredAuthSessionTokenProvider.h"
#include "app/gateway/GamePlayRunFollower.h"
#include "account/SupabaseAuthSessionRefresher.h"
#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "components/DeviceIdentity.h"
#include "components/RuntimeComponentStore.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/BottleRebuild.h"
#include "core/KelmarLog.h"
#include "host/AppleGraphicsPolicy.h"
#include "host/SteamInstaller.h"
#include "localization/L10n.h"
#include "platform/UserDefaults.h"
#include "recipes/CompatibilityRecipeRefreshCoordinator.h"
#include "recipes/CompatibilityRecipeSteamOperationGate.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app::gateway {

namespace {

constexpr double kDiagnosticsTokenRefreshLeeway = 60;

SteamProcessObserver::SampleRunner observerRunner(const RuntimeGatewayModel::Environment& environment) {
  return environment.observerSampleRunner ? environment.observerSampleRunner
                                          : SteamProcessObserver::standardSampleRunner();
}

ShellDelay observerDelay(const RuntimeGatewayModel::Environment& environment) {
  return environment.observerDelay ? environment.observerDelay : mainThreadDelay();
}

}  // namespace

RuntimeGatewayModel::RuntimeGatewayModel(Services services, Environment environment)
    : services_(std::move(services)),
      environment_(std::move(environment)),
      clock_(environment_.clock ? *environment_.clock : async::SystemClock::shared()),
      defaults_(environment_.userDefaults ? *environment_.userDefaults : platform::UserDefaults::standard()),
      quitCoordinator_(environment_.quitCoordinator ? *environment_.quitCoordinator
                                                    : core::AppQuitCoordinator::shared()),
      steamBottle_(environment_.steamBottle.value_or(core::BottleManager::steamBottleURL())),
      rebuildBackupsDir_(environment_.rebuildBackupsDir.value_or(core::BottleManager::backupsDir())),
      runtimeDir_(environment_.runtimeDir.value_or(core::AppPaths::runtimeDir())),
      observer_(std::make_unique<SteamProcessObserver>(observerRunner(environment_), observerDelay(environment_))),
      playRunFollower_(std::make_unique<GamePlayRunFollower>()) {
  // 1. Initial values (the record's), the installation state, the default backup
  // removal; the foreground coordinator and the observer are new.
  state_.isSteamInstalled.value_ = host::SteamInstaller::isInstalled(steamBottle_);
  std::weak_ptr<int> alive = alive_;
  state_.removeRebuildBackups = [this, alive](std::optional<int32_t> readyWindowPID) {
    if (!alive.expired()) defaultRemoveRebuildBackups(readyWindowPID);
  };

  // 2. The defaults of the optional services.
  if (!services_.authService) services_.authService = std::make_shared<account::KelmarAuthService>();
  diagnosticsTokenProvider_ = std::make_shared<account::StoredAuthSessionTokenProvider>(
      services_.authSessionStore, std::make_shared<account::SupabaseAuthSessionRefresher>(),
      kDiagnosticsTokenRefreshLeeway, clock_);
  appleEmailVerification_ =
      environment_.appleEmailUpdate
          ? std::make_unique<AppleEmailVerificationModel>(services_.authSessionStore, environment_.appleEmailUpdate, clock_)
          : std::make_unique<AppleEmailVerificationModel>(services_.authSessionStore, std::nullopt, clock_);
  if (!services_.diagnosticsDeviceIdentityProvider)
    services_.diagnosticsDeviceIdentityProvider = std::make_shared<components::MachineDeviceIdentityProvider>();
  if (!services_.appleGraphicsPolicyFetcher)
    services_.appleGraphicsPolicyFetcher =
        std::make_shared<host::AppleGraphicsPolicyClient>(host::AppleGraphicsPolicyClient::standard());
  if (!services_.appleGraphicsPolicyCacheStore)
    services_.appleGraphicsPolicyCacheStore =
        std::make_shared<host::AppleGraphicsPolicyCacheStore>(host::AppleGraphicsPolicyCacheStore::standard());
  if (!services_.compatibilityRecipeRefreshCoordinator)
    services_.compatibilityRecipeRefreshCoordinator = &recipes::CompatibilityRecipeRefreshCoordinator::shared();
  if (!services_.compatibilityRecipeSteamOperationGate)
    services_.compatibilityRecipeSteamOperationGate = &recipes::CompatibilityRecipeSteamOperationGate::shared();

  // The Steam session's seams and its operations hooks.
  installSteamSession();
  // The session tasks of a running Steam, the library watcher and the install-advisory
  // scan.
  installCompatibilitySessionTasks();

  // 3. The last known runtime state.
  state_.cachedRuntimeReady.value_ = defaults_.boolean(kLastKnownReadyKey).value_or(false);
  state_.cachedRuntimeNeedsPrepare.value_ = defaults_.boolean(kLastKnownNeedsPrepareKey).value_or(false);

  // 4. The Home screen's report session; its handler writes it back or removes the key.
  set(&RuntimeGatewayState::homeReportSessionID, defaults_.string(kHomeReportSessionIDKey));

  // 5. The cached Apple graphics policy.
  try {
    state_.appleGraphicsPolicy.value_ = services_.appleGraphicsPolicyCacheStore->loadPolicy();
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Load cached Apple graphics policy", error);
  }

  // The import the runtime preparation asks for.
  operations_.importAppleGraphicsSupport = [this, alive](const host::ExternalGPTKComponentSource& source, bool force) {
    if (!alive.expired()) importAppleGraphicsSupport(source, force);
  };

  // 6. The quit hook, holding the model weakly.
  quitCoordinator_.settleSession = [this, alive](std::function<void(std::optional<core::AppQuitCoordinator::Outcome>)> done) {
    if (alive.expired() || !operations_.settleForQuit) {
      done(std::nullopt);
      return;
    }
    operations_.settleForQuit(kQuitSettleTimeout, kQuitSettlePollInterval, std::move(done));
  };

  // 7. Every snapshot the observer publishes, an absent one included.
  steamProcessSnapshotCancellable_ =
      observer_->onSnapshot([this, alive](const std::optional<steam::SteamProcessSnapshot>& snapshot) {
        if (!alive.expired()) applySteamProcessSnapshot(snapshot);
      });

  // 8. NW.js runtime launch failures, handled on the main thread.
  platform::NotificationCenter& center =
      environment_.notificationCenter ? *environment_.notificationCenter : platform::NotificationCenter::defaultCenter();
  nwjsLaunchFailureCancellable_ = center.addObserver(nwjs::nwjsRuntimeLaunchDidFail, [this, alive](
                                                                                          const platform::Notification& note) {
    if (!note.object) return;
    auto failure = nwjs::NWJSRuntimeLaunchFailure::decode(*note.object);
    if (!failure) return;
    async::mainThread().post([this, alive, failure = std::move(*failure)] {
      if (!alive.expired() && operations_.handleNWJSRuntimeLaunchFailure) operations_.handleNWJSRuntimeLaunchFailure(failure);
    });
  });
}

RuntimeGatewayModel::RuntimeGatewayModel(Services services) : RuntimeGatewayModel(std::move(services), Environment{}) {}

RuntimeGatewayModel::~RuntimeGatewayModel() {
  // First, while the state and the features stand: a Steam that runs on keeps its
  // diagnostics session (and the reports that name it) for the next model.
  if (operations_.handOverSteamDiagnosticsSession) operations_.handOverSteamDiagnosticsSession();
  // Work bound to the model ends with it: every task it holds is asked to stop, a
  // launch still in its start flow included (a launch that reached a running Steam was
  // released, so that Steam stays for the next model to adopt). What still runs owns
  // what it uses and finds the model gone.
  for (RuntimeGatewayTask* task :
       {&state_.runtimeReportRefreshTask, &state_.runtimePublicationRecoveryTask, &state_.steamLaunchTask,
        &state_.runtimePreparationTask, &state_.graphicsComponentSeedTask, &state_.backendPolicySyncTask,
        &state_.gameWindowObservationTask, &state_.compatibilityRecipeLibraryBootstrapTask,
        &state_.compatibilityRecipeInstallAdvisoryScanTask, &state_.compatibilityFailurePollTask,
        &state_.appleGraphicsPolicyRefreshTask, &state_.appleGraphicsImportTask})
    if (*task) (*task)->request_stop();
  stopSteamLibraryInstallWatcher();
}

void RuntimeGatewayModel::steamStateDidChange(SteamGatewaySteamState previous) {
  const SteamGatewaySteamState now = state_.steamState();
  // 1.
  if (now != SteamGatewaySteamState::running) set(&RuntimeGatewayState::steamSessionIsUsable, false);
  // 2, 3: the running diagnostics session's high-resolution and MSync modes.
  if (now == SteamGatewaySteamState::running && operations_.recordSteamDiagnosticsSessionModes)
    operations_.recordSteamDiagnosticsSessionModes();
  // 4. A stop that was asked to start Steam again.
  if (state_.relaunchSteamAfterStop && previous == SteamGatewaySteamState::stopping &&
      now != SteamGatewaySteamState::stopping) {
    state_.relaunchSteamAfterStop = false;
    if (now == SteamGatewaySteamState::running) {
      if (!state_.failure())
        set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>(ui::GatewayFailure::make(
                                               L10n::tr("Steam didn't stop, so the new setting takes effect the next "
                                                        "time Steam starts."))));
    } else if (now == SteamGatewaySteamState::stopped) {
      std::weak_ptr<int> alive = alive_;
      async::mainThread().post([this, alive] {
        if (alive.expired() || !operations_.beginSteamLaunch) return;
        operations_.beginSteamLaunch({}, {}, [this, alive](std::exception_ptr error) {
          if (!error || alive.expired()) return;
          if (!state_.failure() && state_.steamState() == SteamGatewaySteamState::stopped)
            set(&RuntimeGatewayState::failure,
                std::optional<ui::GatewayFailure>(ui::GatewayFailure::make(L10n::tr(
                    "Steam was stopped to apply the change but couldn't start again. Start Steam from Home."))));
        });
      });
    }
  }
  // 5.
  refreshSteamInstallationState();
  // 6.
  observer_->setIdle(now == SteamGatewaySteamState::stopped);
  // A Play flow waiting for its game waits no longer once Steam has stopped.
  for (const auto& [appID, coordinator] : gamePlayCoordinators_) coordinator->steamStateChanged();
}

void RuntimeGatewayModel::homeReportSessionIDDidChange() {
  // The handler runs on every assignment, the model's start among them; the file is
  // written (and synced, on the main thread) only when the stored key would change.
  if (const auto& id = state_.homeReportSessionID()) {
    if (defaults_.string(kHomeReportSessionIDKey) != *id) defaults_.set(kHomeReportSessionIDKey, *id);
  } else if (defaults_.value(kHomeReportSessionIDKey)) {
    defaults_.remove(kHomeReportSessionIDKey);
  }
}

void RuntimeGatewayModel::storeFlag(const char* key, bool value) { defaults_.set(key, value); }

void RuntimeGatewayModel::refreshSteamInstallationState() {
  set(&RuntimeGatewayState::isSteamInstalled, host::SteamInstaller::isInstalled(steamBottle_));
}

void RuntimeGatewayModel::updateAccountSnapshot(account::KelmarAccountSnapshot snapshot) {
  set(&RuntimeGatewayState::accountSnapshot, snapshot);
  if (services_.onAccountStateChange) services_.onAccountStateChange(state_.accountSnapshot());
}

void RuntimeGatewayModel::defaultRemoveRebuildBackups(std::optional<int32_t> readyWindowPID) {
  std::error_code error;
  if (!std::filesystem::is_directory(rebuildBackupsDir_, error)) return;
  runOnWorker(async::Priority::utility, [readyWindowPID, bottle = steamBottle_,
                                         backups = rebuildBackupsDir_] {
    try {
      core::BottleManager::removeRebuildBackupAfterReadyWindow(readyWindowPID, bottle,
                                                               core::BottleManager::rebuildRecordURL(), backups);
    } catch (const std::exception& failure) {
      core::KelmarLog::failure("Remove Windows Steam setup backup", failure);
    }
  });
}

void RuntimeGatewayModel::dropRuntimeReportRefresh() {
  if (state_.runtimeReportRefreshTask) state_.runtimeReportRefreshTask->request_stop();
  state_.runtimeReportRefreshTask.reset();
  state_.runtimeReportRefreshID.reset();
}

void RuntimeGatewayModel::failRuntimeRemoval(const std::exception_ptr& error) {
  set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::idle);
  set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>(ui::GatewayFailure::make(localizedDescription(error))));
  set(&RuntimeGatewayState::failureDetailsPresented, true);
  refreshRuntimeReports();
}

bool RuntimeGatewayModel::quitInProgress() const { return state_.isSettlingForQuit || quitCoordinator_.isQuitting(); }

bool RuntimeGatewayModel::runtimeMutationIsActive() const {
  return state_.runtimeMutation() != ui::RuntimeGatewayMutation::idle;
}

bool RuntimeGatewayModel::runtimeMutationBlocksLaunch() const {
  const auto mutation = state_.runtimeMutation();
  return mutation != ui::RuntimeGatewayMutation::idle &&
         mutation != ui::RuntimeGatewayMutation::installingGraphicsComponents;
}

bool RuntimeGatewayModel::isRemovingSteamRuntime() const {
  return state_.runtimeMutation() == ui::RuntimeGatewayMutation::resettingSteamRuntime;
}

bool RuntimeGatewayModel::isUpdatingAppleGraphicsSupport() const {
  return state_.runtimeMutation() == ui::RuntimeGatewayMutation::importingAppleGraphics;
}

bool RuntimeGatewayModel::isRemovingAppleGraphicsSupport() const {
  return state_.runtimeMutation() == ui::RuntimeGatewayMutation::removingAppleGraphics;
}

std::string RuntimeGatewayModel::selectedGPTKAppPath() const {
  return services_.selectedGPTKAppPathProvider ? services_.selectedGPTKAppPathProvider() : std::string();
}

std::optional<std::filesystem::path> RuntimeGatewayModel::selectedGPTKAppURL() const {
  const std::string path = selectedGPTKAppPath();
  if (path.empty()) return std::nullopt;
  // A directory: the path with its trailing separator.
  std::filesystem::path url(path);
  if (!url.has_filename()) return url;
  return url / "";
}

bool RuntimeGatewayModel::appleGraphicsMinimumSatisfied() const {
  const auto support = host::AppleGraphicsSupportState::resolve(state_.appleGraphicsSupport(), state_.appleGraphicsPolicy());
  return !std::holds_alternative<host::AppleGraphicsSupportCase::SourceBelowMinimum>(support.value) &&
         !std::holds_alternative<host::AppleGraphicsSupportCase::BelowMinimum>(support.value);
}

bool RuntimeGatewayModel::runtimeIsLaunchable() const {
  return state_.steamBaselineRuntime().has_value() && state_.steamBaselineDoctorReport().failureCount() == 0 &&
         appleGraphicsMinimumSatisfied();
}

bool RuntimeGatewayModel::shouldForcePrepareRuntime() const {
  return state_.steamBaselineRuntime().has_value() && state_.steamBaselineDoctorReport().failureCount() > 0;
}

}  // namespace kelmar::app::gateway
