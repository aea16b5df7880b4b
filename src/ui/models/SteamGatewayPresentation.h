#pragma once
// The gateway's presentation values that the design system's widgets read: the health
// tones of status pills and the scenario the sidebar tells.
#include <string>

#include "ui/design/KelmarStyle.h"

namespace kelmar::ui {

enum class HealthState { ok, warn, danger, accent, idle };

// The four palette members of a state: dot, text, fill and border.
namespace HealthStateColors {
Tone color(HealthState state);
Tone ink(HealthState state);
Tone soft(HealthState state);
Tone border(HealthState state);
}  // namespace HealthStateColors

enum class SteamGatewayScenario {
  checkingSetup, rosettaMissing, firstRun, needsApple, preparing, ready, launching, running, stopping, needsAttention,
};

namespace SteamGatewayScenarios {
bool showsProgress(SteamGatewayScenario scenario);
HealthState statusTint(SteamGatewayScenario scenario);
// A palette member.
Tone sidebarStatusColor(SteamGatewayScenario scenario);
// Already in the chosen language.
std::string sidebarStatusTitle(SteamGatewayScenario scenario);
}  // namespace SteamGatewayScenarios

// What the sidebar's status card shows at its start.
enum class SidebarStatusIndicator { liveDot, spinner, dot };
SidebarStatusIndicator sidebarStatusIndicator(SteamGatewayScenario scenario);

}  // namespace kelmar::ui
