#pragma once
// The Home screen's tie to the gateway: its inputs filled from the gateway model (and
// the few values the gateway view and the report flow decide), and the home actions
// that are the gateway model's own operations. Free of Qt: the window connects the
// screen model's signals to act() and feeds it inputs() on every change of the model.
#include <optional>

#include "app/gateway/RuntimeGatewayModel.h"
#include "ui/home/HomePresentation.h"

namespace kelmar::app::home {

// What the gateway view computes for the signed-in window, and the report flow's two
// Home flags.
struct HomeGatewayViewValues {
  ui::SteamGatewayScenario scenario = ui::SteamGatewayScenario::checkingSetup;
  ui::SteamGatewayPrimaryAction primaryAction = ui::SteamGatewayPrimaryAction::waiting("");
  bool componentReady = false;
  bool runtimeReady = false;
  bool runtimeNeedsPrepare = false;
  bool canPrepareRuntime = false;
  bool hasPendingFailureReport = false;        // showsRunningFailureReportNotice
  bool hasPendingSessionScopedReport = false;  // homePendingSessionScopedReport is present
};

// The home actions the gateway model carries out itself.
enum class HomeGatewayAction {
  openAppleGraphicsDownload,
  updateAppleGraphicsSupport,
  viewFailureDetails,
  refreshRuntimeReports,
};

namespace HomeGatewayBinding {

ui::HomeScreenInputs inputs(const gateway::RuntimeGatewayModel& model, const HomeGatewayViewValues& view);

void act(gateway::RuntimeGatewayModel& model, HomeGatewayAction action);

}  // namespace HomeGatewayBinding
}  // namespace kelmar::app::home
