/*
 * Turns the enum values behind the gateway's pages into what a view shows: translated text, plain
 * names, colour tokens, icons and button flags. The functions are lookups without shared state of
 * their own, so they can be called in any order, and translated text is fetched anew on each call.
 * A compatibility status reaches its colours in two steps, first to a health state and then to
 * that state's tokens. Except in statusTint, the switches name their cases without a default,
 * which lets a compiler warn about a new enumerator left out; the return after a switch serves
 * values outside the listed ones.
 */
#include "ui/presentation/SteamGatewayModels.h"

#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui {

using core::SteamGatewaySteamState;

// ---- Steam state -------------------------------------------------------------------

std::string label(SteamGatewaySteamState state) {
  switch (state) {
    case SteamGatewaySteamState::stopped: return L10n::tr("Stopped");
    case SteamGatewaySteamState::launching: return L10n::tr("Launching");
    case SteamGatewaySteamState::running: return L10n::tr("Running");
    case SteamGatewaySteamState::stopping: return L10n::tr("Stopping");
    case SteamGatewaySteamState::unverified: return L10n::tr("Unverified");
  }
  // Reached only by a value that is none of the enumerators, such as a bad cast; the caller then
  // gets empty text.
  return {};
}

// Untranslated, unlike label, so the result does not change with the language. The views point at
// string literals and stay valid for the whole run of the program.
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

// Anything but a confirmed stop counts as possible use, unverified included, so a caller that must
// not touch the prefix while Steam may hold it errs towards waiting. A state added later would
// count as in use too.
bool mayBeUsingPrefix(SteamGatewaySteamState state) { return state != SteamGatewaySteamState::stopped; }

// ---- Health states and dots --------------------------------------------------------

namespace HealthStateColors {

// A tone carries a token's name, not a colour value. Idle has no token of its own name and borrows
// "faint", which is also the fallback for an unlisted value.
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

// The names can't be built by adding a suffix to the state: danger uses "dangerText" where the
// others follow the "okInk" pattern, and idle uses "inkSecondary".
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

// Idle takes the neutral "line" here and "surface3" in soft, so an idle badge has no tinted
// background or edge.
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

namespace SteamGatewayDots {

// Dots have no idle value, so the fallback is accent here, not the "faint" that the health states
// fall back to.
Tone color(SteamGatewayDot dot) {
  switch (dot) {
    case SteamGatewayDot::ok: return {"ok"};
    case SteamGatewayDot::warn: return {"warn"};
    case SteamGatewayDot::danger: return {"danger"};
    case SteamGatewayDot::accent: return {"accent"};
  }
  return {"accent"};
}

}  // namespace SteamGatewayDots

// ---- Setup scenario ----------------------------------------------------------------

namespace SteamGatewayScenarios {

using S = SteamGatewayScenario;

// True for the four passing scenarios, the same ones the sidebar paints accent. Running is a
// settled state and shows no progress.
bool showsProgress(SteamGatewayScenario scenario) {
  return scenario == S::checkingSetup || scenario == S::preparing || scenario == S::launching || scenario == S::stopping;
}

// Not the same grouping as sidebarStatusColor: needsApple is accent here but warn there, and
// firstRun is accent here but faint there. A change to one does not carry over to the other.
HealthState statusTint(SteamGatewayScenario scenario) {
  switch (scenario) {
    case S::rosettaMissing: return HealthState::warn;
    case S::ready:
    case S::running: return HealthState::ok;
    case S::needsAttention: return HealthState::danger;
    // Covers checkingSetup, firstRun, needsApple, preparing, launching and stopping. Because of
    // this default a new scenario becomes accent without a compiler warning.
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
    // The ellipsis is the single character U+2026 and part of the text given to L10n::tr; three
    // full stops would be a different text to look up.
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

// Here needsApple shares its text with rosettaMissing, as in the sidebar title, while headline and
// subhead pair it with firstRun.
std::string breadcrumb(SteamGatewayScenario scenario) {
  switch (scenario) {
    case S::checkingSetup: return L10n::tr("Checking setup");
    case S::rosettaMissing:
    case S::needsApple: return L10n::tr("Set up Kelmar");
    case S::firstRun: return L10n::tr("Welcome");
    case S::preparing: return L10n::tr("Windows Steam setup");
    case S::ready: return L10n::tr("Ready");
    case S::launching: return L10n::tr("Opening Steam");
    case S::running: return L10n::tr("Running");
    case S::stopping: return L10n::tr("Stopping Steam");
    case S::needsAttention: return L10n::tr("Needs attention");
  }
  return {};
}

std::string headline(SteamGatewayScenario scenario) {
  switch (scenario) {
    case S::checkingSetup: return L10n::tr("Checking Steam setup.");
    case S::rosettaMissing: return L10n::tr("Kelmar needs Apple Rosetta to run Windows Steam.");
    case S::firstRun:
    case S::needsApple: return L10n::tr("Start with Apple graphics support");
    case S::preparing: return L10n::tr("Preparing Windows Steam");
    case S::ready: return L10n::tr("Ready to play");
    case S::launching: return L10n::tr("Opening Steam");
    case S::running: return L10n::tr("Steam is open");
    case S::stopping: return L10n::tr("Stopping Steam\u2026");
    case S::needsAttention: return L10n::tr("Steam ran into a problem");
  }
  return {};
}

std::string subhead(SteamGatewayScenario scenario) {
  switch (scenario) {
    case S::checkingSetup:
    case S::launching:
    // Empty text is a regular answer for these three scenarios, so a view has to cope with a
    // missing subhead. Preparing, the fourth one that shows progress, does have a line.
    case S::stopping: return {};
    case S::rosettaMissing:
      return L10n::tr("Windows Steam runs through Apple Rosetta. macOS installs it for you and asks you to confirm.");
    case S::firstRun:
    case S::needsApple:
      // The two literals join into one string before the call, so L10n::tr receives a single text.
      // The space that ends the first literal keeps "open" and "Kelmar" apart.
      return L10n::tr(
          "Free graphics components from Apple that Kelmar uses to run Windows games. Set up once, then just open "
          "Kelmar and play.");
    case S::preparing: return L10n::tr("Steam will be ready when this finishes.");
    case S::ready: return L10n::tr("Open Steam and pick a game from your library.");
    case S::running: return L10n::tr("Pick a game in Steam to play. When you're done, you can stop Steam here.");
    case S::needsAttention: return L10n::tr("Steam stopped unexpectedly. Logs were captured.");
  }
  return {};
}

}  // namespace SteamGatewayScenarios

// ---- Sidebar sections --------------------------------------------------------------

namespace SteamGatewaySections {

// The shown names differ from the enumerators for two sections: steam reads "Home" and
// compatibility reads "Library".
std::string title(SteamGatewaySection section) {
  switch (section) {
    case SteamGatewaySection::steam: return L10n::tr("Home");
    case SteamGatewaySection::compatibility: return L10n::tr("Library");
    case SteamGatewaySection::updates: return L10n::tr("Updates");
    case SteamGatewaySection::diagnostics: return L10n::tr("Diagnostics");
    case SteamGatewaySection::settings: return L10n::tr("Settings");
  }
  return {};
}

}  // namespace SteamGatewaySections

// ---- The Home page's main button ---------------------------------------------------

using Action = SteamGatewayPrimaryAction::Kind;

std::string SteamGatewayPrimaryAction::title() const {
  switch (kind) {
    // Returned as it was stored, with no translation at this point, so whoever fills waitingText
    // decides its final wording.
    case Action::waiting: return waitingText;
    case Action::installRosetta: return L10n::tr("Install Rosetta");
    // Shares the launch title and, in icon, the play symbol; only isDisabled tells the two buttons
    // apart.
    case Action::setUpApple:
    case Action::launch: return L10n::tr("Launch Steam");
    case Action::prepare: return L10n::tr("Start setup");
    case Action::stop: return L10n::tr("Stop Steam");
    case Action::retry: return L10n::tr("Try again");
  }
  return {};
}

std::optional<KelmarPrototypeIconKind> SteamGatewayPrimaryAction::icon() const {
  switch (kind) {
    // No icon, since showsProgress is true for exactly this kind and the button shows its progress
    // instead.
    case Action::waiting: return std::nullopt;
    case Action::installRosetta:
    case Action::prepare: return KelmarPrototypeIconKind::download;
    case Action::setUpApple:
    case Action::launch: return KelmarPrototypeIconKind::play;
    case Action::stop: return KelmarPrototypeIconKind::stop;
    case Action::retry: return KelmarPrototypeIconKind::refresh;
  }
  return std::nullopt;
}

// The button can't be pressed while waiting or while Apple's components are still to be set up. In
// the second case it stays prominent, so it looks like the launch button but does not react.
bool SteamGatewayPrimaryAction::isDisabled() const { return kind == Action::waiting || kind == Action::setUpApple; }

// Stop is the one kind that can be pressed without being prominent.
bool SteamGatewayPrimaryAction::isProminent() const { return kind != Action::waiting && kind != Action::stop; }

bool SteamGatewayPrimaryAction::showsProgress() const { return kind == Action::waiting; }

// ---- Steam launch phases -----------------------------------------------------------

std::string cardDetail(steam::SteamLaunchPhase phase) {
  using P = steam::SteamLaunchPhase;
  switch (phase) {
    case P::startingTask: return L10n::tr("Starting the Steam launch task.");
    case P::selectingRuntime: return L10n::tr("Checking the components needed to open Windows Steam.");
    case P::stoppingStaleProcesses: return L10n::tr("Cleaning up old Steam helper processes before starting again.");
    case P::preparingContainer: return L10n::tr("Setting up Windows Steam for your computer.");
    case P::installingFonts: return L10n::tr("Checking fonts required by Steam.");
    case P::installingSteam: return L10n::tr("Installing Windows Steam");
    case P::repairingPrefix: return L10n::tr("Repairing the local Steam setup before launch.");
    case P::startingSteam:
      return L10n::tr("The system may briefly show a helper icon before the Steam window appears.");
    case P::steamProcessStarted:
      return L10n::tr(
          "Steam is running in the background. First launch or updates can take a moment before the window "
          "appears.");
    // Both phases come before the usable window, so moving from one to the other leaves the card's
    // text unchanged.
    case P::steamBootstrapWindowVisible:
    case P::webhelperStarted: return L10n::tr("Steam is loading its login or store window.");
    case P::steamWindowReady: return L10n::tr("Steam window is ready.");
    case P::timedOut: return L10n::tr("Steam did not become ready in time. Logs were captured.");
  }
  return {};
}

// ---- Compatibility status and the Library's filters ---------------------------------

namespace CompatibilityFilters {

std::string title(CompatibilityFilter filter) {
  switch (filter) {
    case CompatibilityFilter::all: return L10n::tr("All");
    case CompatibilityFilter::playable: return L10n::tr("Playable");
    case CompatibilityFilter::attention: return L10n::tr("Attention");
    case CompatibilityFilter::untested: return L10n::tr("Untested");
  }
  return {};
}

// These names are what fromRawValue compares with, so renaming one makes text written under the
// old name unreadable.
std::string_view rawValue(CompatibilityFilter filter) {
  switch (filter) {
    case CompatibilityFilter::all: return "all";
    case CompatibilityFilter::playable: return "playable";
    case CompatibilityFilter::attention: return "attention";
    case CompatibilityFilter::untested: return "untested";
  }
  return {};
}

// The inverse of rawValue, found by trying the filters in kAll. The match is exact and
// case-sensitive: "playable" gives the playable filter, "Playable" gives nothing. A filter left
// out of kAll could not be read back, even with a name in rawValue.
std::optional<CompatibilityFilter> fromRawValue(std::string_view text) {
  for (auto filter : kAll) {
    if (rawValue(filter) == text) return filter;
  }
  return std::nullopt;
}

}  // namespace CompatibilityFilters

namespace CompatibilityStatuses {

using C = CompatibilityStatus;

std::string title(CompatibilityStatus status) {
  switch (status) {
    case C::playable: return L10n::tr("Playable");
    case C::tested: return L10n::tr("Tested");
    case C::warning: return L10n::tr("Warning");
    case C::attention: return L10n::tr("Attention");
    case C::untested: return L10n::tr("Untested");
  }
  return {};
}

// Each status's family: warning and attention share the warn family; tested keeps the
// accent one, though it falls under the playable filter.
namespace {
// No status maps to danger, so even attention is drawn in warn tones. For example, attention
// becomes HealthState::warn, from which ink gives "warnInk", soft "warnSoft", border "warnBorder"
// and tint "warn".
HealthState family(CompatibilityStatus status) {
  switch (status) {
    case C::playable: return HealthState::ok;
    case C::tested: return HealthState::accent;
    case C::warning:
    case C::attention: return HealthState::warn;
    case C::untested: return HealthState::idle;
  }
  return HealthState::idle;
}
}  // namespace

// All four tones go through family, so a status can't mix the ink of one family with the
// background of another.
Tone ink(CompatibilityStatus status) { return HealthStateColors::ink(family(status)); }
Tone soft(CompatibilityStatus status) { return HealthStateColors::soft(family(status)); }
Tone border(CompatibilityStatus status) { return HealthStateColors::border(family(status)); }
Tone tint(CompatibilityStatus status) { return HealthStateColors::color(family(status)); }

// Sorts a status under one narrow filter and never returns CompatibilityFilter::all, so code that
// filters by comparing with this result must treat all separately, or it would match nothing.
CompatibilityFilter filter(CompatibilityStatus status) {
  switch (status) {
    case C::playable:
    case C::tested: return CompatibilityFilter::playable;
    case C::warning:
    case C::attention: return CompatibilityFilter::attention;
    case C::untested: return CompatibilityFilter::untested;
  }
  return CompatibilityFilter::untested;
}

}  // namespace CompatibilityStatuses

}  // namespace kelmar::ui

// Combines the four text fields into one hash. Equality of log lines has to compare at least these
// fields: if two lines counted as equal while one of them differed, they could hash differently
// and a hash container would miss them.
std::size_t std::hash<kelmar::ui::LogLine>::operator()(const kelmar::ui::LogLine& line) const noexcept {
  std::size_t seed = 0;
  // The list holds pointers, so no string is copied.
  for (const std::string* field : {&line.id, &line.time, &line.kind, &line.message}) {
    // The whole sum is worked out first and then mixed in by exclusive or. The shifted copies of
    // seed make the order count, so swapping the kind and message texts normally changes the
    // result. On the first pass seed is 0, both shifts add nothing, and seed becomes the hash of
    // id plus the constant. Overflow wraps around, which is well defined for unsigned values.
    seed ^= std::hash<std::string>{}(*field) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}
