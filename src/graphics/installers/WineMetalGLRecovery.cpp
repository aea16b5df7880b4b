/*
 * Picks the failed startup run that earns a WineMetalGL retry, judges how each stored attempt
 * went, and keeps the attempts in a JSON file. The judging half works on the sessions and attempts
 * passed in: outcome finds the retry run through retryRun, resolve applies outcome to a whole
 * list, and the last three lookups read that resolved list. The store half has process-wide state:
 * its changes go through readModifyWrite, which holds one lock over the file and the set of ended
 * Steam sessions. Steam session IDs are upper-cased before they are compared, so a caller's letter
 * case does not matter.
 */
#include "graphics/installers/WineMetalGLRecovery.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <system_error>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/Text.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "evidence/KnownInputSourceFailure.h"
#include "graphics/installers/WineMetalGLPrefix.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/plans/GraphicsBackendSessionOutcomes.h"
#include "history/LocalCompatibilityRunSessionVerdicts.h"
#include "steam/SteamAppRequestLog.h"

namespace kelmar::graphics::installers {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Accepts the 8-4-4-4-12 text form in either letter case: dashes at indexes 8, 13, 18 and 23, hex
// digits at the other 32 places.
bool isUUID(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast matters: std::isxdigit is undefined for a negative char, which a non-ASCII byte can
    // be.
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::string canonicalSessionID(std::string_view text) { return Text::uppercased(text); }

}  // namespace

json encode(const WineMetalGLRecoveryAttempt& attempt) {
  json out = json::object();
  out["appID"] = attempt.appID;
  out["steamSessionID"] = attempt.steamSessionID;
  out["nativeRunID"] = attempt.nativeRunID;
  out["requestedAt"] = Json::encodeDateISO(attempt.requestedAt);
  // An open attempt is written without closedAt, and the missing key is what makes it open again
  // after decoding.
  if (attempt.closedAt) out["closedAt"] = Json::encodeDateISO(*attempt.closedAt);
  Json::setOptional(out, "notSent", attempt.notSent);
  Json::setOptional(out, "reason", attempt.reason);
  return out;
}

WineMetalGLRecoveryAttempt decodeAttempt(const json& in) {
  WineMetalGLRecoveryAttempt attempt;
  // The ID must be a JSON unsigned integer, so -1, 1.5 and the string "70" are all refused.
  auto appID = in.is_object() ? in.find("appID") : in.end();
  if (!in.is_object() || appID == in.end() || !appID->is_number_unsigned())
    throw Json::DecodingError("bad value for \"appID\"");
  attempt.appID = appID->get<std::uint64_t>();
  const auto session = Json::required<std::string>(in, "steamSessionID");
  if (!isUUID(session)) throw Json::DecodingError("bad value for \"steamSessionID\"");
  // Upper-cased on the way in, so a file holding a lower-case ID decodes to the same value as one
  // holding the upper-case form.
  attempt.steamSessionID = canonicalSessionID(session);
  attempt.nativeRunID = Json::required<std::string>(in, "nativeRunID");
  attempt.requestedAt = Json::requiredWholeSecondDateISO(in, "requestedAt");
  attempt.closedAt = Json::optionalWholeSecondDateISO(in, "closedAt");
  attempt.notSent = Json::optional<bool>(in, "notSent");
  attempt.reason = Json::optional<std::string>(in, "reason");
  return attempt;
}

json encode(const WineMetalGLRecoveryDocument& document) {
  json attempts = json::array();
  for (const auto& attempt : document.attempts) attempts.push_back(encode(attempt));
  return json{{"schemaVersion", document.schemaVersion}, {"attempts", std::move(attempts)}};
}

WineMetalGLRecoveryDocument decodeDocument(const json& in) {
  WineMetalGLRecoveryDocument document;
  document.schemaVersion = Json::required<std::int64_t>(in, "schemaVersion");
  auto attempts = in.find("attempts");
  if (attempts == in.end() || !attempts->is_array()) throw Json::DecodingError("missing key \"attempts\"");
  // One attempt that does not decode fails the whole document; load then answers with no attempts
  // at all.
  for (const auto& attempt : *attempts) document.attempts.push_back(decodeAttempt(attempt));
  return document;
}

namespace WineMetalGLRecovery {

namespace Verdicts = history::LocalCompatibilityRunSessionVerdicts;

json encode(const Resolved& resolved) {
  json out{{"attempt", installers::encode(resolved.attempt)},
           {"outcome", std::string(plans::rawValue(resolved.outcome))},
           {"reason", resolved.reason}};
  Json::setOptional(out, "runSessionID", resolved.runSessionID);
  return out;
}

// Wraps the request log as a function value, so a caller of candidate can pass another source of
// request times.
LastRequestedAt standardLastRequestedAt() {
  return [](std::uint64_t appID) { return steam::SteamAppRequestLog::lastRequestedAt(appID); };
}

std::string runID(const Session& session) {
  const Record* first = nullptr;
  // Searches for the smallest pair of start time and ID, so the order of the records does not
  // matter: starts 5, 3, 3 with IDs c, b, a give a.
  for (const auto& record : session.records)
    if (!first || record.startedAt < first->startedAt || (record.startedAt == first->startedAt && record.id < first->id))
      first = &record;
  return first ? first->id : session.id;
}

// Two signs are checked because a new request can exist before any record of its run does. The
// slack keeps the native run's own request from counting: with a native start at 100 s, a request
// at 101 s is ignored and one at 102 s counts.
bool userStartedAgain(std::uint64_t appID, Date nativeStartedAt, Date nativeEndedAt, const std::vector<Record>& records,
                      const std::optional<Date>& lastRequestedAt) {
  for (const auto& record : records)
    if (record.steamAppID == appID && record.startedAt > nativeEndedAt) return true;
  return lastRequestedAt && *lastRequestedAt > nativeStartedAt + restartSlack;
}

std::optional<Candidate> candidate(const std::vector<Session>& sessions,
                                   const std::map<std::uint64_t, plans::GraphicsBackendPlan>& plans,
                                   const std::vector<Attempt>& attempts, const std::string& steamSessionID,
                                   Date steamSessionStartedAt, Date now, const LastRequestedAt& lastRequestedAt) {
  std::vector<const Session*> sorted;
  // Records of all sessions are pooled, because a restart of the game may have been recorded in a
  // different session from the failed one.
  std::vector<Record> records;
  for (const auto& session : sessions) {
    sorted.push_back(&session);
    records.insert(records.end(), session.records.begin(), session.records.end());
  }
  // Newest first, so the first session to pass every test below is the answer. A rejected session
  // does not end the search; an older one may still qualify.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Session* a, const Session* b) { return a->startedAt > b->startedAt; });
  const std::string currentSession = canonicalSessionID(steamSessionID);
  for (const Session* session : sorted) {
    // A session without an end time may still be running, and one started before this Steam
    // session belongs to an earlier one.
    if (!session->endedAt || session->startedAt < steamSessionStartedAt) continue;
    if (now - *session->endedAt > recentFailureLimit) continue;
    // A run without a known duration cannot be shown to be short, so it is skipped. Exactly 15 s
    // still passes; 15.4 s does not.
    if (!session->durationSeconds || *session->durationSeconds > std::chrono::duration<double>(observationWindow).count())
      continue;
    if (!Verdicts::isLegacyOpenGLStartupFailure(*session, true)) continue;
    if (evidence::KnownInputSourceFailure::matches(*session)) continue;
    // An empty function is allowed and means no request time is known; the records alone then
    // decide.
    const auto requested = lastRequestedAt ? lastRequestedAt(session->steamAppID) : std::nullopt;
    if (userStartedAgain(session->steamAppID, session->startedAt, *session->endedAt, records, requested)) continue;
    // Any attempt for this app and Steam session blocks another, whatever came of it, even one
    // whose request was not sent. A new Steam session ID allows a retry again.
    const bool attempted = std::any_of(attempts.begin(), attempts.end(), [&](const Attempt& attempt) {
      return attempt.appID == session->steamAppID && canonicalSessionID(attempt.steamSessionID) == currentSession;
    });
    if (attempted) continue;
    auto plan = plans.find(session->steamAppID);
    if (plan == plans.end()) continue;
    if (plans::GraphicsBackendPlanStore::backendEvidence(session->records, plan->second).empty()) continue;
    return Candidate{session->steamAppID, plan->second.gameName, runID(*session), session->startedAt, *session->endedAt};
  }
  return std::nullopt;
}

std::optional<Session> retryRun(const Attempt& attempt, const std::vector<Session>& sessions) {
  // A run may be recorded as starting slightly before its request: for a request at 100 s, a start
  // at 98 s is accepted and one at 97 s is not.
  const Date earliest = attempt.requestedAt - requestSlack;
  const Session* found = nullptr;
  for (const auto& session : sessions) {
    if (session.steamAppID != attempt.appID || session.startedAt < earliest) continue;
    if (attempt.closedAt && session.startedAt > *attempt.closedAt) continue;
    // The native run can fall inside the time range as well, so it is excluded by its record ID.
    const bool native = std::any_of(session.records.begin(), session.records.end(),
                                    [&](const Record& record) { return record.id == attempt.nativeRunID; });
    if (native) continue;
    // Keeps the earliest match, so a later start of the same game does not take the place of the
    // retry being judged.
    if (!found || session.startedAt < found->startedAt) found = &session;
  }
  if (!found) return std::nullopt;
  return *found;
}

// The first rule that matches wins, and their order matters: no run, wrong backend, still running,
// ended around the close, failed, succeeded. What is left is inconclusive.
Judgement outcome(const Attempt& attempt, const std::vector<Session>& sessions) {
  // An attempt whose request was not sent does not count as waiting, even while it is open.
  const bool waiting = attempt.isOpen() && attempt.notSent != true;
  auto run = retryRun(attempt, sessions);
  if (!run) {
    if (waiting) return {Outcome::pending, std::nullopt, "waiting for the run"};
    if (attempt.notSent == true) return {Outcome::abandoned, std::nullopt, attempt.reason.value_or("request not sent")};
    return {Outcome::abandoned, std::nullopt, "no run after the request"};
  }
  const Record* diagnostics = Verdicts::diagnosticsRecord(*run);
  // A run without a diagnostics record is treated as not being on WineMetalGL.
  const bool onWineMetalGL = diagnostics && diagnostics->backend == history::LocalCompatibilityBackend::wineMetalGL;
  const bool ended = run->endedAt.has_value();
  if (!onWineMetalGL) {
    // The backend of a running session is left undecided while the attempt waits; once the run has
    // ended or the attempt is closed, it counts as abandoned.
    if (!ended && waiting) return {Outcome::pending, run, "run is not on WineMetalGL"};
    return {Outcome::abandoned, run, "run was not on WineMetalGL"};
  }
  if (!ended) {
    if (attempt.isOpen()) return {Outcome::pending, run, "WineMetalGL run in progress"};
    return {Outcome::inconclusive, run, "closed before the WineMetalGL run ended"};
  }
  // Stands before the failure test so that a run that ended along with the attempt is not blamed
  // on WineMetalGL. With a close at 100 s, an end at 97 s or later is inconclusive, while one at
  // 96 s is judged below.
  if (attempt.closedAt && *run->endedAt >= *attempt.closedAt - closingSlack)
    return {Outcome::inconclusive, run, "WineMetalGL run ended as the attempt closed"};
  if (plans::GraphicsBackendPlanStore::isWineMetalGLStartupFailure(*run, true) || Verdicts::isQuietStartupExit(*run))
    return {Outcome::failed, run, "WineMetalGL run failed"};
  // Success needs all three signs. A run of exactly 15 s, or one of unknown duration, falls
  // through to inconclusive.
  if (run->durationSeconds && *run->durationSeconds > std::chrono::duration<double>(observationWindow).count() &&
      Verdicts::windowVerdict(*run) == history::LocalCompatibilitySessionWindowVerdict::sawWindow &&
      plans::GraphicsBackendPlanStore::isSuccessfulBackendSession(*run))
    return {Outcome::succeeded, run, "WineMetalGL run succeeded with a window"};
  return {Outcome::inconclusive, run, "WineMetalGL run proved nothing"};
}

std::vector<Resolved> resolve(const std::vector<Attempt>& attempts, const std::vector<Session>& sessions) {
  std::vector<Resolved> out;
  out.reserve(attempts.size());
  // Results keep the order of the attempts, which the backward search in attempt below depends on.
  for (const auto& attempt : attempts) {
    auto judged = outcome(attempt, sessions);
    out.push_back({attempt, judged.outcome, std::move(judged.reason),
                   judged.run ? std::optional<std::string>(judged.run->id) : std::nullopt});
  }
  return out;
}

std::optional<Resolved> attempt(const Session& answering, const std::vector<Resolved>& resolved) {
  for (auto it = resolved.rbegin(); it != resolved.rend(); ++it) {
    if (it->attempt.appID != answering.steamAppID) continue;
    // The session is matched as the native run that led to the attempt, not as the retry run.
    const bool ownRun = std::any_of(answering.records.begin(), answering.records.end(),
                                    [&](const Record& record) { return record.id == it->attempt.nativeRunID; });
    if (ownRun) return *it;
  }
  return std::nullopt;
}

std::map<std::uint64_t, Outcome> planStates(const std::vector<Resolved>& resolved) {
  std::map<std::uint64_t, const Resolved*> latest;
  for (const auto& entry : resolved) {
    // A first lookup creates a null entry, which the next line fills. With equal request times the
    // later entry in the list wins.
    auto& kept = latest[entry.attempt.appID];
    if (!kept || entry.attempt.requestedAt >= kept->attempt.requestedAt) kept = &entry;
  }
  std::map<std::uint64_t, Outcome> out;
  for (const auto& [appID, entry] : latest) out[appID] = entry->outcome;
  return out;
}

std::set<std::string> unprovenRuns(const std::vector<Resolved>& resolved) {
  std::set<std::string> out;
  for (const auto& entry : resolved)
    if (entry.outcome == Outcome::inconclusive && entry.runSessionID) out.insert(*entry.runSessionID);
  return out;
}

}  // namespace WineMetalGLRecovery

namespace WineMetalGLRecoveryStore {

namespace {

struct State {
  std::mutex lock;
  // Upper-case IDs, guarded by lock. They are held in memory alone, so a new process starts with
  // none.
  std::set<std::string> endedSteamSessions;
};

State& state() {
  // Allocated once and not deleted, so the lock stays usable while other static objects are
  // destroyed at exit.
  static State& instance = *new State();
  return instance;
}

// The whole read, edit and write under the lock; `prepare` runs under it first and
// answers false to refuse the change without reading the file.
bool readModifyWrite(const Path& url, const std::function<bool(std::set<std::string>&)>& prepare,
                     const std::function<void(Attempts&)>& edit) {
  // The mutex is not recursive: an edit that called mutate would wait for itself.
  std::lock_guard guard(state().lock);
  if (!prepare(state().endedSteamSessions)) return false;
  const Attempts loaded = load(url);
  // The edit works on a copy so that the comparison can tell a real change from none and skip the
  // write.
  Attempts edited = loaded;
  edit(edited);
  if (edited == loaded) return false;
  save(edited, url);
  return true;
}

}  // namespace

Attempts load(const Path& url) {
  try {
    std::error_code ec;
    // With the error code overload, a path that cannot be examined counts as missing instead of
    // throwing.
    if (!fs::exists(url, ec)) return {};
    return decodeDocument(Json::parse(AtomicFile::read(url))).attempts;
  } catch (const std::exception&) {
    return {};
  }
}

// Takes no lock itself. A change based on earlier contents should go through mutate, or a write
// made in between is lost.
void save(const Attempts& attempts, const Path& url) {
  fs::create_directories(url.parent_path());
  const WineMetalGLRecoveryDocument document{kSchemaVersion, attempts};
  AtomicFile::write(url, Json::write(encode(document), {.style = Json::Style::pretty}));
}

bool mutate(const Path& url, const std::optional<std::string>& unlessEnded, const std::function<void(Attempts&)>& edit) {
  // The ended check shares the lock with the write. Either this edit is saved first and
  // endSteamSession then sees it, or the session is already marked and the edit is refused.
  return readModifyWrite(
      url,
      [&](std::set<std::string>& ended) { return !unlessEnded || !ended.contains(canonicalSessionID(*unlessEnded)); },
      edit);
}

ScopedEndedSessionsForTesting::ScopedEndedSessionsForTesting() {
  std::lock_guard guard(state().lock);
  // saved_ starts empty, so the swap both sets the real IDs aside and leaves an empty set.
  // Sessions ended during the scope go away with saved_.
  saved_.swap(state().endedSteamSessions);
}

ScopedEndedSessionsForTesting::~ScopedEndedSessionsForTesting() {
  std::lock_guard guard(state().lock);
  state().endedSteamSessions.swap(saved_);
}

bool endSteamSession(const std::string& steamSessionID, const std::string& reason, Date stoppedAt, const Path& url) {
  const std::string session = canonicalSessionID(steamSessionID);
  return readModifyWrite(
      url,
      [&](std::set<std::string>& ended) {
        ended.insert(session);
        return true;
      },
      [&](Attempts& attempts) {
        for (auto& attempt : attempts) {
          if (canonicalSessionID(attempt.steamSessionID) != session) continue;
          // A close later than the stop is pulled back: with a stop at 100 s, a close at 105 s
          // becomes 100 s with the new reason, and one at 98 s stays. Testing isOpen first keeps
          // the dereference valid.
          if (attempt.isOpen() || *attempt.closedAt > stoppedAt) attempt.close(reason, stoppedAt);
        }
      });
}

// Covers the attempts of every Steam session but marks none as ended, so mutate still accepts
// later edits for them. Attempts already closed keep their time and reason.
bool closeAllOpen(const std::string& reason, Date now, const Path& url) {
  return mutate(url, std::nullopt, [&](Attempts& attempts) {
    for (auto& attempt : attempts)
      if (attempt.isOpen()) attempt.close(reason, now);
  });
}

}  // namespace WineMetalGLRecoveryStore
}  // namespace kelmar::graphics::installers
