#pragma once
// The few decisions the signed-in window shows, condensed from a copy of the gateway's
// state: one scenario (Home, the toolbar's breadcrumb, the sidebar's status), one
// primary action (the Home page's main button), whether the runtime may be prepared now
// and the Home item's dot. A plain value: every property is recomputed on each read from
// the stored fields, as an ordered table whose first matching rule wins.
#include <optional>
#include <string>

#include "baseline/SteamBaselineRuntime.h"
#include "baseline/SteamBaselineRuntimeHealth.h"
#include "core/SteamGatewaySteamState.h"
#include "host/ExternalSteamRuntimeLocator.h"
#include "steam/SteamProcessMonitorSnapshots.h"
#include "ui/presentation/GatewayRecords.h"
#include "ui/presentation/SteamGatewayModels.h"

namespace kelmar::ui {

struct SteamGatewayViewModel {
  host::ExternalSteamRuntimeReport externalReport;
  // Absent when no path is stored, or the stored text is empty.
  std::optional<std::string> selectedGPTKAppPath;
  std::optional<baseline::SteamBaselineRuntime> steamBaselineRuntime;
  baseline::SteamBaselineRuntimeDoctorReport steamBaselineDoctorReport;
  core::SteamGatewaySteamState steamState = core::SteamGatewaySteamState::stopped;
  std::optional<steam::SteamProcessSnapshot> steamProcessSnapshot;
  SteamGatewayRuntimeOperation runtimeOperation;
  std::optional<std::string> failureMessage;
  bool runtimeReportsHydrated = false;
  bool cachedRuntimeReady = false;
  bool cachedRuntimeNeedsPrepare = false;
  bool appleGraphicsMinimumSatisfied = true;
  bool isImportingAppleGraphicsSupport = false;
  // Fed from "the mutation blocks launching": a background graphics install does not
  // turn the primary action into waiting.
  bool runtimeMutationIsActive = false;

  SteamGatewayScenario scenario() const;
  SteamGatewayPrimaryAction primaryAction() const;
  bool canPrepareRuntime() const;
  bool runtimeRepairRequiresAppleComponents() const;
  std::optional<SteamGatewayDot> homeSidebarDot() const;

  bool rosettaIsMissing() const;
  bool runtimeHasBlockingFailure() const;
  bool runtimeReady() const;
  bool runtimeSetupPending() const;
  bool componentReady() const;
};

// The preparation's last steps, which the primary action shows as "Checking…": the
// progress message as the preparer reports it or as the gateway shows it.
bool isFinalizingSetup(const baseline::SteamBaselineRuntimePreparationProgress& progress);

}  // namespace kelmar::ui
