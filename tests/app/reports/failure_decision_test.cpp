// The decision over one check's records: live against after-session outcomes, the
// failure signal written once, muted games, the evaluation's refusals and deferral, and
// the late offer of a report built as Steam stopped.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/reports/failure_flow_fixture.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "support/LogLines.h"
#include "support/SteamStandIns.h"

namespace kelmar::app::reports {
namespace {

using namespace std::chrono_literals;
using core::SteamGatewaySteamState;
using testing::FailureFlowFixture;
using testing::gameRun;

// Holds one session that began ten minutes before the fixture's clock, so runs placed five to one
// minutes back fall inside it. Tests that loop over whole scenarios build their own
// FailureFlowFixture instead of using f, so that nothing one case stores or signals reaches the
// next.
class FailureDecision : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = f.beginSession(f.now() - 10min);
    // The recipe session's id is kept because a check is identified by two ids together, this one
    // and the diagnostics session's; inputs() pairs them in FailureScanIdentity.
    recipeSession_ = f.model().beginCompatibilityRecipeSteamSession();
  }
  PendingFailureReportFlow& flow() { return *f.flow; }
  // Hands decide() the session as SetUp began it, which is not ended, and the same list for both
  // record fields. A test that wants an ended session has to replace steamSession in the result or
  // pass an ended one to the evaluation.
  PendingFailureReportFlow::DecisionInputs inputs(RunRecords records) {
    return {records, records, session_, FailureScanIdentity{session_.id, recipeSession_}, f.now(), false};
  }
  FailureFlowFixture f;
  diagnostics::SteamDiagnosticsSession session_;
  std::string recipeSession_;
};

// Each row expects either an advisory with a signal or a stored report, never both. The third row
// matters most: its session has not ended, yet a Steam state of stopping is enough to turn the
// failure into a report.
TEST_F(FailureDecision, LiveFailuresBecomeAdvisoriesAndEndedOnesAReport) {
  struct Case {
    const char* name;
    bool sessionEnded;
    SteamGatewaySteamState steamState;
    bool expectsAdvisory;
    bool expectsReport;
  };
  const std::vector<Case> cases = {
      {"live", false, SteamGatewaySteamState::running, true, false},
      {"session ended", true, SteamGatewaySteamState::stopped, false, true},
      {"Steam no longer running", false, SteamGatewaySteamState::stopping, false, true},
  };
  for (const auto& c : cases) {
    FailureFlowFixture fx;
    const auto session = fx.beginSession(fx.now() - 10min);
    const auto recipe = fx.model().beginCompatibilityRecipeSteamSession();
    fx.setSteamState(c.steamState);
    // The run lies from five to four minutes back, inside a session begun ten minutes back.
    // gameRun's default outcome counts as a failure.
    const RunRecords records = {gameRun(61, fx.now() - 5min, fx.now() - 4min)};
    PendingFailureReportFlow::DecisionInputs input{records, records, session, FailureScanIdentity{session.id, recipe},
                                                   fx.now(), false};
    // ending() leaves the const session as it is and answers an ended one, so only the input
    // changes; the flow still holds the session beginSession gave it.
    if (c.sessionEnded) input.steamSession = session.ending(fx.now());
    fx.flow->decide(input);
    // A report is finished by work posted to the main thread, so advisories and stored reports are
    // read only once that queue is empty.
    fx.drain();
    EXPECT_EQ(!fx.launchFailureAdvisories.empty(), c.expectsAdvisory) << c.name;
    EXPECT_EQ(fx.flow->currentSteamSessionFailureSignal().has_value(), c.expectsAdvisory) << c.name;
    EXPECT_EQ(fx.storedApps().size(), c.expectsReport ? 1u : 0u) << c.name;
  }
}

// Three checks over one flow, whose order matters: the first writes the signal, the second repeats
// the same failure after the game is muted, and the third adds a newer failure of that game.
TEST_F(FailureDecision, TheSignalIsWrittenOnceAndKnowsMutedGames) {
  f.setSteamState(SteamGatewaySteamState::running);
  const auto records = RunRecords{gameRun(70, f.now() - 5min, f.now() - 4min)};
  flow().decide(inputs(records));
  ASSERT_TRUE(flow().currentSteamSessionFailureSignal());
  EXPECT_TRUE(flow().currentSteamSessionFailureSignal()->leadsToReport);
  // A copy, so the comparison after the second check is with the earlier value and not with
  // whatever the flow holds by then.
  const auto first = *flow().currentSteamSessionFailureSignal();
  // Muting the game afterwards does not recompute the same failure's signal.
  f.gateway.defaults().set(Report::autoPromptMutedKey(70), true);
  flow().decide(inputs(records));
  // The mute is already set here. Equality with first, whose leadsToReport was true, shows the
  // signal was kept and not worked out again.
  EXPECT_EQ(*flow().currentSteamSessionFailureSignal(), first);
  // A new failure of the muted game is one that leads to no report.
  flow().decide(inputs({records.front(), gameRun(70, f.now() - 2min, f.now() - 1min)}));
  // The added run ended one minute ago against four for the first, so it is the newer failure, and
  // the signal is now written with the mute in force.
  EXPECT_FALSE(flow().currentSteamSessionFailureSignal()->leadsToReport);
}

// The last argument, 0, makes this run no failure; runs made without it do count as failures.
// Steam is running, as in the live case, so the missing signal comes from the run's outcome and
// not from the state of Steam.
TEST_F(FailureDecision, NoReportableFailureLiveLeavesNoSignal) {
  f.setSteamState(SteamGatewaySteamState::running);
  flow().decide(inputs({gameRun(71, f.now() - 5min, f.now() - 4min, 0)}));
  EXPECT_FALSE(flow().currentSteamSessionFailureSignal());
  EXPECT_TRUE(f.launchFailureAdvisories.empty());
}

// The phases share one flow and build on each other: first a busy flow, then a session that has
// been replaced, then a report that already exists. Moving a phase changes what the later ones
// find.
TEST_F(FailureDecision, TheEvaluationWaitsOrRefuses) {
  const auto ended = session_.ending(f.now());
  flow().setSteamDiagnosticsSession(ended);
  const RunRecords records = {gameRun(80, f.now() - 5min, f.now() - 4min)};

  // While a report is being built: kept with presentWhenReady, dropped without.
  f.model().set(&gateway::RuntimeGatewayState::isCreatingPendingFailureReport, true);
  flow().evaluateLatestCompatibilityFailureForPendingReport(records, ended, true, false);
  ASSERT_TRUE(flow().deferredPendingFailureReportRequest());
  // held points into the request the flow itself keeps. The creation request made below replaces
  // that one, so held must be read before then.
  const auto* held = std::get_if<PendingCompatibilityFailureEvaluationRequest>(&*flow().deferredPendingFailureReportRequest());
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(held->requiresCurrentSteamSession);
  // Fills the slot with the other kind of request first. The evaluation after it does not ask to
  // present, so if it were kept the slot would hold an evaluation request; finding the creation
  // request still there shows that it was dropped.
  flow().createPendingFailureReportIfNeeded(f.runRequest(81, ended, f.now()));
  flow().evaluateLatestCompatibilityFailureForPendingReport(records, ended, false, false);
  EXPECT_TRUE(std::holds_alternative<PendingFailureReportCreationRequest>(*flow().deferredPendingFailureReportRequest()));
  f.model().set(&gateway::RuntimeGatewayState::isCreatingPendingFailureReport, false);

  // A session that is no longer the current one, with presentWhenReady: nothing.
  f.beginSession(f.now());
  flow().evaluateLatestCompatibilityFailureForPendingReport(records, ended, true, true);
  f.drain();
  EXPECT_TRUE(f.packageInputs.empty());

  // Without presentWhenReady the session need not be current; then a pending report of
  // that session stops the next evaluation.
  flow().evaluateLatestCompatibilityFailureForPendingReport(records, ended, false, true);
  f.drain();
  // Exactly one entry, for 80: the creation request held for 81 earlier has left no report behind
  // either.
  EXPECT_EQ(f.storedApps(), std::vector<uint64_t>{80});
  EXPECT_TRUE(flow().pendingFailureReportMatches(ended));
  // A later failure of a different game, so what stops it is the report pending for the session
  // and not a repeat of the same run. The package count staying at one shows that no build was
  // started.
  flow().evaluateLatestCompatibilityFailureForPendingReport({gameRun(82, f.now() - 3min, f.now() - 2min)}, ended, false,
                                                            true);
  f.drain();
  EXPECT_EQ(f.packageInputs.size(), 1u);
}

// A check that began while Steam was stopping builds the session's report without
// offering it; the evaluation the session's end runs once Steam has stopped then finds
// that report, either still being built (its request waits and is drained) or done,
// and offers it, unless the review has shown it already or the game's prompts are muted.
TEST_F(FailureDecision, TheEndOfTheSessionOffersTheReportACheckBuiltAsSteamStopped) {
  struct Case {
    const char* name;
    bool builtBeforeTheEnd;
    bool shownAndClosedWithLater;
    bool muted;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"still being built when the end evaluates", false, false, false, true},
      {"built before the end evaluates", true, false, false, true},
      {"shown and closed with Later", true, true, false, false},
      {"a muted game", true, false, true, false},
  };
  for (const auto& c : cases) {
    FailureFlowFixture fx;
    const auto session = fx.beginSession(fx.now() - 10min);
    const auto recipe = fx.model().beginCompatibilityRecipeSteamSession();
    if (c.muted) fx.gateway.defaults().set(Report::autoPromptMutedKey(95), true);
    // Stopping, not stopped: in this state decide() already builds a report, but the offer has to
    // wait for the evaluation at the end.
    fx.setSteamState(SteamGatewaySteamState::stopping);
    const RunRecords records = {gameRun(95, fx.now() - 5min, fx.now() - 4min)};
    fx.flow->decide({records, records, session, FailureScanIdentity{session.id, recipe}, fx.now(), false});
    // Still true straight after decide() although the fixture runs background jobs at once,
    // because the result waits in the main thread's queue. Leaving that queue undrained is how the
    // first case keeps the report in the making.
    ASSERT_TRUE(fx.state().isCreatingPendingFailureReport()) << c.name;
    if (c.builtBeforeTheEnd) fx.drain();
    if (c.shownAndClosedWithLater) {
      // Raising and lowering the flag stands for the prompt being shown and closed; the report
      // itself stays in the store.
      fx.model().set(&gateway::RuntimeGatewayState::failureReportPromptPresented, true);
      fx.model().set(&gateway::RuntimeGatewayState::failureReportPromptPresented, false);
    }
    const auto ended = session.ending(fx.now());
    // Must come before the evaluation: with presentWhenReady it does nothing for a session that is
    // not the flow's current one.
    fx.flow->setSteamDiagnosticsSession(ended);
    fx.setSteamState(SteamGatewaySteamState::stopped);
    fx.flow->evaluateLatestCompatibilityFailureForPendingReport(records, ended, true, true);
    fx.drain();
    const auto stored = fx.store->loadPendingReports();
    ASSERT_EQ(stored.size(), 1u) << c.name;
    // One package in every case, so the evaluation at the end took up the report already made, or
    // the one in the making, and built no second.
    EXPECT_EQ(fx.packageInputs.size(), 1u) << c.name;
    EXPECT_EQ(fx.state().failureReportPromptPresented(), c.offered) << c.name;
    if (!c.offered) continue;
    // The prompt opened through the flow's own offer, which the state keeps apart from one the
    // user opened.
    EXPECT_FALSE(fx.state().failureReportPromptOpenedByUser) << c.name;
    ASSERT_TRUE(fx.flow->pendingFailureReport()) << c.name;
    EXPECT_EQ(fx.flow->pendingFailureReport()->id, stored.front().id) << c.name;
    EXPECT_EQ(fx.state().homeReportSessionID(), stored.front().steamSessionID) << c.name;
  }
}

// The fixture answers no plan and no linked launches by default, so this covers the bare path: the
// package is still built, with the run and the ended session in its inputs and the plan left
// empty.
TEST_F(FailureDecision, TheEvaluationHandsTheLinkedLaunchAndThePlanOn) {
  const auto ended = session_.ending(f.now());
  flow().setSteamDiagnosticsSession(ended);
  // Without a stored plan or linked launch the request still goes ahead.
  flow().evaluateLatestCompatibilityFailureForPendingReport({gameRun(90, f.now() - 5min, f.now() - 4min)}, ended, true,
                                                            true);
  f.drain();
  ASSERT_EQ(f.packageInputs.size(), 1u);
  EXPECT_FALSE(f.packageInputs.front().backendPlan);
  ASSERT_TRUE(f.packageInputs.front().compatibilityRun);
  EXPECT_EQ(f.packageInputs.front().compatibilityRun->steamAppID, 90u);
  EXPECT_EQ(f.packageInputs.front().steamSession, ended);
}

// A check's run records know the game by its folder under steamapps/common; the report
// the evaluation builds names it as the Library does, and as a report made from the
// game's page does: the Steam manifest's name, else the stored plan's, else the record's.
TEST_F(FailureDecision, TheEvaluationsReportNamesTheGameAsTheLibraryDoes) {
  const auto ended = session_.ending(f.now());
  flow().setSteamDiagnosticsSession(ended);
  kelmar::testing::TempDir programs;
  kelmar::testing::writeFile(programs.path() / "road-game.exe", "MZ");
  // Installed in the application's own bottle folder, not in the fixture's temporary one, since
  // that is where the flow looks up manifests.
  kelmar::testing::SteamStandIns::installLibraryGames(core::BottleManager::steamBottleURL(),
                                                      {{3100420, "Road Game", "RoadGame", "road-game.exe", ""}},
                                                      programs.path());
  graphics::plans::GraphicsBackendPlan planned;
  planned.steamAppID = 3100421;
  planned.gameName = "Harbor Lights";
  // The fixture's backendPlan answers nothing, so the planned name can only come from this saved
  // plan store.
  graphics::plans::GraphicsBackendPlanStore::save({planned}, core::AppPaths::compatibilityBackendPlansURL(), f.now());
  struct Case {
    const char* name;
    uint64_t appID;
    std::string recorded;
    std::string title;
  };
  // Each row removes one source. 3100420 has a manifest, so the recorded RoadGame becomes Road
  // Game; 3100421 has only the plan, so HarborLights becomes Harbor Lights; 3100422 has neither
  // and keeps the recorded Gone.
  const std::vector<Case> cases = {{"installed", 3100420, "RoadGame", "Road Game"},
                                   {"not installed, planned", 3100421, "HarborLights", "Harbor Lights"},
                                   {"known to its runs only", 3100422, "Gone", "Gone"}};
  for (const auto& c : cases) {
    auto record = gameRun(c.appID, f.now() - 5min, f.now() - 4min);
    record.gameName = c.recorded;
    flow().evaluateLatestCompatibilityFailureForPendingReport({record}, ended, false, true);
    f.drain();
    const auto reports = f.store->loadPendingReports();
    ASSERT_EQ(reports.size(), 1u) << c.name;
    ASSERT_TRUE(reports.front().game) << c.name;
    EXPECT_EQ(reports.front().game->title, c.title) << c.name;
    EXPECT_EQ(reports.front().primaryContextLabel(), c.title) << c.name;
    // back(), because packageInputs keeps growing over the cases while the store is emptied after
    // each one.
    ASSERT_TRUE(f.packageInputs.back().compatibilityRun) << c.name;
    EXPECT_EQ(f.packageInputs.back().compatibilityRun->gameName, c.title) << c.name << ": the package's run";
    // All the cases share one ended session, and a report pending for it would stop the next
    // evaluation. So the report is removed from the store, from the presentation and from the
    // flow's own list; reports is a copy and stays valid after the deletion.
    f.store->deletePendingReport(reports.front().id, false, true);
    flow().reportPresentation().dismiss(std::nullopt);
    flow().publishFailureReports(reports.front(), {}, std::vector<Report>{});  // forget the session's report
  }
}

TEST_F(FailureDecision, OnlyALaunchOfTheSameGameLinkedToTheRunIsTaken) {
  const auto ended = session_.ending(f.now());
  flow().setSteamDiagnosticsSession(ended);
  struct Case {
    const char* name;
    uint64_t launchApp;
    bool taken;
  };
  const std::vector<Case> cases = {{"another game's launch", 999, false}, {"the game's launch", 91, true}};
  for (const auto& c : cases) {
    const RunRecords records = {gameRun(91, f.now() - 5min, f.now() - 4min)};
    // Groups the same records the flow will be given, to learn the run id under which the launch
    // has to be linked.
    const auto run = history::LocalCompatibilityRunSessionGrouper::sessions(records).front();
    launch::LaunchSnapshot launch;
    launch.id = "0D2B6E1C-3A4F-4B5C-8D6E-7F8091A2B3C4";
    launch.steamAppID = c.launchApp;
    launch.startedAt = run.startedAt;
    // Both cases link the launch under the right run id and with the run's own start time, so the
    // app id alone decides: 999 against the run's 91 is left out, 91 is taken.
    f.linkedLaunches = {{run.id, launch}};
    flow().evaluateLatestCompatibilityFailureForPendingReport(records, ended, false, true);
    f.drain();
    const auto reports = f.store->loadPendingReports();
    ASSERT_EQ(reports.size(), 1u) << c.name;
    EXPECT_EQ(reports.front().launchSnapshot.has_value(), c.taken) << c.name;
    // Both cases use the same game and session, so without this clearing the second would find the
    // first one's report and build nothing.
    f.store->deletePendingReport(reports.front().id, false, true);
    flow().reportPresentation().dismiss(std::nullopt);
    flow().publishFailureReports(reports.front(), {}, std::vector<Report>{});  // forget the session's report
  }
}

TEST_F(FailureDecision, AKnownInputSourceCrashGetsItsNoticeOnceAndNeverAReport) {
  f.setSteamState(SteamGatewaySteamState::running);
  const RunRecords records = {testing::inputSourceCrash(f.now() - 5min, f.now() - 4min)};
  kelmar::testing::LogLines log;
  flow().decide(inputs(records));
  EXPECT_EQ(log.count("Input-source failure notice ready"), 1u);
  // The run ended four minutes before the check, 4 x 60 x 1000 = 240000 ms. The scan takes 0 ms
  // because the check's start is the fixture clock's present time.
  EXPECT_TRUE(log.contains("appID=1382330 scanMs=0 exitAgoMs=240000"));
  const auto& queue = f.state().compatibilityRecipeAdvisoryState();
  EXPECT_TRUE(queue.hasHandled(ui::CompatibilityRecipeAdvisory::Kind::inputSourceRetry, 1382330));
  ASSERT_TRUE(flow().currentSteamSessionFailureSignal());
  // A signal is still written for the session, but it promises no report, and no launch failure
  // advisory goes with it.
  EXPECT_FALSE(flow().currentSteamSessionFailureSignal()->leadsToReport);
  EXPECT_TRUE(f.launchFailureAdvisories.empty());
  // Presented once: the next check logs nothing more.
  flow().decide(inputs(records));
  EXPECT_EQ(log.count("Input-source failure notice ready"), 1u);

  // After the session it is no report either.
  flow().evaluateLatestCompatibilityFailureForPendingReport(records, session_.ending(f.now()), false, true);
  f.drain();
  EXPECT_TRUE(f.packageInputs.empty());
}

}  // namespace
}  // namespace kelmar::app::reports
