/*
 * Turns the gateway's enum values into text and builds its failure and launch-status values.
 * Nothing here keeps state: each function works from its arguments or the object it is called on
 * and returns a new value, so a caller has to store the result for it to take effect.
 */
#include "app/gateway/RuntimeGatewayRecords.h"

#include "base/Uuid.h"
#include "baseline/SteamBaselineRuntimeHealth.h"
#include "localization/L10n.h"

namespace kelmar::app::gateway {

std::string label(SteamGatewaySteamState state) {
  switch (state) {
    case SteamGatewaySteamState::stopped: return L10n::tr("Stopped");
    case SteamGatewaySteamState::launching: return L10n::tr("Launching");
    case SteamGatewaySteamState::running: return L10n::tr("Running");
    case SteamGatewaySteamState::stopping: return L10n::tr("Stopping");
    case SteamGatewaySteamState::unverified: return L10n::tr("Unverified");
  }
  // Reached only by a value outside the enum, or by a new case added without its own return; the
  // text is then empty.
  return {};
}

// Unlike the label, these names bypass localization. The views point at string literals, so they
// stay valid after the call.
std::string_view rawValue(SteamGatewaySteamState state) {
  switch (state) {
    case SteamGatewaySteamState::stopped: return "stopped";
    case SteamGatewaySteamState::launching: return "launching";
    case SteamGatewaySteamState::running: return "running";
    case SteamGatewaySteamState::stopping: return "stopping";
    case SteamGatewaySteamState::unverified: return "unverified";
  }
  return {};
}

std::string_view rawValue(RuntimeGatewayMutation mutation) {
  switch (mutation) {
    case RuntimeGatewayMutation::idle: return "idle";
    case RuntimeGatewayMutation::recoveringRuntime: return "recoveringRuntime";
    case RuntimeGatewayMutation::importingAppleGraphics: return "importingAppleGraphics";
    case RuntimeGatewayMutation::preparingRuntime: return "preparingRuntime";
    case RuntimeGatewayMutation::installingGraphicsComponents: return "installingGraphicsComponents";
    case RuntimeGatewayMutation::resettingSteamRuntime: return "resettingSteamRuntime";
    case RuntimeGatewayMutation::rebuildingSteamEnvironment: return "rebuildingSteamEnvironment";
    case RuntimeGatewayMutation::removingAppleGraphics: return "removingAppleGraphics";
    case RuntimeGatewayMutation::runningScopedLaunch: return "runningScopedLaunch";
  }
  return {};
}

// Both rebuild flags stay false, so a caller that wants one sets it on the result.
GatewayFailure GatewayFailure::make(std::string message) {
  GatewayFailure failure;
  failure.id = Uuid::random();
  failure.message = std::move(message);
  return failure;
}

// The phase keeps its default, the same as a launch just begun, so only the dates tell the two
// apart.
SteamLaunchStatus SteamLaunchStatus::idle() {
  SteamLaunchStatus status;
  status.startedAt = baseline::distantPast();
  status.updatedAt = baseline::distantPast();
  return status;
}

// Called on an idle status, this keeps the distant past as the start. The order of the dates is
// not checked.
SteamLaunchStatus SteamLaunchStatus::updating(steam::SteamLaunchPhase newPhase, Date at) const {
  SteamLaunchStatus copy = *this;
  copy.phase = newPhase;
  copy.updatedAt = at;
  return copy;
}

}  // namespace kelmar::app::gateway
