#pragma once
// What the sidebar's status card shows at its start, over the gateway's presentation
// values (HealthState, SteamGatewayScenario and their texts and tones live in the
// Qt-free presentation rules).
#include "ui/presentation/SteamGatewayModels.h"

namespace kelmar::ui {

enum class SidebarStatusIndicator { liveDot, spinner, dot };
SidebarStatusIndicator sidebarStatusIndicator(SteamGatewayScenario scenario);

}  // namespace kelmar::ui
