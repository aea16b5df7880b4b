// The gateway's vocabulary: each case's texts and colours.
#include <gtest/gtest.h>

#include <unordered_set>

#include "support/TestSupport.h"
#include "ui/presentation/SteamGatewayModels.h"

namespace kelmar::ui {
namespace {

using S = SteamGatewayScenario;

// A state has two texts: label is for the window and is looked up in the string tables, rawValue
// is the lowercase identifier. mayBeUsingPrefix is false for stopped alone; unverified counts as
// in use, so a Steam whose state could not be established is treated like a running one.
TEST(SteamGatewaySteamState, LabelsAndPrefixUse) {
  using core::SteamGatewaySteamState;
  const std::tuple<SteamGatewaySteamState, const char*, const char*, bool> rows[] = {
      {SteamGatewaySteamState::stopped, "Stopped", "stopped", false},
      {SteamGatewaySteamState::launching, "Launching", "launching", true},
      {SteamGatewaySteamState::running, "Running", "running", true},
      {SteamGatewaySteamState::stopping, "Stopping", "stopping", true},
      {SteamGatewaySteamState::unverified, "Unverified", "unverified", true},
  };
  for (const auto& [state, text, raw, mayUse] : rows) {
    EXPECT_EQ(label(state), text);
    EXPECT_EQ(rawValue(state), raw);
    EXPECT_EQ(mayBeUsingPrefix(state), mayUse) << text;
  }
}

// One row per scenario, checked through the separate lookup functions, so that a changed text or
// colour shows up as a difference in exactly one column.
TEST(SteamGatewayScenario, EveryScenarioHasItsTextsColoursAndProgress) {
  // Shared by firstRun and needsApple, which show the same headline and subhead and differ in
  // title, breadcrumb and dot.
  const char* const appleSubhead =
      "Free graphics components from Apple that Kelmar uses to run Windows games. Set up once, then just open Kelmar "
      "and play.";
  struct Row {
    S scenario;
    const char* title;
    const char* breadcrumb;
    const char* headline;
    const char* subhead;
    // The tint and the sidebar dot are chosen separately and one cannot be derived from the other:
    // firstRun and needsApple are both tinted accent, yet their dots are faint and warn.
    HealthState tint;
    const char* dot;
    // True for checkingSetup, preparing, launching and stopping, the scenarios in which work is
    // under way; the ones that wait for the user show no progress.
    bool progress;
  } rows[] = {
      {S::checkingSetup, "Checking\u2026", "Checking setup", "Checking Steam setup.", "", HealthState::accent, "accent",
       true},
      {S::rosettaMissing, "Setup needed", "Set up Kelmar", "Kelmar needs Apple Rosetta to run Windows Steam.",
       "Windows Steam runs through Apple Rosetta. macOS installs it for you and asks you to confirm.",
       HealthState::warn, "warn", false},
      {S::firstRun, "Not set up", "Welcome", "Start with Apple graphics support", appleSubhead, HealthState::accent,
       "faint", false},
      {S::needsApple, "Setup needed", "Set up Kelmar", "Start with Apple graphics support", appleSubhead,
       HealthState::accent, "warn", false},
      {S::preparing, "Setting up\u2026", "Windows Steam setup", "Preparing Windows Steam",
       "Steam will be ready when this finishes.", HealthState::accent, "accent", true},
      {S::ready, "Ready", "Ready", "Ready to play", "Open Steam and pick a game from your library.", HealthState::ok,
       "ok", false},
      {S::launching, "Starting\u2026", "Opening Steam", "Opening Steam", "", HealthState::accent, "accent", true},
      {S::running, "Steam running", "Running", "Steam is open",
       "Pick a game in Steam to play. When you're done, you can stop Steam here.", HealthState::ok, "ok", false},
      {S::stopping, "Stopping\u2026", "Stopping Steam", "Stopping Steam\u2026", "", HealthState::accent, "accent",
       true},
      {S::needsAttention, "Needs attention", "Needs attention", "Steam ran into a problem",
       "Steam stopped unexpectedly. Logs were captured.", HealthState::danger, "danger", false},
  };
  // A scenario added to kAll without a row here stops the test. The check compares counts, so each
  // row has to name a different scenario.
  ASSERT_EQ(std::size(rows), SteamGatewayScenarios::kAll.size());
  for (const auto& r : rows) {
    // rosettaMissing and needsApple share the breadcrumb "Set up Kelmar", so for those two the
    // headline tells which row failed.
    SCOPED_TRACE(r.breadcrumb);
    EXPECT_EQ(SteamGatewayScenarios::sidebarStatusTitle(r.scenario), r.title);
    EXPECT_EQ(SteamGatewayScenarios::breadcrumb(r.scenario), r.breadcrumb);
    EXPECT_EQ(SteamGatewayScenarios::headline(r.scenario), r.headline);
    EXPECT_EQ(SteamGatewayScenarios::subhead(r.scenario), r.subhead);
    EXPECT_EQ(SteamGatewayScenarios::statusTint(r.scenario), r.tint);
    // Colours are compared by member name, so the test pins which palette entry is used and not
    // its shade.
    EXPECT_EQ(SteamGatewayScenarios::sidebarStatusColor(r.scenario).member, r.dot);
    EXPECT_EQ(SteamGatewayScenarios::showsProgress(r.scenario), r.progress);
  }
}

TEST(SteamGatewaySection, Titles) {
  // Paired with kAll by index, so this also pins the order of the sections. The list must be as
  // long as kAll, whose size bounds the loop.
  const char* const titles[] = {"Home", "Library", "Updates", "Diagnostics", "Settings"};
  for (size_t i = 0; i < SteamGatewaySections::kAll.size(); ++i) {
    EXPECT_EQ(SteamGatewaySections::title(SteamGatewaySections::kAll[i]), titles[i]);
  }
}

// setUpApple and launch have the same title and icon; the difference is that setUpApple is
// disabled, so the button already reads "Launch Steam" before it can be pressed. stop is the one
// enabled action that is not prominent. waiting carries the caller's title and is the one that
// shows progress.
TEST(SteamGatewayPrimaryAction, EachActionsButton) {
  using K = SteamGatewayPrimaryAction::Kind;
  using I = KelmarPrototypeIconKind;
  struct Row {
    SteamGatewayPrimaryAction action;
    const char* title;
    // Empty for waiting, which has no icon. An empty optional equals another empty one, so the
    // comparison below needs no special case.
    std::optional<I> icon;
    bool disabled, prominent, progress;
  } rows[] = {
      {SteamGatewayPrimaryAction::waiting("Checking\u2026 Try again"), "Checking\u2026 Try again", std::nullopt, true,
       false, true},
      {SteamGatewayPrimaryAction::of(K::installRosetta), "Install Rosetta", I::download, false, true, false},
      {SteamGatewayPrimaryAction::of(K::setUpApple), "Launch Steam", I::play, true, true, false},
      {SteamGatewayPrimaryAction::of(K::prepare), "Start setup", I::download, false, true, false},
      {SteamGatewayPrimaryAction::of(K::launch), "Launch Steam", I::play, false, true, false},
      {SteamGatewayPrimaryAction::of(K::stop), "Stop Steam", I::stop, false, false, false},
      {SteamGatewayPrimaryAction::of(K::retry), "Try again", I::refresh, false, true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.title);
    EXPECT_EQ(r.action.title(), r.title);
    EXPECT_EQ(r.action.icon(), r.icon);
    EXPECT_EQ(r.action.isDisabled(), r.disabled);
    EXPECT_EQ(r.action.isProminent(), r.prominent);
    EXPECT_EQ(r.action.showsProgress(), r.progress);
  }
  // The title of a waiting action is part of its value, so a change of text alone makes the action
  // unequal to the one before.
  EXPECT_NE(SteamGatewayPrimaryAction::waiting("a"), SteamGatewayPrimaryAction::waiting("b"));
  EXPECT_EQ(SteamGatewayPrimaryAction::of(K::stop), SteamGatewayPrimaryAction::of(K::stop));
}

TEST(SteamLaunchPhase, CardDetails) {
  using P = steam::SteamLaunchPhase;
  // steamBootstrapWindowVisible and webhelperStarted give the same sentence on purpose of the
  // table: moving from one to the other leaves the card's text as it is.
  const std::pair<P, const char*> rows[] = {
      {P::startingTask, "Starting the Steam launch task."},
      {P::selectingRuntime, "Checking the components needed to open Windows Steam."},
      {P::stoppingStaleProcesses, "Cleaning up old Steam helper processes before starting again."},
      {P::preparingContainer, "Setting up Windows Steam for your computer."},
      {P::installingFonts, "Checking fonts required by Steam."},
      {P::installingSteam, "Installing Windows Steam"},
      {P::repairingPrefix, "Repairing the local Steam setup before launch."},
      {P::startingSteam, "The system may briefly show a helper icon before the Steam window appears."},
      {P::steamProcessStarted,
       "Steam is running in the background. First launch or updates can take a moment before the window appears."},
      {P::steamBootstrapWindowVisible, "Steam is loading its login or store window."},
      {P::webhelperStarted, "Steam is loading its login or store window."},
      {P::steamWindowReady, "Steam window is ready."},
      {P::timedOut, "Steam did not become ready in time. Logs were captured."},
  };
  // A launch phase added to kAll needs a row here before the texts are compared.
  ASSERT_EQ(std::size(rows), steam::SteamLaunchPhases::kAll.size());
  for (const auto& [phase, text] : rows) EXPECT_EQ(cardDetail(phase), text);
}

// Five statuses fall under three filters: tested is listed with playable, and warning with
// attention. warning and attention also share their four colours, so the title is what tells them
// apart.
TEST(CompatibilityStatus, TitlesColoursAndFilters) {
  using C = CompatibilityStatus;
  using F = CompatibilityFilter;
  struct Row {
    C status;
    // The texts after the title are palette member names. untested does not follow the Ink, Soft
    // and Border naming of the others: it takes inkSecondary, surface3 and line, so a name cannot
    // be built from the tint.
    const char *title, *ink, *soft, *border, *tint;
    F filter;
  } rows[] = {
      {C::playable, "Playable", "okInk", "okSoft", "okBorder", "ok", F::playable},
      {C::tested, "Tested", "accentInk", "accentSoft", "accentBorder", "accent", F::playable},
      {C::warning, "Warning", "warnInk", "warnSoft", "warnBorder", "warn", F::attention},
      {C::attention, "Attention", "warnInk", "warnSoft", "warnBorder", "warn", F::attention},
      {C::untested, "Untested", "inkSecondary", "surface3", "line", "faint", F::untested},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.title);
    EXPECT_EQ(CompatibilityStatuses::title(r.status), r.title);
    EXPECT_EQ(CompatibilityStatuses::ink(r.status).member, r.ink);
    EXPECT_EQ(CompatibilityStatuses::soft(r.status).member, r.soft);
    EXPECT_EQ(CompatibilityStatuses::border(r.status).member, r.border);
    EXPECT_EQ(CompatibilityStatuses::tint(r.status).member, r.tint);
    EXPECT_EQ(CompatibilityStatuses::filter(r.status), r.filter);
  }
  const std::tuple<F, const char*, const char*> filters[] = {
      {F::all, "all", "All"}, {F::playable, "playable", "Playable"}, {F::attention, "attention", "Attention"},
      {F::untested, "untested", "Untested"}};
  for (const auto& [filter, raw, title] : filters) {
    EXPECT_EQ(CompatibilityFilters::rawValue(filter), raw);
    // fromRawValue gives an optional; an empty one is unequal to any filter, so this checks both
    // that the text is known and that it leads back to the same filter.
    EXPECT_EQ(CompatibilityFilters::fromRawValue(raw), filter);
    EXPECT_EQ(CompatibilityFilters::title(filter), title);
  }
  // Matching is case-sensitive. "All" is the title, "all" the raw value, and a title must not be
  // accepted in its place, since titles change with the language.
  EXPECT_FALSE(CompatibilityFilters::fromRawValue("All"));
}

TEST(SteamGatewayDot, Colours) {
  // Each dot maps to the palette member with its own name.
  EXPECT_EQ(SteamGatewayDots::color(SteamGatewayDot::ok).member, "ok");
  EXPECT_EQ(SteamGatewayDots::color(SteamGatewayDot::warn).member, "warn");
  EXPECT_EQ(SteamGatewayDots::color(SteamGatewayDot::danger).member, "danger");
  EXPECT_EQ(SteamGatewayDots::color(SteamGatewayDot::accent).member, "accent");
}

TEST(LogLine, EqualAndHashedByAllFourFields) {
  const LogLine line{"1", "12:00", "err", "boom"};
  // Four lines go in and three remain: the second equals the first, while "bang" differs in the
  // message and "2" in the first field.
  std::unordered_set<LogLine> lines{line, LogLine{"1", "12:00", "err", "boom"}, LogLine{"1", "12:00", "err", "bang"},
                                    LogLine{"2", "12:00", "err", "boom"}};
  EXPECT_EQ(lines.size(), 3u);
  // Equal lines must hash alike, or an unordered_set could keep both copies.
  EXPECT_EQ(std::hash<LogLine>{}(line), std::hash<LogLine>{}(LogLine{"1", "12:00", "err", "boom"}));
  // The last braces leave behind without entries, which is a valid check.
  const HealthCheck check{"runtime", "Runtime", "OK", HealthState::ok, {}};
  EXPECT_TRUE(check.behind.empty());
}

}  // namespace
}  // namespace kelmar::ui
