#pragma once
// The one-retry WineMetalGL recovery of an OpenGL game that failed right at startup on
// Wine's own OpenGL: which failed run deserves a retry, the attempt records kept in
// winemetalgl-recovery.json, and the rules that turn an attempt and the recorded run
// sessions into an outcome. An attempt stores facts only (app, Steam session, native
// run, request and close times, whether the request went out); outcomes are always
// recomputed from them and the current run history. Nothing here launches a game or
// touches the bottle.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/Error.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "graphics/plans/vocabulary/WineMetalGLRecoveryOutcome.h"
#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::graphics::installers {

using Date = std::chrono::system_clock::time_point;

struct WineMetalGLRecoveryAttempt {
  using Outcome = plans::WineMetalGLRecoveryOutcome;

  std::uint64_t appID = 0;
  std::string steamSessionID;  // a UUID, upper-case text form
  std::string nativeRunID;
  Date requestedAt{};
  std::optional<Date> closedAt;
  std::optional<bool> notSent;
  std::optional<std::string> reason;

  bool isOpen() const { return !closedAt.has_value(); }
  void close(std::string closingReason, Date at) {
    closedAt = at;
    reason = std::move(closingReason);
  }
  bool operator==(const WineMetalGLRecoveryAttempt&) const = default;
};

// Throws Json::DecodingError for a missing required key, a wrong type or a session ID
// that is no UUID. Dates are ISO 8601 with whole seconds.
nlohmann::json encode(const WineMetalGLRecoveryAttempt& attempt);
WineMetalGLRecoveryAttempt decodeAttempt(const nlohmann::json& json);

struct WineMetalGLRecoveryDocument {
  std::int64_t schemaVersion = 2;
  std::vector<WineMetalGLRecoveryAttempt> attempts;
};

nlohmann::json encode(const WineMetalGLRecoveryDocument& document);
WineMetalGLRecoveryDocument decodeDocument(const nlohmann::json& json);

namespace WineMetalGLRecovery {

using Session = history::LocalCompatibilityRunSession;
using Record = history::LocalCompatibilityRunRecord;
using Attempt = WineMetalGLRecoveryAttempt;
using Outcome = WineMetalGLRecoveryAttempt::Outcome;
using Path = std::filesystem::path;

// The longest native run that counts as a startup failure; a retry must run longer to
// count as a success.
inline constexpr std::chrono::seconds observationWindow{15};
inline constexpr std::chrono::seconds recentFailureLimit{120};
inline constexpr std::chrono::seconds requestSlack{2};
inline constexpr std::chrono::seconds closingSlack{3};
inline constexpr std::chrono::seconds restartSlack{1};

struct Resolved {
  Attempt attempt;
  Outcome outcome = Outcome::pending;
  std::string reason;
  std::optional<std::string> runSessionID;
  bool operator==(const Resolved&) const = default;
};

nlohmann::json encode(const Resolved& resolved);

struct Candidate {
  std::uint64_t appID = 0;
  std::string gameName;
  std::string nativeRunID;
  Date nativeStartedAt{};
  Date nativeEndedAt{};
  bool operator==(const Candidate&) const = default;
};

struct Judgement {
  Outcome outcome = Outcome::pending;
  std::optional<Session> run;  // the retry run, except when none was found
  std::string reason;
};

using LastRequestedAt = std::function<std::optional<Date>(std::uint64_t appID)>;
// SteamAppRequestLog::lastRequestedAt.
LastRequestedAt standardLastRequestedAt();

// The id of the session's first-started record (equal starts: the smaller id); the
// session's own id when it has no records.
std::string runID(const Session& session);

// The newest ended native run of this Steam session that failed at startup on a legacy
// OpenGL context, ended at most 120 s ago after at most 15 s, is no known input-source
// crash, was not started again, and whose game has a plan with evidence and no attempt
// yet in this Steam session.
std::optional<Candidate> candidate(const std::vector<Session>& sessions,
                                   const std::map<std::uint64_t, plans::GraphicsBackendPlan>& plans,
                                   const std::vector<Attempt>& attempts, const std::string& steamSessionID,
                                   Date steamSessionStartedAt, Date now,
                                   const LastRequestedAt& lastRequestedAt = standardLastRequestedAt());

// A record of the app started after the native end, or the app was requested more than
// 1 s after the native start.
bool userStartedAgain(std::uint64_t appID, Date nativeStartedAt, Date nativeEndedAt, const std::vector<Record>& records,
                      const std::optional<Date>& lastRequestedAt);

// The earliest session of the app that started between 2 s before the request and the
// close (open attempts: no limit) and is not the native run.
std::optional<Session> retryRun(const Attempt& attempt, const std::vector<Session>& sessions);

Judgement outcome(const Attempt& attempt, const std::vector<Session>& sessions);
std::vector<Resolved> resolve(const std::vector<Attempt>& attempts, const std::vector<Session>& sessions);
// The last resolved attempt of the session's app whose native run is one of its records.
std::optional<Resolved> attempt(const Session& answering, const std::vector<Resolved>& resolved);
// Per app, the outcome of its latest requested attempt.
std::map<std::uint64_t, Outcome> planStates(const std::vector<Resolved>& resolved);
// The retry runs that proved nothing: left out when run outcomes are counted.
std::set<std::string> unprovenRuns(const std::vector<Resolved>& resolved);

}  // namespace WineMetalGLRecovery

// The recovery file. Every read-modify-write holds one process-wide lock, under which
// the set of Steam sessions that ended in this process is kept too.
namespace WineMetalGLRecoveryStore {

using Path = std::filesystem::path;
using Attempts = std::vector<WineMetalGLRecoveryAttempt>;

inline constexpr std::int64_t kSchemaVersion = 2;

// A missing, unreadable or undecodable file gives no attempts. The schema version is
// not looked at.
Attempts load(const Path& url);
// Schema 2, pretty-printed with sorted keys, atomically; creates the folder. Throws.
void save(const Attempts& attempts, const Path& url);

// Loads, edits a copy and saves when the edit changed something; answers whether the
// file was rewritten. With `unlessEnded` naming a Steam session that has ended in this
// process, nothing is read and the edit is not called. The edit must not call back
// into the store. Save errors are thrown.
bool mutate(const Path& url, const std::optional<std::string>& unlessEnded, const std::function<void(Attempts&)>& edit);

// Marks the session ended (even when the write then fails) and closes its attempts
// that are open or were closed after the stop time.
bool endSteamSession(const std::string& steamSessionID, const std::string& reason, Date stoppedAt, const Path& url);
bool closeAllOpen(const std::string& reason, Date now, const Path& url);

// Test seam: while it lives no Steam session has ended in this process, and when it ends
// the set holds again exactly the sessions it held before, so a test leaves it as it
// found it.
class ScopedEndedSessionsForTesting {
 public:
  ScopedEndedSessionsForTesting();
  ~ScopedEndedSessionsForTesting();
  ScopedEndedSessionsForTesting(const ScopedEndedSessionsForTesting&) = delete;
  ScopedEndedSessionsForTesting& operator=(const ScopedEndedSessionsForTesting&) = delete;

 private:
  std::set<std::string> saved_;
};

}  // namespace WineMetalGLRecoveryStore
}  // namespace kelmar::graphics::installers
