/*
 * Makes, copies, compares and names the gateway's state records. The functions hold no state of
 * their own: updating() works on a copy, and the caller publishes the result.
 */
#include "ui/presentation/GatewayRecords.h"

#include "base/Uuid.h"
#include "baseline/SteamBaselineRuntimeHealth.h"

namespace kelmar::ui {

// Both retry flags stay false; a caller that offers a rebuild sets them on the returned value.
GatewayFailure GatewayFailure::make(std::string message) {
  GatewayFailure failure;
  failure.id = Uuid::random();
  failure.message = std::move(message);
  return failure;
}

SteamLaunchStatus SteamLaunchStatus::idle() {
  SteamLaunchStatus status;
  // Without these two lines both dates would be the clock's epoch, which is what a default time
  // point holds.
  status.startedAt = baseline::distantPast();
  status.updatedAt = baseline::distantPast();
  return status;
}

// Leaves this status untouched, so the old and the new one can be compared; a new `at` alone makes
// them unequal.
SteamLaunchStatus SteamLaunchStatus::updating(steam::SteamLaunchPhase newPhase, Date at) const {
  SteamLaunchStatus copy = *this;
  copy.phase = newPhase;
  copy.updatedAt = at;
  return copy;
}

bool SteamGatewayRuntimeOperation::operator==(const SteamGatewayRuntimeOperation& other) const {
  // Once both activity tests have passed, both sides hold a progress, which the dereferences below
  // rely on.
  if (isActive() != other.isActive()) return false;
  if (!isActive()) return true;
  // The message counts too: step 2 of 5 with a new message is a different operation.
  return preparingProgress->currentStep == other.preparingProgress->currentStep &&
         preparingProgress->totalSteps == other.preparingProgress->totalSteps &&
         preparingProgress->message == other.preparingProgress->message;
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

// Tests for idle rather than listing the changes, so a mutation added later blocks the refresh
// without an edit here.
bool allowsRuntimeReportRefresh(RuntimeGatewayMutation mutation) { return mutation == RuntimeGatewayMutation::idle; }

}  // namespace kelmar::ui
