// The diagnostics run snapshot of a session.
#include <gtest/gtest.h>

#include "history/DiagnosticsCompatibilityRunSnapshot.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "history/RunRecordFixtures.h"

namespace kelmar::history {
namespace {

namespace Grouper = LocalCompatibilityRunSessionGrouper;
using testing::RecordBuilder;
using testing::t;
using Snapshot = DiagnosticsCompatibilityRunSnapshot;
using Date = std::chrono::system_clock::time_point;

// With a single record every value can be traced to it: t(0) plus a run of 30 gives the end t(30)
// and the duration 30. The fields the builder does not set are assigned to the record before it is
// grouped, because the session is built from that finished record.
TEST(DiagnosticsRunSnapshot, OneRecord) {
  auto record = RecordBuilder("220-100-0", 220, t(0)).backend(LocalCompatibilityBackend::wineBuiltin).ran(30).exit(0).evidence({{"showedWindow", true}}).build();
  record.runtimeVersion = "8.0";
  record.highResolution = HighResolutionRunMode::on;
  record.msync = HighResolutionRunMode::off;
  const auto session = Grouper::session({record});
  const auto s = Snapshot::of(session);
  EXPECT_EQ(s.sourceRecordID, session.id);
  EXPECT_EQ(s.steamAppID, 220u);
  EXPECT_EQ(s.gameName, "Game");
  EXPECT_EQ(s.executableName, "Game.exe");
  EXPECT_EQ(s.backend, "wine_builtin");
  EXPECT_EQ(s.runtimeVersion, "8.0");
  EXPECT_EQ(s.startedAt, t(0));
  EXPECT_EQ(s.endedAt, t(30));
  EXPECT_EQ(s.durationSeconds, 30);
  EXPECT_EQ(s.exitCode, 0);
  EXPECT_FALSE(s.failureCategory);
  EXPECT_EQ(s.logEvidence, record.logEvidence);
  EXPECT_EQ(s.canonicalFailure, false);
  EXPECT_FALSE(s.attributionEndedAt);
  // The key must be the one the grouper gives for the same session, so the two cannot drift apart.
  EXPECT_EQ(s.reportKey, Grouper::reportKey(session));
  EXPECT_EQ(s.highResolution, HighResolutionRunMode::on);
  EXPECT_EQ(s.msync, HighResolutionRunMode::off);
  // One record yields no process list at all; the sessions of two and three records below do have
  // one.
  EXPECT_FALSE(s.processes);
  // A name passed by the caller wins over the record's own "Game".
  EXPECT_EQ(Snapshot::of(session, "Given").gameName, "Given");
}

// The game exits with 0 and the handler alone carries a failure category, so each expected value
// shows which of the two records it was taken from.
TEST(DiagnosticsRunSnapshot, TheFailureRecordSpeaksForAFailedSession) {
  const auto game = RecordBuilder("game", 220, t(0)).pid(1).ran(60).exit(0).boundary("b", t(0), t(70)).set("gameName", "Hades").build();
  const auto handler = RecordBuilder("handler", 220, t(10))
                           .pid(2)
                           .executable("CrashHandler.exe", "C:\\Tools\\CrashHandler.exe")
                           .backend(LocalCompatibilityBackend::dxvk)
                           .ran(5)
                           .evidence({{"hardErrorCount", 3}})
                           .boundary("b", t(0), t(70))
                           .set("failureCategory", "anti_cheat_or_drm")
                           .build();
  const auto session = Grouper::session({game, handler});
  const auto s = Snapshot::of(session);
  EXPECT_EQ(s.executableName, "CrashHandler.exe");
  EXPECT_EQ(s.backend, "dxvk");
  EXPECT_EQ(s.logEvidence, handler.logEvidence);
  EXPECT_EQ(s.gameName, "Hades");           // from the display record
  EXPECT_EQ(s.exitCode, 0);                 // the failure record has none: the display record's
  EXPECT_EQ(s.failureCategory, "anti_cheat_or_drm");
  EXPECT_EQ(s.canonicalFailure, true);
  // The shared boundary's end, later than both runs' own ends, t(60) and t(15), so it cannot have
  // come from either of those.
  EXPECT_EQ(s.attributionEndedAt, t(70));
  ASSERT_TRUE(s.processes);
  ASSERT_EQ(s.processes->size(), 2u);
  // The game was built without evidence or a failure category, and the last three fields stay
  // empty.
  EXPECT_EQ((*s.processes)[0], (DiagnosticsRunProcessSnapshot{"Game.exe", 1, t(0), t(60), 0, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ((*s.processes)[1].hardErrorCount, 3);
  // The handler's evidence sets only the hard error count; a flag it lacks stays empty instead of
  // turning into false.
  EXPECT_EQ((*s.processes)[1].showedWindow, std::nullopt);
}

TEST(DiagnosticsRunSnapshot, TheLatestEndOfTheRunBoundaries) {
  // Start offsets 0, 10 and 20 give process ids 1, 11 and 21, and each run ends five seconds after
  // its start, before the next begins. The builder itself is returned so that a case can still add
  // a boundary.
  const auto run = [](const char* id, double at) { return RecordBuilder(id, 220, t(at)).pid(static_cast<int>(at) + 1).ran(5).exit(0); };
  struct Case {
    const char* name;
    std::vector<LocalCompatibilityRunRecord> records;
    std::optional<Date> attributionEndedAt;
  };
  // In the third case 90 from the first record beats 40 from the last, and in the fourth 50 from
  // the second beats 30, so neither position nor boundary id decides.
  const Case cases[] = {
      {"no boundary", {run("a", 0), run("b", 10)}, std::nullopt},
      {"boundaries without an end", {run("a", 0).boundary("x", t(0)), run("b", 10).boundary("x", t(0))}, std::nullopt},
      {"the latest end, wherever it is",
       {run("a", 0).boundary("x", t(0), t(90)), run("b", 10).boundary("x", t(0)), run("c", 20).boundary("y", t(20), t(40))},
       t(90)},
      {"a later record's end", {run("a", 0).boundary("x", t(0), t(30)), run("b", 10).boundary("y", t(10), t(50))}, t(50)},
  };
  for (const auto& c : cases) {
    const auto s = Snapshot::of(Grouper::session(c.records));
    EXPECT_EQ(s.attributionEndedAt, c.attributionEndedAt) << c.name;
    ASSERT_TRUE(s.processes) << c.name;
    ASSERT_EQ(s.processes->size(), c.records.size()) << c.name;
    // Entries follow the records' order, index by index; the size assertion above keeps this
    // indexing in range.
    for (size_t i = 0; i < c.records.size(); ++i) EXPECT_EQ((*s.processes)[i].startedAt, c.records[i].startedAt) << c.name;
  }
}

}  // namespace
}  // namespace kelmar::history
