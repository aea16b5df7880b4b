#pragma once
// What the gateway container hands the gateway view on every change of the gateway
// model: a snapshot of the values the window shows, and one action per user operation.
// An action left empty is an operation the model does not offer; pressing it does
// nothing.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "account/KelmarAccountProfile.h"
#include "baseline/SteamBaselineRuntime.h"
#include "baseline/SteamBaselineRuntimeHealth.h"
#include "core/SteamGatewaySteamState.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "launch/journal/LaunchSnapshot.h"
#include "host/ExternalSteamRuntimeLocator.h"
#include "reports/DiagnosticsFailureReport.h"
#include "steam/SteamProcessMonitorSnapshots.h"
#include "ui/detail/GameDetailServices.h"
#include "ui/presentation/CompatibilityRecipeAdvisory.h"
#include "ui/presentation/GatewayRecords.h"
#include "ui/settings/HighResolutionSettings.h"
#include "ui/settings/UpdatesScreenModel.h"

namespace kelmar::ui {

struct SteamGatewayViewInputs {
  host::ExternalSteamRuntimeReport externalReport;
  std::optional<std::string> selectedGPTKAppPath;
  std::optional<baseline::SteamBaselineRuntime> steamBaselineRuntime;
  baseline::SteamBaselineRuntimeDoctorReport steamBaselineDoctorReport;
  // The Apple graphics support state's minimumSatisfied (false only below the minimum).
  bool appleGraphicsMinimumSatisfied = true;
  core::SteamGatewaySteamState steamState = core::SteamGatewaySteamState::stopped;
  SteamLaunchStatus steamLaunchStatus = SteamLaunchStatus::idle();
  std::optional<steam::SteamProcessSnapshot> steamProcessSnapshot;
  SteamGatewayRuntimeOperation runtimeOperation;
  std::optional<uint64_t> libraryGameRequest;
  bool runtimeReportsHydrated = false;
  bool cachedRuntimeReady = false;
  bool isSteamInstalled = false;
  bool cachedRuntimeNeedsPrepare = false;
  std::optional<std::string> failureMessage;
  bool runtimeMutationIsActive = false;
  bool runtimeMutationBlocksLaunch = false;
  bool isRemovingSteamRuntime = false;
  bool isUpdatingAppleGraphicsSupport = false;
  bool isRemovingAppleGraphicsSupport = false;
  bool isCreatingDiagnosticsPackage = false;
  std::optional<std::filesystem::path> lastDiagnosticsPackageURL;
  bool hasPendingSessionScopedReport = false;
  bool showsRunningFailureReportNotice = false;
  int diagnosticsReportStateVersion = 0;
  // The report under review, its upload state, and the review prompt's two flags.
  std::optional<reports::DiagnosticsFailureReport> pendingFailureReport;
  reports::DiagnosticsFailureReportUploadState::State diagnosticsUploadState;
  bool failureReportPromptPresented = false;
  bool failureReportPromptOpenedByUser = false;
  account::KelmarAccountSnapshot accountSnapshot = account::KelmarAccountSnapshot::signedOut();
  bool isSendingEmailVerification = false;
  bool advancedMode = false;
};

struct SteamGatewayViewActions {
  // Tells the model the section changed; true when it ran its section refresh.
  std::function<bool()> onSectionChange;
  std::function<void()> onConsumeLibraryGameRequest;
  std::function<void()> onRefresh;
  std::function<void()> onOpenGPTKDownload;
  std::function<void()> onUpdateAppleGraphicsSupport;
  std::function<void()> onPrepareRuntime;
  std::function<void()> onLaunchSteam;
  std::function<void()> onStopSteam;
  std::function<void()> onRetry;
  std::function<void()> onViewFailureDetails;
  std::function<void()> onCreateDiagnosticsPackage;
  std::function<void()> onRevealDiagnosticsPackage;
  std::function<void()> onReviewFailureReport;
  std::function<void()> onReviewSessionScopedReport;
  // The review's operations on the report under review; the two closes answer false
  // when the report stays.
  std::function<void(const std::string& reportID)> onUploadFailureReport;
  std::function<bool(const std::string& reportID)> onDismissFailureReport;
  std::function<void()> onRevealFailureReportPackage;
  std::function<bool(const std::string& reportID)> onFinishFailureReport;
  // A run's report asked for on a game's page: the request goes to the report creation.
  std::function<void(const history::LocalCompatibilityRunSession&, const CompatibilityGameSummary&,
                     const std::optional<launch::LaunchSnapshot>&)>
      onReportRun;
  std::function<void()> onRemoveSteamRuntime;
  std::function<void()> onRetryComponentUpdate;
  std::function<void()> onRemoveAppleGraphicsSupport;
  std::function<void()> onVerifyEmail;
  std::function<void()> onSignOut;
  // The advanced-mode switch's write-back.
  std::function<void(bool)> setAdvancedMode;
  // The display-and-performance switches: whether a switch is blocked now, and the two
  // applies; each answers on the main thread with the block (its raw value) or none.
  // The Settings page shows the section only while all three are given.
  std::function<void(HighResolutionSwitch::BlockAnswer)> checkHighResolutionBlock;
  std::function<void(bool, HighResolutionSwitch::BlockAnswer)> onSetHighResolution;
  std::function<void(bool, HighResolutionSwitch::BlockAnswer)> onSetMSync;
  // The Install Rosetta button (the request posts the did-install notification when
  // Rosetta is there already).
  std::function<void()> onInstallRosetta;
  // The WebView2 install coordinator as the confirmation overlay sees it: whether it
  // awaits the user's answer for a game, and the two answers.
  std::function<bool(uint64_t appID)> webView2AwaitsConfirmation;
  std::function<void()> onConfirmWebView2Install;
  std::function<void()> onDeclineWebView2Install;
  // "Update" on the Updates page: the release's address and build to the self-update driver.
  std::function<void(std::optional<std::string> url, std::optional<std::string> build)> onInstallRelease;
  // The card the overlay draws for a game; absent while nothing is to be drawn.
  std::function<std::optional<CompatibilityRecipeAdvisory>(uint64_t appID)> webView2ConfirmationCard;
  // The Play flow and WebView2 installer of a game whose detail page opens.
  GameDetailServicesFactory makeGameDetailServices;
};

// The Updates page's release notes as the gateway view drives them; the page itself
// reads and loads them through the feed's side.
class GatewayReleaseNotes : public ReleaseNotesFeed {
 public:
  using ReleaseNotesFeed::loadIfNeeded;
  // Loads unless loaded for the interface language less than `maxAge` seconds ago (no
  // maximum age: unless loaded at all).
  virtual void loadIfNeeded(std::optional<double> maxAge) = 0;
  // A newer release exists, or the installed one's notes were not marked seen.
  virtual bool showsNewBadge() const = 0;
};

}  // namespace kelmar::ui
