/*
 * Derives one dedupe key per run and looks it up in the key sets to decide what the run's row, the
 * game's count and the library list show about its report. The linked launch supplies the key if
 * there is one, otherwise the session does. A key found in no set leaves the decision to the
 * failure report factory. The router at the end keeps the active and preparing keys in step while
 * a report is made, and collects the keys that turned out to have none.
 */
#include "ui/detail/CompatibilityReportPresentation.h"

#include <algorithm>
#include <cctype>

#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "history/LocalCompatibilityRunSessionVerdicts.h"
#include "reports/DiagnosticsFailureReportFactory.h"

namespace kelmar::ui {

namespace CompatibilityReportPresentation {

namespace {

namespace V = history::LocalCompatibilityRunSessionVerdicts;

bool userReportable(const Session& session) {
  return reports::DiagnosticsFailureReportFactory::isUserReportableCompatibilityFailure(session);
}

// Uploaded and pending are tested first, so a key that is also in ignored or unavailable still
// counts, even if the session itself would not qualify.
bool isReportableSession(const Session& session, const ReportDedupeKeys& keys, const std::string& key) {
  if (keys.uploaded.count(key) || keys.pending.count(key)) return true;
  if (keys.ignored.count(key) || keys.unavailable.count(key)) return false;
  return userReportable(session);
}

// Looks for a run whose report is still to be sent. Unlike in isReportableSession, an ignored or
// unavailable key rules a run out even when it is pending, and so does an uploaded one.
bool hasLogsReady(const CompatibilityGameSummary& game, const ReportDedupeKeys& keys,
                  const LinkedLaunchSnapshots& snapshots) {
  for (const Session& session : game.runs()) {
    const std::string key = dedupeKey(session, snapshots);
    if (keys.uploaded.count(key) || keys.ignored.count(key) || keys.unavailable.count(key)) continue;
    if (keys.pending.count(key) || userReportable(session)) return true;
  }
  return false;
}

}  // namespace

const launch::LaunchSnapshot* linkedLaunch(const Session& session, const LinkedLaunchSnapshots& snapshots) {
  if (snapshots.empty()) return nullptr;
  const auto found = snapshots.find(session.id);
  // A snapshot of another game under the same session id is treated as no link, so the key falls
  // back to the session's own.
  if (found == snapshots.end() || found->second.steamAppID != session.steamAppID) return nullptr;
  return &found->second;
}

std::string launchDedupeKey(const std::string& launchID) {
  std::string lower = launchID;
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char can hold.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return "launch:" + lower;
}

std::string launchDedupeKey(const launch::LaunchSnapshot& snapshot) { return launchDedupeKey(snapshot.id); }

std::string dedupeKey(const Session& session, const std::optional<std::string>& linkedLaunchID) {
  return linkedLaunchID ? launchDedupeKey(*linkedLaunchID) : history::LocalCompatibilityRunSessionGrouper::reportKey(session);
}

std::string dedupeKey(const Session& session, const LinkedLaunchSnapshots& snapshots) {
  const auto* launch = linkedLaunch(session, snapshots);
  return dedupeKey(session, launch ? std::optional<std::string>(launch->id) : std::nullopt);
}

// The order of the tests is the rule when a key is in several places. Uploaded beats preparing,
// preparing beats pending, and pending beats ignored and unavailable: a key in both pending and
// ignored gives ready, and once it is also in uploaded it gives uploaded.
CompatibilityRunReportState detailReportState(const Session& session, const CompatibilityGameSummary&,
                                              const ReportDedupeKeys& keys,
                                              const std::optional<std::string>& preparingReportDedupeKey,
                                              const LinkedLaunchSnapshots& snapshots) {
  using S = CompatibilityRunReportState;
  const std::string key = dedupeKey(session, snapshots);
  if (keys.uploaded.count(key)) return S::uploaded;
  if (preparingReportDedupeKey && *preparingReportDedupeKey == key) return S::preparing;
  if (keys.pending.count(key)) return S::ready;
  if (keys.ignored.count(key) || keys.unavailable.count(key)) return S::unavailable;
  return userReportable(session) ? S::ready : S::unavailable;
}

// Counts runs, not distinct keys: two runs that share a pending key add two.
int reportableSessionCount(const CompatibilityGameSummary& game, const ReportDedupeKeys& keys,
                           const LinkedLaunchSnapshots& snapshots) {
  int count = 0;
  for (const Session& session : game.runs())
    if (isReportableSession(session, keys, dedupeKey(session, snapshots))) ++count;
  return count;
}

CompatibilityListReportState listReportState(const CompatibilityGameSummary& game, const ReportDedupeKeys& keys,
                                             const LinkedLaunchSnapshots& snapshots) {
  // One run still to be reported outranks any number of uploaded ones, so uploaded appears only
  // when nothing is left to send.
  if (hasLogsReady(game, keys, snapshots)) return CompatibilityListReportState::logsReady;
  for (const Session& session : game.runs()) {
    // An uploaded key counts here only for a run with a failure; a game whose uploaded runs show
    // none gets no badge.
    if (!V::hasFailure(session)) continue;
    if (keys.uploaded.count(dedupeKey(session, snapshots))) return CompatibilityListReportState::uploaded;
  }
  return CompatibilityListReportState::none;
}

bool hasUnknownEnd(const Session& session, core::SteamGatewaySteamState steamState) {
  return !session.endedAt && (V::exitUnrecorded(session) || steamState == core::SteamGatewaySteamState::stopped);
}

// Failure is tested before the end, so a run without an end that already failed reads "Error", not
// "Running". A warning shows only once the run has ended: until then the label is "Running" or
// "Unknown".
std::string runResultLabel(const Session& session, const CompatibilityGameSummary&, core::SteamGatewaySteamState steamState) {
  if (V::hasFailure(session)) return "Error";
  if (!session.endedAt) return hasUnknownEnd(session, steamState) ? "Unknown" : "Running";
  return V::hasWarning(session) ? "Warning" : "Normal";
}

bool isProtectedStartupBlocker(const Session& session, const CompatibilityGameSummary& game) {
  if (!V::hasFailure(session)) return false;
  // Without a backend plan the protection is not known, and the answer is false.
  return game.backendPlan() && game.backendPlan()->isProtectedGame();
}

}  // namespace CompatibilityReportPresentation

// The active key is left in place, since finishedPreparing() still compares it with the report
// that opened.
bool FailureReportRouter::reportArrived(const std::optional<std::string>& dedupeKey) {
  if (!dedupeKey || !activeReportDedupeKey || *dedupeKey != *activeReportDedupeKey) return false;
  preparingReportDedupeKey.reset();
  return true;
}

// With "launch:a" active, an open report of "launch:a" adds nothing, while no open report or one
// with another key puts "launch:a" among the unavailable. Preparing ends in either case.
void FailureReportRouter::finishedPreparing(const std::optional<std::string>& openReportDedupeKey) {
  if (activeReportDedupeKey && (!openReportDedupeKey || *openReportDedupeKey != *activeReportDedupeKey))
    unavailableDedupeKeys.insert(*activeReportDedupeKey);
  preparingReportDedupeKey.reset();
}

}  // namespace kelmar::ui
