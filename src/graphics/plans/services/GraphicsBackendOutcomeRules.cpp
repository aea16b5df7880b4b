/*
 * Reads a game's recorded run sessions as evidence for or against a graphics backend. Most rules
 * first narrow the sessions by the backend they ran on, then let the history verdicts class each
 * one as success or failure, and finally compare start times or count what is left. The plan adds
 * the bounds: its modes, its install date and the per-backend dates from which outcomes count.
 * Where the evidence decides nothing, the optional results stay empty, which callers must keep
 * apart from false.
 */
#include "graphics/plans/services/GraphicsBackendOutcomeRules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <string_view>

#include "history/LocalCompatibilityRunSessionVerdicts.h"

namespace kelmar::graphics::plans::GraphicsBackendPlanStore {

namespace {

namespace Verdicts = history::LocalCompatibilityRunSessionVerdicts;
namespace Recovery = installers::WineMetalGLRecovery;
using core::HighResolutionRunMode;
using history::LocalCompatibilityBackend;
using Outcome = WineMetalGLRecoveryOutcome;
using TimePoint = std::chrono::system_clock::time_point;

// In seconds. The limit itself still counts: a failed run of 60 s can be strong, one of 60.5 s
// cannot.
constexpr double kStrongBuiltinFailureWindow = 60;

// Compares times instead of trusting the list's order, so sessions may come in any order. Stays
// empty when no session counts, which lets the caller tell "never" from an early date.
std::optional<TimePoint> latestStart(const RunSessions& sessions, const auto& counts) {
  std::optional<TimePoint> latest;
  for (const auto& session : sessions)
    if (counts(session) && (!latest || session.startedAt > *latest)) latest = session.startedAt;
  return latest;
}

// True when the latest failure started strictly after the latest success (or the
// distant past without one); false without a failure.
bool failureOutlastsSuccess(const RunSessions& sessions, const auto& failed, const auto& succeeded) {
  const auto failure = latestStart(sessions, failed);
  if (!failure) return false;
  return *failure > latestStart(sessions, succeeded).value_or(distantPast());
}

bool crashedOrLoggedHardErrors(const history::LocalCompatibilityRunRecord& record) {
  return record.hasCrashExit() || record.hasHardErrors();
}

// The pointers refer into `sessions`, which must outlive the result and must not be resized
// meanwhile. The stable sort keeps sessions with equal starts in input order, so of two such
// sessions the one listed later is taken as the newer.
std::vector<const RunSession*> byStart(const RunSessions& sessions) {
  std::vector<const RunSession*> ordered;
  for (const auto& session : sessions) ordered.push_back(&session);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const RunSession* a, const RunSession* b) { return a->startedAt < b->startedAt; });
  return ordered;
}

// Expects a positive, finite number, as gameInstalledAt ensures. The range test is made in
// floating-point seconds before the cast, because converting a double that the clock's integer
// ticks cannot hold is undefined behaviour.
TimePoint fromSecondsSince1970(double seconds) {
  using Seconds = std::chrono::duration<double>;
  // A date beyond what the clock holds still lies after every run.
  if (seconds >= std::chrono::duration_cast<Seconds>(TimePoint::duration::max()).count()) return TimePoint::max();
  return TimePoint{std::chrono::duration_cast<TimePoint::duration>(Seconds(seconds))};
}

}  // namespace

// An empty result means there is no record, which differs from a record whose backend is
// `unknown`. The decisive-outcome rule drops both; outcomeIsApplicable treats the first like the
// second.
std::optional<LocalCompatibilityBackend> sessionBackend(const RunSession& session) {
  const auto* record = Verdicts::diagnosticsRecord(session);
  if (!record) return std::nullopt;
  return record->backend;
}

// An empty optional equals no value, so a session without records ran on no backend at all, not
// even on `unknown`.
bool ranOn(const RunSession& session, LocalCompatibilityBackend backend) { return sessionBackend(session) == backend; }

// ---- backend session success and failures since success

bool runMatchesMode(const RunSession& session, const GraphicsBackendPlan& plan) {
  const auto* record = Verdicts::diagnosticsRecord(session);
  // A missing record or mode counts as off, just as an unset mode in the plan does below. A run
  // with high resolution on and no msync entry therefore fits a plan with outcomeHighResolution
  // true and outcomeMSync unset.
  const auto highResolution =
      record ? record->highResolution.value_or(HighResolutionRunMode::off) : HighResolutionRunMode::off;
  const auto msync = record ? record->msync.value_or(HighResolutionRunMode::off) : HighResolutionRunMode::off;
  // An unknown mode cannot be tied to either setting, so such a run fits no plan, not even one
  // with both modes off.
  if (highResolution == HighResolutionRunMode::unknown || msync == HighResolutionRunMode::unknown) return false;
  return (highResolution == HighResolutionRunMode::on) == plan.outcomeHighResolution.value_or(false) &&
         (msync == HighResolutionRunMode::on) == plan.outcomeMSync.value_or(false);
}

std::optional<bool> failedSinceSuccess(const std::optional<GraphicsBackend>& backend, const RunSessions& sessions) {
  if (!backend) return std::nullopt;
  const auto target = localCompatibilityBackend(*backend);
  // Both conditions name the same backend, so a later success on another backend does not clear
  // this one's failure.
  return failureOutlastsSuccess(
      sessions, [&](const RunSession& s) { return ranOn(s, target) && Verdicts::hasBackendFailure(s); },
      [&](const RunSession& s) { return ranOn(s, target) && isSuccessfulBackendSession(s); });
}

bool isStrongBuiltinFailure(const RunSession& session) {
  if (!ranOn(session, LocalCompatibilityBackend::wineBuiltin) || !Verdicts::hasFailure(session)) return false;
  // A session with one of these verdicts is never strong, however early or hard it failed.
  if (Verdicts::hitUnsupportedHardwareBreakpoints(session) || Verdicts::failedAfterUnityShutdown(session) ||
      Verdicts::failedAfterWindowTeardown(session) || Verdicts::failedOnSteamRestart(session))
    return false;
  // A run without a recorded duration is not held back by the window; its records decide.
  if (session.durationSeconds && *session.durationSeconds > kStrongBuiltinFailureWindow) return false;
  return std::any_of(session.records.begin(), session.records.end(), crashedOrLoggedHardErrors);
}

// ---- built-in Direct3D outcome rules

std::optional<bool> latestDecisiveOutcomeIsBuiltinSuccess(const RunSessions& sessions, const GraphicsBackendPlan& plan) {
  // Without a known install date the cut-off is the distant past and no run is too old. A run that
  // starts exactly at the install date is kept. The app ID is not compared here, so the caller
  // passes sessions of one game.
  const auto cutOff = gameInstalledAt(plan).value_or(distantPast());
  RunSessions kept;
  for (const auto& session : sessions)
    if (session.startedAt >= cutOff && runMatchesMode(session, plan)) kept.push_back(session);
  return latestDecisiveOutcomeIsBuiltinSuccess(kept);
}

// True when the built-in backend's success still stands, false when the evidence speaks against
// it, empty when there is too little to tell.
std::optional<bool> latestDecisiveOutcomeIsBuiltinSuccess(const RunSessions& sessions) {
  std::vector<const RunSession*> decisive;
  for (const auto* session : byStart(sessions)) {
    const auto backend = sessionBackend(*session);
    // A session without an end time or a known backend has no outcome to weigh yet, so it neither
    // confirms nor refutes.
    if (session->endedAt && backend && *backend != LocalCompatibilityBackend::unknown) decisive.push_back(session);
  }
  const auto strongFailures = [](auto first, auto last) {
    return std::count_if(first, last, [](const RunSession* s) { return isStrongBuiltinFailure(*s); });
  };
  // Searching from the back finds the newest success, as `decisive` ascends by start time.
  const auto success =
      std::find_if(decisive.rbegin(), decisive.rend(), [](const RunSession* s) { return isSuccessfulBackendSession(*s); });
  if (success != decisive.rend()) {
    // If the newest success belongs to another backend, older built-in successes no longer matter.
    if (!ranOn(**success, LocalCompatibilityBackend::wineBuiltin)) return false;
    // From rbegin up to `success` lie just the runs newer than it. One strong failure there is
    // tolerated: success, strong, weak gives true; success, strong, weak, strong gives false. The
    // strong ones need not be adjacent.
    return strongFailures(decisive.rbegin(), success) < 2;
  }
  if (std::any_of(decisive.begin(), decisive.end(),
                  [](const RunSession* s) { return Verdicts::isQuietLegacyOpenGLFailure(*s); }))
    return false;
  // With no success on record, two strong failures settle it, while a single one leaves the answer
  // open.
  if (strongFailures(decisive.begin(), decisive.end()) >= 2) return false;
  return std::nullopt;
}

// Looks at each session given and weighs no successes itself, so the range of sessions is up to
// the caller. The backend failure and the Direct3D initialization failure must meet in the same
// session.
bool wineBuiltinD3DFailedSinceSuccess(const RunSessions& sessions) {
  return std::any_of(sessions.begin(), sessions.end(), [](const RunSession& session) {
    return ranOn(session, LocalCompatibilityBackend::wineBuiltin) && Verdicts::hasBackendFailure(session) &&
           std::any_of(session.records.begin(), session.records.end(),
                       [](const auto& record) { return Verdicts::hasWineD3DInitializationFailure(record); });
  });
}

// ---- OpenGL and WineMetalGL failure evidence

bool nativeOpenGLFailedSinceSuccess(const RunSessions& sessions, GraphicsAPIKind api,
                                    const std::vector<installers::WineMetalGLRecovery::Resolved>& recoveryAttempts) {
  for (const auto& session : sessions) {
    if (!ranOn(session, LocalCompatibilityBackend::wineBuiltin) || !Verdicts::hasBackendFailure(session)) continue;
    const auto answered = Recovery::attempt(session, recoveryAttempts);
    // A retry that failed too, or told nothing, shows the fault is not Wine's OpenGL.
    if (answered && (answered->outcome == Outcome::failed || answered->outcome == Outcome::inconclusive)) continue;
    // A retry that succeeded makes a quiet exit count as a startup failure too; without an
    // answered attempt only the stricter reading applies.
    const bool includingQuietExit = answered && answered->outcome == Outcome::succeeded;
    if (Verdicts::isLegacyOpenGLStartupFailure(session, includingQuietExit)) return true;
    // Crashes and hard errors alone incriminate OpenGL only for a game whose API is OpenGL; for
    // other APIs the legacy startup failure above is needed.
    if (api == GraphicsAPIKind::openGL &&
        std::any_of(session.records.begin(), session.records.end(), crashedOrLoggedHardErrors))
      return true;
  }
  return false;
}

std::vector<std::string> nativeOpenGLFailureExecutables(const RunSessions& sessions, GraphicsAPIKind api) {
  std::set<std::string> names;
  const auto add = [&](const history::LocalCompatibilityRunRecord& record) {
    names.insert(record.executableName);
  };
  for (const auto& session : sessions) {
    if (!ranOn(session, LocalCompatibilityBackend::wineBuiltin) || !Verdicts::hasBackendFailure(session)) continue;
    // Quiet exits are included here without asking for a recovery attempt, so this can name
    // executables for a session that nativeOpenGLFailedSinceSuccess passes over.
    const auto legacy = Verdicts::legacyOpenGLFailureRecords(session, true);
    // Legacy failure records take precedence within a session: if a.exe has one and b.exe merely
    // crashed, only a.exe is named. The crash fallback below serves OpenGL games without legacy
    // records.
    if (!legacy.empty() || api != GraphicsAPIKind::openGL) {
      std::for_each(legacy.begin(), legacy.end(), add);
      continue;
    }
    for (const auto& record : session.records)
      if (crashedOrLoggedHardErrors(record)) add(record);
  }
  return {names.begin(), names.end()};
}

bool wineMetalGLFailedSinceSuccess(const RunSessions& sessions, bool wineMetalGLProven) {
  return failureOutlastsSuccess(
      sessions,
      [&](const RunSession& s) {
        // The startup-failure test gets the inverse of `wineMetalGLProven`, so its verdict on the
        // same session can change once the backend is proven.
        return ranOn(s, LocalCompatibilityBackend::wineMetalGL) && isWineMetalGLStartupFailure(s, !wineMetalGLProven);
      },
      [](const RunSession& s) { return ranOn(s, LocalCompatibilityBackend::wineMetalGL) && isSuccessfulBackendSession(s); });
}

// ---- outcome applicability

bool outcomeIsApplicable(const RunSession& session, const GraphicsBackendPlan& plan) {
  if (session.steamAppID != plan.steamAppID || !runMatchesMode(session, plan)) return false;
  auto lowerBound = gameInstalledAt(plan).value_or(distantPast());
  if (plan.backendOutcomeValidAfter) {
    // A session without a backend is looked up under the key of `unknown`, so a date stored for
    // that key bounds it too.
    const auto key = rawValue(sessionBackend(session).value_or(LocalCompatibilityBackend::unknown));
    if (auto it = plan.backendOutcomeValidAfter->find(std::string(key)); it != plan.backendOutcomeValidAfter->end())
      lowerBound = std::max(lowerBound, it->second);
  }
  // The backend's date can only raise the bound. Installed on 1 March with outcomes valid after 5
  // March, a run on 3 March is refused and one on 6 March counts; a date before the install
  // changes nothing.
  return session.startedAt >= lowerBound;
}

std::optional<std::chrono::system_clock::time_point> gameInstalledAt(const GraphicsBackendPlan& plan) {
  if (!plan.analysisFingerprint || !plan.analysisFingerprint->manifestLastUpdated) return std::nullopt;
  const std::string_view text = *plan.analysisFingerprint->manifestLastUpdated;
  double seconds = 0;
  // The whole text must be one number: "1700000000" passes, while "1700000000x", a leading blank
  // or an overflowing "1e999" gives no date.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // from_chars also accepts "inf" and "nan", which would break the conversion to a clock time.
  // Zero and negative values count as no date.
  if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
  return fromSecondsSince1970(seconds);
}

}  // namespace kelmar::graphics::plans::GraphicsBackendPlanStore
