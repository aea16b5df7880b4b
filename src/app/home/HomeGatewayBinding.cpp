/*
 * Translates in both directions between the Home screen and the gateway model. inputs merges the
 * values the view has already decided with the model's current state, and act turns a home action
 * into a call on the model. Neither keeps anything between calls, so a changed model shows only
 * after inputs is called again.
 */
#include "app/home/HomeGatewayBinding.h"

namespace kelmar::app::home::HomeGatewayBinding {

ui::HomeScreenInputs inputs(const gateway::RuntimeGatewayModel& model, const HomeGatewayViewValues& view) {
  const auto& state = model.state();
  ui::HomeScreenInputs in;
  in.scenario = view.scenario;
  in.primaryAction = view.primaryAction;
  in.componentReady = view.componentReady;
  in.runtimeReady = view.runtimeReady;
  in.runtimeNeedsPrepare = view.runtimeNeedsPrepare;
  in.canPrepareRuntime = view.canPrepareRuntime;
  in.hasPendingFailureReport = view.hasPendingFailureReport;
  in.hasPendingSessionScopedReport = view.hasPendingSessionScopedReport;
  in.isSteamInstalled = state.isSteamInstalled();
  in.launchStatus = state.steamLaunchStatus();
  in.processSnapshot = state.steamProcessSnapshot();
  in.runtimeOperation = state.runtimeOperation();
  // Resolved from two state values, the support found and the policy, so a change of either can
  // alter the result.
  in.appleGraphicsSupportState =
      host::AppleGraphicsSupportState::resolve(state.appleGraphicsSupport(), state.appleGraphicsPolicy());
  in.isUpdatingAppleGraphicsSupport = state.runtimeMutation() == ui::RuntimeGatewayMutation::importingAppleGraphics;
  in.runtimeReportsHydrated = state.runtimeReportsHydrated();
  // Without a failure the message keeps its default.
  if (const auto& failure = state.failure()) in.failureMessage = failure->message;
  return in;
}

void act(gateway::RuntimeGatewayModel& model, HomeGatewayAction action) {
  switch (action) {
    case HomeGatewayAction::openAppleGraphicsDownload:
      model.openAppleGraphicsDownload();
      return;
    case HomeGatewayAction::updateAppleGraphicsSupport:
      model.updateAppleGraphicsSupport();
      return;
    case HomeGatewayAction::viewFailureDetails:
      // Only sets a state flag, while the other actions start operations of the model.
      model.set(&gateway::RuntimeGatewayState::failureDetailsPresented, true);
      return;
    case HomeGatewayAction::refreshRuntimeReports:
      model.refreshRuntimeReports();
      return;
  }
}

}  // namespace kelmar::app::home::HomeGatewayBinding
