/*
 * Links each launch attempt to a session, by the session id it already holds or, without one, by
 * app and start time. correlate indexes the sessions by id and passes the attempts through
 * correlatorLink, which then copies the session's outcome into the attempt. The index points into
 * the caller's list, so that list must not change during the call.
 */
#include "historyrefresh/LaunchSnapshotCorrelator.h"

#include <string>
#include <unordered_map>

#include "history/LocalCompatibilityRunSessionVerdicts.h"

namespace kelmar::historyrefresh::LaunchSnapshotCorrelator {

namespace {

using Date = std::chrono::system_clock::time_point;
using SessionsByID = std::unordered_map<std::string, const history::LocalCompatibilityRunSession*>;

// Only the session's start is tested, both bounds inclusive, no tolerance.
bool correlatorOverlaps(const launch::LaunchAttempt& attempt, const history::LocalCompatibilityRunSession& session, Date now) {
  // An attempt without an end is tested up to now: begun at 10:00 with now at 10:05, it takes a
  // session from 10:03 but not one from 09:59.
  return session.startedAt >= attempt.startedAt && session.startedAt <= attempt.endedAt.value_or(now);
}

const history::LocalCompatibilityRunSession* correlatorSoleCandidate(const launch::LaunchAttempt& attempt, std::uint64_t appID,
                                                            const std::vector<history::LocalCompatibilityRunSession>& sessions,
                                                            Date now) {
  const history::LocalCompatibilityRunSession* found = nullptr;
  for (const auto& session : sessions) {
    if (session.steamAppID != appID || !correlatorOverlaps(attempt, session, now)) continue;
    // With two sessions in range nothing tells which one belongs to the attempt, so it stays
    // unlinked.
    if (found) return nullptr;
    found = &session;
  }
  return found;
}

launch::LaunchAttempt correlatorLink(launch::LaunchAttempt attempt, std::uint64_t appID,
                             const std::vector<history::LocalCompatibilityRunSession>& sessions, const SessionsByID& byID,
                             Date now) {
  // An attempt with an id but no exit code goes on, so a later call can fill in the code and end.
  if (attempt.steamSessionRunID && attempt.exitCode) return attempt;
  const history::LocalCompatibilityRunSession* session = nullptr;
  if (attempt.steamSessionRunID) {
    if (auto it = byID.find(*attempt.steamSessionRunID); it != byID.end()) {
      session = it->second;
    } else if (attempt.steamSessionStartedAt) {
      // When the id is not in the list, the start kept at linking finds the session again, and the
      // attempt takes its present id below. If that fails too, the attempt is left as it is and
      // not matched by time range to another session.
      for (const auto& candidate : sessions) {
        if (candidate.steamAppID == appID && candidate.startedAt == *attempt.steamSessionStartedAt) {
          session = &candidate;
          break;
        }
      }
    }
  } else {
    session = correlatorSoleCandidate(attempt, appID, sessions, now);
  }
  if (!session) return attempt;
  attempt.steamSessionRunID = session->id;
  attempt.steamSessionStartedAt = session->startedAt;
  const auto* record = history::LocalCompatibilityRunSessionVerdicts::diagnosticsRecord(*session);
  // This replaces a code the attempt already had, even with none; without a code the attempt stays
  // open to another pass.
  attempt.exitCode = record ? record->exitCode : std::nullopt;
  // A session without an end leaves the attempt's own end in place.
  if (session->endedAt) attempt.endedAt = session->endedAt;
  return attempt;
}

}  // namespace

std::vector<launch::LaunchSnapshot> correlate(std::vector<launch::LaunchSnapshot> snapshots,
                                      const std::vector<history::LocalCompatibilityRunSession>& sessions, Date now) {
  SessionsByID byID;
  // Where an id occurs twice, emplace keeps the first session.
  for (const auto& session : sessions) byID.emplace(session.id, &session);
  for (auto& snapshot : snapshots) {
    for (auto& attempt : snapshot.attempts) {
      attempt = correlatorLink(std::move(attempt), snapshot.steamAppID, sessions, byID, now);
    }
    // A last attempt without a code clears the snapshot's, even if an earlier attempt has one.
    snapshot.exitCode = snapshot.attempts.empty() ? std::nullopt : snapshot.attempts.back().exitCode;
  }
  return snapshots;
}

}  // namespace kelmar::historyrefresh::LaunchSnapshotCorrelator
