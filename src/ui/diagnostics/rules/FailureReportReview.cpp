/*
 * Works out what the failure report sheet says and does from the report, the upload state and the
 * protected-startup flag. Nothing is kept between calls, so a changed upload state shows in the
 * next answer. body() picks the sheet's state, and the buttons and the Return and Escape actions
 * switch on it, which keeps them in step. For the texts, gameResult() decides whether the game's
 * outcome may be told, failedExitCode() narrows that to a non-zero code, and summaryText() falls
 * back to whatHappened() when there is none.
 */
#include "ui/diagnostics/rules/FailureReportReview.h"

#include <cmath>
#include <ctime>
#include <memory>
#include <unicode/dtptngen.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include "diagnostics/DiagnosticsRegex.h"
#include "localization/KelmarLanguagePreference.h"
#include "localization/L10n.h"
#include "ui/presentation/DisplayNames.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui::diagnostics {

namespace Regex = kelmar::diagnostics::DiagnosticsRegex;

namespace {

namespace Upload = reports::DiagnosticsFailureReportUploadState;
using reports::DiagnosticsFailureReportTrigger;
using Clock = std::chrono::system_clock;

constexpr std::string_view kSeparator = " \u00b7 ";
// Serves as a lookup key of its own, so a change of wording here also changes the key that
// translations are found by.
constexpr std::string_view kHelpsUs = "Sending this support report helps us understand what happened on this computer.";
constexpr std::string_view kIdeographicFullStop = "\u3002";

// Asks for the stored preference on each call and keeps nothing here, so dates and durations use
// one and the same locale source.
icu::Locale appLocale() {
  return localization::KelmarLanguagePreference::locale(localization::KelmarLanguagePreference::storedPreference());
}

// localtime_r fills the caller's own struct, so createdLabel() can hold two results side by side;
// the shared buffer of localtime would let the second overwrite the first.
std::tm localTime(Clock::time_point when) {
  const std::time_t seconds = Clock::to_time_t(when);
  std::tm out{};
  localtime_r(&seconds, &out);
  return out;
}

}  // namespace

// The title, the explanation and body() all ask here, so a forced flag changes the three together.
bool FailureReportReview::isProtectedStartupBlocker() const {
  return reports::DiagnosticsFailureReportUploadPolicy::isProtectedStartupBlocker(report, forceProtectedStartupBlocker);
}

// The protected case is tested first: such a report is titled with the bare context label, even
// when the game quit during startup, and never with an invitation to send.
std::string FailureReportReview::headerTitle() const {
  const std::string context = report.primaryContextLabel();
  if (isProtectedStartupBlocker()) return context;
  if (report.trigger == DiagnosticsFailureReportTrigger::gameExitedDuringStartup) {
    return L10n::format("%@ quit during startup", {context});
  }
  return L10n::format("Send a private support report for %@", {context});
}

std::string FailureReportReview::createdLabel(Clock::time_point now) const {
  const std::tm created = localTime(report.createdAt);
  const std::tm today = localTime(now);
  // Compares calendar days, not elapsed time: a report from 23:59 is no longer "Today" at 00:01.
  // The year is needed too, since the day number alone would match the same day of another year.
  if (created.tm_year == today.tm_year && created.tm_yday == today.tm_yday) return L10n::tr("Today");
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = appLocale();
  std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
  // Must stand before the generator is used, because the pointer may be null after a failure.
  if (U_FAILURE(status)) return {};
  // "MMMd" is a skeleton, not a finished pattern: ICU puts the day and the short month in the
  // order the locale wants, as in "Mar 5" for US English. No year is shown.
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("MMMd"), status);
  icu::SimpleDateFormat formatter(pattern, locale, status);
  // One check covers the two steps above, as ICU calls leave a failed status as it is. A failure
  // gives an empty label.
  if (U_FAILURE(status)) return {};
  icu::UnicodeString out;
  // UDate counts milliseconds since 1970 as a double, hence the conversion from the clock's own
  // unit.
  formatter.format(static_cast<UDate>(std::chrono::duration<double, std::milli>(report.createdAt.time_since_epoch()).count()),
                   out);
  return Regex::utf8(out);
}

std::string FailureReportReview::timeLabel() const {
  const std::tm created = localTime(report.createdAt);
  return fmt::format("{:02}:{:02}", created.tm_hour, created.tm_min);
}

// Below 60 seconds the label counts seconds, from there on hours and minutes with the rest
// dropped: 3725 gives 1 hour and 2 minutes, and the last 5 seconds are lost. Negative input is
// raised to 0. An ICU failure gives an empty string, which headerMeta() copes with.
std::string FailureReportReview::durationLabel(double seconds) {
  const bool secondsOnly = seconds < 60.0;
  const double rounded = std::max(0.0, std::round(seconds));
  const auto whole = static_cast<long long>(rounded);
  UErrorCode status = U_ZERO_ERROR;
  icu::MeasureFormat formatter(appLocale(), UMEASFMT_WIDTH_SHORT, status);
  if (U_FAILURE(status)) return {};
  std::vector<icu::Measure> measures;
  // Each Measure takes ownership of the unit pointer it is given, so the units made below need no
  // delete. Errors gather in the shared status, which is checked once after the last add.
  const auto add = [&](long long amount, icu::MeasureUnit* unit) {
    measures.emplace_back(icu::Formattable(static_cast<int64_t>(amount)), unit, status);
  };
  if (secondsOnly) {
    add(whole, icu::MeasureUnit::createSecond(status));
  } else {
    const long long hours = whole / 3600;
    const long long minutes = (whole % 3600) / 60;
    if (hours > 0) add(hours, icu::MeasureUnit::createHour(status));
    // Zero minutes are left out beside an hour, so 3600 reads as one hour alone; the second
    // condition makes sure that at least one measure is there to format.
    if (minutes > 0 || hours == 0) add(minutes, icu::MeasureUnit::createMinute(status));
  }
  if (U_FAILURE(status)) return {};
  icu::UnicodeString out;
  icu::FieldPosition position;
  formatter.formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), out, position, status);
  if (U_FAILURE(status)) return {};
  return Regex::utf8(out);
}

std::string FailureReportReview::headerMeta(Clock::time_point now) const {
  std::string meta = createdLabel(now) + " " + timeLabel();
  if (report.game) {
    if (report.game->durationSeconds) {
      const std::string duration = durationLabel(*report.game->durationSeconds);
      // The run time is left out when the summary already contains the same formatted text. An
      // empty label from a failed format is found at position 0, so it is left out as well and no
      // bare "Ran" appears.
      if (summaryText().find(duration) == std::string::npos) {
        meta += kSeparator;
        meta += L10n::format("Ran %@", {duration});
      }
    }
    // The process's file name as the game wrote it.
    const DisplayText executable = DisplayNames::line(report.game->executableName);
    if (!executable.empty()) {
      meta += kSeparator;
      meta += executable.str();
    }
  }
  return meta;
}

// A report can carry a game whose outcome must not be told: only a Steam run with a trigger that
// describes a game result passes. Callers that go by this, and not by report.game, stay silent
// about the exit code otherwise.
std::optional<reports::DiagnosticsFailureReportGame> FailureReportReview::gameResult() const {
  if (!report.game || report.game->source != reports::DiagnosticsFailureReportGame::Source::steamRun) return std::nullopt;
  if (!reports::describesGameResult(report.trigger)) return std::nullopt;
  return report.game;
}

// A missing code and a code of 0 both give nothing, so the summary never speaks of "error code 0".
// Negative codes count as failures.
std::optional<std::int32_t> FailureReportReview::failedExitCode() const {
  const auto game = gameResult();
  if (!game || !game->exitCode || *game->exitCode == 0) return std::nullopt;
  return game->exitCode;
}

// Codes from 0 to 65535 are written in decimal, others as the eight hex digits of their 32 bits: 3
// stays "3", 65536 becomes "0x00010000" and -1073741819 becomes "0xC0000005".
std::string FailureReportReview::exitCodeLabel(std::int32_t code) {
  if (code >= 0 && code <= 65535) return std::to_string(code);
  return fmt::format("0x{:08X}", static_cast<std::uint32_t>(code));
}

std::optional<std::string> FailureReportReview::exitCodeMeaning(std::int32_t code) {
  // Windows status codes with the top bit set arrive as negative numbers; the cast brings back the
  // bit pattern that the cases are written in. An unlisted code just adds no sentence to the
  // summary.
  switch (static_cast<std::uint32_t>(code)) {
    case 0xC0000005u: return "This code indicates a memory access violation.";
    case 0xC000001Du: return "This code indicates an illegal instruction.";
    case 0xC0000374u: return "This code indicates heap corruption.";
    case 0xC0000409u: return "This code indicates a stack buffer overrun.";
    default: return std::nullopt;
  }
}

// The order of the tests matters: the anti-cheat text wins over every trigger, the three launch
// triggers come next as their texts need no game data, and only then do a missing game and a
// missing run time choose among the general texts.
std::string FailureReportReview::whatHappened() const {
  if (isProtectedStartupBlocker()) return L10n::tr("Diagnostic reports aren't sent for games with anti-cheat.");
  // Looks up the two sentences separately, so the help sentence is one key shared by the three
  // launch texts.
  const auto withHelp = [](std::string_view first) { return L10n::tr(first) + " " + L10n::tr(kHelpsUs); };
  switch (report.trigger) {
    case DiagnosticsFailureReportTrigger::launchDidNotReachTheGame:
      return withHelp("Kelmar stopped this launch before the game was started.");
    case DiagnosticsFailureReportTrigger::launchCleanupDidNotFinish:
      return withHelp("The game started, but Kelmar could not finish tidying up.");
    case DiagnosticsFailureReportTrigger::launchInterrupted:
      return withHelp("Kelmar stopped before this launch finished, so how it ended was never recorded.");
    default: break;
  }
  if (!report.game) {
    return L10n::format(
        "%@ hit a setup problem. Sending this support report helps us understand what happened on this computer.",
        {report.primaryContextLabel()});
  }
  const auto& game = *report.game;
  const DisplayText executable = DisplayNames::line(game.executableName);
  // An executable name that is empty after display treatment is replaced by a general phrase, so
  // the sentence has no gap.
  const std::string source = executable.empty() ? L10n::tr("the game process") : executable.str();
  if (!game.durationSeconds) {
    return L10n::format(
        "%@ did not record a clean finish, and Kelmar saw a failure signal from %@. Sending this support report "
        "helps us understand what happened on this computer.",
        {game.title, source});
  }
  return L10n::format(
      "%@ ran for %@, then Kelmar saw a failure signal from %@. Sending this support report helps us understand "
      "what happened on this computer.",
      {game.title, durationLabel(*game.durationSeconds), source});
}

std::optional<std::string> FailureReportReview::relatedComponent() const {
  using history::DiagnosticsFailureCategory;
  // Has no default label, so a compiler can warn when a category is added and not handled. The
  // return after the switch covers values outside the enumeration.
  switch (report.failureCategory) {
    case DiagnosticsFailureCategory::runtimeMissingComponent: return "Windows Steam setup";
    case DiagnosticsFailureCategory::graphicsBackendFailure: return "Graphics support";
    case DiagnosticsFailureCategory::mediaFailure: return "Video playback support";
    case DiagnosticsFailureCategory::steamOverlayOrEOS: return "Steam overlay or EOS";
    case DiagnosticsFailureCategory::antiCheatOrDRM: return "Anti-cheat or DRM";
    case DiagnosticsFailureCategory::networkFailure: return "Network connection";
    case DiagnosticsFailureCategory::gameBugOrContent:
    case DiagnosticsFailureCategory::unknown: return std::nullopt;
  }
  return std::nullopt;
}

// Builds up to three sentences: the outcome, the meaning of the code and the related component. A
// run of 125 seconds that ended with 0xC0000005 gives the title with about 2 minutes and that
// code, then the memory access sentence, then the component if the category has one.
std::string FailureReportReview::summaryText() const {
  std::vector<std::string> sentences;
  const auto game = gameResult();
  const auto code = failedExitCode();
  if (game && code) {
    if (!game->durationSeconds) {
      sentences.push_back(L10n::format("%@ quit with error code %@.", {game->title, exitCodeLabel(*code)}));
    } else {
      sentences.push_back(L10n::format("%@ quit after about %@ with error code %@.",
                                       {game->title, durationLabel(*game->durationSeconds), exitCodeLabel(*code)}));
    }
    if (const auto meaning = exitCodeMeaning(*code)) sentences.push_back(L10n::tr(*meaning));
  } else {
    sentences.push_back(whatHappened());
  }
  if (const auto component = relatedComponent()) {
    sentences.push_back(L10n::format("Related diagnostics point to: %@.", {L10n::tr(*component)}));
  }
  // Chinese and Japanese put no space between sentences, so none is added when the first one ends
  // with the ideographic full stop. front() is valid here because both branches above add a
  // sentence.
  const std::string_view joiner = sentences.front().ends_with(kIdeographicFullStop) ? "" : " ";
  std::string text = sentences.front();
  for (std::size_t i = 1; i < sentences.size(); ++i) {
    text += joiner;
    text += sentences[i];
  }
  return text;
}

// Only a rejected or failed upload has a message, and the pill and the icon take its presence as
// the sign of failure.
std::optional<std::string> FailureReportReview::statusMessage() const {
  if (const auto* rejected = std::get_if<Upload::Rejected>(&uploadState)) return rejected->message;
  if (const auto* failed = std::get_if<Upload::Failed>(&uploadState)) return failed->message;
  return std::nullopt;
}

// Whatever is neither accepted nor failed, an upload under way included, shows as a warning.
// statusIcon() tests in the same order, so colour and icon agree; change both together.
HealthState FailureReportReview::statusPillState() const {
  if (isAccepted()) return HealthState::ok;
  if (statusMessage()) return HealthState::danger;
  return HealthState::warn;
}

KelmarPrototypeIconKind FailureReportReview::statusIcon() const {
  if (isAccepted()) return KelmarPrototypeIconKind::check;
  if (statusMessage()) return KelmarPrototypeIconKind::x;
  return KelmarPrototypeIconKind::warn;
}

bool FailureReportReview::isAccepted() const { return std::holds_alternative<Upload::Accepted>(uploadState); }
bool FailureReportReview::isBusy() const { return Upload::isBusy(uploadState); }
// Goes by the upload state alone, so it also holds for a protected report that has not been sent.
bool FailureReportReview::showsReviewActions() const { return !isBusy() && !isAccepted(); }

// The upload state comes before the protected test: a report already being sent or accepted shows
// that progress, not the block. A rejected or failed upload ends up in review, where the send
// button is offered again.
FailureReportReview::Body FailureReportReview::body() const {
  if (isBusy()) return Body::sending;
  if (isAccepted()) return Body::success;
  if (isProtectedStartupBlocker()) return Body::blocked;
  return Body::review;
}

std::vector<FailureReportReview::Button> FailureReportReview::footerButtons() const {
  switch (body()) {
    case Body::success: return {{"Done", ButtonKind::primary, 72, true, Action::done}};
    case Body::blocked: return {{"OK", ButtonKind::primary, 72, true, Action::done}};
    // Disabled while sending, which is also why focusAction() finds nothing to focus in this
    // state.
    case Body::sending: return {{"Later", ButtonKind::neutral, 64, false, Action::later}};
    case Body::review:
      return {{"Show in Files", ButtonKind::link, 0, true, Action::revealPackage},
              {"Later", ButtonKind::neutral, 64, true, Action::later},
              {"Agree & send report", ButtonKind::primary, 110, true, Action::upload}};
  }
  return {};
}

std::optional<FailureReportReview::Action> FailureReportReview::returnAction(bool returnSendsReport) const {
  switch (body()) {
    case Body::success:
    case Body::blocked: return Action::done;
    case Body::sending: return std::nullopt;
    // Sending by Return needs the caller's consent through the flag; without it Return does
    // nothing in review. The explicit optional gives both branches of the conditional a common
    // type.
    case Body::review: return returnSendsReport ? std::optional(Action::upload) : std::nullopt;
  }
  return std::nullopt;
}

// Escape never sends: in review it means "Later", and during sending it does nothing.
std::optional<FailureReportReview::Action> FailureReportReview::escapeAction() const {
  switch (body()) {
    case Body::success:
    case Body::blocked: return Action::done;
    case Body::sending: return std::nullopt;
    case Body::review: return Action::later;
  }
  return std::nullopt;
}

std::optional<FailureReportReview::Action> FailureReportReview::focusAction(bool returnSendsReport) const {
  // In review with the flag off, Return has no action, so Escape's "Later" takes the focus. During
  // sending both are empty and the loop below returns nothing.
  const auto action = returnAction(returnSendsReport) ? returnAction(returnSendsReport) : escapeAction();
  for (const auto& button : footerButtons())
    if (action && button.action == *action && button.enabled) return action;
  return std::nullopt;
}

// Any state other than Preparing gets the second text, so the answer only makes sense while body()
// is sending.
std::string FailureReportReview::sendingTitle() const {
  return std::holds_alternative<Upload::Preparing>(uploadState) ? L10n::tr("Preparing support report\u2026")
                                                                 : L10n::tr("Sending securely\u2026");
}

std::string FailureReportReview::sendingCounts() const {
  // The upload state's own count is preferred; the report's count stands in while the state has
  // none.
  const std::int64_t replacements = Upload::redactionReplacementCount(uploadState).value_or(report.redactionReplacementCount);
  // One text per count, so that each takes its own plural form.
  std::string counts =
      L10n::format("%d redacted diagnostic files", {static_cast<long long>(report.includedLogCount)}) + " \u00b7 " +
      L10n::format("%d identifiers removed", {static_cast<long long>(replacements)});
  // What the last check before sending found by shape alone, which no rule had named.
  if (const auto* uploading = std::get_if<Upload::Uploading>(&uploadState); uploading && uploading->secondPassCount > 0)
    counts += " \u00b7 " + L10n::format("%d of them by the final check", {static_cast<long long>(uploading->secondPassCount)});
  return counts;
}

std::string FailureReportReview::successDetail() const {
  return L10n::format(
      "We'll use this report to improve %@ on Linux computers. This run will show as Uploaded in your run history.",
      {report.primaryContextLabel()});
}

}  // namespace kelmar::ui::diagnostics
