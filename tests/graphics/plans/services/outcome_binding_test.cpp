// Binding run records onto a plan: last known good backend, built-in and OpenGL facts,
// WineMetalGL recovery, and the DXMT and DXVK candidates' counts and blocks.
#include <gtest/gtest.h>

#include <ctime>

#include "PlanFixtures.h"
#include "base/Json.h"
#include "core/AppPaths.h"
#include "graphics/installers/WineMetalGLPrefix.h"
#include "graphics/installers/WineMetalGLRecovery.h"
#include "graphics/plans/services/GraphicsBackendOutcomeBinding.h"
#include "graphics/plans/services/GraphicsBackendPlanRebuild.h"
#include "graphics/plans/services/GraphicsBackendPlanServices.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "history/RunRecordFixtures.h"
#include "support/TestSupport.h"

namespace kelmar::graphics::plans {
namespace {

namespace Store = GraphicsBackendPlanStore;
namespace Grouper = history::LocalCompatibilityRunSessionGrouper;
using history::LocalCompatibilityBackend;
using history::LocalCompatibilityRunRecord;
using history::testing::RecordBuilder;
using history::testing::t;
using installers::WineMetalGLRecoveryAttempt;
using Records = std::vector<LocalCompatibilityRunRecord>;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

// The plans below are made for app 620. Tests that need a second game use kBindingApp + 1, so 621,
// to show that records and attempts stay with their own app.
constexpr std::uint64_t kBindingApp = 620;
// The runs below last at most 400 s, so starts 1000 s apart leave a gap of at least 600 s. A
// smaller spacing could merge runs into one session and change the counts, session IDs and end
// dates that the tests expect.
constexpr std::int64_t kSpacing = 1000;  // seconds between runs: one session each

// Run n of the game on `backend`, n * 1000 s after the base time.
RecordBuilder run(int n, LocalCompatibilityBackend backend) {
  // The number n fixes the ID, the start and the process ID together. Run 2 is "run-2", starts at
  // t(2000) and has pid 102, so records with different n never share any of the three.
  return RecordBuilder("run-" + std::to_string(n), kBindingApp, t(n * kSpacing)).backend(backend).pid(100 + n);
}
// Exit code 0 alone does not make a counted DXMT success: the rescanned record further down also
// exits with 0 but lacks this window and initialisation evidence. Both entries have to stay for
// the success counts to hold.
LocalCompatibilityRunRecord successRecord(int n, LocalCompatibilityBackend backend) {
  return run(n, backend).ran(40).exit(0).evidence({{"showedWindow", true}, {"backendInitializationFailed", false}});
}
// Ends with code -5 after 10 s, early enough to be read as a failure of the backend. The later
// case of exit -1 after 400 s shows that a failed run need not be one.
LocalCompatibilityRunRecord crashRecord(int n, LocalCompatibilityBackend backend) { return run(n, backend).ran(10).exit(-5); }
// Groups the record on its own and takes that session's ID. This matches the block source written
// by a binding as long as the run forms a session by itself, which kSpacing ensures.
std::string sessionID(const LocalCompatibilityRunRecord& record) { return Grouper::session({record}).id; }

// The DXVK state is optional in a plan. It is filled here so that the tests can reach through
// p.dxvk without checking it first.
GraphicsBackendPlan plan() {
  auto p = testing::minimalPlan(kBindingApp, "Game");
  p.dxvk = BackendCandidateState::initial(true, true);
  return p;
}

// The attempts go on as a list that is present even when it is empty, which means "no attempts".
// An absent list has another meaning: applyOutcomes then reads the compatibility folder. The test
// of that path therefore calls applyOutcomes directly instead of using this helper.
void bind(GraphicsBackendPlan& p, const Records& records, const Records& previous = {},
          std::vector<WineMetalGLRecoveryAttempt> attempts = {},
          std::optional<Store::WineMetalGLGlobalEra> era = std::nullopt) {
  Store::applyOutcomes(records, p, previous, attempts, era);
}

// The date in a block reason is the end of the session, not its start. A crashRecord(1) starts at
// t(1000) and runs 10 s, so its reason carries the minute of t(1010). The record must have an end,
// because endedAt is dereferenced unchecked.
std::string reasonFor(const char* label, const LocalCompatibilityRunRecord& record) {
  return std::string(label) + " failed on " + Store::formatDate(*Grouper::session({record}).endedAt);
}

// The time is built with mktime from local calendar fields, so the expected text is the same in
// any time zone. The 42 seconds are dropped and not rounded: 14:05:42 gives "14:05".
TEST(OutcomeBinding, BlockReasonDatesAreLocalMinutes) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  // Months count from zero in std::tm, so 2 is March, and the year is stored as an offset from
  // 1900.
  local.tm_mon = 2;
  local.tm_mday = 1;
  local.tm_hour = 14;
  local.tm_min = 5;
  local.tm_sec = 42;
  // A negative value lets mktime work out whether daylight saving applies. A fixed 0 or 1 could
  // move the hour by one in some zones.
  local.tm_isdst = -1;
  EXPECT_EQ(Store::formatDate(std::chrono::system_clock::from_time_t(std::mktime(&local))), "2026-03-01 14:05");
}

// Two kinds of state are told apart here. What was learnt earlier, such as the last good backend
// and the blocks, survives an empty record list, while flags that are worked out afresh from the
// records fall back to false or to no value.
TEST(OutcomeBinding, NoRecordsKeepTheMemoryAndResetTheDerivedFlags) {
  auto p = plan();
  p.lastKnownGoodBackend = GraphicsBackend::dxvk;
  p.latestDecisiveOutcomeIsBuiltinSuccess = true;
  p.builtinSucceededOnRecord = true;
  p.d3dMetalD3D11StartupCrash = true;
  p.wineMetalGLExecutables = std::vector<std::string>{"Game.exe"};
  p.wineMetalGLRecovery = WineMetalGLRecoveryOutcome::failed;
  p.dxmt.blocked = true;
  p.dxmt.blockReason = "DXMT failed on 2026-01-01 10:00";
  // No session has this ID. An unknown source is still no reason to lift the block, since the
  // candidate is compared as a whole with its copy from before the binding.
  p.dxmt.blockSourceID = "gone";
  p.dxmt.attemptCount = 4;
  const auto dxmt = p.dxmt;
  const auto dxvk = p.dxvk;
  bind(p, {});
  EXPECT_EQ(p.lastKnownGoodBackend, GraphicsBackend::dxvk);
  EXPECT_EQ(p.latestDecisiveOutcomeIsBuiltinSuccess, true);
  EXPECT_EQ(p.dxmt, dxmt);
  EXPECT_EQ(p.dxvk, dxvk);
  // These flags become a definite false, whereas the executables and the recovery state below lose
  // their value altogether. EXPECT_FALSE on an optional checks that it is empty, not that it holds
  // false.
  EXPECT_EQ(p.builtinSucceededOnRecord, false);
  EXPECT_EQ(p.d3dMetalD3D11StartupCrash, false);
  EXPECT_FALSE(p.wineMetalGLExecutables);
  EXPECT_FALSE(p.wineMetalGLRecovery);
  EXPECT_EQ(p.wineMetalGLFailed, false);
  EXPECT_EQ(p.nativeOpenGLFailed, false);

  GraphicsBackendPlan fresh = plan();
  fresh.dxvk.reset();
  bind(fresh, {});
  ASSERT_TRUE(fresh.dxvk);  // the DXVK state is always there after binding
}

TEST(OutcomeBinding, LastKnownGoodBackend) {
  {
    SCOPED_TRACE("the latest applicable success sets it; builtin successes are on record");
    auto p = plan();
    // Run 2 on Mesa GL is the latest success, yet the answer stays with run 1 on DXVK, so a Mesa
    // GL success does not take the place of the last known good backend. Run 3 crashes on D3DMetal
    // and sets that backend's own failure flag without touching DXVK's standing.
    bind(p, {successRecord(0, LocalCompatibilityBackend::wineBuiltin), successRecord(1, LocalCompatibilityBackend::dxvk),
             successRecord(2, LocalCompatibilityBackend::mesaGL), crashRecord(3, LocalCompatibilityBackend::d3DMetal)});
    EXPECT_EQ(p.lastKnownGoodBackend, GraphicsBackend::dxvk);
    EXPECT_EQ(p.builtinSucceededOnRecord, true);
    EXPECT_EQ(p.d3dMetalFailed, true);
    EXPECT_EQ(p.recipeLastKnownGoodFailed, false);
  }
  {
    SCOPED_TRACE("a success from before the installation no longer vouches for it");
    auto p = plan();
    p.lastKnownGoodBackend = GraphicsBackend::dxvk;
    SteamGameAnalysisFingerprint fingerprint;
    // The installation time t(500) lies between run 0, which ends at t(40), and run 1, which
    // starts at t(1000). Run 0 therefore speaks for an older installation, and the second binding
    // brings DXVK back through run 1 alone.
    fingerprint.manifestLastUpdated = std::to_string(std::chrono::system_clock::to_time_t(t(500)));
    p.analysisFingerprint = fingerprint;
    bind(p, {successRecord(0, LocalCompatibilityBackend::dxvk)});
    EXPECT_FALSE(p.lastKnownGoodBackend);
    bind(p, {successRecord(0, LocalCompatibilityBackend::dxvk), successRecord(1, LocalCompatibilityBackend::dxvk)});
    EXPECT_EQ(p.lastKnownGoodBackend, GraphicsBackend::dxvk);
  }
  {
    SCOPED_TRACE("a success now credited to another backend clears it");
    // Both readings describe the same run with the same ID and times, and only the backend
    // differs. Passing the older one as the previous records is what lets the binding see that the
    // remembered DXVK success was really a Mesa GL one.
    const auto before = successRecord(0, LocalCompatibilityBackend::dxvk);
    auto now = before;
    now.backend = LocalCompatibilityBackend::mesaGL;
    auto p = plan();
    p.lastKnownGoodBackend = GraphicsBackend::dxvk;
    bind(p, {now});
    EXPECT_EQ(p.lastKnownGoodBackend, GraphicsBackend::dxvk);  // without the earlier reading nothing is recognised
    bind(p, {now}, {before});
    EXPECT_FALSE(p.lastKnownGoodBackend);
  }
}

TEST(OutcomeBinding, GlobalEraRelabelsWineBuiltinRunsOfOpenGLGames) {
  // Both ends of an era belong to it. The run starts at t(1000): an era from t(1000) and one that
  // ends at t(1000) both take it in, while one that ends at t(999) does not.
  const Store::WineMetalGLGlobalEra era{t(1 * kSpacing), t(2 * kSpacing)};
  const Records records = {successRecord(1, LocalCompatibilityBackend::wineBuiltin)};  // exactly at the era's start
  struct Case {
    const char* name;
    GraphicsAPIKind api;
    bool observedD3D11;
    std::optional<Store::WineMetalGLGlobalEra> era;
    bool relabelled;
  };
  // Besides the time, the game itself has to fit. OpenGL and unknown games are relabelled, while a
  // Direct3D game, or one seen using D3D11, keeps its built-in run even inside the era.
  const Case cases[] = {
      {"OpenGL game in the era", GraphicsAPIKind::openGL, false, era, true},
      {"unknown API in the era", GraphicsAPIKind::unknown, false, era, true},
      {"run at the era's end", GraphicsAPIKind::openGL, false, Store::WineMetalGLGlobalEra{t(0), t(1 * kSpacing)}, true},
      {"run after the era", GraphicsAPIKind::openGL, false, Store::WineMetalGLGlobalEra{t(0), t(999)}, false},
      {"no era", GraphicsAPIKind::openGL, false, std::nullopt, false},
      {"observed D3D11", GraphicsAPIKind::openGL, true, era, false},
      {"Direct3D game", GraphicsAPIKind::d3d9, false, era, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = plan();
    p.analysis.api = c.api;
    p.observedAPIIsD3D11 = c.observedD3D11;
    // The two seeds pull in opposite directions, so both outcomes are visible. A relabelled run
    // must take the remembered built-in backend away, and a run that keeps its label must turn the
    // false below into true.
    p.lastKnownGoodBackend = GraphicsBackend::wineBuiltin;
    p.latestDecisiveOutcomeIsBuiltinSuccess = false;
    bind(p, records, {}, {}, c.era);
    EXPECT_EQ(p.builtinSucceededOnRecord, !c.relabelled);
    if (c.relabelled) {
      EXPECT_FALSE(p.lastKnownGoodBackend);
      // The seed was false, so this passes only if the value is gone. A flag that merely stayed
      // false would still be present and would fail.
      EXPECT_FALSE(p.latestDecisiveOutcomeIsBuiltinSuccess);
    } else {
      EXPECT_EQ(p.lastKnownGoodBackend, GraphicsBackend::wineBuiltin);
      EXPECT_EQ(p.latestDecisiveOutcomeIsBuiltinSuccess, true);
    }
  }
}

// The order of the outcomes decides about the block and the totals do not: one success and one
// failure block when the failure comes last, and a further success lifts the block again.
TEST(OutcomeBinding, DXMTBlockFollowsTheLastCountedOutcome) {
  const auto ok = successRecord(0, LocalCompatibilityBackend::dxmt);
  const auto failed = crashRecord(1, LocalCompatibilityBackend::dxmt);
  {
    SCOPED_TRACE("a success then a failure blocks");
    auto p = plan();
    bind(p, {ok, failed});
    EXPECT_TRUE(p.dxmt.blocked);
    EXPECT_EQ(p.dxmt.blockReason, reasonFor("DXMT", failed));
    EXPECT_EQ(p.dxmt.blockSourceID, sessionID(failed));
    EXPECT_EQ(p.dxmt.attemptCount, 2);
    EXPECT_EQ(p.dxmt.successCount, 1);
    EXPECT_EQ(p.dxmt.failureCount, 1);
    EXPECT_EQ(p.dxmt.lastAttemptAt, failed.startedAt);
    EXPECT_FALSE(p.dxvk->blocked);
  }
  {
    SCOPED_TRACE("a later success lifts the block");
    auto p = plan();
    bind(p, {ok, failed});
    // The whole record list is handed over again, not just the new run. The count is 3 and not 2 +
    // 3 = 5, because each binding works the counts out from the records instead of adding to the
    // stored ones.
    bind(p, {ok, failed, successRecord(2, LocalCompatibilityBackend::dxmt)});
    EXPECT_FALSE(p.dxmt.blocked);
    EXPECT_FALSE(p.dxmt.blockReason);
    EXPECT_FALSE(p.dxmt.blockSourceID);
    EXPECT_EQ(p.dxmt.attemptCount, 3);
  }
  {
    SCOPED_TRACE("a failure up to the user's choice of DXMT never blocks, yet counts");
    auto p = plan();
    p.userBackendPreference = ForcedBackendPreference::dxmt;
    // The limit is inclusive: a failure that started at the very moment of the choice is forgiven.
    // Moving the choice one second back puts the same failure after it, and the second binding
    // blocks.
    p.userBackendPreferenceAt = failed.startedAt;
    bind(p, {failed});
    EXPECT_FALSE(p.dxmt.blocked);
    EXPECT_EQ(p.dxmt.attemptCount, 1);
    EXPECT_EQ(p.dxmt.failureCount, 1);
    p.userBackendPreferenceAt = failed.startedAt - std::chrono::seconds(1);
    bind(p, {failed});
    EXPECT_TRUE(p.dxmt.blocked);
  }
  {
    SCOPED_TRACE("an opted-out candidate keeps its block fields and updates its counts");
    auto p = plan();
    p.dxmt.userOptOut = true;
    // The text is set without the blocked flag on purpose. An opted-out candidate must come
    // through with exactly these fields, so the new failure neither raises the flag nor replaces
    // the old reason, while both runs are still counted.
    p.dxmt.blockReason = "DXMT failed on 2026-01-01 10:00";
    bind(p, {ok, failed});
    EXPECT_FALSE(p.dxmt.blocked);
    EXPECT_EQ(p.dxmt.blockReason, "DXMT failed on 2026-01-01 10:00");
    EXPECT_FALSE(p.dxmt.blockSourceID);
    EXPECT_EQ(p.dxmt.attemptCount, 2);
  }
}

// The DXVK state follows the same rules as the DXMT one, and the DXMT count of 0 shows that the
// runs of one candidate do not leak into the other.
TEST(OutcomeBinding, DXVKBlockAndOptOut) {
  const auto failed = crashRecord(1, LocalCompatibilityBackend::dxvk);
  auto p = plan();
  bind(p, {successRecord(0, LocalCompatibilityBackend::dxvk), failed});
  EXPECT_TRUE(p.dxvk->blocked);
  EXPECT_EQ(p.dxvk->blockReason, reasonFor("DXVK", failed));
  EXPECT_EQ(p.dxvk->blockSourceID, sessionID(failed));
  EXPECT_EQ(p.dxmt.attemptCount, 0);

  auto optedOut = plan();
  optedOut.dxvk->userOptOut = true;
  optedOut.dxvk->blocked = true;
  optedOut.dxvk->blockReason = "DXVK failed on 2026-01-01 10:00";
  // This source matches no session in the records, yet it stays because the opt-out freezes the
  // block fields. The counts and the last attempt time move on regardless: 2 attempts, 1 success
  // and 1 failure.
  optedOut.dxvk->blockSourceID = "earlier";
  bind(optedOut, {successRecord(0, LocalCompatibilityBackend::dxvk), failed});
  EXPECT_TRUE(optedOut.dxvk->blocked);
  EXPECT_EQ(optedOut.dxvk->blockReason, "DXVK failed on 2026-01-01 10:00");
  EXPECT_EQ(optedOut.dxvk->blockSourceID, "earlier");
  EXPECT_EQ(optedOut.dxvk->attemptCount, 2);
  EXPECT_EQ(optedOut.dxvk->successCount, 1);
  EXPECT_EQ(optedOut.dxvk->failureCount, 1);
  EXPECT_EQ(optedOut.dxvk->lastAttemptAt, failed.startedAt);
}

// A block whose cause the current records no longer show as a DXMT backend failure.
TEST(OutcomeBinding, DXMTBlockLiftedByCorrectionOrReclassification) {
  // Scanner version 2 is the mark that the rescanned cases are measured against. Version 3 is
  // newer and may overrule the failure, while an equal or a missing version may not.
  const auto previousFailure = run(1, LocalCompatibilityBackend::dxmt)
                                   .ran(10)
                                   .exit(-5)
                                   .evidence({{"hardErrorCount", 3}, {"scannerVersion", 2}})
                                   .build();
  const auto blocked = [&] {
    auto p = plan();
    p.dxmt.blocked = true;
    p.dxmt.blockReason = reasonFor("DXMT", previousFailure);
    p.dxmt.blockSourceID = sessionID(previousFailure);
    return p;
  };
  // Rescanned: a clean exit that does not confirm DXMT initialisation, so neither a
  // counted success nor a failure.
  const auto rescanned = [&](std::optional<int> version) {
    nlohmann::json evidence{{"hardErrorCount", 0}};
    if (version) evidence["scannerVersion"] = *version;
    return run(1, LocalCompatibilityBackend::dxmt).ran(40).exit(0).evidence(evidence).build();
  };
  // Keeps everything of the failed run but its backend, so that a correction of the attribution is
  // the one difference between the previous and the current records.
  auto reattributed = [&](LocalCompatibilityBackend backend) {
    auto record = previousFailure;
    record.backend = backend;
    return record;
  };
  struct Case {
    const char* name;
    LocalCompatibilityRunRecord current;
    bool lifted;
  };
  // A block goes when the new reading says something definite: another known backend, or no
  // failure according to a newer scanner. An unknown backend or a reading of no newer version
  // proves nothing, so the block stays.
  const Case cases[] = {
      {"now on D3DMetal", reattributed(LocalCompatibilityBackend::d3DMetal), true},
      {"now unknown", reattributed(LocalCompatibilityBackend::unknown), false},
      {"newer scanner, no failure", rescanned(3), true},
      {"same scanner", rescanned(2), false},
      {"no scanner version", rescanned(std::nullopt), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = blocked();
    // The failed reading is passed as the previous record, because these cases depend on comparing
    // the two readings of the same run.
    bind(p, {c.current}, {previousFailure});
    EXPECT_EQ(p.dxmt.blocked, !c.lifted);
    EXPECT_EQ(p.dxmt.blockSourceID.has_value(), !c.lifted);
  }

  // Exit -1 well past the backend-failure window: the blocking run shows a failure but
  // is no backend failure any more.
  const auto late = run(1, LocalCompatibilityBackend::dxmt).ran(400).exit(-1).build();
  {
    SCOPED_TRACE("reclassified by source");
    auto p = blocked();
    // With no previous records, the block source leads straight to the current run, which no
    // longer counts as a backend failure, and the block is lifted. In q the previous records still
    // show DXMT failing, and that keeps the block.
    bind(p, {late});
    EXPECT_FALSE(p.dxmt.blocked);
    auto q = blocked();
    bind(q, {late}, {previousFailure});  // the same backend failed in the previous records
    EXPECT_TRUE(q.dxmt.blocked);
  }
  {
    SCOPED_TRACE("reclassified by reason text");
    auto p = blocked();
    // Without a source ID the block is matched by its reason, which must equal the text that the
    // current session would produce. The late run ends at t(1400), so its minute matches, while
    // the 2001 date in q matches no session and the block stays.
    p.dxmt.blockSourceID.reset();
    p.dxmt.blockReason = reasonFor("DXMT", late);
    bind(p, {late});
    EXPECT_FALSE(p.dxmt.blocked);
    auto q = blocked();
    q.dxmt.blockSourceID.reset();
    q.dxmt.blockReason = "DXMT failed on 2001-01-01 00:00";
    bind(q, {late});
    EXPECT_TRUE(q.dxmt.blocked);
  }
}

TEST(OutcomeBinding, BlockFromTheGamesOwnExecutableIsLifted) {
  // A failure of the game's own executable from before the installation: it no longer
  // counts, so only a plan that runs its own runtime in the game's place lets its
  // block go.
  const auto own = crashRecord(1, LocalCompatibilityBackend::dxmt);
  for (const bool substitutes : {true, false}) {
    SCOPED_TRACE(substitutes ? "substitutes the executable" : "runs the game's executable");
    auto p = plan();
    p.substitutesGameExecutable = substitutes;
    SteamGameAnalysisFingerprint fingerprint;
    // The installation is dated t(2000), after the run that starts at t(1000). The failure is
    // therefore too old to block anew, and what is tested is whether the block already stored
    // survives.
    fingerprint.manifestLastUpdated = std::to_string(std::chrono::system_clock::to_time_t(t(2 * kSpacing)));
    p.analysisFingerprint = fingerprint;
    p.dxmt.blocked = true;
    p.dxmt.blockSourceID = sessionID(own);
    bind(p, {own});
    EXPECT_EQ(p.dxmt.blocked, !substitutes);
    // The run is counted either way. Whether the plan substitutes the executable decides about the
    // block, not about the attempts.
    EXPECT_EQ(p.dxmt.attemptCount, 1);
  }
}

TEST(OutcomeBinding, WineMetalGLExecutablesRecoveryAndUnprovenRuns) {
  // The times form a chain: the native run fails from t(0), the retry is requested at t(9), starts
  // at t(10), and the attempt closes at t(200). The attempt names the failed run by the ID
  // "native", so the two must stay equal.
  const auto native = history::testing::legacyOpenGLFailure("native", kBindingApp, t(0));
  const auto retry = history::testing::wineMetalGLSuccess("retry", kBindingApp, t(10));
  WineMetalGLRecoveryAttempt attempt;
  attempt.appID = kBindingApp;
  attempt.steamSessionID = "123E4567-E89B-12D3-A456-426614174000";
  attempt.nativeRunID = "native";
  attempt.requestedAt = t(9);
  attempt.closedAt = t(200);
  WineMetalGLRecoveryAttempt otherApp = attempt;
  otherApp.appID = kBindingApp + 1;

  {
    SCOPED_TRACE("the native failure names its executable; no attempt, no state");
    auto p = plan();
    p.analysis.api = GraphicsAPIKind::openGL;
    bind(p, {native});
    EXPECT_EQ(p.wineMetalGLExecutables, (std::vector<std::string>{"Game.exe"}));
    EXPECT_FALSE(p.wineMetalGLRecovery);
    // The new records hold no native OpenGL failure, so the list left by the first binding has to
    // go.
    bind(p, {successRecord(1, LocalCompatibilityBackend::wineMetalGL)});
    EXPECT_FALSE(p.wineMetalGLExecutables);  // never an empty list
  }
  {
    SCOPED_TRACE("a retry that succeeded");
    auto p = plan();
    p.analysis.api = GraphicsAPIKind::openGL;
    // The attempt of app 621 comes first and is otherwise identical. The plan for app 620 still
    // ends up with the outcome of its own retry, which succeeded.
    bind(p, {native, retry}, {}, {otherApp, attempt});
    EXPECT_EQ(p.wineMetalGLRecovery, WineMetalGLRecoveryOutcome::succeeded);
    EXPECT_EQ(p.lastKnownGoodBackend, GraphicsBackend::wineMetalGL);
    EXPECT_EQ(p.wineMetalGLExecutables, (std::vector<std::string>{"Game.exe"}));
    EXPECT_EQ(p.wineMetalGLFailed, false);
  }
  {
    SCOPED_TRACE("a retry that proved nothing is left out and the backend needs proof");
    auto closedAsItEnded = attempt;
    // The attempt now closes one second after the retry's session ends, instead of at t(200). The
    // same retry that counted as a success above then becomes inconclusive, and WineMetalGL also
    // loses its remembered standing as last good backend.
    closedAsItEnded.closedAt = *Grouper::session({retry}).endedAt + std::chrono::seconds(1);
    auto p = plan();
    p.analysis.api = GraphicsAPIKind::openGL;
    p.lastKnownGoodBackend = GraphicsBackend::wineMetalGL;
    bind(p, {native, retry}, {}, {closedAsItEnded});
    EXPECT_EQ(p.wineMetalGLRecovery, WineMetalGLRecoveryOutcome::inconclusive);
    EXPECT_FALSE(p.lastKnownGoodBackend);
  }
}

TEST(OutcomeBinding, RecoveryAttemptsDecodeAsAWhole) {
  WineMetalGLRecoveryAttempt attempt;
  attempt.appID = kBindingApp;
  attempt.steamSessionID = "123E4567-E89B-12D3-A456-426614174000";
  attempt.nativeRunID = "native";
  attempt.requestedAt = t(9);
  const auto json = installers::encode(attempt);
  // Two equal entries both come back, so decoding does not drop duplicates. One entry that cannot
  // be decoded empties the whole result, even though the entry before it is valid.
  EXPECT_EQ(Store::decodeRecoveryAttempts({json, json}).size(), 2u);
  EXPECT_TRUE(Store::decodeRecoveryAttempts({json, nlohmann::json{{"appID", "x"}}}).empty());
}

TEST(OutcomeBinding, AbsentAttemptsAreReadFromTheCompatibilityFolder) {
  // This is the application's own location and not a temporary directory, so the file is shared
  // with whatever else uses that path during the test run. It is removed again before the last
  // check.
  const auto url = core::AppPaths::compatibilityWineMetalGLRecoveryURL();
  const auto native = history::testing::legacyOpenGLFailure("native", kBindingApp, t(0));
  const auto retry = history::testing::wineMetalGLSuccess("retry", kBindingApp, t(10));
  WineMetalGLRecoveryAttempt attempt;
  attempt.appID = kBindingApp;
  attempt.steamSessionID = "123E4567-E89B-12D3-A456-426614174000";
  attempt.nativeRunID = "native";
  attempt.requestedAt = t(9);
  attempt.closedAt = t(200);
  installers::WineMetalGLRecoveryStore::save({attempt}, url);
  auto p = plan();
  p.analysis.api = GraphicsAPIKind::openGL;
  // The absent attempts make applyOutcomes read the file saved above. The bind helper would pass
  // an empty list here and the file would never be opened.
  Store::applyOutcomes({native, retry}, p, {}, std::nullopt, std::nullopt);
  EXPECT_EQ(p.wineMetalGLRecovery, WineMetalGLRecoveryOutcome::succeeded);

  // The plan still holds "succeeded" from the call before. An unreadable attempt counts as no
  // attempts at all, so that state must be cleared and not merely left alone. A missing file,
  // tested next, has the same effect.
  writeFile(url, "{\"attempts\": [{\"appID\": \"broken\"}]}");
  Store::applyOutcomes({native, retry}, p, {}, std::nullopt, std::nullopt);
  EXPECT_FALSE(p.wineMetalGLRecovery);
  std::filesystem::remove(url);
  Store::applyOutcomes({native, retry}, p, {}, std::nullopt, std::nullopt);
  EXPECT_FALSE(p.wineMetalGLRecovery);
}

TEST(OutcomeBinding, ReconcileRunOutcomesThroughTheInstalledServices) {
  // The test runs the whole path with the real services: plans are loaded from the store file,
  // bound to the records and the recovery file, and written back. The checks therefore look at the
  // reloaded plans.
  GraphicsBackendPlanRebuild::installPlanServices();
  TempDir dir;
  const auto storeURL = dir / "backend-plans.json";
  const auto recoveryURL = dir / "winemetalgl-recovery.json";
  auto game = plan();
  game.analysis.api = GraphicsAPIKind::openGL;
  auto other = testing::minimalPlan(kBindingApp + 1, "Other");
  // Saved with the time t(0), so that the update time of t(5000) found later can only come from
  // the reconciliation. The order matters too, since the checks below expect app 620 at index 0
  // and app 621 at index 1.
  Store::save({game, other}, storeURL, t(0));

  // The bottle routes OpenGL to WineMetalGL for good: Wine built-in runs from the era's
  // start on went through it.
  installers::WineMetalGLPrefix::save({true, std::nullopt, std::nullopt},
                                      installers::WineMetalGLPrefix::manifestURL(installers::WineMetalGLPrefix::steamBottleURL()));
  const auto native = history::testing::legacyOpenGLFailure("native", kBindingApp, t(0));
  const auto retry = history::testing::wineMetalGLSuccess("retry", kBindingApp, t(10));
  installers::WineMetalGLRecoveryDocument document;
  // The reference points into the document's vector. It stays valid while the fields are filled
  // because nothing else is added to the vector in the meantime.
  auto& attempt = document.attempts.emplace_back();
  attempt.appID = kBindingApp;
  attempt.steamSessionID = "123E4567-E89B-12D3-A456-426614174000";
  attempt.nativeRunID = "native";
  attempt.requestedAt = t(9);
  attempt.closedAt = t(200);
  writeFile(recoveryURL, installers::encode(document).dump());

  // The records of both games are mixed in one list, and the reconciliation has to sort them by
  // app. App 620 ends with one DXMT attempt, and app 621 gets its built-in success but no recovery
  // state.
  const Records records = {native, retry, successRecord(1, LocalCompatibilityBackend::wineBuiltin),
                           crashRecord(2, LocalCompatibilityBackend::dxmt),
                           RecordBuilder("other", kBindingApp + 1, t(0)).pid(7).ran(40).exit(0)};
  // The empty second argument stands for no previous records, so nothing here can be recognised as
  // a corrected reading of an earlier run.
  Store::reconcileRunOutcomes(records, {}, storeURL, recoveryURL, t(5000), Store::standardServices());
  const auto plans = Store::load(storeURL);
  ASSERT_EQ(plans.size(), 2u);
  const auto& bound = plans[0];
  EXPECT_EQ(bound.wineMetalGLRecovery, WineMetalGLRecoveryOutcome::succeeded);
  EXPECT_EQ(bound.lastKnownGoodBackend, GraphicsBackend::wineMetalGL);
  EXPECT_EQ(bound.builtinSucceededOnRecord, false);  // relabelled by the era
  EXPECT_TRUE(bound.dxmt.blocked);
  EXPECT_EQ(bound.dxmt.attemptCount, 1);
  EXPECT_EQ(bound.updatedAt, t(5000));
  EXPECT_EQ(plans[1].builtinSucceededOnRecord, true);
  EXPECT_FALSE(plans[1].wineMetalGLRecovery);
}

}  // namespace
}  // namespace kelmar::graphics::plans
