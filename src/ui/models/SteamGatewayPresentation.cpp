#include "ui/models/SteamGatewayPresentation.h"

#include "localization/L10n.h"

namespace kelmar::ui {

namespace HealthStateColors {

Tone color(HealthState state) {
  switch (state) {
    case HealthState::ok: return {"ok"};
    case HealthState::warn: return {"warn"};
    case HealthState::danger: return {"danger"};
    case HealthState::accent: return {"accent"};
    case HealthState::idle: return {"faint"};
  }
  return {"faint"};
}

Tone ink(HealthState state) {
  switch (state) {
    case HealthState::ok: return {"okInk"};
    case HealthState::warn: return {"warnInk"};
    case HealthState::danger: return {"dangerText"};
    case HealthState::accent: return {"accentInk"};
    case HealthState::idle: return {"inkSecondary"};
  }
  return {"inkSecondary"};
}

Tone soft(HealthState state) {
  switch (state) {
    case HealthState::ok: return {"okSoft"};
    case HealthState::warn: return {"warnSoft"};
    case HealthState::danger: return {"dangerSoft"};
    case HealthState::accent: return {"accentSoft"};
    case HealthState::idle: return {"surface3"};
  }
  return {"surface3"};
}

Tone border(HealthState state) {
  switch (state) {
    case HealthState::ok: return {"okBorder"};
    case HealthState::warn: return {"warnBorder"};
    case HealthState::danger: return {"dangerBorder"};
    case HealthState::accent: return {"accentBorder"};
    case HealthState::idle: return {"line"};
  }
  return {"line"};
}

}  // namespace HealthStateColors

namespace SteamGatewayScenarios {

using S = SteamGatewayScenario;

bool showsProgress(SteamGatewayScenario scenario) {
  return scenario == S::checkingSetup || scenario == S::preparing || scenario == S::launching || scenario == S::stopping;
}

HealthState statusTint(SteamGatewayScenario scenario) {
  switch (scenario) {
    case S::rosettaMissing: return HealthState::warn;
    case S::ready:
    case S::running: return HealthState::ok;
    case S::needsAttention: return HealthState::danger;
    default: return HealthState::accent;
  }
}

Tone sidebarStatusColor(SteamGatewayScenario scenario) {
  switch (scenario) {
    case S::checkingSetup:
    case S::preparing:
    case S::launching:
    case S::stopping: return {"accent"};
    case S::rosettaMissing:
    case S::needsApple: return {"warn"};
    case S::firstRun: return {"faint"};
    case S::ready:
    case S::running: return {"ok"};
    case S::needsAttention: return {"danger"};
  }
  return {"accent"};
}

std::string sidebarStatusTitle(SteamGatewayScenario scenario) {
  switch (scenario) {
    case S::checkingSetup: return L10n::tr("Checking\u2026");
    case S::rosettaMissing:
    case S::needsApple: return L10n::tr("Setup needed");
    case S::firstRun: return L10n::tr("Not set up");
    case S::preparing: return L10n::tr("Setting up\u2026");
    case S::ready: return L10n::tr("Ready");
    case S::launching: return L10n::tr("Starting\u2026");
    case S::running: return L10n::tr("Steam running");
    case S::stopping: return L10n::tr("Stopping\u2026");
    case S::needsAttention: return L10n::tr("Needs attention");
  }
  return {};
}

}  // namespace SteamGatewayScenarios

SidebarStatusIndicator sidebarStatusIndicator(SteamGatewayScenario scenario) {
  if (scenario == SteamGatewayScenario::running) return SidebarStatusIndicator::liveDot;
  if (SteamGatewayScenarios::showsProgress(scenario)) return SidebarStatusIndicator::spinner;
  return SidebarStatusIndicator::dot;
}

}  // namespace kelmar::ui
