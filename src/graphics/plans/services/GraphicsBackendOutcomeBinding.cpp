/*
 * Turns one game's run records into the outcome fields of its backend plan. Records are first
 * relabelled and filtered, then grouped into sessions, so verdicts fall on sessions rather than on
 * single runs. From these, applyOutcomes derives two nested lists: finished sessions in start
 * order, and the subset that still applies to the plan. The stored last known good backend is
 * checked against them before newer successes replace it, and the failure flags are computed after
 * that because several depend on it. The DXMT and DXVK candidates come last and share one routine
 * for counts and blocks. The records from before the refresh serve as a baseline for spotting
 * verdicts that have since changed.
 */
#include "graphics/plans/services/GraphicsBackendOutcomeBinding.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <nlohmann/json.hpp>
#include <set>

#include "core/AppPaths.h"
#include "graphics/plans/GraphicsBackendSessionOutcomes.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "history/LocalCompatibilityRunSessionVerdicts.h"

namespace kelmar::graphics::plans::GraphicsBackendPlanStore {

namespace {

namespace Verdicts = history::LocalCompatibilityRunSessionVerdicts;
namespace Recovery = installers::WineMetalGLRecovery;
using history::LocalCompatibilityBackend;
using history::LocalCompatibilityRunRecord;

RunSessions sessionsOf(const RunRecords& records) { return history::LocalCompatibilityRunSessionGrouper::sessions(records); }

// Both conditions are needed: a session can have run on the backend without counting as a success.
bool succeededOn(const RunSession& session, LocalCompatibilityBackend backend) {
  return ranOn(session, backend) && isSuccessfulBackendSession(session);
}

bool anySucceededOn(const RunSessions& sessions, LocalCompatibilityBackend backend) {
  return std::any_of(sessions.begin(), sessions.end(),
                     [&](const RunSession& session) { return succeededOn(session, backend); });
}

// Mesa and unknown runs have no plan counterpart, so a success on either leaves
// lastKnownGoodBackend as it was.
std::optional<GraphicsBackend> planBackend(LocalCompatibilityBackend backend) {
  switch (backend) {
    case LocalCompatibilityBackend::d3DMetal: return GraphicsBackend::d3DMetal;
    case LocalCompatibilityBackend::dxmt: return GraphicsBackend::dxmt;
    case LocalCompatibilityBackend::dxvk: return GraphicsBackend::dxvk;
    case LocalCompatibilityBackend::wineBuiltin: return GraphicsBackend::wineBuiltin;
    case LocalCompatibilityBackend::wineMetalGL: return GraphicsBackend::wineMetalGL;
    case LocalCompatibilityBackend::mesaGL:
    case LocalCompatibilityBackend::unknown: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::int64_t> scannerVersion(const LocalCompatibilityRunRecord& record) {
  return record.logEvidence ? record.logEvidence->scannerVersion : std::nullopt;
}

bool recordsD3DMetalD3D11StartupCrash(const LocalCompatibilityRunRecord& record) {
  return record.d3dMetalD3D11StartupCrash == true;
}

// Yields text such as "DXMT failed on 2024-05-01 18:30", using the start when the session has no
// end. The text doubles as a lookup key: reasonNamesSession rebuilds it to find the session behind
// a stored block, so new wording here would orphan blocks that carry no source id.
std::string blockReason(const std::string& backend, const RunSession& session) {
  return backend + " failed on " + formatDate(session.endedAt.value_or(session.startedAt));
}

// "yyyy-MM-dd HH:mm" at a fixed offset from UTC.
std::string formatDateAtOffset(Date date, int offsetMinutes) {
  // Shifting the instant and then formatting it as UTC gives the wall clock of that zone: offset
  // 120 adds 7200 seconds, so 23:50 UTC prints as 01:50 on the next day.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(date) + std::time_t(offsetMinutes) * 60;
  std::tm shifted{};
  if (!gmtime_r(&seconds, &shifted)) return {};
  char text[64];
  const auto length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &shifted);
  return std::string(text, length);
}

// A block stored before blocks named their source session is known by its reason
// alone, whose date was written in the time zone of that day. So it matches the
// session at any offset from -12:00 to +14:00 in 15-minute steps, and a block still
// finds its session after the time zone changed.
bool reasonNamesSession(const std::string& reason, const std::string& backend, const RunSession& session) {
  // The current zone is tried first, which also covers zones whose offset is not a multiple of 15
  // minutes.
  if (reason == blockReason(backend, session)) return true;
  const std::string prefix = backend + " failed on ";
  if (!reason.starts_with(prefix)) return false;
  const Date at = session.endedAt.value_or(session.startedAt);
  // From -720 to 840 in steps of 15 makes 105 candidates. The reasons carry minutes but no zone,
  // so another session of the same backend a multiple of 15 minutes away can match as well.
  for (int offset = -12 * 60; offset <= 14 * 60; offset += 15)
    if (reason.compare(prefix.size(), std::string::npos, formatDateAtOffset(at, offset)) == 0) return true;
  return false;
}

// A Wine built-in run of an OpenGL game inside the global era went through WineMetalGL
// in fact, so it says nothing about the built-in path.
RunRecords relabelledForGlobalEra(const RunRecords& records, const GraphicsBackendPlan& plan,
                                  const std::optional<WineMetalGLGlobalEra>& era, bool& relabelled) {
  relabelled = false;
  const auto api = plan.analysis.api;
  // An unknown API is treated as OpenGL unless the game was seen using Direct3D 11.
  const bool openGLGame = (api == GraphicsAPIKind::openGL || api == GraphicsAPIKind::unknown) && !plan.observedAPIIsD3D11;
  if (!openGLGame || !era) return records;
  RunRecords result;
  result.reserve(records.size());
  for (const auto& record : records) {
    auto& copy = result.emplace_back(record);
    // Both ends of the era are inclusive and are compared with the start of the run, so a run that
    // began inside the era and ended after it is still relabelled.
    if (record.backend != LocalCompatibilityBackend::wineBuiltin || record.startedAt < era->start ||
        record.startedAt > era->end)
      continue;
    // Only the copy changes. As an unknown backend, the run can no longer make the built-in path
    // the last known good one.
    copy.backend = LocalCompatibilityBackend::unknown;
    relabelled = true;
  }
  return result;
}

// A given list is used even when it is empty; the recovery file is read only when no list was
// passed. Either way the result is narrowed to this app.
RecoveryAttemptList attemptsOfApp(const std::optional<RecoveryAttemptList>& given, std::uint64_t appID) {
  RecoveryAttemptList all;
  if (given) {
    all = *given;
  } else {
    try {
      all = installers::WineMetalGLRecoveryStore::load(core::AppPaths::compatibilityWineMetalGLRecoveryURL());
    } catch (const std::exception&) {
      // An unreadable recovery file counts as no attempts, so the rest of the plan is still
      // computed.
      all.clear();
    }
  }
  RecoveryAttemptList result;
  for (auto& attempt : all)
    if (attempt.appID == appID) result.push_back(std::move(attempt));
  return result;
}

// What differs between candidates. The label must stay the one used in stored block reasons, the
// cutoff discards sessions up to the user's own choice of backend, and corrected says that earlier
// failures have been disproved.
struct CandidateRule {
  LocalCompatibilityBackend backend;
  std::string label;
  std::optional<Date> choiceCutoff;
  bool corrected = false;
};

// Counts and block of one candidate. `state` is the stored state; `reclassifying` the
// state the block's reclassification is judged on.
void bindCandidate(BackendCandidateState& state, const BackendCandidateState& reclassifying, const CandidateRule& rule,
                   const RunSessions& finished, const RunSessions& ownSessions, const std::set<std::string>& ownIDs,
                   const RunRecords& previousEvidence, const GraphicsBackendPlan& plan) {
  RunSessions ran;
  for (const auto& session : finished)
    if (ranOn(session, rule.backend)) ran.push_back(session);
  // The block came from a run of the game's own executable, which doesn't count as an outcome for
  // a plan that substitutes it, so the block has lost its ground.
  const bool blockFromOwnExecutable = state.blockSourceID && ownIDs.count(*state.blockSourceID) > 0;
  const bool ownRan = std::any_of(ownSessions.begin(), ownSessions.end(),
                                  [&](const RunSession& session) { return ranOn(session, rule.backend); });
  // With no session on this backend and nothing that disproves the old state, the stored counts
  // and block stay. Without this exit, an empty history would reset the counts to zero.
  if (ran.empty() && !rule.corrected && !blockFromOwnExecutable && !ownRan) return;

  // The counts cover finished sessions on this backend even if they no longer apply to the plan;
  // the block below is judged on the narrower counted list. A session that is neither a success
  // nor a failure raises only the attempt count.
  state.attemptCount = static_cast<std::int64_t>(ran.size());
  state.successCount = std::count_if(ran.begin(), ran.end(), [](const RunSession& s) { return isSuccessfulBackendSession(s); });
  state.failureCount = std::count_if(ran.begin(), ran.end(), [](const RunSession& s) { return Verdicts::hasFailure(s); });
  state.lastAttemptAt = ran.empty() ? std::nullopt : std::optional<Date>(ran.back().startedAt);

  const Date cutoff = rule.choiceCutoff.value_or(distantPast());
  RunSessions counted;
  for (const auto& session : ran)
    if (outcomeIsApplicable(session, plan) && session.startedAt > cutoff) counted.push_back(session);
  const RunSession* lastFailure = nullptr;
  const RunSession* lastSuccess = nullptr;
  // The sessions arrive in start order, so the last assignment leaves the latest failure and the
  // latest success.
  for (const auto& session : counted) {
    if (Verdicts::hasBackendFailure(session)) lastFailure = &session;
    if (isSuccessfulBackendSession(session)) lastSuccess = &session;
  }

  // A failure blocks only if it started strictly after the latest success: success at 10:00 and
  // failure at 11:00 blocks, the reverse order does not. With no success, distantPast lets any
  // counted failure win.
  if (lastFailure && lastFailure->startedAt > (lastSuccess ? lastSuccess->startedAt : distantPast()) &&
      !state.userOptOut) {
    state.blocked = true;
    state.blockReason = blockReason(rule.label, *lastFailure);
    state.blockSourceID = lastFailure->id;
    return;
  }
  // After a user opt-out the counts above are still refreshed, but the block fields keep their
  // stored values.
  if (state.userOptOut) return;
  // Absence of a failure is not enough to lift a block. It takes a later or equal success, a
  // correction, a source that no longer counts, or a reclassified source session; otherwise the
  // stored block stands.
  const bool lift = lastSuccess || rule.corrected || blockFromOwnExecutable ||
                    blockIsReclassified(reclassifying, rule.label, counted, previousEvidence, plan);
  if (!lift) return;
  state.blocked = false;
  state.blockReason.reset();
  state.blockSourceID.reset();
}

}  // namespace

std::string formatDate(Date date) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
  // localtime_r keeps the zone it first read; the reason is written in the zone the
  // process is in now.
  ::tzset();
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return {};
  char text[64];
  const auto length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return std::string(text, length);
}

RecoveryAttemptList decodeRecoveryAttempts(const RecoveryAttempts& raw) {
  RecoveryAttemptList attempts;
  try {
    for (const auto& json : raw) attempts.push_back(installers::decodeAttempt(json));
  } catch (const std::exception&) {
    // Attempts decoded before the bad entry are dropped too, so callers never see a partial list.
    return {};
  }
  return attempts;
}

bool correctedDXMTFailures(const RunSessions& sessions, const RunRecords& previousRecords,
                           const GraphicsBackendPlan& plan, const std::optional<Date>& choiceCutoff) {
  const Date cutoff = choiceCutoff.value_or(distantPast());
  RunSessions previous;
  for (const auto& session : sessionsOf(previousRecords))
    if (session.endedAt && ranOn(session, LocalCompatibilityBackend::dxmt) && outcomeIsApplicable(session, plan) &&
        session.startedAt > cutoff)
      previous.push_back(session);

  // Failures that started no later than this success are already superseded and need no disproof.
  Date lastSuccess = distantPast();
  for (const auto& session : previous)
    if (isSuccessfulBackendSession(session)) lastSuccess = std::max(lastSuccess, session.startedAt);

  bool anyFailure = false;
  for (const auto& failure : previous) {
    if (!Verdicts::hasBackendFailure(failure) || failure.startedAt <= lastSuccess) continue;
    anyFailure = true;
    auto current = std::find_if(sessions.begin(), sessions.end(),
                                [&](const RunSession& session) { return session.id == failure.id; });
    // A failure whose session is gone from the current list cannot be disproved, and one such
    // failure makes the whole answer false.
    if (current == sessions.end()) return false;
    const auto backend = sessionBackend(*current);
    if (!backend || *backend == LocalCompatibilityBackend::unknown) return false;
    // The run now reads as another known backend, so its failure was never DXMT's. An unknown
    // backend, rejected above, does not prove that much.
    if (*backend != LocalCompatibilityBackend::dxmt) continue;

    // Still on DXMT: only a newer scanner that no longer sees the failure disproves it.
    const auto* failureRecord = Verdicts::failureRecord(failure);
    // A rescan can only withdraw what the log showed, so a failure without hard errors in its
    // record stays.
    if (!failureRecord || !failureRecord->hasHardErrors()) return false;
    if (Verdicts::hasFailure(*current)) return false;
    auto rescanned = std::find_if(current->records.begin(), current->records.end(),
                                  [&](const LocalCompatibilityRunRecord& record) { return record.id == failureRecord->id; });
    if (rescanned == current->records.end()) return false;
    const auto newVersion = scannerVersion(*rescanned);
    // A missing old version counts as 0. Versions 3 then 4 disprove the failure; 4 and 4 do not,
    // because the same scanner adds no new evidence.
    if (!newVersion || scannerVersion(*failureRecord).value_or(0) >= *newVersion) return false;
  }
  // With no open failure there was nothing to correct, so the answer is false and cannot lift a
  // block by itself.
  return anyFailure;
}

bool blockIsReclassified(const BackendCandidateState& state, const std::string& backend, const RunSessions& sessions,
                         const RunRecords& previous, const GraphicsBackendPlan& plan) {
  // A stored source id decides alone; the reason text is consulted only when there is none.
  const auto matchesBlock = [&](const RunSession& session) {
    if (state.blockSourceID) return session.id == *state.blockSourceID;
    return state.blockReason && reasonNamesSession(*state.blockReason, backend, session);
  };
  // Exit code -1 also qualifies, so a session can be recognised as the block's source even when
  // its verdict reports no failure.
  const auto showsFailure = [](const RunSession& session) {
    if (Verdicts::hasFailure(session)) return true;
    return std::any_of(session.records.begin(), session.records.end(), [](const LocalCompatibilityRunRecord& record) {
      return record.exitCode == -1;
    });
  };
  RunSessions blocking;
  for (const auto& session : sessions)
    if (matchesBlock(session) && showsFailure(session)) blocking.push_back(session);
  // If the source session cannot be found, nothing shows that its verdict changed, and the block
  // remains.
  if (blocking.empty()) return false;
  if (std::any_of(blocking.begin(), blocking.end(), [](const RunSession& s) { return Verdicts::hasBackendFailure(s); }))
    return false;
  // An earlier applicable backend failure on the same backend is enough to keep the block, even if
  // the source session itself has been cleared.
  const auto blockedBackend = sessionBackend(blocking.front());
  for (const auto& session : sessionsOf(previous))
    if (session.endedAt && sessionBackend(session) == blockedBackend && Verdicts::hasBackendFailure(session) &&
        outcomeIsApplicable(session, plan))
      return false;
  return true;
}

// The order of steps matters: evidence, then finished and applicable sessions, then
// lastKnownGoodBackend, then the flags that read it, then the candidates. The plan is changed in
// place, and some stored values survive when the records say nothing about them.
void applyOutcomes(const RunRecords& records, GraphicsBackendPlan& plan, const RunRecords& previousRecords,
                   const std::optional<RecoveryAttemptList>& wineMetalGLRecoveryAttempts,
                   const std::optional<WineMetalGLGlobalEra>& wineMetalGLGlobalEra) {
  bool relabelled = false;
  const RunRecords relabelledRecords = relabelledForGlobalEra(records, plan, wineMetalGLGlobalEra, relabelled);
  ensureDXVKState(plan);

  // A plan that puts its own runtime in the game's place judges the game's executable
  // apart: those runs never count as outcomes, yet they can disprove stored ones.
  RunRecords ownRecords;
  if (plan.substitutesGameExecutable == true)
    for (const auto& record : relabelledRecords)
      if (record.ranTheGamesOwnExecutable()) ownRecords.push_back(record);
  // Grouped apart from the main evidence, so that these session ids can be matched against the
  // source ids of stored blocks.
  const RunSessions ownSessions = sessionsOf(ownRecords);
  std::set<std::string> ownIDs;
  for (const auto& session : ownSessions) ownIDs.insert(session.id);

  // The current evidence is built from the relabelled records, while the previous records keep
  // their original backends.
  const RunRecords evidence = backendEvidence(relabelledRecords, plan);
  const RunRecords previousEvidence = backendEvidence(previousRecords, plan);
  const RunSessions sessions = sessionsOf(evidence);

  const auto resolved = Recovery::resolve(attemptsOfApp(wineMetalGLRecoveryAttempts, plan.steamAppID), sessions);
  const auto states = Recovery::planStates(resolved);
  // No recovery state for this app clears the stored one.
  if (auto state = states.find(plan.steamAppID); state != states.end()) plan.wineMetalGLRecovery = state->second;
  else plan.wineMetalGLRecovery.reset();
  // Runs whose recovery attempt is still unproven are kept out of the finished list, so they count
  // neither for nor against a backend.
  const auto unproven = Recovery::unprovenRuns(resolved);

  RunSessions finished;
  for (const auto& session : sessions)
    if (session.endedAt && unproven.count(session.id) == 0) finished.push_back(session);
  // bindCandidate and the last known good loop below take the last match as the latest, so both
  // rely on this order. Filtering into the applicable list preserves it.
  std::stable_sort(finished.begin(), finished.end(),
                   [](const RunSession& a, const RunSession& b) { return a.startedAt < b.startedAt; });
  RunSessions applicable;
  for (const auto& session : finished)
    if (outcomeIsApplicable(session, plan)) applicable.push_back(session);

  if (plan.lastKnownGoodBackend) {
    const auto good = localCompatibilityBackend(*plan.lastKnownGoodBackend);
    auto latest = std::find_if(finished.rbegin(), finished.rend(),
                               [&](const RunSession& session) { return succeededOn(session, good); });
    // The latest success on the stored backend no longer applies to this plan, so it cannot vouch
    // for the backend.
    if (latest != finished.rend() && !outcomeIsApplicable(*latest, plan)) {
      plan.lastKnownGoodBackend.reset();
    } else {
      // Missing evidence alone does not clear the stored backend, since the records may not reach
      // back to its success. It needs a finished success only if an unproven run or the game's own
      // executable could have been what earned it the credit.
      const bool needsProof =
          std::any_of(sessions.begin(), sessions.end(),
                      [&](const RunSession& session) { return ranOn(session, good) && unproven.count(session.id) > 0; }) ||
          anySucceededOn(ownSessions, good);
      if (needsProof && !anySucceededOn(finished, good)) plan.lastKnownGoodBackend.reset();
    }
  }

  // A success the previous records credited to the stored backend that now reads as
  // another one no longer vouches for it.
  if (plan.lastKnownGoodBackend) {
    // Looks for the newest applicable success in the previous records, provided it ran on the
    // backend the plan still stores, and compares it by id with the same session as it reads now.
    const RunSession* latestPrevious = nullptr;
    const auto previousSessions = sessionsOf(previousEvidence);
    for (const auto& session : previousSessions)
      if (session.endedAt && isSuccessfulBackendSession(session) && outcomeIsApplicable(session, plan) &&
          (!latestPrevious || session.startedAt > latestPrevious->startedAt))
        latestPrevious = &session;
    if (latestPrevious) {
      const auto before = sessionBackend(*latestPrevious);
      if (before == localCompatibilityBackend(*plan.lastKnownGoodBackend)) {
        auto now = std::find_if(applicable.begin(), applicable.end(),
                                [&](const RunSession& session) { return session.id == latestPrevious->id; });
        if (now != applicable.end() && sessionBackend(*now) != before) plan.lastKnownGoodBackend.reset();
      }
    }
  }

  // Oldest to newest, so the latest success wins: DXMT at 10:00 and D3DMetal at 11:00 stores
  // D3DMetal. With no mappable success, the value left by the checks above stays.
  for (const auto& session : applicable) {
    if (!isSuccessfulBackendSession(session)) continue;
    if (auto backend = sessionBackend(session))
      if (auto good = planBackend(*backend)) plan.lastKnownGoodBackend = good;
  }

  plan.d3dMetalFailed = failedSinceSuccess(GraphicsBackend::d3DMetal, applicable);

  // Three results are possible: a decisive applicable outcome is stored, a decisive one found only
  // outside the plan's scope clears the field, and otherwise the stored value is kept.
  if (auto decisive = latestDecisiveOutcomeIsBuiltinSuccess(finished, plan)) {
    plan.latestDecisiveOutcomeIsBuiltinSuccess = decisive;
  } else if ((gameInstalledAt(plan) && latestDecisiveOutcomeIsBuiltinSuccess(finished)) ||
             latestDecisiveOutcomeIsBuiltinSuccess(ownSessions)) {
    plan.latestDecisiveOutcomeIsBuiltinSuccess.reset();
  }

  // Relabelling may have removed the runs behind a stored built-in success. Unless the remaining
  // sessions still decide the matter, that conclusion is withdrawn, and the built-in backend stays
  // last known good only with a finished success of its own.
  if (relabelled && !latestDecisiveOutcomeIsBuiltinSuccess(finished, plan)) {
    plan.latestDecisiveOutcomeIsBuiltinSuccess.reset();
    if (plan.lastKnownGoodBackend == GraphicsBackend::wineBuiltin &&
        !anySucceededOn(finished, LocalCompatibilityBackend::wineBuiltin))
      plan.lastKnownGoodBackend.reset();
  }

  plan.builtinSucceededOnRecord = anySucceededOn(applicable, LocalCompatibilityBackend::wineBuiltin);

  // Asked after the fields above are updated, so that it judges the plan's new state. A true
  // answer overrides the three native failure flags below.
  const bool nativeWorked = plan.nativeWorked();
  plan.wineBuiltinD3DFailed = nativeWorked ? false : wineBuiltinD3DFailedSinceSuccess(applicable);

  // DXMT as last known good does not clear this flag: a success there says nothing against the
  // recorded Direct3D 11 startup crash. Any other good backend does clear it.
  if ((plan.lastKnownGoodBackend && *plan.lastKnownGoodBackend != GraphicsBackend::dxmt) || nativeWorked) {
    plan.d3dMetalD3D11StartupCrash = false;
  } else {
    // The crash must be recorded on the very record that decides the session's failure, and the
    // session must have run on D3DMetal or the Wine built-in backend.
    plan.d3dMetalD3D11StartupCrash = std::any_of(applicable.begin(), applicable.end(), [](const RunSession& session) {
      const auto* failure = Verdicts::failureRecord(session);
      return Verdicts::hasBackendFailure(session) && failure && recordsD3DMetalD3D11StartupCrash(*failure) &&
             (ranOn(session, LocalCompatibilityBackend::d3DMetal) || ranOn(session, LocalCompatibilityBackend::wineBuiltin));
    });
  }
  plan.nativeOpenGLFailed = nativeWorked ? false : nativeOpenGLFailedSinceSuccess(applicable, plan.analysis.api, resolved);

  auto executables = nativeOpenGLFailureExecutables(applicable, plan.analysis.api);
  // An empty result is stored as an absent field, not as an empty list.
  if (executables.empty()) plan.wineMetalGLExecutables.reset();
  else plan.wineMetalGLExecutables = std::move(executables);

  const bool wineMetalGLProven = std::any_of(resolved.begin(), resolved.end(), [](const Recovery::Resolved& attempt) {
    return attempt.outcome == WineMetalGLRecoveryOutcome::succeeded;
  });
  plan.wineMetalGLFailed = wineMetalGLFailedSinceSuccess(applicable, wineMetalGLProven);

  plan.recipeBackendFailed = failedSinceSuccess(plan.recipeBackendPreference, applicable);
  // Uses the backend settled above, not the one the plan came in with.
  plan.recipeLastKnownGoodFailed = failedSinceSuccess(plan.lastKnownGoodBackend, applicable);

  CandidateRule dxmt{LocalCompatibilityBackend::dxmt, "DXMT", std::nullopt, false};
  // Choosing DXMT by hand gives it a fresh start: sessions up to the moment of the choice neither
  // block it nor count as corrections, though they stay in the attempt counts.
  if (plan.userBackendPreference == ForcedBackendPreference::dxmt) dxmt.choiceCutoff = plan.userBackendPreferenceAt;
  dxmt.corrected = correctedDXMTFailures(applicable, previousEvidence, plan, dxmt.choiceCutoff);
  {
    // bindCandidate changes the state it is given, so the reclassification check gets a snapshot
    // from before.
    const BackendCandidateState reclassifying = plan.dxmt;
    bindCandidate(plan.dxmt, reclassifying, dxmt, finished, ownSessions, ownIDs, previousEvidence, plan);
  }

  if (plan.dxvk) {
    const CandidateRule dxvk{LocalCompatibilityBackend::dxvk, "DXVK", std::nullopt, false};
    // The reclassification is judged on the effective DXVK state, while counts and block go into a
    // copy of the stored state, which then replaces it.
    const BackendCandidateState reclassifying = plan.effectiveDXVK();
    BackendCandidateState state = *plan.dxvk;
    bindCandidate(state, reclassifying, dxvk, finished, ownSessions, ownIDs, previousEvidence, plan);
    plan.dxvk = std::move(state);
  }
}

}  // namespace kelmar::graphics::plans::GraphicsBackendPlanStore
