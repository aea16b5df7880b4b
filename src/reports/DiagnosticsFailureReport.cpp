/*
 * Holds the text and JSON forms of a failure report, and the small decisions made from one. Two
 * tables tie trigger and game source values to their stored text; writing and parsing both go
 * through them, which keeps the two directions in step. Encoding a report calls on the encoders of
 * its game and evidence, and decoding mirrors that, throwing on text it does not know. The upload
 * policy reads a finished report and the prompt check reads the user defaults; neither changes
 * what it reads.
 */
#include "reports/DiagnosticsFailureReport.h"

#include <array>
#include <cctype>
#include <utility>

#include "base/Json.h"
#include "base/Text.h"
#include "localization/L10n.h"
#include "platform/UserDefaults.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::reports {

namespace {

using Trigger = DiagnosticsFailureReportTrigger;

// One row serves the stored text, the label, the parser and the game-result flag of a trigger. The
// views point at string literals, so they stay valid for the whole run. Changing a raw text makes
// reports saved with the old one fail to decode; a label is also the translation key.
struct TriggerRow {
  Trigger trigger;
  std::string_view raw;
  std::string_view label;
  bool describesGameResult;
};

// A new trigger needs a row here and a larger array size. With the size raised but the row
// forgotten, the array would still compile and end in a zeroed row, whose empty raw text would
// parse as steamLaunchTimeout. Two rows share the label "Setup issue detected", so a label cannot
// be turned back into a trigger.
constexpr std::array<TriggerRow, 10> kTriggers = {{
    {Trigger::steamLaunchTimeout, "steam_launch_timeout", "Steam launch timeout", true},
    {Trigger::steamLauncherFailed, "steam_launcher_failed", "Steam launcher failed", true},
    {Trigger::gameExitedDuringStartup, "game_exited_during_startup", "Game quit during startup", true},
    {Trigger::gameExitedUnexpectedly, "game_exited_unexpectedly", "Game stopped unexpectedly", true},
    {Trigger::classifiedLogFailure, "classified_log_failure", "Setup issue detected", true},
    {Trigger::runtimeDoctorFailure, "runtime_doctor_failure", "Runtime health failure", true},
    {Trigger::launchDidNotReachTheGame, "launch_did_not_reach_the_game", "Launch stopped before the game started", false},
    {Trigger::launchCleanupDidNotFinish, "launch_cleanup_did_not_finish", "Launch cleanup did not finish", false},
    {Trigger::launchInterrupted, "launch_interrupted", "Kelmar stopped before the launch finished", false},
    {Trigger::steamSetupFailed, "steam_setup_failed", "Setup issue detected", false},
}};

const TriggerRow& row(Trigger trigger) {
  for (const auto& r : kTriggers) {
    if (r.trigger == trigger) return r;
  }
  // Index 4 is classifiedLogFailure, also the default trigger of a new report. The fallback goes
  // by position, so moving rows changes it.
  return kTriggers[4];
}

using Source = DiagnosticsFailureReportGame::Source;
// Read by rawValue when writing and by the game decoder when parsing.
constexpr std::array<std::pair<Source, std::string_view>, 3> kSources = {{
    {Source::steamRun, "steam_run"},
    {Source::launchScope, "launch_scope"},
    {Source::unknownLegacy, "unknown_legacy"},
}};

// A UUID's text in its canonical upper-case form; a text of another shape does not
// decode, as the platform's UUID decoding refuses it.
std::string uuid(const std::string& text, const char* key) {
  // 36 characters are 32 hex digits and 4 hyphens. The loop below stops at the first character out
  // of place.
  bool shaped = text.size() == 36;
  for (std::size_t i = 0; shaped && i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    // isxdigit is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    shaped = hyphen ? text[i] == '-' : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
  }
  if (!shaped) throw Json::DecodingError(std::string("bad UUID for \"") + key + "\"");
  // Reports are compared by text, so a lower-case "ab12..." in the file has to become "AB12..." to
  // equal the same id made in upper case.
  return Text::uppercased(text);
}

// An absent date adds no key at all, not a null.
void setDate(nlohmann::json& out, const char* key, const std::optional<Date>& date) {
  if (date) out[key] = Json::encodeDateISO(*date);
}

}  // namespace

std::string_view rawValue(DiagnosticsFailureReportGame::Source source) {
  for (const auto& [value, raw] : kSources) {
    if (value == source) return raw;
  }
  // Same text as the struct's default source, so a value outside the table still writes something
  // the decoder accepts.
  return "unknown_legacy";
}

// The index keeps ids apart when rule and source repeat: two launch lines in a row become
// "0-kelmar.launch-Launch with Kelmar" and "1-kelmar.launch-Launch with Kelmar". The id therefore
// depends on the line's place in the list.
DiagnosticsFailureReportEvidence DiagnosticsFailureReportEvidence::of(std::size_t index,
                                                                      const diagnostics::DiagnosticsEvidence& evidence) {
  return {std::to_string(index) + "-" + evidence.rule + "-" + evidence.source, evidence.category, evidence.rule,
          evidence.source, evidence.line};
}

std::string_view rawValue(DiagnosticsFailureReportTrigger trigger) { return row(trigger).raw; }

// The match is exact, case included. An unknown text gives nullopt, which the report decoder turns
// into a DecodingError.
std::optional<DiagnosticsFailureReportTrigger> triggerFromRaw(std::string_view text) {
  for (const auto& r : kTriggers) {
    if (r.raw == text) return r.trigger;
  }
  return std::nullopt;
}

std::string label(DiagnosticsFailureReportTrigger trigger) { return L10n::tr(row(trigger).label); }
bool describesGameResult(DiagnosticsFailureReportTrigger trigger) { return row(trigger).describesGameResult; }

std::string_view rawValue(DiagnosticsFailureReportConfidence confidence) {
  return confidence == DiagnosticsFailureReportConfidence::high ? "high" : "medium";
}

std::string label(DiagnosticsFailureReportConfidence confidence) {
  return L10n::tr(confidence == DiagnosticsFailureReportConfidence::high ? "High confidence" : "Medium confidence");
}

// These texts are separate from the trigger texts even where they look alike: a launcher exit is
// "steam_launcher_exited" here but "steam_launcher_failed" as a trigger.
std::string_view rawValue(SteamSessionFailureKind kind) {
  switch (kind) {
    case SteamSessionFailureKind::steamLaunchTimeout: return "steam_launch_timeout";
    case SteamSessionFailureKind::steamLauncherExited: return "steam_launcher_exited";
    case SteamSessionFailureKind::steamSetupFailed: return "steam_setup_failed";
    case SteamSessionFailureKind::other: return "other";
  }
  // Reached just for a value outside the enumerators, for example one cast from an integer.
  return "other";
}

// Busy covers packaging and sending; the idle state and the three end states are not busy.
bool DiagnosticsFailureReportUploadState::isBusy(const State& state) {
  return std::holds_alternative<Preparing>(state) || std::holds_alternative<Uploading>(state);
}

// The count travels with the Uploading state alone, so Preparing gives nullopt although isBusy is
// true for it.
std::optional<std::int64_t> DiagnosticsFailureReportUploadState::redactionReplacementCount(const State& state) {
  if (const auto* uploading = std::get_if<Uploading>(&state)) return uploading->redactionReplacementCount;
  return std::nullopt;
}

std::string DiagnosticsFailureReport::primaryContextLabel() const { return game ? game->title : label(trigger); }

// App 42 gives "kelmar.failureReportAutoPromptMuted.42". Mutes are stored under this text, so a
// changed prefix would forget them.
std::string DiagnosticsFailureReport::autoPromptMutedKey(std::uint64_t appID) {
  return "kelmar.failureReportAutoPromptMuted." + std::to_string(appID);
}

// A failure without an app ID has no key to mute under and may prompt. With an ID, a missing entry
// counts as not muted, so a stored true is what stops the prompt.
bool DiagnosticsFailureReport::allowsAutoPrompt(std::optional<std::uint64_t> appID,
                                                const platform::UserDefaults& defaults) {
  if (!appID) return true;
  return !defaults.boolean(autoPromptMutedKey(*appID)).value_or(false);
}

// The checks run from the most explicit to the most indirect: the caller's flag, the flag saved in
// the report, then what the classifier found.
bool DiagnosticsFailureReportUploadPolicy::isProtectedStartupBlocker(const DiagnosticsFailureReport& report,
                                                                     bool forceProtectedStartupBlocker) {
  if (forceProtectedStartupBlocker) return true;
  // A saved false does not settle the matter; like an absent flag, it lets the category and
  // evidence checks below decide.
  if (report.protectedStartupBlocker.value_or(false)) return true;
  // Without a game, an anti-cheat category or evidence line does not block, since there is no
  // protected game it could refer to.
  if (!report.game) return false;
  if (report.failureCategory == DiagnosticsFailureCategory::antiCheatOrDRM) return true;
  // One matching line is enough, even when the report's main category is something else.
  for (const auto& item : report.evidence) {
    if (item.category == DiagnosticsFailureCategory::antiCheatOrDRM) return true;
  }
  return false;
}

bool DiagnosticsFailureReportUploadPolicy::canUpload(const DiagnosticsFailureReport& report,
                                                     bool forceProtectedStartupBlocker) {
  return !isProtectedStartupBlocker(report, forceProtectedStartupBlocker);
}

void to_json(nlohmann::json& out, const DiagnosticsFailureReportGame& game) {
  out = nlohmann::json::object();
  out["steamAppID"] = game.steamAppID;
  out["title"] = game.title;
  out["executableName"] = game.executableName;
  out["backend"] = game.backend;
  out["startedAt"] = Json::encodeDateISO(game.startedAt);
  setDate(out, "endedAt", game.endedAt);
  Json::setOptional(out, "durationSeconds", game.durationSeconds);
  Json::setOptional(out, "exitCode", game.exitCode);
  out["source"] = std::string(rawValue(game.source));
}

void from_json(const nlohmann::json& in, DiagnosticsFailureReportGame& game) {
  game.steamAppID = Json::required<std::uint64_t>(in, "steamAppID");
  game.title = Json::required<std::string>(in, "title");
  game.executableName = Json::required<std::string>(in, "executableName");
  game.backend = Json::required<std::string>(in, "backend");
  game.startedAt = Json::requiredWholeSecondDateISO(in, "startedAt");
  game.endedAt = Json::optionalWholeSecondDateISO(in, "endedAt");
  game.durationSeconds = Json::optional<double>(in, "durationSeconds");
  game.exitCode = Json::optional<std::int32_t>(in, "exitCode");
  // A missing source key is accepted and leaves this default, while a text that is present but not
  // in the table is refused below.
  game.source = Source::unknownLegacy;
  if (const auto raw = Json::optional<std::string>(in, "source")) {
    bool known = false;
    for (const auto& [value, text] : kSources) {
      if (text == *raw) {
        game.source = value;
        known = true;
      }
    }
    if (!known) throw Json::DecodingError("unknown game source \"" + *raw + "\"");
  }
}

// The classifier's evidence object with its id beside.
void to_json(nlohmann::json& out, const DiagnosticsFailureReportEvidence& evidence) {
  // The assignment replaces the whole object, so the id has to be added after it.
  out = diagnostics::DiagnosticsEvidence{evidence.category, evidence.rule, evidence.source, evidence.line};
  out["id"] = evidence.id;
}

void from_json(const nlohmann::json& in, DiagnosticsFailureReportEvidence& evidence) {
  // Reads the classifier's fields from the same flat object that also holds the id; the id is then
  // read on its own.
  const auto line = in.get<diagnostics::DiagnosticsEvidence>();
  evidence = {Json::required<std::string>(in, "id"), line.category, line.rule, line.source, line.line};
}

void to_json(nlohmann::json& out, const DiagnosticsUploadedFailureReport& receipt) {
  out = nlohmann::json::object();
  out["dedupeKey"] = receipt.dedupeKey;
  out["remoteReportID"] = receipt.remoteReportID;
  out["uploadedAt"] = Json::encodeDateISO(receipt.uploadedAt);
  out["title"] = receipt.title;
  Json::setOptional(out, "gameTitle", receipt.gameTitle);
}

// Fields are filled one by one, so a throw halfway leaves the receipt partly written; decode into
// a fresh value.
void from_json(const nlohmann::json& in, DiagnosticsUploadedFailureReport& receipt) {
  receipt.dedupeKey = Json::required<std::string>(in, "dedupeKey");
  receipt.remoteReportID = Json::required<std::string>(in, "remoteReportID");
  receipt.uploadedAt = Json::requiredWholeSecondDateISO(in, "uploadedAt");
  receipt.title = Json::required<std::string>(in, "title");
  receipt.gameTitle = Json::optional<std::string>(in, "gameTitle");
}

// The keys here must match those in from_json below. Dates are written in whole seconds, so a
// report created with a finer time does not compare equal to its decoded copy.
void to_json(nlohmann::json& out, const DiagnosticsFailureReport& report) {
  out = nlohmann::json::object();
  out["schemaVersion"] = report.schemaVersion;
  out["id"] = report.id;
  Json::setOptional(out, "uploadIdempotencyKey", report.uploadIdempotencyKey);
  out["createdAt"] = Json::encodeDateISO(report.createdAt);
  out["dedupeKey"] = report.dedupeKey;
  out["title"] = report.title;
  out["summary"] = report.summary;
  out["trigger"] = std::string(rawValue(report.trigger));
  out["confidence"] = std::string(rawValue(report.confidence));
  out["failureCategory"] = report.failureCategory;
  out["evidence"] = report.evidence;
  Json::setOptional(out, "steamSessionID", report.steamSessionID);
  setDate(out, "sessionStartedAt", report.sessionStartedAt);
  setDate(out, "sessionEndedAt", report.sessionEndedAt);
  Json::setOptional(out, "game", report.game);
  Json::setOptional(out, "protectedStartupBlocker", report.protectedStartupBlocker);
  out["packagePath"] = report.packagePath;
  out["includedLogCount"] = report.includedLogCount;
  out["redactionReplacementCount"] = report.redactionReplacementCount;
  Json::setOptional(out, "launchSnapshot", report.launchSnapshot);
}

void from_json(const nlohmann::json& in, DiagnosticsFailureReport& report) {
  report.schemaVersion = Json::required<std::int64_t>(in, "schemaVersion");
  report.id = uuid(Json::required<std::string>(in, "id"), "id");
  // An absent key leaves the field untouched, which means empty for a newly constructed report. A
  // malformed key fails the whole decode instead of being dropped.
  if (const auto key = Json::optional<std::string>(in, "uploadIdempotencyKey")) {
    report.uploadIdempotencyKey = uuid(*key, "uploadIdempotencyKey");
  }
  report.createdAt = Json::requiredWholeSecondDateISO(in, "createdAt");
  report.dedupeKey = Json::required<std::string>(in, "dedupeKey");
  report.title = Json::required<std::string>(in, "title");
  report.summary = Json::required<std::string>(in, "summary");
  const auto trigger = Json::required<std::string>(in, "trigger");
  const auto parsedTrigger = triggerFromRaw(trigger);
  if (!parsedTrigger) throw Json::DecodingError("unknown report trigger \"" + trigger + "\"");
  report.trigger = *parsedTrigger;
  const auto confidence = Json::required<std::string>(in, "confidence");
  if (confidence == "high") {
    report.confidence = DiagnosticsFailureReportConfidence::high;
  } else if (confidence == "medium") {
    report.confidence = DiagnosticsFailureReportConfidence::medium;
  } else {
    throw Json::DecodingError("unknown report confidence \"" + confidence + "\"");
  }
  report.failureCategory = Json::required<DiagnosticsFailureCategory>(in, "failureCategory");
  // Goes through the evidence decoder above, so one bad line refuses the whole report.
  report.evidence = Json::required<std::vector<DiagnosticsFailureReportEvidence>>(in, "evidence");
  report.steamSessionID = Json::optional<std::string>(in, "steamSessionID");
  report.sessionStartedAt = Json::optionalWholeSecondDateISO(in, "sessionStartedAt");
  report.sessionEndedAt = Json::optionalWholeSecondDateISO(in, "sessionEndedAt");
  report.game = Json::optional<DiagnosticsFailureReportGame>(in, "game");
  report.protectedStartupBlocker = Json::optional<bool>(in, "protectedStartupBlocker");
  report.packagePath = Json::required<std::string>(in, "packagePath");
  report.includedLogCount = Json::required<std::int64_t>(in, "includedLogCount");
  report.redactionReplacementCount = Json::required<std::int64_t>(in, "redactionReplacementCount");
  report.launchSnapshot = Json::optional<LaunchSnapshot>(in, "launchSnapshot");
}

}  // namespace kelmar::reports
