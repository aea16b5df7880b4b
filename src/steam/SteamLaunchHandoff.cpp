/*
 * Judges how a launcher exit should be read and keeps a value record of the wait for the process
 * that takes over. pending opens the record with its deadline, and snapshots passed to
 * observingSuccessor move the outcome between observed and successorLost. hasExpired and
 * successorGone then tell whether the wait is over, without changing the record. The predecessor
 * PIDs must be filled in before the first observation, because pending leaves them absent. The
 * exit classifier needs no record, but shares the process check and the updater-activity rule with
 * it.
 */
#include "steam/SteamLaunchHandoff.h"

#include <algorithm>

#include "base/Json.h"
#include "steam/SteamLaunchRecordCodec.h"

namespace kelmar::steam {

using namespace LaunchRecordCodec;

bool hasSteamProcess(const std::optional<SteamProcessSnapshot>& snapshot) {
  return snapshot && snapshot->hasAnySteamProcess();
}

SteamLaunchHandoffEvidence SteamLaunchHandoffEvidence::pending(int32_t status, Date exitedAt) {
  SteamLaunchHandoffEvidence record;
  record.launcherExitStatus = status;
  record.launcherExitedAt = exitedAt;
  // An exit at second 100 gives a deadline of 115, and hasExpired first turns true after that
  // second, not on it.
  record.deadline = exitedAt + kHandoffGrace;
  record.outcome = Outcome::pending;
  return record;
}

SteamLaunchHandoffEvidence SteamLaunchHandoffEvidence::observingSuccessor(
    const std::optional<SteamProcessSnapshot>& snapshot, Date at) const {
  // Without the old Steam PID a new process can't be told from the old one, so the record stays as
  // it is, even if webhelper PIDs are known.
  if (!predecessorSteamPID) return *this;
  std::vector<int32_t> predecessors{*predecessorSteamPID};
  if (predecessorWebhelperPIDs)
    predecessors.insert(predecessors.end(), predecessorWebhelperPIDs->begin(), predecessorWebhelperPIDs->end());
  // A PID is new when it is present and matches no predecessor of either role, so an old process
  // that is still shutting down isn't taken for the successor.
  auto isNew = [&predecessors](const std::optional<int32_t>& pid) {
    return pid && std::find(predecessors.begin(), predecessors.end(), *pid) == predecessors.end();
  };

  std::optional<std::pair<int32_t, std::string>> successor;
  if (snapshot) {
    // A new steam process wins over a new webhelper. With predecessors 100 and 120, a snapshot of
    // steam 100 and webhelper 140 yields successor 140 with the role "webhelper".
    if (isNew(snapshot->steamPID)) {
      successor = {*snapshot->steamPID, "steam"};
    } else if (isNew(snapshot->webhelperPID)) {
      successor = {*snapshot->webhelperPID, "webhelper"};
    }
  }

  SteamLaunchHandoffEvidence next = *this;
  if (successor) {
    next.successorPID = successor->first;
    next.successorRole = successor->second;
    next.successorLastSeenAt = at;
    // The first sighting is kept for good, even when a later snapshot reports another successor
    // PID. Its presence also switches hasExpired off.
    if (!next.successorFirstSeenAt) next.successorFirstSeenAt = at;
    // This also brings a record back from successorLost when a successor shows up again.
    next.outcome = Outcome::observed;
    return next;
  }
  if (!successorFirstSeenAt) return *this;
  // Loss needs an earlier sighting and no Steam process at all. If a predecessor is still listed,
  // the outcome stays unchanged.
  if (!hasSteamProcess(snapshot)) next.outcome = Outcome::successorLost;
  return next;
}

SteamLaunchHandoffEvidence SteamLaunchHandoffEvidence::keepingWaiting(std::optional<Date> lastUpdaterActivityAt,
                                                                      Date now) const {
  if (successorFirstSeenAt && SteamLaunchHandoffPolicy::hasRecentUpdaterActivity(lastUpdaterActivityAt, now))
    return *this;
  SteamLaunchHandoffEvidence next = *this;
  // Turning the flag off disables both hasExpired and successorGone for this record. The early
  // return above keeps the grace limits in force once a successor was seen and the updater was
  // active recently.
  next.usesGraceDeadline = false;
  return next;
}

bool SteamLaunchHandoffEvidence::hasExpired(Date at, const std::optional<SteamProcessSnapshot>& snapshot) const {
  // Any Steam process in the snapshot holds off expiry, including a predecessor, as does a
  // successor that was seen once and has vanished. That second case is left to successorGone.
  return usesGraceDeadline.value_or(true) && !successorFirstSeenAt && !hasSteamProcess(snapshot) && at > deadline;
}

bool SteamLaunchHandoffEvidence::successorGone(Date at, const std::optional<SteamProcessSnapshot>& snapshot) const {
  // The grace runs from the last sighting, not from the moment the loss was noticed. A successor
  // last seen at second 200 is gone from just after 215. The date is tested before it is
  // dereferenced, as a decoded record may lack it.
  return usesGraceDeadline.value_or(true) && outcome == Outcome::successorLost && !hasSteamProcess(snapshot) &&
         successorLastSeenAt && at > *successorLastSeenAt + kSuccessorGoneGrace;
}

// Replaces the outcome alone, so the PIDs and times gathered so far stay available in the settled
// record.
SteamLaunchHandoffEvidence SteamLaunchHandoffEvidence::settling(Outcome newOutcome) const {
  SteamLaunchHandoffEvidence next = *this;
  next.outcome = newOutcome;
  return next;
}

// These texts are what toJSON stores and outcomeNamed matches, so renaming one makes fromJSON
// reject records written before.
std::string_view SteamLaunchHandoffEvidence::rawValue(Outcome outcome) {
  switch (outcome) {
    case Outcome::pending: return "pending";
    case Outcome::observed: return "observed";
    case Outcome::ready: return "ready";
    case Outcome::successorLost: return "successorLost";
    case Outcome::timedOut: return "timedOut";
  }
  return "pending";
}

std::optional<SteamLaunchHandoffEvidence::Outcome> SteamLaunchHandoffEvidence::outcomeNamed(std::string_view text) {
  // A new outcome must be added to this list as well as to rawValue, or it can be written but not
  // read back.
  for (Outcome o : {Outcome::pending, Outcome::observed, Outcome::ready, Outcome::successorLost, Outcome::timedOut})
    if (rawValue(o) == text) return o;
  return std::nullopt;
}

nlohmann::json SteamLaunchHandoffEvidence::toJSON(DateEncoding dates) const {
  nlohmann::json object = nlohmann::json::object();
  object["launcherExitStatus"] = launcherExitStatus;
  object["launcherExitedAt"] = encodeDate(launcherExitedAt, dates);
  object["deadline"] = encodeDate(deadline, dates);
  setOptionalDate(object, "successorFirstSeenAt", successorFirstSeenAt, dates);
  object["outcome"] = std::string(rawValue(outcome));
  Json::setOptional(object, "predecessorSteamPID", predecessorSteamPID);
  Json::setOptional(object, "predecessorWebhelperPIDs", predecessorWebhelperPIDs);
  Json::setOptional(object, "successorPID", successorPID);
  Json::setOptional(object, "successorRole", successorRole);
  setOptionalDate(object, "successorLastSeenAt", successorLastSeenAt, dates);
  Json::setOptional(object, "usesGraceDeadline", usesGraceDeadline);
  return object;
}

// The date form must be the one the record was written with, since the object itself doesn't name
// it.
SteamLaunchHandoffEvidence SteamLaunchHandoffEvidence::fromJSON(const nlohmann::json& object, DateEncoding dates) {
  SteamLaunchHandoffEvidence record;
  record.launcherExitStatus = Json::required<int32_t>(object, "launcherExitStatus");
  record.launcherExitedAt = requiredDate(object, "launcherExitedAt", dates);
  record.deadline = requiredDate(object, "deadline", dates);
  record.successorFirstSeenAt = optionalDate(object, "successorFirstSeenAt", dates);
  const auto outcomeText = Json::required<std::string>(object, "outcome");
  const auto outcome = outcomeNamed(outcomeText);
  if (!outcome) throw Json::DecodingError("unknown hand-off outcome \"" + outcomeText + "\"");
  record.outcome = *outcome;
  record.predecessorSteamPID = Json::optional<int32_t>(object, "predecessorSteamPID");
  record.predecessorWebhelperPIDs = Json::optional<std::vector<int32_t>>(object, "predecessorWebhelperPIDs");
  record.successorPID = Json::optional<int32_t>(object, "successorPID");
  record.successorRole = Json::optional<std::string>(object, "successorRole");
  record.successorLastSeenAt = optionalDate(object, "successorLastSeenAt", dates);
  // A missing flag stays absent instead of becoming true, so writing the record again doesn't add
  // the key.
  record.usesGraceDeadline = Json::optional<bool>(object, "usesGraceDeadline");
  return record;
}

namespace SteamLaunchHandoffPolicy {
bool hasRecentUpdaterActivity(std::optional<Date> lastUpdaterActivityAt, Date now) {
  if (!lastUpdaterActivityAt) return false;
  // The difference is signed, so an activity time ahead of now gives a negative value and passes.
  return now - *lastUpdaterActivityAt <= kRecentUpdaterActivity;
}
}  // namespace SteamLaunchHandoffPolicy

std::string_view name(SteamLaunchExitDisposition disposition) {
  switch (disposition) {
    case SteamLaunchExitDisposition::steamStillRunning: return "steamStillRunning";
    case SteamLaunchExitDisposition::closedAfterUIBootstrap: return "closedAfterUIBootstrap";
    case SteamLaunchExitDisposition::awaitingSuccessor: return "awaitingSuccessor";
    case SteamLaunchExitDisposition::updaterActive: return "updaterActive";
    case SteamLaunchExitDisposition::failed: return "failed";
  }
  return "failed";
}

namespace SteamLaunchExitClassifier {
// The order of the tests decides. A live Steam process outranks the exit status, and updater
// activity is asked about only when the status and phase settle nothing. Status 1 during
// startingSteam gives updaterActive if the updater was active 20 seconds ago, but failed if that
// was 90 seconds ago.
SteamLaunchExitDisposition disposition(int32_t status, const std::optional<SteamProcessSnapshot>& snapshot,
                                       SteamLaunchPhase phase, std::optional<Date> lastUpdaterActivityAt, Date now) {
  if (hasSteamProcess(snapshot)) return SteamLaunchExitDisposition::steamStillRunning;
  const bool reachedUI = SteamLaunchPhases::reachedSteamUIBootstrap(phase);
  // Status 1 counts as an ordinary close only once the UI was reached; before that it falls
  // through to the updater test.
  if (reachedUI && (status == 0 || status == 1)) return SteamLaunchExitDisposition::closedAfterUIBootstrap;
  if (!reachedUI && status == 0) return SteamLaunchExitDisposition::awaitingSuccessor;
  if (SteamLaunchHandoffPolicy::hasRecentUpdaterActivity(lastUpdaterActivityAt, now))
    return SteamLaunchExitDisposition::updaterActive;
  return SteamLaunchExitDisposition::failed;
}
}  // namespace SteamLaunchExitClassifier

}  // namespace kelmar::steam
