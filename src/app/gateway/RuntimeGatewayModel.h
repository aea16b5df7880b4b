#pragma once
// The single state object behind the signed-in main window. It holds the state record
// (RuntimeGatewayState) on the main thread, the services it was given, the Steam
// process observer and the hooks that tie it to the quit coordinator and the NW.js
// launch failures. Behaviour lives in feature files, each over this one object:
// RuntimeGatewayModel.cpp (construction, change handlers, derived flags),
// SteamGatewaySteamStateMachine.cpp (the Steam state from snapshots),
// RuntimeGatewayRuntimeReports.cpp (the runtime reports and readiness),
// RuntimeGatewayRuntimePreparation.cpp (recovery, preparation, removal),
// RuntimeGatewayGraphicsSeeding.cpp (graphics components into the runtime), the Steam
// session (RuntimeGatewaySteamSession.h: launch, stop, watchdogs, retry, quit settle). Lower subsystems
// never call into it. Main thread only; every closure it hands out holds it weakly.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/compatibility/CompatibilityRecipeAdvisoryState.h"
#include "app/compatibility/CompatibilityRecoveryPreparers.h"
#include "app/compatibility/CompatibilitySessionEnvironment.h"
#include "app/compatibility/RuntimeGatewayWineMetalGLRecovery.h"
#include "app/compatibility/WebView2InstallEnvironment.h"
#include "app/gateway/GamePlayEnvironment.h"
#include "app/gateway/HighResolutionSwitchBlock.h"
#include "app/gateway/AppleEmailVerificationModel.h"
#include "app/gateway/RuntimeGatewayRuntimeReports.h"
#include "app/gateway/RuntimeGatewayState.h"
#include "app/gateway/RuntimeGatewaySteamSession.h"
#include "app/gateway/SteamProcessObserver.h"
#include "async/Clock.h"
#include "core/AppQuitCoordinator.h"
#include "nwjs/runtime/NWJSRuntimeLaunchFailureLog.h"
#include "platform/NotificationCenter.h"
#include "ui/presentation/CompatibilityRecipeAdvisory.h"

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
namespace kelmar::webview2 {
class WebView2InstallCoordinator;
}
namespace kelmar::steam {
class SteamLibraryInstallWatcher;
}
namespace kelmar::recipes {
class CompatibilityRecipeCatalogFetching;
class CompatibilityRecipeRefreshCoordinator;
class CompatibilityRecipeSteamOperationGate;
struct CompatibilityRecipeWrapperHosts;
}  // namespace kelmar::recipes

namespace kelmar::app::gateway {

class GamePlayCoordinator;
class GamePlayRunFollower;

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
    // Its pending launch intent is dropped at sign-out, when given.
    std::shared_ptr<webview2::WebView2InstallCoordinator> webView2InstallCoordinator;
    // The floating advisory panel the queue's current advisory is shown in; without
    // one the queue is kept but shown nowhere.
    std::shared_ptr<ui::CompatibilityAdvisoryPanelPresenter> compatibilityAdvisoryPanelPresenter;
    // Whether the application's main window is on screen (visible, not minimised); the
    // shell's window list. Absent: never.
    std::function<bool()> mainWindowIsVisible;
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
    // The process command lines of the switch's game check, taken as they are when
    // given. Default: the Steam bottle's game processes
    // (GamePlayEnvironment::bottleGameCommandLines).
    std::function<std::map<int32_t, std::string>()> processCommandLines;
    // The seams of the Play flow's live environment.
    GamePlayEnvironment::LiveSeams gamePlaySeams;
    // The recipe catalog's fetcher, taken at each refresh pass. Default: CompatibilityRecipeClient::standard().
    std::shared_ptr<const recipes::CompatibilityRecipeCatalogFetching> recipeCatalogClient;
    // Applies the cached catalog to the Steam bottle, on a worker inside the Steam
    // operation gate; true when it was applied. Default: reconcileCompatibilityRecipesFromCache.
    std::function<bool()> reconcileRecipesFromCache;
    // Opens an address in the user's browser. Default: Workspace::shared().openWebPage.
    std::function<bool(const std::string& url)> openURL;
    // Shows a folder in the file manager, on a worker; false when it could not.
    // Default: Workspace::shared().revealInFileManager.
    std::function<bool(const std::filesystem::path&)> revealInFileManager;
    // The Apple e-mail change request, on a worker. Default: AppleEmailChangeService over the session store.
    AppleEmailVerificationModel::Update appleEmailUpdate;
    // The Steam session's launch, stop, watchdog and settle seams.
    RuntimeGatewaySteamSessionEnvironment steamSession;
    // The session tasks' library reads, window watch, fixes and watcher intervals.
    compatibility::CompatibilitySessionEnvironment compatibilitySession;
    // The WineMetalGL recovery's files, registry, blocker, clock and handshake; each
    // empty one is the application's own.
    compatibility::WineMetalGLRecoveryServices wineMetalGLRecovery;
    // The recovery preparers' runtime, bottle name, files and clock.
    compatibility::CompatibilityRecoveryPreparers::Context recoveryPreparers;
    // The WebView2 installer run, blocking, on a worker. Default: runWebView2Installer.
    std::function<int32_t(const std::filesystem::path& installer, const std::filesystem::path& bottleURL,
                          const baseline::SteamBaselineRuntime& runtime, std::stop_token)>
        runWebView2Installer;
    // The library, plan and process reads of the WebView2 install's blocker check and
    // resumed launch; each empty one is the real one.
    compatibility::WebView2InstallEnvironmentParts::Reads webView2Reads;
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
    // `stop` is the caller's: asking it ends the launch's waits with a cancellation.
    std::function<void(std::function<void(std::stop_token)> beforeStartingSteam, std::stop_token stop,
                       std::function<void(std::exception_ptr)> done)>
        beginSteamLaunch;
    std::function<void(const std::optional<steam::SteamProcessSnapshot>&)> recordSteamPredecessor;
    std::function<std::string(std::string base)> steamLaunchFailureMessage;
    std::function<void(const std::string& launchID, steam::SteamLaunchTimeoutReason reason, Date at)>
        finishSteamLaunchTimeout;
    std::function<void()> adoptSteamDiagnosticsSessionIfNeeded;
    // beginSteamDiagnosticsSession(origin: userLaunch, at:), as the user's launch starts Steam.
    std::function<void(Date at)> beginSteamDiagnosticsSession;
    // Ends the open diagnostics session; answers the ended session's identifier.
    std::function<std::optional<std::string>(Date at, std::optional<std::string> failureMessage,
                                             std::optional<SteamSessionFailureKind> failureKind,
                                             bool presentReportAfterStop)>
        endSteamDiagnosticsSessionIfActive;
    std::function<void(const std::optional<std::string>& endedSessionID)> presentPendingFailureReportIfAvailable;
    // The state-change reaction's steps 2 and 3: the running session's mode fields.
    std::function<void()> recordSteamDiagnosticsSessionModes;
    // At the model's end, while its state stands: leaves the active diagnostics session
    // of a Steam that runs on to the next model that adopts that same Steam.
    std::function<void()> handOverSteamDiagnosticsSession;
    std::function<void(const nwjs::NWJSRuntimeLaunchFailure&)> handleNWJSRuntimeLaunchFailure;
    // importAppleGraphicsSupport(from:forceRuntimePreparation:); the model installs its
    // own import at construction.
    std::function<void(const host::ExternalGPTKComponentSource& source, bool forceRuntimePreparation)>
        importAppleGraphicsSupport;
    // The install-advisory scan of an active recipe Steam session, after applied reports.
    std::function<void()> resumeCompatibilityRecipeAdvisoryScan;
    // scheduleCompatibilityRecipeInstallAdvisoryScan(sessionID:refreshBackendPolicy:).
    std::function<void(const std::string& sessionID, bool refreshBackendPolicy)> scheduleCompatibilityRecipeInstallAdvisoryScan;
    // The session tasks of a running Steam and the failure poll, for the given state.
    std::function<void(SteamGatewaySteamState)> updateBackendPolicySync;
    std::function<void(SteamGatewaySteamState)> updateCompatibilityFailurePolling;
    // The pending failure report: reloadPendingFailureReport(present:),
    // settleAcceptedReceipt() and checkLatestCompatibilityFailureForPendingReport(presentWhenReady:);
    // the last two call `done` on the main thread when they have finished.
    std::function<void(bool present)> reloadPendingFailureReport;
    std::function<void(std::function<void()> done)> settleAcceptedReceipt;
    std::function<void(bool presentWhenReady, std::function<void()> done)> checkLatestCompatibilityFailureForPendingReport;
    // Stops and clears the Steam library's install watcher, when one runs.
    std::function<void()> stopSteamLibraryInstallWatcher;
    // stopSteam(): ends the managed Steam session (the user's stop, the Play flow's
    // cancelled launch, the container switch's restart).
    std::function<void()> stopSteam;
    // The stop request's close of the WineMetalGL recovery of the open diagnostics
    // session, with the request's time; installed with that session.
    std::function<void(Date stoppedAt)> closeSteamSessionWineMetalGLRecovery;
    // handleGameProcessesEnded(exitedWithoutWindow:sessionID:): the window watch's game
    // hosts that ended without ever drawing a window.
    std::function<void(const std::vector<compatibility::CompatibilitySessionEnvironment::HostProcess>& exitedWithoutWindow,
                       const std::string& sessionID)>
        handleGameProcessesEnded;
    // Whether the Steam diagnostics session with this id is the model's and active.
    std::function<bool(const std::string& steamSessionID)> isSteamDiagnosticsSessionActive;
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
  // Keeps a feature that installed operations for as long as the model lives; the
  // features go first when the model is destroyed.
  void keepFeature(std::shared_ptr<void> feature) { features_.push_back(std::move(feature)); }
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

  // Game launch wiring (RuntimeGatewayGameLaunch.cpp): one Play coordinator per app id,
  // made on first request and kept for the model's life (`installedGame` is used only
  // then).
  GamePlayCoordinator& gamePlayCoordinator(uint64_t appID, const std::optional<library::SteamInstalledGame>& installedGame);
  const std::map<uint64_t, std::shared_ptr<GamePlayCoordinator>>& gamePlayCoordinators() const {
    return gamePlayCoordinators_;
  }
  GamePlayEnvironment makeGamePlayEnvironment(const std::optional<library::SteamInstalledGame>& installedGame);
  // Follows every coordinator's runs to their end in the run history, whatever page
  // shows; the container gives it the import and the views to tell.
  GamePlayRunFollower& playRunFollower() { return *playRunFollower_; }
  // Stops every Play flow of every coordinator (the quit settle's first step); whether
  // one still runs, joining those that have ended.
  void stopPlayFlows();
  bool playFlowsRunning();
  SteamAppRequest steamAppRequest();
  bool claimRuntimeMutationForScopedLaunch();
  void releaseRuntimeMutationForScopedLaunch();

  // High-resolution and MSync switch (RuntimeGatewayHighResolution.cpp). The block the
  // model's own state shows; the full check, which also looks for running games
  // (`done` on the main thread); the two switches, which restart a running Steam.
  std::optional<HighResolutionSwitchBlock> immediateHighResolutionSwitchBlock() const;
  void highResolutionSwitchBlock(std::function<void(std::optional<HighResolutionSwitchBlock>)> done);
  void setHighResolutionMode(bool enabled, std::function<void(std::optional<HighResolutionSwitchBlock>)> done = {});
  void setMSyncMode(bool enabled, std::function<void(std::optional<HighResolutionSwitchBlock>)> done = {});
  // Apple graphics support (RuntimeGatewayAppleGraphics.cpp). The policy: at most one
  // fetch at a time, 8 s each; unforced refreshes within 900 s of the last accepted
  // policy are skipped.
  static constexpr async::Seconds kAppleGraphicsPolicyFetchTimeout{8};
  static constexpr async::Seconds kAppleGraphicsPolicyRefreshInterval{900};
  void refreshAppleGraphicsPolicy(bool force);
  // Opens the policy's download page in the browser (https only), else the fixed page.
  static constexpr const char* kAppleGraphicsFallbackDownloadURL = "https://developer.apple.com/games/game-porting-toolkit/";
  void openAppleGraphicsDownload();
  // Imports the mounted source's D3DMetal: at once while Steam is stopped; while it runs,
  // after the view's answer to stopSteamForAppleGraphicsUpdateConfirmation (the update
  // check imports it once Steam has stopped).
  void updateAppleGraphicsSupport();
  void answerStopSteamForAppleGraphicsUpdate(bool quitAndUpdate);
  void importAppleGraphicsSupport(const host::ExternalGPTKComponentSource& source, bool forceRuntimePreparation);
  // The confirmed removal of the imported D3DMetal with the prepared Steam runtime.
  void removeAppleGraphicsSupport();

  // Account actions (RuntimeGatewayAccountActions.cpp): re-checks a pending Apple
  // e-mail address in the background.
  void refreshAppleAccountEmail();
  // Reads the stored sign-in session again and publishes its account (the e-mail
  // sheet's answer, so the account card and the chip show the new address state).
  void refreshAccountSnapshot();
  // Publishes the account of a session read already (a failed read is logged only).
  void showStoredAccount(const AppleEmailVerificationModel::StoredSession& stored);
  // Resends the confirmation mail of an e-mail account, or opens the Apple e-mail sheet;
  // `done` runs when a mail request has ended (at once when none was sent).
  void verifyEmail(std::function<void()> done = {});
  // Signs out unless the stored session would come back at the next start.
  void signOut();
  AppleEmailVerificationModel& appleEmailVerification() { return *appleEmailVerification_; }

  // Steam environment rebuild (RuntimeGatewayEnvironmentRebuild.cpp): the Steam bottle
  // moves aside whole, to the rebuild backups or kept for the user (and shown in the
  // file manager); then a new one is prepared and Steam starts. Both return at once.
  void rebuildSteamEnvironment();
  void rebuildSteamEnvironmentKeepingOld();

  // Lifecycle hooks of the signed-in window (RuntimeGatewayLifecycle.cpp).
  void handleAppear();
  // The view's task; `done` runs on the main thread after its last step, unless a
  // disappearance ended the task first.
  void handleViewTask(std::function<void()> done = {});
  void handleAppDidBecomeActive();
  void handleDisappear();
  // Acts at most once every 30 seconds; true when it acted.
  bool handleSectionDidChange(Date now);
  void handleSteamStateChange(SteamGatewaySteamState state);
  void handleRuntimeOperationChange(const ui::SteamGatewayRuntimeOperation& operation);

  // The recipe catalog (RuntimeGatewayRecipeRefresh.cpp): one refresh pass on a worker,
  // returning at once; the cached catalog is applied to the Steam bottle when a change
  // is owed and Steam is stopped, and compatibilityRecipeCatalogDidRefresh is posted.
  void scheduleCompatibilityRecipeCatalogRefresh(bool force);
  // Blocking: the Steam bottle's games and the cached catalog through the recipe
  // launch coordinator; true when it ran to its end.
  static bool reconcileCompatibilityRecipesFromCache(const std::filesystem::path& steamBottle);
  // The request hosts a Steam start activated: the NW.js launch handling when its
  // activation switched automatic NW.js launch on, the input-source gate when its
  // activation accepted. A reconciliation writes wrapper lines for these hosts only: a
  // line whose host does not answer holds its game back until the wrapper gives up.
  static recipes::CompatibilityRecipeWrapperHosts steamSessionWrapperHosts(const SteamLaunchContext& context,
                                                                           bool inputSourceAccepted);
  // The advisory queue's Steam session. A session begun after a view went (the window
  // rebuilt, say for another language) takes on the queue that view's model left: the
  // same Steam process goes on with its session, another one begins anew from it.
  std::string beginCompatibilityRecipeSteamSession();
  void endCompatibilityRecipeSteamSession();
  // Before the view's end ends the session: the queue, with the Steam process it ran
  // with, for the next session's begin, whichever model makes it. The user's answers
  // are not the view's to forget.
  void handOverCompatibilityRecipeAdvisories();
  bool isCompatibilityRecipeSteamSessionActive(const std::string& sessionID) const;
  void registerCompatibilityRecipeLibrarySnapshot(const std::set<uint64_t>& appIDs, const std::string& sessionID);
  // The compatibility session's advisories (RuntimeGatewayCompatibilityAdvisories.cpp).
  // The session tasks (RuntimeGatewayCompatibilitySessionTasks.cpp): while Steam runs,
  // the recipe session with the game window watch, the backend analysis refresh and
  // the library bootstrap, which starts the library watcher; any other state cancels
  // them and ends the session. A repeated running changes nothing.
  void updateBackendPolicySync(SteamGatewaySteamState state);
  // Only for the active session and when no watcher runs.
  void startSteamLibraryInstallWatcher(const std::string& sessionID);
  void stopSteamLibraryInstallWatcher();
  // One install-advisory scan at a time; requests during a scan fold into one repeat.
  void scheduleCompatibilityRecipeInstallAdvisoryScan(const std::string& sessionID, bool refreshBackendPolicy);
  // The in-session WineMetalGL recovery pass (RuntimeGatewayWineMetalGLRecovery.cpp): on
  // a worker, one at a time (isRunningWineMetalGLRecovery); `done` runs on the main
  // thread after it, told whether Steam was asked to start a game again.
  void runWineMetalGLRecovery(compatibility::RunRecords records, compatibility::SteamSession steamSession,
                              std::string recipeSessionID, std::function<void(bool requested)> done = {});
  // The launch-prepare service's per-game preparers for the bottle at `prefixURL`; they
  // hold the model weakly and prepare nothing while a runtime change runs.
  launch::LaunchPrepareService::Preparer makeWineMetalGLPreparer(const std::filesystem::path& prefixURL);
  launch::LaunchPrepareService::Preparer makeNativeFilePreparer(const std::filesystem::path& prefixURL);
  // WebView2 in the compatibility session (RuntimeGatewayWebView2.cpp). The stop wait:
  // Steam's stop requested, then polled every 200 ms until it settles or 180 s pass;
  // `done` on the main thread with null once stopped, WebView2InstallError
  // steamStillRunning, or the cancellation of `stop`.
  static constexpr async::Seconds kWebView2StopDeadline{180};
  static constexpr async::Seconds kWebView2StopPollInterval{0.2};
  void stopSteamForWebView2Install(std::stop_token stop, std::function<void(std::exception_ptr)> done);
  // The installer run under the Steam-operation gate, then the runtime-mutation slot;
  // `done` on the main thread with the exit status or the error, after both are given
  // back.
  void installWebView2Runtime(const std::filesystem::path& installer, const std::filesystem::path& bottleURL,
                              std::stop_token stop, std::function<void(std::optional<int32_t>, std::exception_ptr)> done);
  // The install coordinator's live operations over the Steam bottle, this model (held
  // weakly) and the component store.
  webview2::WebView2InstallEnvironment makeWebView2InstallEnvironment();
  launch::LaunchPrepareService::Preparer makeWebView2HostPreparer(const std::filesystem::path& prefixURL);
  // The one install coordinator, made on first use (the given service, when there is
  // one) with its presentation on the advisory panel, the Library and the main window.
  std::shared_ptr<webview2::WebView2InstallCoordinator> webView2InstallCoordinator();
  // The advisory panel shows the WebView2 install card.
  bool isShowingWebView2CardOverSteam() const;
  bool hasSteamLibraryInstallWatcher() const { return steamLibraryInstallWatcher_ != nullptr; }
  // The user dismissed or confirmed the advisory on the panel; a session with a
  // library baseline has its installed games scanned again.
  void acknowledgeCompatibilityRecipeAdvisory();
  // Puts the queue's current advisory on the panel, after the change in progress.
  void syncCompatibilityAdvisoryPanel();
  // Asks the library screen to open the game and the application to show its window.
  void openLibraryGame(uint64_t appID);
  // Whether a failure scan's results still belong to the live sessions; the caller
  // gives its diagnostics session and whether its task was cancelled.
  bool isCurrentCompatibilityFailureScan(const compatibility::CompatibilityRecipeFailureScanIdentity& identity,
                                         bool requiresRecipeSession,
                                         const std::optional<std::string>& currentDiagnosticsSessionID,
                                         bool isCancelled = false) const;
  // The Steam session: launch (RuntimeGatewaySteamLaunch.cpp).
  // Waits for stops in flight (up to 60 s) and for a running graphics seeding (no limit,
  // but ended by `stop` or a quit), admits, asks about the microphone, then starts under
  // the Steam-operation gate. `done` runs on the main thread with null once the launch
  // task runs, or the error: SteamLaunchRequestError, CancellationError when `stop` was
  // asked, or the request token's failure. `onFailure` hears of a bottle found occupied.
  void beginSteamLaunch(std::function<void(std::stop_token)> beforeStartingSteam,
                        std::function<void(const SteamLaunchRequestError&)> onFailure, std::stop_token stop,
                        std::function<void(std::exception_ptr)> done);
  std::optional<SteamLaunchRequestError::Case> steamLaunchAdmission() const;
  // The synchronous start; a refusal changes nothing. Throws the token's failure before
  // anything changed.
  std::optional<SteamLaunchRequestError::Case> startSteamLaunch(
      std::function<void(std::stop_token)> beforeStartingSteam,
      std::function<void(const SteamLaunchRequestError&)> onFailure);
  void recordSteamPredecessor(const std::optional<steam::SteamProcessSnapshot>& snapshot);
  // Stopping Steam (RuntimeGatewaySteamStop.cpp): returns at once; a task stops Steam.
  void stopSteam();
  // The stop operation over `stop` (the stop road), the wait for the launch task, and
  // `snapshot`; an error of `stop` ends it at once.
  static SteamStopOperation liveSteamStopOperation(
      std::function<void()> stop, std::function<std::optional<steam::SteamProcessSnapshot>()> snapshot);
  // Retry after a failed launch (RuntimeGatewayLaunchRetry.cpp).
  void retryAfterFailure();
  // The watchdogs (RuntimeGatewaySteamWatchdogs.cpp).
  void recordSteamLaunchActivity(steam::SteamLaunchActivitySource source, Date at);
  void startLaunchWatchdog(const std::string& launchID);
  void finishSteamLaunchTimeout(const std::string& launchID, steam::SteamLaunchTimeoutReason reason, Date at);
  void finishSteamLaunchHandoffTimeout(const std::string& launchID, Date at);
  void startStopWatchdog(const std::string& launchID);
  // One stop-watchdog decision; true ends the watchdog.
  bool applyStopWatchdogSnapshot(const std::optional<steam::SteamProcessSnapshot>& snapshot,
                                 const std::string& launchID, Date deadline, Date now);
  // The quit settle (RuntimeGatewayQuitSettle.cpp): `done` gets the outcome on the main
  // thread.
  void settleForQuit(async::Seconds timeout, async::Seconds pollInterval,
                     std::function<void(core::AppQuitCoordinator::Outcome)> done);

 private:
  template <class T>
  void didSet(Published<T> RuntimeGatewayState::*field, const T& previous) {
    if constexpr (std::is_same_v<T, SteamGatewaySteamState>) {
      if (field == &RuntimeGatewayState::steamState) steamStateDidChange(previous);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      if (field == &RuntimeGatewayState::homeReportSessionID) homeReportSessionIDDidChange();
    } else if constexpr (std::is_same_v<T, CompatibilityRecipeAdvisoryState>) {
      if (field == &RuntimeGatewayState::compatibilityRecipeAdvisoryState &&
          previous.current() != state_.compatibilityRecipeAdvisoryState().current())
        syncCompatibilityAdvisoryPanel();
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
  void setContainerPreference(bool value, const char* key,
                              std::function<void(std::optional<HighResolutionSwitchBlock>)> done);
  platform::NotificationCenter& notificationCenter() const;
  // Every worker job of the model, through the session's seam.
  void runOnWorker(async::Priority priority, std::function<void()> job) {
    environment_.steamSession.runInBackground(priority, std::move(job));
  }
  void rebuildSteamEnvironment(bool keepingOld);
  // A report load in flight is stopped and its result dropped.
  void dropRuntimeReportRefresh();
  // The end of a failed removal: the slot released, the error's description shown.
  void failRuntimeRemoval(const std::exception_ptr& error);
  // The Steam session's private steps.
  void installSteamSession();
  void applyCompatibilityAdvisoryPanelState();
  void installCompatibilitySessionTasks();
  void pollSteamStopForWebView2Install(Date deadline, std::stop_token stop, std::function<void(std::exception_ptr)> done);
  void applyWebView2InstallPresentation();
  compatibility::CompatibilityRecoveryPreparers::Context recoveryPreparerContext();
  // The scan's steps, on a worker; its main-thread steps are posts it waits for.
  // `alive` is the model's: `this` is touched only on the main thread while it holds.
  void runCompatibilityRecipeInstallAdvisoryScan(std::weak_ptr<int> alive, const std::string& token,
                                                  const std::string& sessionID, bool refreshBackendPolicy,
                                                  std::stop_token stop);
  void presentProtectedGameAdvisoryIfNeeded(std::weak_ptr<int> alive, const std::string& sessionID, std::stop_token stop);
  void applyRegistryScopedCompatibilityFixes(std::weak_ptr<int> alive, const std::string& sessionID);
  void waitForSteamStops(Date deadline, std::function<void(std::exception_ptr)> proceed, std::stop_token stop);
  void waitForGraphicsSeeding(std::function<void(std::exception_ptr)> proceed, std::stop_token stop);
  void gatedSteamLaunchStart(std::function<void(std::stop_token)> beforeStartingSteam,
                             std::function<void(const SteamLaunchRequestError&)> onFailure, std::stop_token stop,
                             std::function<void(std::exception_ptr)> done);
  void runSteamLaunchTask(const RuntimeGatewaySteamSessionEnvironment& seams, std::weak_ptr<int> alive,
                          const std::string& launchID, const SteamLaunchContext& context,
                          std::function<void(std::stop_token)> beforeStartingSteam,
                          std::function<void(const SteamLaunchRequestError&)> onFailure, std::stop_token stop,
                          std::shared_ptr<SteamTaskCompletion> finished);
  void refuseLaunchOverOccupiedSession(const steam::SteamProcessSnapshot& snapshot, const std::string& launchID,
                                       const std::function<void(const SteamLaunchRequestError&)>& onFailure);
  void steamLaunchProgress(const std::string& launchID, steam::SteamLaunchPhase phase);
  void steamLaunchFontEvidence(const std::string& launchID, const host::FontPreparationEvidence& evidence);
  void handleLauncherExit(const std::string& launchID, const std::optional<steam::SteamProcessSnapshot>& snapshot,
                          int32_t status);
  void handleLauncherError(const std::string& launchID, std::exception_ptr error);
  void settleCompletedStop(const std::string& stopID, const std::optional<steam::SteamProcessSnapshot>& snapshot);
  void settleFailedStop(const std::string& stopID, const std::optional<steam::SteamProcessSnapshot>& snapshot,
                        std::exception_ptr error);
  void endStopAsStopped(Date now);
  // The launch's end without Steam: task released, no launch, stopped, idle.
  void endLaunchAsStopped();
  // A launcher exit judged failed: stopped, with the exit status's message.
  void failLaunchWithExitStatus(int32_t status, Date now);
  // Cancels and releases the launch task; answers its completion for a stop to wait on.
  std::shared_ptr<SteamTaskCompletion> takeSteamLaunchTask();
  // A stop's first state: its new identifier (answered), stopping, clean-up not begun.
  std::string enterStopping();
  // A stop task's settle, up to the outcome: false when it is not the stop's to settle
  // or only unverifiable processes are left; otherwise the stop's identifier is released.
  bool beginStopSettle(const std::string& stopID, const std::optional<steam::SteamProcessSnapshot>& snapshot);
  struct LaunchWatchdogRun;
  void launchWatchdogTick(std::shared_ptr<LaunchWatchdogRun> run);
  bool launchWatchdogDecision(LaunchWatchdogRun& run, const std::optional<steam::SteamProcessSnapshot>& snapshot,
                              const std::vector<steam::SteamLaunchActivitySource>& sources, Date now);
  void stopWatchdogTick(const std::string& launchID, Date deadline);
  void cleanupLingeringRuntimeProcessesThenPrepare(bool force);
  void settleForQuitPoll(Date deadline, bool stopRequested, async::Seconds pollInterval,
                         std::function<void(core::AppQuitCoordinator::Outcome)> done);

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
  std::unique_ptr<AppleEmailVerificationModel> appleEmailVerification_;
  ShellChangeObservers observers_;
  bool foregroundActivationInFlight_ = false;
  // Counts appearances, so a view task of an earlier one ends quietly.
  uint64_t viewTaskGeneration_ = 0;
  // The completion of the launch task held in steamLaunchTask, for the stop that cancels it.
  std::shared_ptr<SteamTaskCompletion> steamLaunchTaskCompletion_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  platform::NotificationCenter::Token steamProcessSnapshotCancellable_;
  platform::NotificationCenter::Token nwjsLaunchFailureCancellable_;
  std::map<uint64_t, std::shared_ptr<GamePlayCoordinator>> gamePlayCoordinators_;
  std::unique_ptr<GamePlayRunFollower> playRunFollower_;  // made with the model
  // The session tasks' environment, every seam filled.
  compatibility::CompatibilitySessionEnvironment compatibilitySession_;
  std::shared_ptr<steam::SteamLibraryInstallWatcher> steamLibraryInstallWatcher_;
  // The game window watch's thread; its stop source is gameWindowObservationTask.
  std::jthread gameWindowObservation_;
  std::vector<std::shared_ptr<void>> features_;
  // Made on first use by webView2InstallCoordinator().
  std::shared_ptr<webview2::WebView2InstallCoordinator> webView2Coordinator_;
};

}  // namespace kelmar::app::gateway
