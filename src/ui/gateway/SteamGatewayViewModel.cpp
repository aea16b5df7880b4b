/*
 * Reduces a copy of the gateway's state to the answers the window shows. Small predicates judge
 * Rosetta, the runtime and the Apple components, and two ordered tables, one for the scenario and
 * one for the main button, build on them. Runtime readiness comes from the doctor report once the
 * reports are hydrated and from the cached flags before that. The two tables share these
 * predicates but rank Steam's state, a failure and a running preparation differently, so a change
 * of order in one need not suit the other.
 */
#include "ui/gateway/SteamGatewayViewModel.h"

#include <string_view>

#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui {

using core::SteamGatewaySteamState;
using CheckState = baseline::SteamBaselineRuntimeDoctorCheckState;
using Action = SteamGatewayPrimaryAction;

// The whole message must equal a label, untranslated or translated; a label with anything appended
// counts as an ordinary preparing step.
bool isFinalizingSetup(const baseline::SteamBaselineRuntimePreparationProgress& progress) {
  for (std::string_view label : {"Syncing Steam container", "Finalizing setup"}) {
    if (progress.message == label || progress.message == L10n::tr(label)) return true;
  }
  return false;
}

// A report without this check counts as not missing, so an empty report blocks nothing.
bool SteamGatewayViewModel::rosettaIsMissing() const {
  const auto check = steamBaselineDoctorReport.check("rosetta");
  return check && check->state == CheckState::failure;
}

bool SteamGatewayViewModel::runtimeHasBlockingFailure() const {
  if (runtimeReportsHydrated) return steamBaselineDoctorReport.failureCount() >= 1;
  return cachedRuntimeNeedsPrepare;
}

bool SteamGatewayViewModel::runtimeReady() const {
  if (runtimeReportsHydrated) {
    return steamBaselineRuntime.has_value() && !runtimeHasBlockingFailure() && appleGraphicsMinimumSatisfied;
  }
  return cachedRuntimeReady;
}

// True only while nothing is known: no hydrated reports and neither cached flag set. Either cached
// flag ends the wait early.
bool SteamGatewayViewModel::runtimeSetupPending() const {
  return !runtimeReportsHydrated && !cachedRuntimeReady && !cachedRuntimeNeedsPrepare;
}

bool SteamGatewayViewModel::componentReady() const {
  return externalReport.isGPTKReady() && appleGraphicsMinimumSatisfied && !isImportingAppleGraphicsSupport;
}

bool SteamGatewayViewModel::runtimeRepairRequiresAppleComponents() const {
  for (const auto& check : steamBaselineDoctorReport.checks) {
    if (check.id == "d3dmetal-overlay" && check.state == CheckState::failure) return true;
  }
  return false;
}

bool SteamGatewayViewModel::canPrepareRuntime() const {
  // A broken runtime can be repaired without ready Apple components, unless the failed check is
  // the overlay that needs them.
  return !rosettaIsMissing() && !isImportingAppleGraphicsSupport &&
         (componentReady() || (runtimeHasBlockingFailure() && !runtimeRepairRequiresAppleComponents()));
}

std::optional<SteamGatewayDot> SteamGatewayViewModel::homeSidebarDot() const {
  if (steamState == SteamGatewaySteamState::running) return SteamGatewayDot::ok;
  return std::nullopt;
}

SteamGatewayScenario SteamGatewayViewModel::scenario() const {
  using S = SteamGatewayScenario;
  if (rosettaIsMissing()) return S::rosettaMissing;
  if (failureMessage) return S::needsAttention;
  if (runtimeOperation.preparingProgress) return S::preparing;
  switch (steamState) {
    case SteamGatewaySteamState::launching: return S::launching;
    case SteamGatewaySteamState::running: return S::running;
    case SteamGatewaySteamState::stopping: return S::stopping;
    case SteamGatewaySteamState::unverified: return S::needsAttention;
    case SteamGatewaySteamState::stopped: break;
  }
  if (runtimeSetupPending()) return S::checkingSetup;
  if (runtimeReady()) return S::ready;
  // Must precede the Apple test: with a path selected and components not ready, a blocking failure
  // gives firstRun, and without one the result is needsApple.
  if (runtimeHasBlockingFailure()) return S::firstRun;
  if (componentReady()) return S::firstRun;
  if (selectedGPTKAppPath) return S::needsApple;
  return S::firstRun;
}

SteamGatewayPrimaryAction SteamGatewayViewModel::primaryAction() const {
  // Unlike the scenario, a Steam that must be stopped comes before Rosetta.
  if (steamState == SteamGatewaySteamState::unverified ||
      (steamState == SteamGatewaySteamState::running && failureMessage)) {
    return Action::of(Action::Kind::stop);
  }
  if (rosettaIsMissing()) return Action::of(Action::Kind::installRosetta);
  if (failureMessage) return Action::of(Action::Kind::retry);
  switch (steamState) {
    case SteamGatewaySteamState::launching: return Action::waiting(L10n::tr("Starting…"));
    case SteamGatewaySteamState::running: return Action::of(Action::Kind::stop);
    case SteamGatewaySteamState::stopping: return Action::waiting(L10n::tr("Stopping…"));
    case SteamGatewaySteamState::unverified:
    case SteamGatewaySteamState::stopped: break;
  }
  // Steam's state has already been handled, so a preparation during a running Steam still offers
  // stop, although the scenario then reads preparing.
  if (runtimeOperation.preparingProgress) {
    return Action::waiting(L10n::tr(isFinalizingSetup(*runtimeOperation.preparingProgress) ? "Checking…" : "Preparing…"));
  }
  if (runtimeMutationIsActive) return Action::waiting(L10n::tr("Preparing…"));
  if (runtimeSetupPending()) return Action::waiting(L10n::tr("Checking…"));
  if (runtimeReady()) return Action::of(Action::Kind::launch);
  if (!canPrepareRuntime()) return Action::of(Action::Kind::setUpApple);
  return Action::of(Action::Kind::prepare);
}

}  // namespace kelmar::ui
