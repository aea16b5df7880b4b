/*
 * Turns the runtime doctor's checks into what the Diagnostics page shows. The constructor copies
 * the checks once, mapping each state through the caller's function, and the groups, counts and
 * card header are all worked out from that stored list. The choice of fix drives both the button
 * of a check and the list of checks needing attention, so the two agree on what leads to Home.
 * Checks are recognised by exact ID and English value strings, so an unfamiliar one falls through
 * to the general wording, the essentials group and the reset fix.
 */
#include "ui/diagnostics/rules/DiagnosticsHealth.h"

#include <memory>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include "components/RuntimeComponentID.h"
#include "localization/KelmarLanguagePreference.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui::diagnostics {

namespace {

// A check with this ID is never listed; finding it in the report only sets isChecking.
constexpr std::string_view kPlaceholderID = "runtime-doctor";
constexpr std::string_view kHiddenIDs[] = {"dxvk-component"};
// Compared with a check's value for the label, the sentence and the fix, so it must match the
// doctor's spelling exactly.
constexpr std::string_view kBehindLatest = "Behind latest";

bool isHidden(std::string_view id) {
  for (const auto hidden : kHiddenIDs) {
    if (hidden == id) return true;
  }
  return false;
}

// Checks whose fix is offered on Home instead of as a reset. fix looks at the value first, so
// "runtime-seed-currentness" with "Behind latest" gets a retry although its ID is listed here.
bool sendsHome(std::string_view id) {
  return id == "rosetta" || id == "d3dmetal-overlay" || id == "runtime-seed-currentness" ||
         id == "windows-steam-install";
}

}  // namespace

namespace HealthRow {

// The table wins over the title in the report. An ID without an entry, such as "rosetta", shows
// its own title, looked up as a key.
std::string localizedTitle(const HealthCheck& check) {
  static constexpr std::pair<std::string_view, std::string_view> kTitles[] = {
      {"patched-wine", "Compatibility engine"},
      {"d3dmetal-overlay", "Apple graphics support"},
      {"gnutls-libiconv", "Steam network"},
      {"wine-gstreamer", "In-game video"},
      {"d2d-d3d10-bridge", "Game interface rendering"},
      {"runtime-seed-currentness", "Runtime components"},
      {"windows-steam-install", "Windows Steam"},
      {"dxmt-component", "DirectX 10/11 support"},
      {"wine-mono-component", ".NET program support"},
  };
  for (const auto& [id, key] : kTitles) {
    if (id == check.id) return L10n::tr(key);
  }
  return L10n::tr(check.title);
}

std::string stateLabel(const HealthCheck& check) {
  // Decided by the value before any state is looked at, so an unfinished upgrade reads the same
  // whatever state came with it.
  if (check.id == "windows-steam-install" && check.value == "Upgrade unfinished") return "Needs fix";
  if (check.id == "runtime-seed-currentness") {
    // Tested before the values, so an ok check reads "No issue" even when its value is "Behind
    // latest". A value not named below falls through to the labels by state: warn with an unknown
    // value reads "Needs setup".
    if (check.state == HealthState::ok) return "No issue";
    if (check.value == "Not prepared") return "Needs setup";
    if (check.value == "Needs repair") return "Needs repair";
    if (check.value == "Update required" || check.value == kBehindLatest) return "Update required";
  }
  switch (check.state) {
    case HealthState::ok: return "No issue";
    case HealthState::warn: return "Needs setup";
    case HealthState::danger: return "Needs fix";
    case HealthState::accent: return "In progress";
    case HealthState::idle: return "Not checked";
  }
  return "Not checked";
}

// The fixed table is searched first; the two IDs whose sentence depends on the value come after
// it. An unknown ID, or an unknown value of "runtime-seed-currentness", gives no sentence.
std::optional<std::string> consequence(const HealthCheck& check) {
  if (check.state != HealthState::warn && check.state != HealthState::danger) return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> kSentences[] = {
      {"rosetta", "Windows programs cannot run without Rosetta."},
      {"patched-wine", "The core component for running Windows games is unavailable."},
      {"d3dmetal-overlay", "The graphics files from Apple have not been set up yet."},
      {"gnutls-libiconv", "Steam may be unable to reach its servers or sign in."},
      {"wine-gstreamer", "Cutscenes in games may not play."},
      {"d2d-d3d10-bridge", "Menus and text in some games may not display correctly."},
      {"dxmt-component", "Newer games may not start."},
      {"wine-mono-component", "Some games or launchers built with .NET may not start."},
  };
  for (const auto& [id, sentence] : kSentences) {
    if (id == check.id) return std::string(sentence);
  }
  if (check.id == "windows-steam-install") {
    return check.value == "Upgrade unfinished" ? "The Windows Steam environment upgrade did not finish."
                                               : "Steam is not installed on this computer yet.";
  }
  if (check.id == "runtime-seed-currentness") {
    if (check.value == "Not prepared") return "The runtime has not been set up yet.";
    if (check.value == "Needs repair") return "The prepared runtime needs repair.";
    if (check.value == "Update required") return "The prepared runtime needs to be updated.";
    if (check.value == kBehindLatest) {
      return "New components didn't finish downloading, so some recent fixes won't apply yet.";
    }
  }
  return std::nullopt;
}

// Builds one line per component, with a newline between lines and none at the end. A component at
// 1.0 whose latest is 1.2 reads as its name, two spaces, then "1.0 → 1.2"; without a current
// version a dash takes the place of 1.0.
std::optional<std::string> help(const HealthCheck& check) {
  if (check.behind.empty()) return std::nullopt;
  std::string text;
  for (const auto& entry : check.behind) {
    if (!text.empty()) text += '\n';
    text += L10n::tr(components::displayName(entry.componentID));
    text += "  ";
    text += entry.current.value_or("\u2013");
    text += " \u2192 ";
    text += entry.latest;
  }
  return text;
}

}  // namespace HealthRow

// Keeps the report's order, which the groups and the attention list inherit. The mapping is called
// for the kept checks alone, and it must hold a function then, because calling an empty
// std::function throws.
DiagnosticsHealth::DiagnosticsHealth(const baseline::SteamBaselineRuntimeDoctorReport& report,
                                     const StateMapping& state) {
  for (const auto& check : report.checks) {
    if (check.id == kPlaceholderID) {
      isChecking = true;
      continue;
    }
    if (isHidden(check.id)) continue;
    // An absent list of components behind becomes an empty one, which help reads as no tooltip.
    checks.push_back(HealthCheck{check.id, check.title, check.value, state(check.state),
                                 check.behind.value_or(std::vector<components::RuntimeComponentBehind>{})});
  }
}

HealthState DiagnosticsHealth::pageState(baseline::SteamBaselineRuntimeDoctorCheckState state) {
  switch (state) {
    case baseline::SteamBaselineRuntimeDoctorCheckState::ok: return HealthState::ok;
    case baseline::SteamBaselineRuntimeDoctorCheckState::warning: return HealthState::warn;
    case baseline::SteamBaselineRuntimeDoctorCheckState::failure: return HealthState::danger;
  }
  // A value outside the enumeration counts as danger, so it can't pass for a good result.
  return HealthState::danger;
}

std::string_view DiagnosticsHealth::titleKey(Group group) {
  switch (group) {
    case Group::essentials: return "Essentials";
    case Group::steam: return "Steam";
    case Group::games: return "Games";
  }
  return "Essentials";
}

// Any ID not named here lands in essentials, so a newly added check still shows up in a group.
DiagnosticsHealth::Group DiagnosticsHealth::group(std::string_view id) {
  if (id == "windows-steam-install" || id == "gnutls-libiconv") return Group::steam;
  if (id == "d2d-d3d10-bridge" || id == "wine-gstreamer" || id == "dxmt-component" || id == "wine-mono-component") {
    return Group::games;
  }
  return Group::essentials;
}

DiagnosticsHealth::Fix DiagnosticsHealth::fix(const HealthCheck& check) {
  // The value goes before the ID: a component behind the latest is fetched again, wherever its
  // check would otherwise lead.
  if (check.value == kBehindLatest) return Fix::retryUpdate;
  return sendsHome(check.id) ? Fix::openHome : Fix::reset;
}

std::vector<HealthCheck> DiagnosticsHealth::checksIn(Group wanted) const {
  std::vector<HealthCheck> out;
  for (const auto& check : checks) {
    if (group(check.id) == wanted) out.push_back(check);
  }
  return out;
}

// Only ok counts. Checks that are idle or in progress stay in the header's total but not among the
// passed.
int DiagnosticsHealth::passedCount() const {
  int count = 0;
  for (const auto& check : checks) count += check.state == HealthState::ok ? 1 : 0;
  return count;
}

// Everything not ok is collected, but if at least one of those is fixed on Home, only the Home
// ones are returned. With "patched-wine" (reset) and "rosetta" (Home) both failing, the result is
// "rosetta" alone; once it is ok, "patched-wine" appears.
std::vector<HealthCheck> DiagnosticsHealth::attention() const {
  std::vector<HealthCheck> failing;
  std::vector<HealthCheck> home;
  for (const auto& check : checks) {
    if (check.state == HealthState::ok) continue;
    failing.push_back(check);
    if (fix(check) == Fix::openHome) home.push_back(check);
  }
  return home.empty() ? failing : home;
}

namespace DiagnosticsHealthCard {

namespace {
constexpr std::string_view kSeparator = " \u00b7 ";

// Picks the largest unit that fits and drops the remainder: 7000 seconds is at least an hour, and
// 7000 / 3600 cut to a whole number gives one hour ago. The language preference is read on every
// call. A failure in ICU gives an empty text.
std::string relativeText(double secondsAgo) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = localization::KelmarLanguagePreference::locale(localization::KelmarLanguagePreference::storedPreference());
  icu::RelativeDateTimeFormatter formatter(locale, status);
  if (U_FAILURE(status)) return {};
  struct Step {
    double seconds;
    URelativeDateTimeUnit unit;
  };
  // Must run from largest to smallest, because the loop takes the first unit that fits. Months
  // count as 30 days and years as 365, so 360 days reads as 12 months.
  static constexpr Step kSteps[] = {{365.0 * 86400, UDAT_REL_UNIT_YEAR}, {30.0 * 86400, UDAT_REL_UNIT_MONTH},
                                    {7.0 * 86400, UDAT_REL_UNIT_WEEK},   {86400, UDAT_REL_UNIT_DAY},
                                    {3600, UDAT_REL_UNIT_HOUR},          {60, UDAT_REL_UNIT_MINUTE}};
  Step chosen{1, UDAT_REL_UNIT_SECOND};
  for (const auto& step : kSteps) {
    if (secondsAgo >= step.seconds) {
      chosen = step;
      break;
    }
  }
  const double amount = static_cast<double>(static_cast<long long>(secondsAgo / chosen.seconds));
  icu::UnicodeString out;
  // The minus sign puts the amount in the past; a positive one would read as a time to come.
  formatter.formatNumeric(-amount, chosen.unit, out, status);
  if (U_FAILURE(status)) return {};
  std::string text;
  out.toUTF8String(text);
  return text;
}
}  // namespace

std::string checkedLabel(std::chrono::system_clock::time_point checkedAt, std::chrono::system_clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - checkedAt).count();
  if (seconds < 60) return L10n::tr("Checked just now");
  return L10n::format("Checked %@", {relativeText(seconds)});
}

// The order of the tests is the order of precedence: a running check hides everything else, then a
// failure message, then an empty list, then checks needing attention. Only a list with every check
// ok reaches the last return.
Header header(const DiagnosticsHealth& health, const std::optional<std::string>& failureMessage,
              std::chrono::system_clock::time_point checkedAt, std::chrono::system_clock::time_point now) {
  const bool failed = failureMessage && !failureMessage->empty();
  const auto attention = health.attention();
  const int total = static_cast<int>(health.checks.size());
  if (health.isChecking) {
    return {HealthState::accent, std::nullopt, L10n::tr("Checking\u2026"), L10n::tr("Checking Kelmar and Windows Steam.")};
  }
  const std::string checked = std::string(kSeparator) + checkedLabel(checkedAt, now);
  // The failure message replaces the counts and the time of checking, even when older checks are
  // still listed.
  if (failed) return {HealthState::danger, KelmarPrototypeIconKind::warn, L10n::tr("Needs attention"), L10n::tr(*failureMessage)};
  // No check to count (no doctor report yet): neither a verdict nor a time of checking.
  if (total == 0) return {HealthState::idle, std::nullopt, L10n::tr("Not checked"), L10n::tr("Not checked yet")};
  if (!attention.empty()) {
    // With 9 checks of which 7 are ok, the detail starts "7 of 9 checks passed" and the time
    // follows the separator. The passed count covers the whole list, not the attention list, which
    // may be narrowed to the Home checks.
    return {HealthState::warn, KelmarPrototypeIconKind::warn, L10n::tr("Needs attention"),
            // One count per text: the verb agrees with the passed count, the noun with the total.
            L10n::format("%1$d of %2$@ passed", {health.passedCount(), L10n::format("%d checks", {total})}) + checked};
  }
  return {HealthState::ok, KelmarPrototypeIconKind::check, L10n::tr("All good"),
          L10n::format("All %d checks passed", {total}) + checked};
}

// Going to Home stays enabled while work is running, since it starts nothing here; a reset waits
// until the page is idle, and a retry also needs canRetryUpdate. The action handed back is the one
// fix chose, so title and effect can't differ.
FixButton fixButton(const HealthCheck& check, bool isBusy, bool canRetryUpdate) {
  switch (DiagnosticsHealth::fix(check)) {
    case DiagnosticsHealth::Fix::retryUpdate:
      return {"Try again", ButtonVariant::primary, !isBusy && canRetryUpdate, DiagnosticsHealth::Fix::retryUpdate};
    case DiagnosticsHealth::Fix::openHome:
      return {"Go to Home", ButtonVariant::primary, true, DiagnosticsHealth::Fix::openHome};
    case DiagnosticsHealth::Fix::reset:
      return {"Reset\u2026", ButtonVariant::danger, !isBusy, DiagnosticsHealth::Fix::reset};
  }
  return {};
}

}  // namespace DiagnosticsHealthCard

}  // namespace kelmar::ui::diagnostics
