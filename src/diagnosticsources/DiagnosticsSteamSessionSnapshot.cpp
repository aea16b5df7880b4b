/*
 * Collects the state of a Steam session for a package, from what the caller passes in and from the
 * records kept for NW.js and for the Steam setup, and converts the result to and from JSON.
 * steamSessionSnapshot() first copies session and process data, then selects NW.js entries by time
 * window and run, and last decides where the setup evidence comes from. Free text such as the
 * failure message and window title is redacted at that point, before encode() sees it. Fractions
 * of a second matter while selecting and are dropped only when encoding.
 */
#include "diagnosticsources/DiagnosticsSteamSessionSnapshot.h"

#include <initializer_list>
#include <string_view>

#include "base/Json.h"
#include "diagnosticsources/DiagnosticsPackageWriting.h"
#include "host/SteamInstaller.h"
#include "steam/flow/SteamBaselineFlowChecks.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {

using nlohmann::json;
using nwjs::NWJSRuntimeLaunchFailureLog::Entry;

namespace {

// Just below the whole second after `date` (the clock's smallest step below it).
diagnostics::DiagnosticsDate justBeforeNextSecond(diagnostics::DiagnosticsDate date) {
  // An end of 12:00:05 becomes the last instant before 12:00:06, so an entry stamped 12:00:05.700
  // still falls inside and one at 12:00:06 does not.
  return std::chrono::floor<std::chrono::seconds>(date) + std::chrono::seconds(1) - diagnostics::DiagnosticsDate::duration(1);
}

// The one app and time span that NW.js entries are held against. Without an end the span runs up
// to the current time.
struct RunScope {
  std::uint64_t appID = 0;
  diagnostics::DiagnosticsDate start{};
  std::optional<diagnostics::DiagnosticsDate> end;
};

// Tests that an entry is for the same app and that its span overlaps the run, both ends included.
// The start is moved 45 seconds earlier: for a run started at 12:00:00, an entry that ended at
// 11:59:20 matches and one that ended at 11:59:10 does not. Without a scope every entry matches.
bool matches(const Entry& entry, const std::optional<RunScope>& scope, diagnostics::DiagnosticsDate now) {
  if (!scope) return true;
  const diagnostics::DiagnosticsDate scopeEnd = scope->end ? justBeforeNextSecond(*scope->end) : now;
  return entry.steamAppID == scope->appID && entry.endedAt >= scope->start - std::chrono::seconds(45) &&
         entry.startedAt <= scopeEnd;
}

}  // namespace

// An open session reaches up to now. The end of a session that comes from a compatibility run is
// stretched over its whole last second; an end of any other origin is taken exactly.
diagnostics::DiagnosticsDate nwjsFailureWindowEnd(const diagnostics::SteamDiagnosticsSession& session, diagnostics::DiagnosticsDate now) {
  if (!session.endedAt) return now;
  if (session.origin == diagnostics::SteamDiagnosticsSession::Origin::compatibilityRun) return justBeforeNextSecond(*session.endedAt);
  return *session.endedAt;
}

// Returns the last install attempt and the last setup failure of the bottle, each judged on its
// own, so either can be absent while the other is present. A record stamped exactly at the given
// time is kept; an older one belongs to an earlier launch.
std::pair<std::optional<diagnostics::SteamInstallAttempt>, std::optional<diagnostics::SteamSetupFailure>> steamSetupEvidence(
    diagnostics::DiagnosticsDate since, const std::filesystem::path& steamPrefixURL) {
  std::optional<diagnostics::SteamInstallAttempt> attempt;
  if (const auto last = host::SteamInstaller::lastAttempt(steamPrefixURL); last && last->startedAt >= since)
    attempt = diagnostics::SteamInstallAttempt{last->startedAt, last->step, last->stepStartedAt, last->exitCode};
  auto failure = steam::SteamBaselineFlow::lastSetupFailure(steamPrefixURL);
  if (failure && failure->recordedAt < since) failure.reset();
  return {attempt, failure};
}

// Works with any of the pointers and optionals in the inputs missing, leaving the matching fields
// at their defaults. The order matters at the end: an ended session returns before the bottle's
// setup records are read.
SteamSessionSnapshot steamSessionSnapshot(const SteamSessionInputs& in, const diagnostics::DiagnosticsRedactor& redactor) {
  SteamSessionSnapshot out;
  const diagnostics::SteamDiagnosticsSession* session = in.session;
  if (session) {
    // The id is redacted like the other free text, so it may differ from the id the session itself
    // holds.
    out.sessionID = redactor.redact(session->id).text;
    out.sessionOrigin = std::string(diagnostics::rawValue(session->origin));
    out.sessionStartedAt = session->startedAt;
    out.sessionEndedAt = session->endedAt;
    out.activeSession = session->isActive();
    out.logWindowStart = session->logWindowStart();
    out.logWindowEnd = session->logWindowEnd(in.now);
    out.highResolution = session->highResolution;
    out.msync = session->msync;
  }
  out.state = in.steamStateLabel;
  out.runtimeOperation = in.runtimePreparing ? "Preparing" : "Idle";
  if (in.failureMessage) out.failureMessage = redactor.redact(*in.failureMessage).text;
  if (in.snapshot) {
    out.sampledAt = in.snapshot->sampledAt;
    out.steamPID = in.snapshot->steamPID;
    out.webhelperPID = in.snapshot->webhelperPID;
    out.processCount = in.snapshot->processCount;
    out.totalResidentBytes = in.snapshot->totalResidentBytes;
    out.uptime = in.snapshot->uptime;
    // Only the title is text that needs redacting; the size is copied as it is.
    if (const auto& window = in.snapshot->window) {
      SteamWindowDiagnosticSnapshot diagnostic{std::nullopt, window->width, window->height};
      if (window->title) diagnostic.title = redactor.redact(*window->title).text;
      out.window = diagnostic;
    }
  }
  out.launchWatchdog = in.launchWatchdogEvidence;
  out.launchHandoff = in.launchHandoffEvidence;

  std::optional<RunScope> scope;
  // A selected run takes precedence over the game log scope. With neither, the scope stays empty
  // and entries are limited by the session window alone.
  if (in.run)
    scope = RunScope{in.run->steamAppID, in.run->startedAt, in.run->endedAt};
  else if (in.gameLogScope)
    scope = RunScope{in.gameLogScope->steamAppID, in.gameLogScope->startedAt, in.gameLogScope->endedAt};
  if (session) {
    // The same end is used for failures, pass entries and the activation, so the three describe
    // one window.
    const diagnostics::DiagnosticsDate windowEnd = nwjsFailureWindowEnd(*session, in.now);
    // Failures are stored for the whole window, even those of other apps; the scope below filters
    // only the pass entries.
    out.nwjsPreparationFailures = nwjs::NWJSRuntimeLaunchFailureLog::entries(session->startedAt, windowEnd);
    for (const Entry& entry : nwjs::NWJSRuntimeLaunchFailureLog::passEntries(session->startedAt, windowEnd))
      if (matches(entry, scope, in.now)) out.nwjsPassThroughs.push_back(entry);
    // The activation and component state are added only if NW.js played a part: the run is an
    // NW.js run, a pass entry matched, or a failure matches the scope. Failures whose reason
    // starts with "input_source_" remain listed but do not count for this.
    bool relevant = in.nwjsRun || !out.nwjsPassThroughs.empty();
    for (const Entry& entry : out.nwjsPreparationFailures) {
      if (relevant) break;
      relevant = !std::string_view(entry.reason).starts_with("input_source_") && matches(entry, scope, in.now);
    }
    if (relevant) {
      out.nwjsAutomaticLaunch = nwjs::NWJSRuntimeLaunchFailureLog::activation(windowEnd);
      if (in.steamPrefixURL) out.nwjsComponent = nwjsComponentState(*in.steamPrefixURL, in.componentLockURL);
    }
  }

  // An ended session keeps what was recorded during its launch; newer records in the
  // bottle belong to a later launch.
  if (session && !session->isActive()) {
    // Both values come from the session itself, so the bottle is not read. Fields filled in below
    // this return stay empty for an ended session.
    out.steamInstall = session->steamInstall;
    out.steamSetupFailure = session->steamSetupFailure;
    return out;
  }
  std::optional<diagnostics::DiagnosticsDate> since;
  // The watchdog's start is preferred over the session's. With neither there is no point in time
  // to compare with, and the setup evidence stays absent rather than showing a record of unknown
  // age.
  if (in.launchWatchdogEvidence)
    since = in.launchWatchdogEvidence->startedAt;
  else if (session)
    since = session->startedAt;
  if (since && in.steamPrefixURL) {
    auto [attempt, failure] = steamSetupEvidence(*since, *in.steamPrefixURL);
    out.steamInstall = std::move(attempt);
    out.steamSetupFailure = std::move(failure);
  }
  return out;
}

namespace {

// A package writes its dates in whole seconds; the NW.js log and the installer's record
// keep fractions in their own files, which are cut here.
json withWholeSecondDates(json object, std::initializer_list<const char*> keys) {
  // Rewrites only the named keys that are present: 10:15:30.900 is written as 10:15:30, and a
  // missing date stays missing. The object is taken by value, so the caller's copy keeps its
  // fractions.
  for (const char* key : keys)
    if (const auto date = Json::optionalDateISO(object, key)) object[key] = Json::encodeDateISO(*date);
  return object;
}

// The log encodes an entry as text, so it is parsed back into an object here; otherwise the array
// would hold strings of JSON.
json entries(const std::vector<Entry>& list) {
  json out = json::array();
  for (const Entry& entry : list)
    out.push_back(withWholeSecondDates(Json::parse(nwjs::NWJSRuntimeLaunchFailureLog::encode(entry)),
                                       {"startedAt", "endedAt"}));
  return out;
}

// The four flags are written even when false. The locked version and the last install are left out
// when unknown.
json encode(const NWJSComponentState& state) {
  json out = {{"archivePresent", state.archivePresent},
              {"archiveSizeMatches", state.archiveSizeMatches},
              {"installed", state.installed},
              {"sealed", state.sealed}};
  Json::setOptional(out, "lockedVersion", state.lockedVersion);
  if (state.lastInstall)
    out["lastInstall"] = withWholeSecondDates(nwjs::NWJSRuntimeComponentInstaller::encode(*state.lastInstall), {"at"});
  return out;
}

}  // namespace

// The seven keys set first are always written, empty lists included, and
// decodeSteamSessionSnapshot() requires the same seven. Since dates lose their fractions here, a
// snapshot with finer times does not compare equal after a round trip.
json encode(const SteamSessionSnapshot& s) {
  // Handed to the encoders of the setup records, so their dates take the same form as the others.
  const auto date = [](diagnostics::DiagnosticsDate value) { return Json::encodeDateISO(value); };
  json out = {{"activeSession", s.activeSession},
              {"state", s.state},
              {"runtimeOperation", s.runtimeOperation},
              {"processCount", s.processCount},
              {"totalResidentBytes", s.totalResidentBytes},
              {"nwjsPreparationFailures", entries(s.nwjsPreparationFailures)},
              {"nwjsPassThroughs", entries(s.nwjsPassThroughs)}};
  Json::setOptional(out, "sessionID", s.sessionID);
  Json::setOptional(out, "sessionOrigin", s.sessionOrigin);
  setOptionalDate(out, "sessionStartedAt", s.sessionStartedAt);
  setOptionalDate(out, "sessionEndedAt", s.sessionEndedAt);
  setOptionalDate(out, "logWindowStart", s.logWindowStart);
  setOptionalDate(out, "logWindowEnd", s.logWindowEnd);
  Json::setOptional(out, "failureMessage", s.failureMessage);
  setOptionalDate(out, "sampledAt", s.sampledAt);
  Json::setOptional(out, "steamPID", s.steamPID);
  Json::setOptional(out, "webhelperPID", s.webhelperPID);
  Json::setOptional(out, "uptime", s.uptime);
  // Width and height go together with the window; a window without a title still appears, just
  // without that key.
  if (s.window) {
    json window = {{"width", s.window->width}, {"height", s.window->height}};
    Json::setOptional(window, "title", s.window->title);
    out["window"] = std::move(window);
  }
  if (s.launchWatchdog) out["launchWatchdog"] = s.launchWatchdog->toJSON();
  if (s.launchHandoff) out["launchHandoff"] = s.launchHandoff->toJSON();
  Json::setOptional(out, "highResolution", s.highResolution);
  Json::setOptional(out, "msync", s.msync);
  if (s.nwjsAutomaticLaunch)
    out["nwjsAutomaticLaunch"] =
        withWholeSecondDates(Json::parse(nwjs::NWJSRuntimeLaunchFailureLog::encode(*s.nwjsAutomaticLaunch)), {"activatedAt"});
  if (s.nwjsComponent) out["nwjsComponent"] = encode(*s.nwjsComponent);
  if (s.steamInstall) out["steamInstall"] = diagnostics::encode(*s.steamInstall, date);
  if (s.steamSetupFailure) out["steamSetupFailure"] = diagnostics::encode(*s.steamSetupFailure, date);
  return out;
}

namespace {

// The list must be present and an array, though it may be empty. Each element is turned back into
// text because the log's decoder reads text, and the order of the list is kept.
std::vector<Entry> decodeEntries(const json& in, const char* key) {
  const json list = Json::required<json>(in, key);
  if (!list.is_array()) throw Json::DecodingError(std::string("bad value for \"") + key + "\"");
  std::vector<Entry> out;
  for (const json& entry : list) out.push_back(nwjs::NWJSRuntimeLaunchFailureLog::decodeEntry(entry.dump()));
  return out;
}

}  // namespace

// Optional keys that are absent leave their fields empty. A missing required key or a malformed
// date fails the whole decoding instead of giving a partly filled snapshot.
SteamSessionSnapshot decodeSteamSessionSnapshot(const json& in) {
  // Stricter than an optional lookup: a value that is not a string or does not parse throws. The
  // decoders of the two setup records below receive it for their dates.
  const auto date = [](const json& value) {
    const auto parsed = value.is_string() ? Json::parseISO8601(value.get<std::string>()) : std::nullopt;
    if (!parsed) throw Json::DecodingError("bad date");
    return *parsed;
  };
  SteamSessionSnapshot s;
  s.sessionID = Json::optional<std::string>(in, "sessionID");
  s.sessionOrigin = Json::optional<std::string>(in, "sessionOrigin");
  s.sessionStartedAt = Json::optionalDateISO(in, "sessionStartedAt");
  s.sessionEndedAt = Json::optionalDateISO(in, "sessionEndedAt");
  s.activeSession = Json::required<bool>(in, "activeSession");
  s.logWindowStart = Json::optionalDateISO(in, "logWindowStart");
  s.logWindowEnd = Json::optionalDateISO(in, "logWindowEnd");
  s.state = Json::required<std::string>(in, "state");
  s.runtimeOperation = Json::required<std::string>(in, "runtimeOperation");
  s.failureMessage = Json::optional<std::string>(in, "failureMessage");
  s.sampledAt = Json::optionalDateISO(in, "sampledAt");
  s.steamPID = Json::optional<std::int32_t>(in, "steamPID");
  s.webhelperPID = Json::optional<std::int32_t>(in, "webhelperPID");
  s.processCount = Json::required<std::int64_t>(in, "processCount");
  s.totalResidentBytes = Json::required<std::int64_t>(in, "totalResidentBytes");
  s.uptime = Json::optional<std::string>(in, "uptime");
  // The window may be absent, but an object without a width or height is rejected.
  if (const auto window = Json::optional<json>(in, "window"))
    s.window = SteamWindowDiagnosticSnapshot{Json::optional<std::string>(*window, "title"), Json::required<int>(*window, "width"),
                                             Json::required<int>(*window, "height")};
  if (const auto watchdog = Json::optional<json>(in, "launchWatchdog"))
    s.launchWatchdog = steam::SteamLaunchWatchdogEvidence::fromJSON(*watchdog);
  if (const auto handoff = Json::optional<json>(in, "launchHandoff"))
    s.launchHandoff = steam::SteamLaunchHandoffEvidence::fromJSON(*handoff);
  s.highResolution = Json::optional<bool>(in, "highResolution");
  s.msync = Json::optional<bool>(in, "msync");
  s.nwjsPreparationFailures = decodeEntries(in, "nwjsPreparationFailures");
  s.nwjsPassThroughs = decodeEntries(in, "nwjsPassThroughs");
  // As with the list entries, the activation goes through text because its decoder takes a string.
  if (const auto activation = Json::optional<json>(in, "nwjsAutomaticLaunch"))
    s.nwjsAutomaticLaunch = nwjs::NWJSRuntimeLaunchFailureLog::decodeActivation(activation->dump());
  // The state is filled completely before it is moved into the snapshot. Its four flags are
  // required once the object exists, matching what the component's encode() writes.
  if (const auto component = Json::optional<json>(in, "nwjsComponent")) {
    NWJSComponentState state;
    state.lockedVersion = Json::optional<std::string>(*component, "lockedVersion");
    state.archivePresent = Json::required<bool>(*component, "archivePresent");
    state.archiveSizeMatches = Json::required<bool>(*component, "archiveSizeMatches");
    state.installed = Json::required<bool>(*component, "installed");
    state.sealed = Json::required<bool>(*component, "sealed");
    // The installer's decoder takes the JSON value directly, unlike the log's decoders above.
    if (const auto last = Json::optional<json>(*component, "lastInstall"))
      state.lastInstall = nwjs::NWJSRuntimeComponentInstaller::decodeOutcome(*last);
    s.nwjsComponent = std::move(state);
  }
  if (const auto attempt = Json::optional<json>(in, "steamInstall")) s.steamInstall = diagnostics::decodeSteamInstallAttempt(*attempt, date);
  if (const auto failure = Json::optional<json>(in, "steamSetupFailure"))
    s.steamSetupFailure = diagnostics::decodeSteamSetupFailure(*failure, date);
  return s;
}

}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
