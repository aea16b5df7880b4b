#pragma once
// What the Steam launch sequence does to the gateway model as a launch begins, for the
// tests that start Steam themselves: a new launch tracked for the window's foreground,
// the active launch, and the launching state (which sets the observer's busy cadence).
#include <optional>
#include <string>

#include "app/gateway/RuntimeGatewayModel.h"

namespace kelmar::app::gateway::testing {

inline void beginLaunchAsTheLaunchSequence(RuntimeGatewayModel& model, const std::string& launchID) {
  model.state().steamWindowForegroundCoordinator.beginLaunch(launchID);
  model.set(&RuntimeGatewayState::activeLaunchID, std::optional<std::string>(launchID));
  model.set(&RuntimeGatewayState::steamState, SteamGatewaySteamState::launching);
}

}  // namespace kelmar::app::gateway::testing
