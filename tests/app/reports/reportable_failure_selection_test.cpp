// Which run of a Steam diagnostics session is worth a report: the fresh-fallback
// filter, the session window (its start rounded down to the second) and the pick of the
// newest reportable run session.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/reports/ReportableFailureSelection.h"
#include "app/reports/failure_run_records.h"
#include "evidence/KnownInputSourceFailure.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "support/TestSupport.h"

namespace kelmar::app::reports {
namespace {

using namespace std::chrono_literals;
using testing::gameRun;
using Date = std::chrono::system_clock::time_point;
using Attempt = graphics::installers::WineMetalGLRecoveryAttempt;
using Launch = graphics::plans::GraphicsBackendLaunchRecord;

// 2026-12-17 12:00:00 UTC.
const Date kNoon = Date(std::chrono::seconds(1797508800));

// An absent end stands for a session that is still running, whose window then closes at the time
// passed as now.
diagnostics::SteamDiagnosticsSession sessionFrom(Date start, std::optional<Date> end) {
  diagnostics::SteamDiagnosticsSession session;
  session.id = "6F1C3D2A-0000-4000-8000-000000000001";
  session.startedAt = start;
  session.endedAt = end;
  return session;
}

// One run and the session end it is tested against. The session start is the same for all cases,
// so only these two values and now decide the outcome.
struct OverlapCase {
  const char* name;
  history::LocalCompatibilityRunRecord record;
  std::optional<Date> sessionEnd;
  bool overlaps;
};

// Both edges of the window are inclusive, and the cases sit on an edge or one second beyond it, so
// an off-by-one comparison shows up.
TEST(ReportableFailureSelection, SessionWindowStartsAtTheWholeSecondAndEndsAtTheEndOrNow) {
  // The session starts at 12:00:00.7, which rounds down to 12:00:00. Without the rounding, a run
  // that ended at 12:00:00 would count as 700 ms too early and be dropped; one that ended at
  // 11:59:59 is out either way.
  const Date sessionStart = kNoon + 700ms;
  // The run's own times, 12:00:10 to 12:00:20, lie well inside the window. Only the boundary,
  // closed at 11:59:59, can exclude it.
  auto boundaryClosedEarly = gameRun(10, kNoon + 10s, kNoon + 20s);
  boundaryClosedEarly.runBoundary = history::CompatibilityRunBoundary{"b", std::nullopt, kNoon - 60s, kNoon - 1s};
  // Again the run's times fit, but its boundary names a Steam client start at 14:00, long after
  // the window closes at 12:10.
  auto clientStartedLate = gameRun(10, kNoon + 10s, kNoon + 20s);
  clientStartedLate.runBoundary = history::CompatibilityRunBoundary{"b", kNoon + 2h, kNoon, std::nullopt};
  // Matters only for the cases without a session end: there the window closes at 13:00, so a start
  // at 12:50 is in and one at 13:00:01 is out.
  const Date now = kNoon + 1h;
  const std::vector<OverlapCase> cases = {
      {"ended at the whole second the session started in", gameRun(10, kNoon - 30s, kNoon), kNoon + 10min, true},
      {"ended just before that second", gameRun(10, kNoon - 30s, kNoon - 1s), kNoon + 10min, false},
      {"started exactly at the window end", gameRun(10, kNoon + 10min, kNoon + 11min), kNoon + 10min, true},
      {"started after the window end", gameRun(10, kNoon + 10min + 1s, kNoon + 11min), kNoon + 10min, false},
      {"no end, started before the window", gameRun(10, kNoon - 5s, std::nullopt), kNoon + 10min, false},
      {"boundary closed before the window", boundaryClosedEarly, kNoon + 10min, false},
      {"Steam client started after the window", clientStartedLate, kNoon + 10min, false},
      {"running session: the window ends now", gameRun(10, kNoon + 50min, std::nullopt), std::nullopt, true},
      {"running session: a start after now", gameRun(10, now + 1s, std::nullopt), std::nullopt, false},
  };
  for (const auto& c : cases) {
    // One record goes in per call, so the size of the result, 1 or 0, tells whether that record
    // was kept.
    const auto kept =
        ReportableFailureSelection::compatibilityRecords({c.record}, sessionFrom(sessionStart, c.sessionEnd), now);
    EXPECT_EQ(kept.size(), c.overlaps ? 1u : 0u) << c.name;
  }
  EXPECT_TRUE(ReportableFailureSelection::compatibilityRecords({}, sessionFrom(sessionStart, std::nullopt), now).empty());
}

TEST(ReportableFailureSelection, AFreshFallbackRelaunchHoldsTheFailedRunBackForFiveMinutes) {
  // This run ended at 12:00:05, before the relaunch at 12:01, so the relaunch can count as a
  // fallback from it.
  const auto failed = gameRun(20, kNoon, kNoon + 5s);
  // The identifier is made from the same app, backend, kind and time as the fields, which keeps
  // each launch record consistent in itself. The app ID 20 must match the failed run's, or the
  // launch would belong to another game.
  const auto launchAt = [](graphics::plans::GraphicsBackend backend, Date at, Launch::Kind kind) {
    Launch launch;
    launch.id = Launch::identifier(20, backend, kind, at);
    launch.steamAppID = 20;
    launch.backend = backend;
    launch.launchedAt = at;
    launch.kind = kind;
    return launch;
  };
  using graphics::plans::GraphicsBackend;
  const Date relaunch = kNoon + 1min;
  struct Case {
    const char* name;
    std::vector<Launch> launches;
    Date now;
    bool kept;
  };
  // The hold counts from the relaunch at 12:01:00, not from the failure. At 300 s, 12:06:00, the
  // run is still held back; at 301 s it is reportable again. The last case is only 10 s old, so it
  // is the launch kind, not its age, that keeps it from holding the run.
  const std::vector<Case> cases = {
      {"no launches", {}, relaunch + 200s, true},
      {"observed DXVK relaunch 200 s ago", {launchAt(GraphicsBackend::dxvk, relaunch, Launch::Kind::observedProcess)},
       relaunch + 200s, false},
      {"observed DXVK relaunch 300 s ago", {launchAt(GraphicsBackend::dxvk, relaunch, Launch::Kind::observedProcess)},
       relaunch + 300s, false},
      {"observed DXVK relaunch 301 s ago", {launchAt(GraphicsBackend::dxvk, relaunch, Launch::Kind::observedProcess)},
       relaunch + 301s, true},
      {"a prepared profile does not count",
       {launchAt(GraphicsBackend::dxvk, relaunch, Launch::Kind::preparedProfile)}, relaunch + 10s, true},
  };
  for (const auto& c : cases) {
    // The time is passed in and not read from a clock, so the edge between 300 s and 301 s can be
    // tested exactly.
    const auto kept = ReportableFailureSelection::reportableFailureRecords({failed}, c.launches, c.now);
    EXPECT_EQ(kept.size(), c.kept ? 1u : 0u) << c.name;
  }
}

TEST(ReportableFailureSelection, MissingOrUnreadableLaunchesFileGivesNoLaunches) {
  kelmar::testing::TempDir temp;
  // The folder exists but nothing has written this file. Both this and malformed JSON must give an
  // empty list and not throw, so that a damaged launch history can't block a failure report.
  EXPECT_TRUE(ReportableFailureSelection::loadLaunches(temp.path() / "backend-launches.json").empty());
  kelmar::testing::writeFile(temp.path() / "broken.json", "{ not json");
  EXPECT_TRUE(ReportableFailureSelection::loadLaunches(temp.path() / "broken.json").empty());
}

TEST(ReportableFailureSelection, LatestReportableFailureSkipsAnsweredAndCleanSessions) {
  // The runs are spaced in time so that "newest" is unambiguous: 12:00 for app 30, 12:10 for 31,
  // 12:20 for 32 and 33, and 12:30 for the input-source crash. The app ID then tells which run was
  // picked.
  const auto older = gameRun(30, kNoon, kNoon + 5s);
  const auto newer = gameRun(31, kNoon + 10min, kNoon + 10min + 5s);
  const auto clean = gameRun(32, kNoon + 20min, kNoon + 30min, 0);
  // Built without the final 0 that the clean run has, so it is the completed Unity shutdown that
  // must keep this run from being reported.
  const auto unityQuit = [&] {
    auto record = gameRun(33, kNoon + 20min, kNoon + 21min);
    record.unityShutdownCompleted = true;
    return record;
  }();
  const auto inputSource = testing::inputSourceCrash(kNoon + 30min, kNoon + 30min + 3s);
  // Guards the last two cases: if the record no longer matched the known failure, they would be
  // testing an ordinary crash.
  ASSERT_TRUE(evidence::KnownInputSourceFailure::matches(history::LocalCompatibilityRunSessionGrouper::sessions({inputSource}).front()));
  // The selection works on run sessions and not on single records, so each case goes through the
  // real grouper first.
  const auto grouped = [](std::vector<history::LocalCompatibilityRunRecord> records) {
    return history::LocalCompatibilityRunSessionGrouper::sessions(records);
  };
  // Ties a recovery attempt to its run through the run's ID, and places the request one second
  // after the run ended. The run must have an end, as it is dereferenced. An attempt marked as not
  // sent is also closed, one second after its request.
  const auto attemptFor = [](const history::LocalCompatibilityRunRecord& native, bool notSent) {
    Attempt attempt;
    attempt.appID = native.steamAppID;
    attempt.steamSessionID = "6F1C3D2A-0000-4000-8000-000000000001";
    attempt.nativeRunID = native.id;
    attempt.requestedAt = *native.endedAt + 1s;
    if (notSent) {
      attempt.notSent = true;
      attempt.close("request failed", *native.endedAt + 2s);
    }
    return attempt;
  };
  struct Case {
    const char* name;
    std::vector<history::LocalCompatibilityRunRecord> records;
    std::vector<Attempt> attempts;
    std::optional<uint64_t> expectedApp;
  };
  // An open recovery attempt answers its run, so the pick moves on to the older failure; an
  // attempt that was not sent answers nothing. In the case with two attempts both share one
  // request time, so the one listed last is the later and decides. A known input-source crash
  // gives way to an ordinary failure even when that is older, but is still picked when nothing
  // else is left.
  const std::vector<Case> cases = {
      {"no failure", {clean}, {}, std::nullopt},
      {"the only failure came after a clean Unity shutdown", {unityQuit}, {}, std::nullopt},
      {"newest failure first", {older, newer, clean}, {}, 31},
      {"a pending recovery answers the newest: the older", {older, newer}, {attemptFor(newer, false)}, 30},
      {"an abandoned recovery leaves the newest reportable", {older, newer}, {attemptFor(newer, true)}, 31},
      {"the later of two attempts decides", {older, newer}, {attemptFor(newer, true), attemptFor(newer, false)}, 30},
      {"a newer known input-source crash is passed over", {older, inputSource}, {}, 30},
      {"only known input-source crashes: the newest of them", {inputSource}, {}, 1382330},
  };
  for (const auto& c : cases) {
    const auto picked = ReportableFailureSelection::latestReportableFailure(grouped(c.records), c.attempts);
    // Stops the test when a pick is missing or unexpected. Past this line both optionals are
    // either set or empty, so the comparison below can dereference them.
    ASSERT_EQ(picked.has_value(), c.expectedApp.has_value()) << c.name;
    if (picked) { EXPECT_EQ(picked->steamAppID, *c.expectedApp) << c.name; }
  }
  EXPECT_FALSE(ReportableFailureSelection::latestReportableFailure({}, {}).has_value());
}

}  // namespace
}  // namespace kelmar::app::reports
