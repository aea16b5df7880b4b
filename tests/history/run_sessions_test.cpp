// Run sessions: grouping records into sessions and the verdicts read from them.
#include <gtest/gtest.h>

#include <limits>

#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "history/LocalCompatibilityRunSessionVerdicts.h"
#include "history/RunRecordFixtures.h"

namespace kelmar::history {
namespace {

namespace Grouper = LocalCompatibilityRunSessionGrouper;
namespace Verdicts = LocalCompatibilityRunSessionVerdicts;
using testing::legacyOpenGLFailure;
using testing::RecordBuilder;
using testing::t;
using Window = LocalCompatibilitySessionWindowVerdict;

// Turns sessions into lists of record ids and keeps both orders, so one comparison checks the
// order of the sessions and that of the records inside them.
std::vector<std::vector<std::string>> idsBySession(const std::vector<LocalCompatibilityRunSession>& sessions) {
  std::vector<std::vector<std::string>> out;
  for (const auto& session : sessions) {
    out.emplace_back();
    for (const auto& record : session.records) out.back().push_back(record.id);
  }
  return out;
}

// ---- grouping

TEST(RunSessionGrouping, CoveredStartsJoinAndBoundariesSeparate) {
  struct Case {
    const char* name;
    std::vector<LocalCompatibilityRunRecord> records;
    std::vector<std::vector<std::string>> sessions;  // newest first
  };
  // The order handed in does not matter: in the chain case C, A, B are taken by start as A (0 to
  // 10), B (5 to 20) and C (15 to 30), and C joins through B although A has ended. Without an end,
  // A and B cover just second 0, so C at 1 stays apart. In the boundary case X2 has the boundary
  // of X1 and starts inside its 30 seconds, yet does not rejoin it, since the group of Y1 opened
  // between them.
  const std::vector<Case> cases = {
      {"no records", {}, {}},
      {"a start at the end joins",
       {RecordBuilder("A", 1, t(0)).pid(1).ran(30), RecordBuilder("B", 1, t(30)).pid(2).ran(5)},
       {{"A", "B"}}},
      {"a start after the end opens a new session",
       {RecordBuilder("A", 1, t(0)).pid(1).ran(30), RecordBuilder("B", 1, t(31)).pid(2).ran(5)},
       {{"B"}, {"A"}}},
      {"a chain is covered by any member",
       {RecordBuilder("C", 1, t(15)).pid(3).ran(15), RecordBuilder("A", 1, t(0)).pid(1).ran(10),
        RecordBuilder("B", 1, t(5)).pid(2).ran(15)},
       {{"A", "B", "C"}}},
      {"a running record covers only its own start",
       {RecordBuilder("A", 1, t(0)).pid(1), RecordBuilder("B", 1, t(0)).pid(2), RecordBuilder("C", 1, t(1)).pid(3)},
       {{"C"}, {"A", "B"}}},
      {"other apps never share",
       {RecordBuilder("A", 1, t(0)).pid(1).ran(30), RecordBuilder("B", 2, t(5)).pid(2).ran(5)},
       {{"B"}, {"A"}}},
      {"boundaries split overlapping runs",
       {RecordBuilder("X1", 1, t(0)).pid(1).ran(30).boundary("X", t(0)),
        RecordBuilder("Y1", 1, t(5)).pid(2).ran(5).boundary("Y", t(5)),
        RecordBuilder("X2", 1, t(20)).pid(3).ran(5).boundary("X", t(0))},
       {{"X2"}, {"Y1"}, {"X1"}}},
      {"a run without a boundary never joins a group that has one",
       {RecordBuilder("X1", 1, t(0)).pid(1).ran(30).boundary("X", t(0)), RecordBuilder("N", 1, t(10)).pid(2).ran(5)},
       {{"N"}, {"X1"}}},
  };
  for (const auto& c : cases) {
    const auto sessions = Grouper::sessions(c.records);
    EXPECT_EQ(idsBySession(sessions), c.sessions) << c.name;
    // The keys alone come out of the same grouping, in the same order.
    std::vector<Grouper::SessionKeys> keys;
    // The expected keys are taken from the full sessions, so sessionKeys cannot group, order or
    // name them differently without failing here.
    for (const auto& session : sessions) keys.push_back({session.id, Grouper::reportKey(session)});
    EXPECT_EQ(Grouper::sessionKeys(c.records), keys) << c.name;
  }
}

// Two runs with one start: PID 388 ends at t(10.75) and PID 5120 at t(2.75). The session takes the
// latest end, not that of its last record, and so lasts 10 seconds. Its id drops the 0.75 from the
// start.
TEST(RunSessionGrouping, SessionValues) {
  const auto sessions = Grouper::sessions({RecordBuilder("late", 220, t(0.75)).pid(388).ran(10),
                                           RecordBuilder("early", 220, t(0.75)).pid(5120).ran(2)});
  ASSERT_EQ(sessions.size(), 1u);
  const auto& s = sessions.front();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(t(0.75).time_since_epoch()).count();
  EXPECT_EQ(s.id, "220-session-" + std::to_string(seconds) + "-388-5120");
  EXPECT_EQ(s.records.front().id, "late");  // the smaller process ID first on equal starts
  EXPECT_EQ(s.startedAt, t(0.75));
  EXPECT_EQ(s.endedAt, t(10.75));
  EXPECT_DOUBLE_EQ(*s.durationSeconds, 10);

  // One member without an end leaves the whole session open, even though the other ended at t(5).
  const auto running = Grouper::session({RecordBuilder("a", 1, t(0)).ran(5), RecordBuilder("b", 1, t(1))});
  EXPECT_FALSE(running.endedAt);
  EXPECT_FALSE(running.durationSeconds);
  // The end, 12:00:05, lies five seconds before the start at t(10); the duration is held at 0
  // instead of going to -5.
  const auto backwards = Grouper::session({RecordBuilder("a", 1, t(10)).set("endedAt", "2026-12-15T12:00:05Z")});
  EXPECT_EQ(*backwards.durationSeconds, 0);
}

// Session ids as text for odd inputs, and the order of sessions that start together:
// by ascending id in text order, and in input order when the ids are equal too.
TEST(RunSessionGrouping, SessionIDsAndTheOrderOfEqualStarts) {
  using Date = std::chrono::system_clock::time_point;
  // Counts from the clock's epoch in 1970, so the seconds given here appear as they are in the
  // expected ids. A double lets the cases use fractions and times before the epoch.
  const auto unix = [](double seconds) {
    return Date() + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
  };
  // This value has no positive counterpart in 64 bits, so writing it by flipping the sign first
  // would overflow.
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  std::vector<LocalCompatibilityRunRecord> many;  // process IDs 17 down to 1, one session
  // The first run covers 100 to 200 and the last starts at 116, so all 17 join; the id then lists
  // them from 1 up, against the order of their starts.
  for (int k = 0; k < 17; ++k) many.push_back(RecordBuilder("m", 220, unix(100 + k)).pid(17 - k).ran(100).build());
  struct Case {
    const char* name;
    std::vector<LocalCompatibilityRunRecord> records;
    std::vector<std::string> ids;                    // newest first
    std::vector<std::vector<std::string>> sessions;  // their records
  };
  // Process IDs go by value in an id, 9 before 10, and a negative one brings its sign after the
  // separator, so -5 shows as --5. Seconds are cut toward zero: 100.9 gives 100, -86400.5 gives
  // -86400 and -0.5 gives 0. Between sessions with equal starts the text of the id decides: "10-"
  // comes before "9-", and "1-session-100-1-5" before "1-session-100-3", although process ID 3 is
  // smaller than the 5 of the other session's first record.
  const std::vector<Case> cases = {
      {"process IDs in numeric order, not run order or text order",
       {RecordBuilder("a", 220, unix(100)).pid(10).ran(50), RecordBuilder("b", 220, unix(101)).pid(9).ran(5)},
       {"220-session-100-9-10"},
       {{"a", "b"}}},
      {"a repeated process ID is written twice",
       {RecordBuilder("a", 220, unix(100)).pid(7).ran(50), RecordBuilder("b", 220, unix(120)).pid(7).ran(5)},
       {"220-session-100-7-7"},
       {{"a", "b"}}},
      {"negative and extreme process IDs",
       {RecordBuilder("a", 220, unix(100)).pid(highest).ran(50), RecordBuilder("b", 220, unix(101)).pid(0).ran(5),
        RecordBuilder("c", 220, unix(102)).pid(-5).ran(5), RecordBuilder("d", 220, unix(103)).pid(lowest).ran(5)},
       {"220-session-100--9223372036854775808--5-0-9223372036854775807"},
       {{"a", "b", "c", "d"}}},
      {"more process IDs than a few",
       many,
       {"220-session-100-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16-17"},
       {std::vector<std::string>(17, "m")}},
      {"the largest app ID",
       {RecordBuilder("a", std::numeric_limits<std::uint64_t>::max(), unix(100.9)).pid(1).ran(5)},
       {"18446744073709551615-session-100-1"},
       {{"a"}}},
      {"before 1970 the fraction is dropped toward zero",
       {RecordBuilder("a", 1, unix(-86400.5)).pid(1).ran(5), RecordBuilder("b", 2, unix(-0.5)).pid(1).ran(5)},
       {"2-session-0-1", "1-session--86400-1"},
       {{"b"}, {"a"}}},
      {"equal starts by ascending id in text order, whatever the apps",
       {RecordBuilder("nine", 9, unix(100)).pid(1).ran(5), RecordBuilder("ten", 10, unix(100)).pid(1).ran(5)},
       {"10-session-100-1", "9-session-100-1"},
       {{"ten"}, {"nine"}}},
      {"equal starts by ascending id, not by the first record's process ID",
       {RecordBuilder("X5", 1, unix(100)).pid(5).ran(50).boundary("X", unix(100)),
        RecordBuilder("Y3", 1, unix(100)).pid(3).ran(50).boundary("Y", unix(100)),
        RecordBuilder("X1", 1, unix(105)).pid(1).ran(5).boundary("X", unix(100))},
       {"1-session-100-1-5", "1-session-100-3"},
       {{"X5", "X1"}, {"Y3"}}},
      {"equal starts and equal ids keep their input order",
       {RecordBuilder("X", 1, unix(100)).pid(4).ran(5).boundary("X", unix(100)),
        RecordBuilder("Y", 1, unix(100)).pid(4).ran(5).boundary("Y", unix(100))},
       {"1-session-100-4", "1-session-100-4"},
       {{"X"}, {"Y"}}},
      {"equal starts and equal ids keep their input order, the other way round",
       {RecordBuilder("Y", 1, unix(100)).pid(4).ran(5).boundary("Y", unix(100)),
        RecordBuilder("X", 1, unix(100)).pid(4).ran(5).boundary("X", unix(100))},
       {"1-session-100-4", "1-session-100-4"},
       {{"Y"}, {"X"}}},
  };
  for (const auto& c : cases) {
    const auto sessions = Grouper::sessions(c.records);
    std::vector<std::string> ids;
    for (const auto& session : sessions) ids.push_back(session.id);
    EXPECT_EQ(ids, c.ids) << c.name;
    EXPECT_EQ(idsBySession(sessions), c.sessions) << c.name;
    std::vector<std::string> keyIDs;
    for (const auto& keys : Grouper::sessionKeys(c.records)) keyIDs.push_back(keys.id);
    EXPECT_EQ(keyIDs, c.ids) << c.name;
  }
}

// ---- verdicts

TEST(RunSessionVerdicts, DisplayAndFailureRecords) {
  // The launcher starts first and runs six times as long, yet the game is the record displayed, so
  // neither an earlier start nor a longer run decides. Both exit with 0, which leaves no failure.
  const auto launcher = RecordBuilder("launcher", 1, t(0)).pid(1).executable("Launcher.exe", "C:\\Launcher\\Launcher.exe").ran(60).exit(0);
  const auto game = RecordBuilder("game", 1, t(1)).pid(2).ran(10).exit(0);
  auto session = Grouper::session({launcher, game});
  EXPECT_EQ(Verdicts::displayRecord(session)->id, "game");
  EXPECT_FALSE(Verdicts::hasFailure(session));

  // Rank beats time; at equal rank hard errors lead.
  session = Grouper::session({RecordBuilder("category", 1, t(0)).pid(1).ran(5).set("failureCategory", "graphics_backend_failure"),
                              RecordBuilder("crash", 1, t(1)).pid(2).ran(5).exit(-5)});
  // The crash starts later and has no category, yet it outranks the earlier record, which has a
  // category but no crash.
  EXPECT_EQ(Verdicts::failureRecord(session)->id, "crash");
  session = Grouper::session({RecordBuilder("crash1", 1, t(0)).pid(1).ran(5).exit(-5),
                              RecordBuilder("crash2", 1, t(1)).pid(2).ran(5).exit(-5).evidence({{"hardErrorCount", 2}})});
  EXPECT_EQ(Verdicts::failureRecord(session)->id, "crash2");
  EXPECT_EQ(Verdicts::diagnosticsRecord(session)->id, "crash2");
  EXPECT_EQ(Verdicts::exitCode(session), -5);
}

TEST(RunSessionVerdicts, WindowVerdictAndQuietExit) {
  auto denies = [](const char* id, int pid, int exit) {
    return RecordBuilder(id, 1, t(pid)).pid(pid).ran(3).exit(exit).evidence({{"showedWindow", false}}).build();
  };
  // One record denies a window and the other has no evidence, so the verdict stays partly open.
  // With no evidence at all, as in the next check, it is unknown; noWindow below comes from a
  // session whose one record denies it.
  EXPECT_EQ(Verdicts::windowVerdict(Grouper::session({denies("a", 1, 0), RecordBuilder("b", 1, t(2)).pid(2).ran(1).exit(0)})),
            Window::partlyUnknown);
  EXPECT_EQ(Verdicts::windowVerdict(Grouper::session({RecordBuilder("b", 1, t(2)).ran(1)})), Window::unknown);
  const auto quiet = Grouper::session({denies("a", 1, 0)});
  EXPECT_EQ(Verdicts::windowVerdict(quiet), Window::noWindow);
  EXPECT_TRUE(Verdicts::isQuietStartupExit(quiet));
  EXPECT_FALSE(Verdicts::hasFailure(quiet));
  // With no window anywhere a non-zero exit is failure evidence of its own.
  EXPECT_TRUE(Verdicts::hasFailure(Grouper::session({denies("a", 1, 1)})));
  // After 16 seconds the same clean exit without a window is too late to count as one at startup;
  // the session above ran for 3.
  EXPECT_FALSE(Verdicts::isQuietStartupExit(
      Grouper::session({RecordBuilder("a", 1, t(0)).ran(16).exit(0).evidence({{"showedWindow", false}})})));
}

TEST(RunSessionVerdicts, BackendFailureAndItsExplanations) {
  auto crashed = [](double seconds) { return RecordBuilder("a", 1, t(0)).ran(seconds).exit(-5); };
  // The limit is inclusive: a crash at 180 seconds is put down to the backend and one at 181 is
  // not, though it remains a failure.
  EXPECT_TRUE(Verdicts::hasBackendFailure(Grouper::session({crashed(180)})));
  EXPECT_FALSE(Verdicts::hasBackendFailure(Grouper::session({crashed(181)})));
  EXPECT_TRUE(Verdicts::hasFailure(Grouper::session({crashed(181)})));
  // A crash with no known duration is not taken for a late one, so it still counts against the
  // backend.
  EXPECT_TRUE(Verdicts::hasBackendFailure(Grouper::session({RecordBuilder("a", 1, t(0)).exit(-5)})));

  // A crash after 10 seconds would fall well under the 180-second limit. Here the backend came up,
  // a window was shown and the fail-fast is marked as following the teardown, so the failure has
  // its own explanation and is not put down to the backend.
  const auto teardown = RecordBuilder("a", 1, t(0))
                            .ran(10)
                            .exit(-1073740791)
                            .set("failFastAfterWindowTeardown", true)
                            .evidence({{"showedWindow", true}, {"backendInitializationFailed", false}});
  EXPECT_TRUE(Verdicts::failedAfterWindowTeardown(Grouper::session({teardown})));
  EXPECT_FALSE(Verdicts::hasBackendFailure(Grouper::session({teardown})));

  // With exit -1 the requested relaunch explains the failure, even beside a media failure
  // category. The second check changes just the exit code, to -1073741819, and the explanation no
  // longer holds.
  auto restart = RecordBuilder("a", 1, t(0)).ran(10).exit(-1).set("steamRelaunchRequested", true).set("failureCategory", "media_failure");
  EXPECT_TRUE(Verdicts::failedOnSteamRestart(Grouper::session({restart})));
  EXPECT_FALSE(Verdicts::failedOnSteamRestart(Grouper::session({restart.exit(-1073741819)})));

  // Five seconds and exit -5 would make a backend failure; the missing hardware breakpoints
  // explain the crash instead.
  const auto rosetta = RecordBuilder("a", 1, t(0)).ran(5).exit(-5).evidence({{"rosettaHardwareBreakpointsUnsupported", true}});
  EXPECT_FALSE(Verdicts::hasBackendFailure(Grouper::session({rosetta})));
}

// The limit is inclusive here too: 60 counts and 61 does not, even with the second argument true,
// which lets quiet exits in as well. A run with no duration counts.
TEST(RunSessionVerdicts, LegacyOpenGLStartupFailure) {
  EXPECT_TRUE(Verdicts::isLegacyOpenGLStartupFailure(Grouper::session({legacyOpenGLFailure("a", 1, t(0), 60)}), false));
  EXPECT_FALSE(Verdicts::isLegacyOpenGLStartupFailure(Grouper::session({legacyOpenGLFailure("a", 1, t(0), 61)}), true));
  EXPECT_TRUE(Verdicts::isLegacyOpenGLStartupFailure(
      Grouper::session({RecordBuilder("a", 1, t(0)).exit(1).evidence({{"openGLLegacyContextOnly", true}})}), false));
  // On another backend the legacy context says nothing.
  EXPECT_FALSE(Verdicts::isLegacyOpenGLStartupFailure(
      Grouper::session({RecordBuilder("a", 1, t(0)).backend(LocalCompatibilityBackend::wineMetalGL).ran(5).exit(1).evidence(
          {{"openGLLegacyContextOnly", true}})}),
      true));

  // A quiet exit on a legacy context counts only when asked, and then is the failure.
  const auto quiet = Grouper::session(
      {RecordBuilder("a", 1, t(0)).ran(3).exit(0).evidence({{"openGLLegacyContextOnly", true}, {"showedWindow", false}})});
  // This verdict rests on the session alone. The second argument below decides whether such a
  // quiet exit may count as a startup failure, so one session gives both answers.
  EXPECT_TRUE(Verdicts::isQuietLegacyOpenGLFailure(quiet));
  EXPECT_TRUE(Verdicts::isLegacyOpenGLStartupFailure(quiet, true));
  EXPECT_FALSE(Verdicts::isLegacyOpenGLStartupFailure(quiet, false));
}

TEST(RunSessionVerdicts, AnOverlayCrashTheGameOutlivedIsSetAside) {
  // The overlay starts at 50 and crashes at 100, while the game runs from 0 and exits cleanly at
  // 100 plus the argument. The argument is thus the time by which the game outlives the crash: 90
  // seconds are enough to set the crash aside, 30 are not.
  auto scene = [](double gameEndsAfterCrash) {
    return Grouper::session(
        {RecordBuilder("game", 1, t(0)).pid(1).ran(100 + gameEndsAfterCrash).exit(0),
         RecordBuilder("overlay", 1, t(50))
             .pid(2)
             .executable("eosoverlayrenderer-win64-shipping.exe",
                         "C:\\Program Files (x86)\\Epic Games\\Epic Online Services\\managedArtifacts\\eosoverlayrenderer-win64-shipping.exe")
             .ran(50)
             .exit(-1073741819)});
  };
  EXPECT_FALSE(Verdicts::hasFailure(scene(90)));
  EXPECT_EQ(Verdicts::failureRecord(scene(30))->id, "overlay");
}

TEST(RunSessionVerdicts, BackendInitialisation) {
  // This backend is confirmed by a clean five-second run without evidence. The same run on dxmt is
  // not, until the evidence says that initialisation did not fail.
  EXPECT_TRUE(Verdicts::backendInitializationConfirmed(
      Grouper::session({RecordBuilder("a", 1, t(0)).backend(LocalCompatibilityBackend::mesaGL).ran(5).exit(0)})));
  const auto dxmt = RecordBuilder("a", 1, t(0)).backend(LocalCompatibilityBackend::dxmt).ran(5).exit(0);
  EXPECT_FALSE(Verdicts::backendInitializationConfirmed(Grouper::session({dxmt})));
  auto confirmed = dxmt;
  confirmed.evidence({{"backendInitializationFailed", false}});
  EXPECT_TRUE(Verdicts::backendInitializationConfirmed(Grouper::session({confirmed})));
  auto failed = dxmt;
  failed.evidence({{"backendInitializationFailed", true}});
  EXPECT_TRUE(Verdicts::backendInitializationFailed(Grouper::session({failed})));
}

// ---- report keys

TEST(RunSessionGrouping, ReportKeysAndTheirStableForm) {
  const auto seconds = [](double s) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t(s).time_since_epoch()).count());
  };
  const auto plain = Grouper::session({RecordBuilder("a", 220, t(0.75)).pid(5120), RecordBuilder("b", 220, t(0.75)).pid(388)});
  // The report key leaves the process IDs out, so it stays the same when another process joins the
  // session, while the id changes.
  EXPECT_EQ(Grouper::reportKey(plain), "compatibility:220-session-" + seconds(0));
  // The first record's boundary start anchors the key, the session's start its id.
  const auto bounded = Grouper::session({RecordBuilder("a", 220, t(5)).boundary("b1", t(-30), t(60))});
  EXPECT_EQ(Grouper::reportKey(bounded), "compatibility:220-session-" + seconds(-30));
  EXPECT_EQ(bounded.id, "220-session-" + seconds(5) + "-100");

  struct Case {
    std::string key;
    std::string stable;
  };
  // The stable form cuts a session key at the first dash after the seconds, so an id with process
  // IDs turns into its report key and a key without them comes back as it was. Other prefixes, and
  // keys with no session part, pass unchanged. For a start before 1970 the first dash is the minus
  // sign, so "220-session--5-1" is cut to "220-session-" and loses the seconds.
  const Case cases[] = {
      {"compatibility:" + plain.id, Grouper::reportKey(plain)},
      {Grouper::reportKey(plain), Grouper::reportKey(plain)},
      {"compatibility:220", "compatibility:220"},
      {"launch:0f8e", "launch:0f8e"},
      {"other:220-session-5-1", "other:220-session-5-1"},
      {"compatibility:220-session--5-1", "compatibility:220-session-"},
  };
  for (const auto& c : cases) EXPECT_EQ(Grouper::stableReportKey(c.key), c.stable) << c.key;
}

// Only sessions whose report key differs from the stable key of their id are moved:
// the same keys, in the same order, as sessionKeys gives for them, among sessions keyed
// on their own start, on a boundary in another second or the same one, before 1970, and
// two sessions of one app whose boundaries give them the same report key.
TEST(RunSessionGrouping, MovedReportKeysAreThoseThatDifferFromTheirStableForm) {
  using Date = std::chrono::system_clock::time_point;
  const Date before1970 = Date() - std::chrono::seconds(86400);
  // The first record and 330-6 have no boundary, so key and id share one start. 220-2 and 220-4
  // are both anchored at t(-30), and the key they have in common must be listed for each. 220-3
  // starts at 300.2 with its boundary at 300.7, the same whole second, so it is not moved; 440-7
  // is, with 8 against 9. 330-5 has no boundary, but its stable key loses the negative seconds and
  // so differs.
  const std::vector<LocalCompatibilityRunRecord> records = {
      RecordBuilder("220-1-1", 220, t(0.75)).pid(1).ran(5).build(),
      RecordBuilder("220-2-1", 220, t(100)).pid(2).ran(5).boundary("b1", t(-30), t(200)).build(),
      RecordBuilder("220-3-1", 220, t(300.2)).pid(3).ran(5).boundary("b2", t(300.7), t(400)).build(),
      RecordBuilder("220-4-1", 220, t(500)).pid(4).ran(5).boundary("b3", t(-30), t(600)).build(),
      RecordBuilder("330-5-1", 330, before1970).pid(5).ran(5).build(),
      RecordBuilder("330-6-1", 330, t(50)).pid(6).ran(5).build(),
      RecordBuilder("440-7-1", 440, t(9)).pid(7).ran(5).boundary("b4", t(8), t(20)).build(),
  };
  std::vector<Grouper::SessionKeys> expected;
  for (auto& keys : Grouper::sessionKeys(records))
    if (keys.reportKey != Grouper::stableReportKey("compatibility:" + keys.id)) expected.push_back(keys);
  EXPECT_EQ(expected.size(), 4u);  // the two anchored at t(-30), the one before 1970 and the one at t(8)
  EXPECT_EQ(Grouper::movedReportKeys(records), expected);
  EXPECT_TRUE(Grouper::movedReportKeys({records[0], records[2], records[5]}).empty());
}

// ---- warnings, categories, unrecorded exits

TEST(RunSessionVerdicts, WarningCategoryAndUnrecordedExit) {
  // Both exited 0; the first denies a window, the second has no evidence.
  const auto session = Grouper::session({RecordBuilder("a", 1, t(0)).pid(1).ran(20).exit(0).evidence({{"showedWindow", false}}),
                                         RecordBuilder("b", 1, t(1)).pid(2).ran(20).exit(0)});
  EXPECT_FALSE(Verdicts::hasFailure(session));
  EXPECT_EQ(Verdicts::windowVerdict(session), Window::partlyUnknown);
  ASSERT_TRUE(Verdicts::warningRecord(session));
  // Both records ended alike; the first is named because its evidence denies a window, while the
  // second has no evidence to warn about.
  EXPECT_EQ(Verdicts::warningRecord(session)->id, "a");
  EXPECT_TRUE(Verdicts::hasWarning(session));

  // A failure wins over a warning, though the warning record is still named.
  const auto failed = Grouper::session({RecordBuilder("w", 1, t(0)).pid(1).ran(5).exit(0).evidence({{"softErrorCount", 3}}),
                                        RecordBuilder("c", 1, t(1)).pid(2).ran(5).exit(-5)});
  EXPECT_EQ(Verdicts::warningRecord(failed)->id, "w");
  EXPECT_FALSE(Verdicts::hasWarning(failed));

  // The category: the failure record's when it has one, else the display record's.
  const auto categorised = Grouper::session({RecordBuilder("g", 1, t(0)).pid(1).ran(5).exit(0).set("failureCategory", "media_failure"),
                                             RecordBuilder("c", 1, t(1)).pid(2).executable("Crash.exe", "C:\\x\\Crash.exe").ran(5).exit(-5)});
  EXPECT_EQ(Verdicts::failureRecord(categorised)->id, "c");
  EXPECT_EQ(Verdicts::failureCategory(categorised), DiagnosticsFailureCategory::mediaFailure);
  const auto own = Grouper::session({RecordBuilder("c", 1, t(1)).ran(5).exit(-5).set("failureCategory", "network_failure")});
  EXPECT_EQ(Verdicts::failureCategory(own), DiagnosticsFailureCategory::networkFailure);

  const auto running = Grouper::session({RecordBuilder("r", 1, t(0)).boundary("b", t(0), t(30))});
  // The record has no end, but its boundary ended at t(30): the run is over and its exit was not
  // seen. While the boundary is open the run may still be going on, and a record with an end of
  // its own does not count as unrecorded even without an exit code, so both checks below give
  // false.
  EXPECT_TRUE(Verdicts::exitUnrecorded(running));
  EXPECT_FALSE(Verdicts::isQuietStartupExit(running));
  EXPECT_FALSE(Verdicts::exitUnrecorded(Grouper::session({RecordBuilder("r", 1, t(0)).boundary("b", t(0))})));
  EXPECT_FALSE(Verdicts::exitUnrecorded(Grouper::session({RecordBuilder("r", 1, t(0)).ran(5).boundary("b", t(0), t(30))})));
}

TEST(RunSessionVerdicts, TheSetAsideOverlayCrashIsNamed) {
  const char* overlayPath = "C:\\Program Files (x86)\\Epic Games\\Epic Online Services\\managedArtifacts\\eosoverlayrenderer-win64-shipping.exe";
  // The overlay crashes at t(30). A game of 120 seconds outlives it by 90 and one of 60 seconds by
  // 30, and in the second case the crash is not set aside but named as the failure.
  const auto overlay = RecordBuilder("o", 1, t(10)).pid(2).executable("eosoverlayrenderer-win64-shipping.exe", overlayPath).ran(20).exit(-5);
  const auto session = Grouper::session({RecordBuilder("g", 1, t(0)).pid(1).ran(120).exit(0), overlay});
  EXPECT_TRUE(Verdicts::hasSetAsideOverlayCrash(session));
  EXPECT_FALSE(Verdicts::hasFailure(session));
  const auto shortGame = Grouper::session({RecordBuilder("g", 1, t(0)).pid(1).ran(60).exit(0), overlay});
  EXPECT_FALSE(Verdicts::hasSetAsideOverlayCrash(shortGame));
  EXPECT_EQ(Verdicts::failureRecord(shortGame)->id, "o");
}

}  // namespace
}  // namespace kelmar::history
