// Launch snapshot attempts tied to the play sessions rebuilt from Steam's log.
#include <gtest/gtest.h>

#include "historyrefresh/LaunchSnapshotCorrelator.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "history/RunRecordFixtures.h"

namespace kelmar::history {
namespace {

using testing::RecordBuilder;
using testing::t;

launch::LaunchSnapshot correlationSnapshot(std::uint64_t app, launch::LaunchAttempt attempt) {
  launch::LaunchSnapshot snapshot;
  snapshot.id = "00000000-0000-4000-8000-000000000001";
  snapshot.steamAppID = app;
  snapshot.startedAt = attempt.startedAt;
  snapshot.attempts = {std::move(attempt)};
  return snapshot;
}

launch::LaunchAttempt correlationAttempt(double start, std::optional<double> end) {
  launch::LaunchAttempt attempt;
  attempt.backend = launch::GraphicsBackend::dxmt;
  attempt.startedAt = t(start);
  if (end) attempt.endedAt = t(*end);
  return attempt;
}

// One session of one run, starting at `start`, ended after `seconds` with `exit`.
LocalCompatibilityRunSession correlationSession(std::uint64_t app, double start, std::optional<double> seconds,
                                                std::optional<std::int32_t> exit, int pid = 100) {
  RecordBuilder builder(std::to_string(app) + "-" + std::to_string(pid) + "-" + std::to_string(int(start)), app, t(start));
  builder.pid(pid);
  if (seconds) builder.ran(*seconds);
  if (exit) builder.exit(*exit);
  return LocalCompatibilityRunSessionGrouper::session({builder.build()});
}

TEST(LaunchSnapshotCorrelation, SoleCandidateWindowIsInclusiveAndPerApp) {
  struct Case {
    const char* name;
    std::vector<LocalCompatibilityRunSession> sessions;
    std::optional<double> attemptEnd;
    bool linked;
  };
  const std::vector<Case> cases = {
      {"one session inside", {correlationSession(220, 50, 10, 0)}, 100, true},
      {"starts at the attempt's start", {correlationSession(220, 0, 10, 0)}, 100, true},
      {"starts at the attempt's end", {correlationSession(220, 100, 10, 0)}, 100, true},
      {"a second before, running through", {correlationSession(220, -1, 300, 0)}, 100, false},
      {"after the end", {correlationSession(220, 101, 10, 0)}, 100, false},
      {"two sessions of the app", {correlationSession(220, 10, 5, 0), correlationSession(220, 40, 5, 0, 200)}, 100, false},
      {"another app's session is ignored", {correlationSession(440, 20, 5, 0), correlationSession(220, 40, 5, 0)}, 100, true},
      {"open attempt takes sessions up to now", {correlationSession(220, 500, 5, 0)}, std::nullopt, true},
      {"open attempt, after now", {correlationSession(220, 1001, 5, 0)}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result =
        historyrefresh::LaunchSnapshotCorrelator::correlate({correlationSnapshot(220, correlationAttempt(0, c.attemptEnd))}, c.sessions, t(1000));
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].attempts[0].steamSessionRunID.has_value(), c.linked);
  }
}

TEST(LaunchSnapshotCorrelation, LinkedAttemptTakesTheSessionsFacts) {
  const auto session = correlationSession(220, 10, 30, -1073741819);
  const auto result = historyrefresh::LaunchSnapshotCorrelator::correlate({correlationSnapshot(220, correlationAttempt(0, 20))}, {session}, t(100));
  const auto& attempt = result[0].attempts[0];
  EXPECT_EQ(attempt.steamSessionRunID, session.id);
  EXPECT_EQ(attempt.steamSessionStartedAt, t(10));
  EXPECT_EQ(attempt.exitCode, -1073741819);
  EXPECT_EQ(attempt.endedAt, t(40));  // the session's end replaces the attempt's
  EXPECT_EQ(result[0].exitCode, -1073741819);

  // Final: a later exit code of the session changes nothing.
  const auto again = historyrefresh::LaunchSnapshotCorrelator::correlate(result, {correlationSession(220, 10, 30, 1)}, t(200));
  EXPECT_EQ(again, result);
}

TEST(LaunchSnapshotCorrelation, StoredSessionIDsAndOpenSessions) {
  // The stored id names no session, but its stored start matches one of the app.
  auto moved = correlationAttempt(0, 100);
  moved.steamSessionRunID = "220-session-gone";
  moved.steamSessionStartedAt = t(50);
  const auto target = correlationSession(220, 50, std::nullopt, std::nullopt);  // no end, no exit code
  auto result = historyrefresh::LaunchSnapshotCorrelator::correlate({correlationSnapshot(220, moved)}, {target}, t(1000));
  EXPECT_EQ(result[0].attempts[0].steamSessionRunID, target.id);
  EXPECT_EQ(result[0].attempts[0].endedAt, t(100));  // a session without an end leaves it
  EXPECT_FALSE(result[0].attempts[0].exitCode);       // linked, not final
  EXPECT_FALSE(result[0].exitCode);

  // A stored id that names nothing, without a stored start, stays unchanged.
  auto lost = correlationAttempt(0, 100);
  lost.steamSessionRunID = "220-session-gone";
  result = historyrefresh::LaunchSnapshotCorrelator::correlate({correlationSnapshot(220, lost)}, {correlationSession(220, 50, 5, 0)}, t(1000));
  EXPECT_EQ(result[0].attempts[0], lost);
}

TEST(LaunchSnapshotCorrelation, SnapshotExitCodeFollowsTheLastAttempt) {
  auto snapshot = correlationSnapshot(220, correlationAttempt(0, 10));
  snapshot.exitCode = 4;  // differs from its last attempt: changed though nothing links
  auto result = historyrefresh::LaunchSnapshotCorrelator::correlate({snapshot}, {}, t(100));
  EXPECT_FALSE(result[0].exitCode);
  // Nothing to link and the exit code already agrees: the list comes back equal.
  EXPECT_EQ(historyrefresh::LaunchSnapshotCorrelator::correlate(result, {}, t(100)), result);
  snapshot.attempts.clear();
  EXPECT_FALSE(historyrefresh::LaunchSnapshotCorrelator::correlate({snapshot}, {}, t(100))[0].exitCode);
}

}  // namespace
}  // namespace kelmar::history
