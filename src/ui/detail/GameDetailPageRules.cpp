/*
 * Turns a game's run history, launch state and backend plan into the texts, flags, colour names
 * and buttons its detail page shows. The functions hold no page state: callers pass in what is
 * needed, and the one thing kept between calls is a per-thread date pattern. Day labels start in
 * relativeDayLabel, which the latest-run line and the run rows both build on, so they agree on
 * what counts as today. Some functions return finished translated text and others, such as
 * statusSummary, return a key that still has to be looked up.
 */
#include "ui/detail/GameDetailPageRules.h"

#include <memory>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "history/LocalCompatibilityRunSessionVerdicts.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui {

namespace {

namespace V = history::LocalCompatibilityRunSessionVerdicts;
using Time = std::chrono::system_clock::time_point;

// ICU counts time as a double of milliseconds since the Unix epoch, so 1.5 seconds after the epoch
// becomes 1500.0.
double icuMillis(Time at) { return std::chrono::duration<double, std::milli>(at.time_since_epoch()).count(); }

// ICU's factories hand over ownership, hence the unique_ptr. An unrecognised zone ID does not give
// null: ICU answers with its unknown zone, which behaves like GMT, so callers can dereference the
// result.
std::unique_ptr<icu::TimeZone> zoneFor(const DetailDateEnvironment& environment) {
  return std::unique_ptr<icu::TimeZone>(environment.timeZoneID
                                            ? icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*environment.timeZoneID))
                                            : icu::TimeZone::createDefault());
}

icu::Locale systemLocale(const DetailDateEnvironment& environment) {
  return environment.systemLocale ? icu::Locale(environment.systemLocale->c_str()) : icu::Locale::getDefault();
}

// Numbers the calendar day that contains the instant in the given zone. Consecutive local days
// differ by exactly 1, even across a month or year end, so callers can compare days by
// subtraction. Empty when ICU reports a failure.
std::optional<int32_t> julianDay(Time at, const icu::TimeZone& zone) {
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(zone, status);
  if (U_FAILURE(status)) return std::nullopt;
  calendar.setTime(icuMillis(at), status);
  // ICU calls do nothing once status holds a failure, so the single check after this call also
  // covers setTime.
  const int32_t day = calendar.get(UCAL_JULIAN_DAY, status);
  if (U_FAILURE(status)) return std::nullopt;
  return day;
}

// Formats the instant with an explicit pattern and returns UTF-8, or an empty string when the
// formatter cannot be made.
std::string formatted(Time at, const icu::UnicodeString& pattern, const icu::Locale& locale, const icu::TimeZone& zone) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat formatter(pattern, locale, status);
  if (U_FAILURE(status)) return {};
  // Without this the formatter would use ICU's default zone, and the text could name another day
  // than the one julianDay computed.
  formatter.setTimeZone(zone);
  icu::UnicodeString text;
  formatter.format(icuMillis(at), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The localized "MMMd" pattern of a locale, made once per locale.
icu::UnicodeString monthDayPattern(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createInstanceForSkeleton("MMMd", locale, status));
  // This fallback stays in place when ICU fails or returns a format that is not a
  // SimpleDateFormat, so the result is never left unset.
  icu::UnicodeString pattern("MMM d");
  if (U_SUCCESS(status) && format) {
    if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get())) simple->toPattern(pattern);
  }
  return pattern;
}

std::string lowercased(const std::string& text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace

namespace GameDetailPageRules {

std::string statusSummary(const CompatibilityGameSummary& game) {
  switch (game.status()) {
    case CompatibilityStatus::playable:
      return "This title has recent successful sessions on this computer. Crashes and severe glitches are not expected, but every computer and game build is different.";
    case CompatibilityStatus::tested:
      return "This title boots locally, but has known rough edges. Review recent sessions below before assuming it is stable.";
    case CompatibilityStatus::warning:
      return "Kelmar did not capture enough window evidence in the latest session to confirm the result. This is a warning, not a confirmed failure.";
    case CompatibilityStatus::attention:
      // A protected game gets the account-risk text instead of the general problem text, but only
      // in the attention state; the other states ignore the protection flag.
      if (game.backendPlan() && game.backendPlan()->isProtectedGame())
        return "This game includes anti-cheat protection. Please confirm the risk to your account yourself.";
      return "This title currently has reproducible problems on Kelmar. We're tracking the issue but cannot promise a fix.";
    case CompatibilityStatus::untested: break;
  }
  // Reached for untested, which breaks out of the switch, and for a value outside the enum.
  return "No local Kelmar run has been recorded yet. If you try it, the result will appear here.";
}

// Compares calendar days in the chosen zone, not elapsed hours: a run at 23:50 seen at 00:10 is
// "Yesterday" although only 20 minutes have passed. Dates two or more days back, and dates in the
// future, get the month and day without a year.
std::string relativeDayLabel(Time date, const DetailDateEnvironment& environment) {
  const auto zone = zoneFor(environment);
  const Time now = environment.now ? environment.now() : std::chrono::system_clock::now();
  const auto day = julianDay(date, *zone);
  const auto today = julianDay(now, *zone);
  // Both days must be known. If ICU failed for either one, the label falls through to the month
  // and day.
  if (day && today && *day == *today) return L10n::tr("Today");
  if (day && today && *day == *today - 1) return L10n::tr("Yesterday");
  const icu::Locale locale = systemLocale(environment);
  // One pattern per locale; the formatter itself is cheap next to the pattern lookup.
  static thread_local std::string cachedLocale;
  // One entry per thread, so no lock is needed; a call with another locale replaces it. The zone
  // is not part of the key because the pattern does not depend on it.
  static thread_local icu::UnicodeString cachedPattern;
  // The isEmpty test forces the first lookup even for the root locale, whose name is empty and so
  // equals the initial cachedLocale.
  if (cachedLocale != locale.getName() || cachedPattern.isEmpty()) {
    cachedLocale = locale.getName();
    cachedPattern = monthDayPattern(locale);
  }
  return formatted(date, cachedPattern, locale, *zone);
}

// Relies on runs() being ordered newest first, since front() is taken as the latest run. The empty
// check must come first because front() on an empty list is undefined.
std::string lastTestSummary(const CompatibilityGameSummary& game, const DetailDateEnvironment& environment) {
  if (game.runs().empty()) return L10n::tr("No local runs yet");
  // The key carries its placeholder literally, and so does every translation.
  static constexpr std::string_view kPlaceholder = "\\(Self.relativeDayLabel(for: latest.startedAt).lowercased())";
  const std::string label = lowercased(relativeDayLabel(game.runs().front().startedAt, environment));
  std::string text = L10n::tr("Latest run \\(Self.relativeDayLabel(for: latest.startedAt).lowercased())");
  // The search resumes after the inserted label, so inserted text is never scanned again and the
  // loop ends. A translation without the placeholder is returned unchanged, and one that repeats
  // it has each occurrence replaced.
  for (size_t at = text.find(kPlaceholder); at != std::string::npos; at = text.find(kPlaceholder, at + label.size()))
    text.replace(at, kPlaceholder.size(), label);
  return text;
}

// Without a backend plan there is no summary at all, even if the launch has a body. With one, the
// launch's own body wins over the notice about an old runtime, and it is passed on as it is,
// without a lookup here.
std::optional<std::string> headerSummary(bool hasBackendPlan, const GameLaunchPresentation& launch,
                                         webview2::WebView2Readiness readiness) {
  if (!hasBackendPlan) return std::nullopt;
  if (launch.body) return launch.body;
  if (readiness == webview2::WebView2Readiness::runtimeTooOld) return L10n::tr("This game needs a newer Kelmar runtime.");
  return std::nullopt;
}

// The play phase alone is enough when it says running. Otherwise the answer comes from history,
// which covers a game this page did not start: Steam must be running and the newest session must
// have no end time.
bool isGameRunning(const GamePlayPhase& phase, core::SteamGatewaySteamState steamState, const CompatibilityGameSummary& game) {
  if (phase.kase == GamePlayPhase::Case::running) return true;
  if (steamState != core::SteamGatewaySteamState::running || game.runs().empty()) return false;
  const Session& newest = game.runs().front();
  // A session whose exit was never recorded also lacks an end time, so it is excluded here;
  // otherwise it would count as a running game.
  return !newest.endedAt && !V::exitUnrecorded(newest);
}

// The divider flag is read before the row is appended, so the first shown row gets false and later
// ones true. With only metalFX and runtimeProfile set, the result is metalFX/false,
// runtimeProfile/true.
std::vector<std::pair<std::string, bool>> SettingsRows::shown() const {
  std::vector<std::pair<std::string, bool>> rows;
  const std::pair<const char*, bool> all[] = {
      {"backend", backend}, {"metalFX", metalFX}, {"recipe", recipe}, {"runtimeProfile", runtimeProfile}};
  for (const auto& [name, present] : all)
    if (present) rows.emplace_back(name, !rows.empty());
  return rows;
}

// Hides the card only when a plan exists and its control is the webView2 kind; a missing plan or a
// missing control leaves it shown.
bool showsGraphicsFact(bool hasBackendPlan, const std::optional<GameGraphicsBackendRow::Control>& control) {
  return !(hasBackendPlan && control && control->kind == GameGraphicsBackendRow::Control::Kind::webView2);
}

}  // namespace GameDetailPageRules

namespace CompatibilityRunRowRules {

std::string dateLabel(const Session& session, const DetailDateEnvironment& environment) {
  const auto zone = zoneFor(environment);
  // Always 24-hour digits, whatever the user's clock setting.
  const std::string time = formatted(session.startedAt, icu::UnicodeString("HH:mm"), icu::Locale("en_US_POSIX"), *zone);
  // The day label builds its zone from the same environment, so day and time describe the same
  // local clock.
  return GameDetailPageRules::relativeDayLabel(session.startedAt, environment) + " \u00B7 " + time;
}

std::string durationLabel(const Session& session) {
  if (!session.durationSeconds) return "-";
  return LocalCompatibilitySummarizer::durationLabel(session.durationSeconds);
}

// The order of the tests is the precedence: a failure outranks an unknown end, and an unknown end
// outranks a warning, so a session with a warning but no recorded exit gets a faint dot.
std::string statusDotColor(const Session& session, core::SteamGatewaySteamState steamState) {
  if (V::hasFailure(session)) return "danger";
  if (V::exitUnrecorded(session) || CompatibilityReportPresentation::hasUnknownEnd(session, steamState)) return "faint";
  if (V::hasWarning(session)) return "warn";
  return "ok";
}

// Unlike the dot, the text ignores an unknown end, so that same session still reads in the warning
// colour.
std::string statusTextColor(const Session& session) {
  if (V::hasFailure(session)) return "dangerText";
  if (V::hasWarning(session)) return "warnInk";
  return "inkSecondary";
}

// The tint goes away once the report is uploaded, while the dot and text keep their failure
// colours.
bool hasFailureTint(const Session& session, CompatibilityRunReportState state) {
  return V::hasFailure(session) && state != CompatibilityRunReportState::uploaded;
}

// A session without a diagnostics record reads as off, the same as one that recorded another mode;
// msync below follows the same rule.
bool highResolution(const Session& session) {
  const auto* record = V::diagnosticsRecord(session);
  return record && record->highResolution == history::HighResolutionRunMode::on;
}

bool msync(const Session& session) {
  const auto* record = V::diagnosticsRecord(session);
  return record && record->msync == history::HighResolutionRunMode::on;
}

}  // namespace CompatibilityRunRowRules

namespace LaunchBannerRules {

// True exactly when buttons() would return an empty list, so a new kind of button has to be added
// to both.
bool isEmpty(const GameLaunchPresentation& p) { return !p.primary && p.secondary.empty() && !p.showsCancel; }

// The vector's order is the display order. Two secondary actions, Cancel and a primary give four
// buttons, with Cancel third.
std::vector<Button> buttons(const GameLaunchPresentation& p) {
  auto of = [](const GameLaunchAction& action) {
    // The emphasis, not the slot, decides the look.
    return Button{action, action.emphasis == GameLaunchAction::Emphasis::primary ? "light" : "glass",
                  !(action.isDisabled || action.isBusy), action.isBusy};
  };
  std::vector<Button> out;
  for (const auto& action : p.secondary) out.push_back(of(action));
  // Cancel carries no action, which is how a click handler tells it from the rest, and it is
  // always enabled.
  if (p.showsCancel) out.push_back(Button{std::nullopt, "glass", true, false});
  if (p.primary) out.push_back(of(*p.primary));
  return out;
}

PillColors pillColors(GameLaunchPresentation::Tone tone) {
  switch (tone) {
    case GameLaunchPresentation::Tone::neutral: return {"surface3", "lineStrong", "inkSecondary"};
    case GameLaunchPresentation::Tone::accent: return {"accentSoft", "accentBorder", "accentInk"};
    case GameLaunchPresentation::Tone::failure: return {"dangerSoft", "dangerBorder", "dangerText"};
  }
  // Repeats the neutral colours for a value outside the enum. The switch has no default, so
  // compilers can warn when a new tone is not handled.
  return {"surface3", "lineStrong", "inkSecondary"};
}

}  // namespace LaunchBannerRules

}  // namespace kelmar::ui
