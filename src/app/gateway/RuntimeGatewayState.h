#pragma once
// The gateway model's one state record, owned by the main thread: the published
// properties the signed-in screens read (each a Published<T>, written only through the
// model's set(), which runs the property's change handler on every assignment and tells
// the observers only of real changes) and the plain fields the feature files keep.
// Fields of the records that later subsystems own (the advisory queue, the pending
// failure reports and their presentation, the Steam diagnostics session and its
// failure signal, the account notice) join this record with those subsystems.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "account/KelmarAccountProfile.h"
#include "app/gateway/RuntimeGatewayAccountActions.h"
#include "app/gateway/RuntimeGatewayRecipeRefresh.h"
#include "app/gateway/SteamWindowForeground.h"
#include "baseline/SteamBaselineRuntime.h"
#include "baseline/SteamBaselineRuntimeHealth.h"
#include "graphics/prefix/LegacyGraphicsMigration.h"
#include "host/AppleGraphicsPolicy.h"
#include "host/AppleGraphicsSupport.h"
#include "host/ExternalSteamRuntimeLocator.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "steam/SteamLaunchHandoff.h"
#include "steam/SteamLaunchWatchdog.h"
#include "steam/SteamProcessMonitorSnapshots.h"
#include "ui/presentation/GatewayRecords.h"
#include "ui/presentation/SteamGatewayModels.h"

namespace kelmar::app::gateway {

using core::SteamGatewaySteamState;
using Date = std::chrono::system_clock::time_point;

class RuntimeGatewayModel;

// A published property: read by anyone, written only by the model.
template <class T>
class Published {
 public:
  Published() = default;
  explicit Published(T initial) : value_(std::move(initial)) {}
  const T& operator()() const { return value_; }
  const T& get() const { return value_; }

 private:
  friend class RuntimeGatewayModel;
  T value_{};
};

// Whether an assignment really changed the value; a type without equality always does.
template <class T>
bool publishedValueChanged(const T& before, const T& after) {
  if constexpr (std::equality_comparable<T>) {
    return !(before == after);
  } else {
    return true;
  }
}

// The handle of a task a feature file runs: stopping it asks the task to end.
using RuntimeGatewayTask = std::optional<std::stop_source>;

struct RuntimeGatewayState {
  // Published properties, in declaration order, with their initial values.
  Published<std::optional<uint64_t>> libraryGameRequest;
  Published<host::ExternalSteamRuntimeReport> externalReport{
      host::ExternalSteamRuntimeReport{host::ExternalSteamRuntimeSearchRoots::defaultRoots(), {}, {}, {}}};
  Published<bool> runtimeReportsHydrated;
  Published<int> steamStopsInFlight;
  Published<std::optional<baseline::SteamBaselineRuntime>> steamBaselineRuntime;
  Published<baseline::SteamBaselineRuntimeDoctorReport> steamBaselineDoctorReport{
      baseline::SteamBaselineRuntimeDoctorReport::loading()};
  Published<host::AppleGraphicsSupportSnapshot> appleGraphicsSupport{host::AppleGraphicsSupportSnapshot::empty()};
  Published<std::optional<host::AppleGraphicsPolicy>> appleGraphicsPolicy;
  Published<bool> isRefreshingAppleGraphicsPolicy;
  Published<ui::RuntimeGatewayMutation> runtimeMutation{ui::RuntimeGatewayMutation::idle};
  Published<bool> removeAppleGraphicsConfirmation;
  Published<bool> isSteamInstalled;
  Published<SteamGatewaySteamState> steamState{SteamGatewaySteamState::stopped};
  Published<ui::SteamGatewayRuntimeOperation> runtimeOperation;
  Published<std::optional<ui::GatewayFailure>> failure;
  Published<bool> failureDetailsPresented;
  Published<bool> isCreatingDiagnosticsPackage;
  Published<bool> isCreatingPendingFailureReport;
  Published<std::optional<std::filesystem::path>> lastDiagnosticsPackageURL;
  Published<std::optional<std::string>> homeReportSessionID;
  Published<bool> failureReportPromptPresented;
  Published<int> diagnosticsReportStateVersion;
  Published<bool> removeRuntimeConfirmation;
  Published<bool> keepEnvironmentConfirmation;
  Published<std::optional<std::string>> activeLaunchID;
  Published<bool> steamSessionIsUsable;
  Published<std::optional<std::string>> activeRuntimeOperationID;
  Published<ui::SteamLaunchStatus> steamLaunchStatus{ui::SteamLaunchStatus::idle()};
  Published<std::optional<steam::SteamLaunchWatchdogEvidence>> steamLaunchWatchdogEvidence;
  Published<std::optional<int32_t>> pendingSteamLaunchExitStatus;
  Published<std::optional<steam::SteamLaunchHandoffEvidence>> steamLaunchHandoffEvidence;
  Published<std::optional<Date>> lastSteamUpdaterActivityAt;
  Published<std::optional<steam::SteamProcessSnapshot>> steamProcessSnapshot;
  Published<bool> runtimeOperationFinishesAfterNextReportRefresh;
  Published<bool> isSendingEmailVerification;
  Published<bool> cachedRuntimeReady;
  Published<bool> cachedRuntimeNeedsPrepare;
  // The shell's account state, published for the account surfaces.
  Published<account::KelmarAccountSnapshot> accountSnapshot{account::KelmarAccountSnapshot::signedOut()};
  // Asks the view to confirm stopping Steam for an Apple graphics update; the view
  // answers through answerStopSteamForAppleGraphicsUpdate.
  Published<bool> stopSteamForAppleGraphicsUpdateConfirmation;
  // The account card's notice.
  Published<std::optional<ui::RuntimeAccountActionNotice>> accountActionNotice;
  // The advisory queue of the running Steam session.
  Published<CompatibilityRecipeAdvisoryState> compatibilityRecipeAdvisoryState;

  // Plain stored fields.
  RuntimeGatewayTask runtimeReportRefreshTask;
  std::optional<std::string> runtimeReportRefreshID;
  std::optional<nwjs::NWJSRuntimeProfile::PolicyID> attemptedManagedRuntimePreparationPolicy;
  RuntimeGatewayTask runtimePublicationRecoveryTask;
  bool runtimePublicationRecoveryCompleted = false;
  bool hasResolvedInterruptedLaunchSnapshots = false;
  bool hasScheduledInitialBackendAnalysis = false;
  RuntimeGatewayTask steamLaunchTask;
  RuntimeGatewayTask runtimePreparationTask;
  RuntimeGatewayTask graphicsComponentSeedTask;
  bool steamStopCleanupStarted = false;
  bool isSettlingForQuit = false;
  bool failureReportPromptOpenedByUser = false;
  int environmentUpgradeFailures = 0;
  std::optional<graphics::prefix::LegacyGraphicsMigrationError> lastEnvironmentUpgradeError;
  bool launchesSteamAfterPreparation = false;
  // Removes what a Steam environment rebuild left behind, given the process that owns
  // Steam's ready window; the model gives it its default at construction.
  std::function<void(std::optional<int32_t> readyWindowPID)> removeRebuildBackups;
  bool relaunchSteamAfterStop = false;
  std::optional<int32_t> initialSteamLaunchPID;
  std::set<int32_t> preExitSteamWebhelperPIDs;
  RuntimeGatewayTask backendPolicySyncTask;
  RuntimeGatewayTask gameWindowObservationTask;
  RuntimeGatewayTask compatibilityRecipeLibraryBootstrapTask;
  RuntimeGatewayTask compatibilityRecipeInstallAdvisoryScanTask;
  std::optional<std::string> compatibilityRecipeInstallAdvisoryScanToken;
  bool compatibilityRecipeInstallAdvisoryScanNeedsRepeat = false;
  bool compatibilityRecipeInstallAdvisoryScanRepeatNeedsBackendPolicy = false;
  std::vector<std::string> pendingAntiCheatComponentPaths;
  RuntimeGatewayTask compatibilityFailurePollTask;
  bool isRunningWineMetalGLRecovery = false;
  RuntimeGatewayTask appleGraphicsPolicyRefreshTask;
  RuntimeGatewayTask appleGraphicsImportTask;
  std::optional<std::string> activeAppleGraphicsImportID;
  std::optional<Date> lastAppleGraphicsPolicyRefreshAt;
  std::optional<Date> lastSectionRefreshAt;
  SteamWindowForegroundCoordinator steamWindowForegroundCoordinator;
};

}  // namespace kelmar::app::gateway
