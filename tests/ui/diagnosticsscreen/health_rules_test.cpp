// The health model over the doctor's report, the words of one check and the health
// card's decisions.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "baseline/SteamBaselineRuntimeHealth.h"
#include "ui/diagnostics/rules/DiagnosticsHealth.h"

namespace kelmar::ui::diagnostics {
namespace {

using baseline::SteamBaselineRuntimeDoctorCheck;
using baseline::SteamBaselineRuntimeDoctorReport;
using DoctorState = baseline::SteamBaselineRuntimeDoctorCheckState;
using Fix = DiagnosticsHealth::Fix;
using Group = DiagnosticsHealth::Group;
using Clock = std::chrono::system_clock;

// The default title is one that no fixed title matches, so seeing "Own title" in a result shows
// that the check's own title was used. The trailing empty braces leave the list of components
// behind empty.
HealthCheck check(std::string id, HealthState state, std::string value = "", std::string title = "Own title") {
  return HealthCheck{std::move(id), std::move(title), std::move(value), state, {}};
}

// Builds a doctor's report with the checks in the given order. The seed value reaches only the
// "runtime-seed-currentness" entry; the others keep an empty value, so their results depend on
// identifier and state alone.
SteamBaselineRuntimeDoctorReport report(const std::vector<std::pair<std::string, DoctorState>>& checks,
                                        std::string seedValue = "") {
  SteamBaselineRuntimeDoctorReport out;
  for (const auto& [id, state] : checks) {
    SteamBaselineRuntimeDoctorCheck entry;
    entry.id = id;
    entry.title = id + " title";
    entry.value = id == "runtime-seed-currentness" ? seedValue : "";
    entry.state = state;
    out.checks.push_back(entry);
  }
  return out;
}

// Keeps the order of the checks, so comparisons against it test the order as well as the
// membership.
std::vector<std::string> ids(const std::vector<HealthCheck>& checks) {
  std::vector<std::string> out;
  for (const auto& c : checks) out.push_back(c.id);
  return out;
}

TEST(HealthRowTexts, LabelsAndConsequencesFollowIdentifierValueAndState) {
  struct Case {
    HealthCheck check;
    std::string label;
    // Empty when the row has a state label but no sentence explaining what the problem leads to.
    std::optional<std::string> consequence;
  };
  // The pairs show which input decides. "Upgrade unfinished" gives "Needs fix" even in the ok
  // state, but its sentence appears only once the state is danger. For the runtime seed an ok
  // state wins over the value, and an unknown value such as "Odd" falls back to the plain danger
  // label with no sentence.
  const std::vector<Case> cases = {
      {check("rosetta", HealthState::danger), "Needs fix", "Windows programs cannot run without Rosetta."},
      {check("later-check", HealthState::warn), "Needs setup", std::nullopt},
      {check("windows-steam-install", HealthState::ok, "Upgrade unfinished"), "Needs fix", std::nullopt},
      {check("windows-steam-install", HealthState::danger, "Upgrade unfinished"), "Needs fix",
       "The Windows Steam environment upgrade did not finish."},
      {check("windows-steam-install", HealthState::warn, "Missing"), "Needs setup",
       "Steam is not installed on this computer yet."},
      {check("runtime-seed-currentness", HealthState::ok, "Behind latest"), "No issue", std::nullopt},
      {check("runtime-seed-currentness", HealthState::warn, "Behind latest"), "Update required",
       "New components didn't finish downloading, so some recent fixes won't apply yet."},
      {check("runtime-seed-currentness", HealthState::danger, "Not prepared"), "Needs setup",
       "The runtime has not been set up yet."},
      {check("runtime-seed-currentness", HealthState::danger, "Needs repair"), "Needs repair",
       "The prepared runtime needs repair."},
      {check("runtime-seed-currentness", HealthState::warn, "Update required"), "Update required",
       "The prepared runtime needs to be updated."},
      {check("runtime-seed-currentness", HealthState::danger, "Odd"), "Needs fix", std::nullopt},
      {check("wine-gstreamer", HealthState::accent), "In progress", std::nullopt},
      {check("wine-gstreamer", HealthState::idle), "Not checked", std::nullopt},
      {check("wine-gstreamer", HealthState::warn), "Needs setup", "Cutscenes in games may not play."},
      {check("dxvk-component", HealthState::danger), "Needs fix", std::nullopt},
  };
  for (const auto& c : cases) {
    // Several rows share an identifier, so the value is added to the trace to tell them apart in a
    // failure.
    SCOPED_TRACE(c.check.id + "/" + c.check.value);
    EXPECT_EQ(HealthRow::stateLabel(c.check), c.label);
    EXPECT_EQ(HealthRow::consequence(c.check), c.consequence);
  }
}

TEST(HealthRowTexts, TitlesUseTheFixedKeyOrTheChecksOwnTitle) {
  EXPECT_EQ(HealthRow::localizedTitle(check("patched-wine", HealthState::ok)), "Compatibility engine");
  EXPECT_EQ(HealthRow::localizedTitle(check("wine-mono-component", HealthState::ok)), ".NET program support");
  EXPECT_EQ(HealthRow::localizedTitle(check("rosetta", HealthState::ok, "", "Apple Rosetta")), "Apple Rosetta");
  // Identifiers are matched with case: "Patched-Wine" misses the fixed title that "patched-wine"
  // gets and falls back to the check's own.
  EXPECT_EQ(HealthRow::localizedTitle(check("Patched-Wine", HealthState::ok)), "Own title");
}

TEST(HealthRowTexts, TooltipListsEveryComponentBehindOnItsOwnLine) {
  auto seed = check("runtime-seed-currentness", HealthState::warn, "Behind latest");
  // Being "Behind latest" is not enough for a tooltip; without listed components there is no text
  // at all, rather than an empty string.
  EXPECT_EQ(HealthRow::help(seed), std::nullopt);
  // There is no installed version here, so an en dash stands in its place before the arrow.
  seed.behind = {{components::RuntimeComponentID::gstreamer, std::nullopt, "1.2"}};
  EXPECT_EQ(HealthRow::help(seed), "GStreamer  \u2013 \u2192 1.2");
  seed.behind.push_back({components::RuntimeComponentID::dxmt, "0.6", "0.7"});
  // Lines follow the order of the list and are joined by a single newline, with none at the end.
  EXPECT_EQ(HealthRow::help(seed), "GStreamer  \u2013 \u2192 1.2\nDXMT  0.6 \u2192 0.7");
}

TEST(DiagnosticsHealthModel, PlaceholderReportIsCheckingWithNothingToShow) {
  const DiagnosticsHealth health(SteamBaselineRuntimeDoctorReport::loading(), DiagnosticsHealth::pageState);
  EXPECT_TRUE(health.isChecking);
  EXPECT_TRUE(health.checks.empty());
  EXPECT_EQ(health.passedCount(), 0);
  EXPECT_TRUE(health.attention().empty());
  // Goes through the groups as well as the flat list, since a placeholder entry showing up in one
  // section would be just as wrong.
  for (const auto group : DiagnosticsHealth::allGroups()) EXPECT_TRUE(health.checksIn(group).empty());
}

TEST(DiagnosticsHealthModel, HiddenChecksNeverShowOrCount) {
  // The hidden check is the failing one on purpose. If it slipped through, the list would have
  // three entries and attention() would no longer be empty.
  const DiagnosticsHealth health(report({{"rosetta", DoctorState::ok},
                                         {"dxvk-component", DoctorState::failure},
                                         {"wine-gstreamer", DoctorState::ok}}),
                                 DiagnosticsHealth::pageState);
  EXPECT_FALSE(health.isChecking);
  EXPECT_EQ(ids(health.checks), (std::vector<std::string>{"rosetta", "wine-gstreamer"}));
  EXPECT_EQ(health.passedCount(), 2);
  EXPECT_TRUE(health.attention().empty());
}

TEST(DiagnosticsHealthModel, GroupsAndFixesByIdentifier) {
  struct Case {
    std::string id;
    Group group;
    Fix fix;
  };
  // The last three rows cover the fallback: an unknown identifier, or a known one in different
  // case, lands in essentials with a reset as its fix.
  const std::vector<Case> cases = {
      {"rosetta", Group::essentials, Fix::openHome},          {"patched-wine", Group::essentials, Fix::reset},
      {"d3dmetal-overlay", Group::essentials, Fix::openHome}, {"runtime-seed-currentness", Group::essentials, Fix::openHome},
      {"windows-steam-install", Group::steam, Fix::openHome}, {"gnutls-libiconv", Group::steam, Fix::reset},
      {"d2d-d3d10-bridge", Group::games, Fix::reset},         {"wine-gstreamer", Group::games, Fix::reset},
      {"dxmt-component", Group::games, Fix::reset},           {"wine-mono-component", Group::games, Fix::reset},
      {"a-later-check", Group::essentials, Fix::reset},       {"Rosetta", Group::essentials, Fix::reset},
      {"Windows-Steam-Install", Group::essentials, Fix::reset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(DiagnosticsHealth::group(c.id), c.group);
    EXPECT_EQ(DiagnosticsHealth::fix(check(c.id, HealthState::warn)), c.fix);
  }
  // The value outranks the identifier: "rosetta" alone sends the user Home, but with "Behind
  // latest" the fix becomes a retry of the update.
  EXPECT_EQ(DiagnosticsHealth::fix(check("rosetta", HealthState::warn, "Behind latest")), Fix::retryUpdate);
}

// When a check needing attention is fixed from Home, the list narrows to such checks and leaves
// out those fixed by a reset. With no such check the list stays whole.
TEST(DiagnosticsHealthModel, AttentionNarrowsToChecksThatSendHome) {
  const auto mapped = [](const SteamBaselineRuntimeDoctorReport& r) {
    return ids(DiagnosticsHealth(r, DiagnosticsHealth::pageState).attention());
  };
  // Both checks are in trouble, but rosetta's fix is openHome and wine-gstreamer's is reset, so
  // only rosetta remains although it comes second and is merely a warning.
  EXPECT_EQ(mapped(report({{"wine-gstreamer", DoctorState::failure}, {"rosetta", DoctorState::warning}})),
            std::vector<std::string>{"rosetta"});
  EXPECT_EQ(mapped(report({{"wine-gstreamer", DoctorState::failure}, {"rosetta", DoctorState::ok}})),
            std::vector<std::string>{"wine-gstreamer"});
  // "Behind latest" never counts as a trip Home, so the reset check stays listed.
  EXPECT_EQ(mapped(report({{"wine-gstreamer", DoctorState::failure}, {"runtime-seed-currentness", DoctorState::warning}},
                          "Behind latest")),
            (std::vector<std::string>{"wine-gstreamer", "runtime-seed-currentness"}));
}

TEST(HealthCardRules, HeaderFollowsCheckingFailureAndAttention) {
  // One instant serves as both the check's date and the current time below, which pins the label
  // to "Checked just now" however slowly the test runs.
  const auto now = Clock::now();
  const DiagnosticsHealth checking(SteamBaselineRuntimeDoctorReport::loading(), DiagnosticsHealth::pageState);
  const DiagnosticsHealth allGood(report({{"rosetta", DoctorState::ok}, {"patched-wine", DoctorState::ok}}),
                                  DiagnosticsHealth::pageState);
  const DiagnosticsHealth attention(report({{"rosetta", DoctorState::ok}, {"patched-wine", DoctorState::failure}}),
                                    DiagnosticsHealth::pageState);
  struct Case {
    const DiagnosticsHealth* health;
    std::optional<std::string> failure;
    HealthState verdict;
    std::optional<KelmarPrototypeIconKind> icon;
    std::string title;
    std::string detail;
  };
  const std::string justNow = " \u00b7 Checked just now";
  // The rows follow the order of precedence. Checking hides a failure message, a failure message
  // overrides a report with every check passed, and an empty message counts as no failure. Only
  // then do the checks decide: one failure among two gives "1 of 2 checks passed".
  const std::vector<Case> cases = {
      {&checking, "Broken", HealthState::accent, std::nullopt, "Checking\u2026", "Checking Kelmar and Windows Steam."},
      {&allGood, "Broken", HealthState::danger, KelmarPrototypeIconKind::warn, "Needs attention", "Broken"},
      {&allGood, "", HealthState::ok, KelmarPrototypeIconKind::check, "All good", "All 2 checks passed" + justNow},
      {&attention, std::nullopt, HealthState::warn, KelmarPrototypeIconKind::warn, "Needs attention",
       "1 of 2 checks passed" + justNow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title + "/" + c.failure.value_or("-"));
    const auto header = DiagnosticsHealthCard::header(*c.health, c.failure, now, now);
    EXPECT_EQ(header.verdict, c.verdict);
    EXPECT_EQ(header.icon, c.icon);
    EXPECT_EQ(header.title, c.title);
    EXPECT_EQ(header.detail, c.detail);
  }
  // No report to count: idle, with no checked label (its date is no check's).
  const auto none = DiagnosticsHealthCard::header(DiagnosticsHealth{}, std::nullopt, Clock::time_point{}, now);
  EXPECT_EQ(none.verdict, HealthState::idle);
  EXPECT_EQ(none.icon, std::nullopt);
  EXPECT_EQ(none.title, "Not checked");
  EXPECT_EQ(none.detail, "Not checked yet");
}

TEST(HealthCardRules, CheckedLabelTurnsRelativeAtOneMinute) {
  const auto now = Clock::now();
  EXPECT_EQ(DiagnosticsHealthCard::checkedLabel(now - std::chrono::seconds(59), now), "Checked just now");
  // A check date in the future, as after the clock is set back, reads as just now instead of
  // giving a negative age.
  EXPECT_EQ(DiagnosticsHealthCard::checkedLabel(now + std::chrono::hours(1), now), "Checked just now");
  // Exactly 60 seconds is already relative; 59 is the last whole second that reads as just now.
  EXPECT_EQ(DiagnosticsHealthCard::checkedLabel(now - std::chrono::seconds(60), now), "Checked 1 minute ago");
  EXPECT_EQ(DiagnosticsHealthCard::checkedLabel(now - std::chrono::hours(3), now), "Checked 3 hours ago");
}

TEST(HealthCardRules, FixButtonsByRemedyAndBusyState) {
  using V = DiagnosticsHealthCard::ButtonVariant;
  struct Case {
    HealthCheck check;
    bool busy;
    bool canRetry;
    std::string title;
    V variant;
    bool enabled;
  };
  const auto behind = check("runtime-seed-currentness", HealthState::warn, "Behind latest");
  // Each remedy heeds different flags. A retry needs both an idle runtime and canRetry, going Home
  // stays enabled while busy, and a reset depends on busy alone, being enabled here with canRetry
  // false.
  const std::vector<Case> cases = {
      {behind, false, true, "Try again", V::primary, true},
      {behind, false, false, "Try again", V::primary, false},
      {behind, true, true, "Try again", V::primary, false},
      {check("rosetta", HealthState::danger), true, false, "Go to Home", V::primary, true},
      {check("patched-wine", HealthState::danger), false, false, "Reset\u2026", V::danger, true},
      {check("patched-wine", HealthState::danger), true, false, "Reset\u2026", V::danger, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.check.id + (c.busy ? " busy" : ""));
    const auto button = DiagnosticsHealthCard::fixButton(c.check, c.busy, c.canRetry);
    EXPECT_EQ(button.title, c.title);
    EXPECT_EQ(button.variant, c.variant);
    EXPECT_EQ(button.enabled, c.enabled);
  }
}

}  // namespace
}  // namespace kelmar::ui::diagnostics
