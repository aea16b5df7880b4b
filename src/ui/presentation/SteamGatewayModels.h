#pragma once
// The signed-in window's one vocabulary: the Steam state, the setup scenario, the
// sidebar sections, the Home page's main button, the sentence of each Steam launch
// phase, a game's compatibility status, the Library's filters, the health states and
// the two records of the Diagnostics screen. Every text comes back already in the
// chosen interface language; every colour is a palette member.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/RuntimeComponentModels.h"
#include "core/SteamGatewaySteamState.h"
#include "steam/SteamLaunchPhase.h"
#include "ui/design/KelmarIcons.h"
#include "ui/design/KelmarStyle.h"

namespace kelmar::ui {

// ---- Steam state -------------------------------------------------------------------

// "Stopped", "Launching", "Running", "Stopping", "Unverified".
std::string label(core::SteamGatewaySteamState state);
// The case name ("stopped", ...).
std::string_view rawValue(core::SteamGatewaySteamState state);
// Steam may still be using the bottle: every state but stopped.
bool mayBeUsingPrefix(core::SteamGatewaySteamState state);

// ---- Health states and dots --------------------------------------------------------

enum class HealthState { ok, warn, danger, accent, idle };

// The four palette members of a state: dot, text, fill and border.
namespace HealthStateColors {
Tone color(HealthState state);
Tone ink(HealthState state);
Tone soft(HealthState state);
Tone border(HealthState state);
}  // namespace HealthStateColors

// The coloured dot a sidebar item may carry; an item without one draws none.
enum class SteamGatewayDot { ok, warn, danger, accent };
namespace SteamGatewayDots {
Tone color(SteamGatewayDot dot);
}  // namespace SteamGatewayDots

// ---- Setup scenario ----------------------------------------------------------------

enum class SteamGatewayScenario {
  checkingSetup, rosettaMissing, firstRun, needsApple, preparing, ready, launching, running, stopping, needsAttention,
};

namespace SteamGatewayScenarios {
inline constexpr std::array<SteamGatewayScenario, 10> kAll = {
    SteamGatewayScenario::checkingSetup, SteamGatewayScenario::rosettaMissing, SteamGatewayScenario::firstRun,
    SteamGatewayScenario::needsApple,    SteamGatewayScenario::preparing,      SteamGatewayScenario::ready,
    SteamGatewayScenario::launching,     SteamGatewayScenario::running,        SteamGatewayScenario::stopping,
    SteamGatewayScenario::needsAttention};

bool showsProgress(SteamGatewayScenario scenario);
// Tints the status on the Home hero card and in the sidebar status card.
HealthState statusTint(SteamGatewayScenario scenario);
// The dot of the sidebar status card: a palette member.
Tone sidebarStatusColor(SteamGatewayScenario scenario);
// Texts, already in the chosen language; an empty subhead is returned as it is.
std::string sidebarStatusTitle(SteamGatewayScenario scenario);
std::string breadcrumb(SteamGatewayScenario scenario);
std::string headline(SteamGatewayScenario scenario);
std::string subhead(SteamGatewayScenario scenario);
}  // namespace SteamGatewayScenarios

// ---- Sidebar sections --------------------------------------------------------------

enum class SteamGatewaySection { steam, compatibility, updates, diagnostics, settings };
namespace SteamGatewaySections {
inline constexpr std::array<SteamGatewaySection, 5> kAll = {
    SteamGatewaySection::steam, SteamGatewaySection::compatibility, SteamGatewaySection::updates,
    SteamGatewaySection::diagnostics, SteamGatewaySection::settings};
std::string title(SteamGatewaySection section);
}  // namespace SteamGatewaySections

// ---- The Home page's main button ---------------------------------------------------

struct SteamGatewayPrimaryAction {
  enum class Kind { waiting, installRosetta, setUpApple, prepare, launch, stop, retry };
  Kind kind = Kind::waiting;
  std::string waitingText;  // waiting only: shown as it is, never looked up

  static SteamGatewayPrimaryAction waiting(std::string text) { return {Kind::waiting, std::move(text)}; }
  static SteamGatewayPrimaryAction of(Kind kind) { return {kind, {}}; }

  std::string title() const;
  std::optional<KelmarPrototypeIconKind> icon() const;
  // The Home page hides its main button while this holds.
  bool isDisabled() const;
  bool isProminent() const;
  bool showsProgress() const;

  bool operator==(const SteamGatewayPrimaryAction& other) const {
    return kind == other.kind && (kind != Kind::waiting || waitingText == other.waitingText);
  }
};

// ---- Steam launch phases -----------------------------------------------------------

// The Home hero card's sentence while Steam starts.
std::string cardDetail(steam::SteamLaunchPhase phase);

// ---- Compatibility status and the Library's filters ---------------------------------

enum class CompatibilityFilter { all, playable, attention, untested };
namespace CompatibilityFilters {
inline constexpr std::array<CompatibilityFilter, 4> kAll = {
    CompatibilityFilter::all, CompatibilityFilter::playable, CompatibilityFilter::attention,
    CompatibilityFilter::untested};
std::string title(CompatibilityFilter filter);
// The case name, which is also the filter's id.
std::string_view rawValue(CompatibilityFilter filter);
std::optional<CompatibilityFilter> fromRawValue(std::string_view text);
}  // namespace CompatibilityFilters

enum class CompatibilityStatus { playable, tested, warning, attention, untested };
namespace CompatibilityStatuses {
inline constexpr std::array<CompatibilityStatus, 5> kAll = {
    CompatibilityStatus::playable, CompatibilityStatus::tested, CompatibilityStatus::warning,
    CompatibilityStatus::attention, CompatibilityStatus::untested};
std::string title(CompatibilityStatus status);
// A status pill's text, fill and outline, and the status's strong colour.
Tone ink(CompatibilityStatus status);
Tone soft(CompatibilityStatus status);
Tone border(CompatibilityStatus status);
Tone tint(CompatibilityStatus status);
// The Library filter the status falls under (never `all`).
CompatibilityFilter filter(CompatibilityStatus status);
}  // namespace CompatibilityStatuses

// ---- Diagnostics records -----------------------------------------------------------

// One row of the Diagnostics health card.
struct HealthCheck {
  std::string id;
  std::string title;
  std::string value;
  HealthState state = HealthState::idle;
  // Runtime components that lag behind their latest release.
  std::vector<components::RuntimeComponentBehind> behind;
  bool operator==(const HealthCheck&) const = default;
};

// One line of the recent Wine call log.
struct LogLine {
  std::string id;
  std::string time;
  std::string kind;
  std::string message;
  bool operator==(const LogLine&) const = default;
};

}  // namespace kelmar::ui

template <>
struct std::hash<kelmar::ui::LogLine> {
  std::size_t operator()(const kelmar::ui::LogLine& line) const noexcept;
};
