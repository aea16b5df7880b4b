/*
 * Picks the status card's indicator; running is tested first, so it gets the live dot whatever
 * showsProgress says.
 */
#include "ui/models/SteamGatewayPresentation.h"

namespace kelmar::ui {

SidebarStatusIndicator sidebarStatusIndicator(SteamGatewayScenario scenario) {
  if (scenario == SteamGatewayScenario::running) return SidebarStatusIndicator::liveDot;
  if (SteamGatewayScenarios::showsProgress(scenario)) return SidebarStatusIndicator::spinner;
  return SidebarStatusIndicator::dot;
}

}  // namespace kelmar::ui
