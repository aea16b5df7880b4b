// The failure poll while Steam runs and the check it runs: the cadence on the test's
// timer, what keeps a check from refreshing, stale scans dropped after the refresh, the
// refresh's failure, and the poll's end with Steam, with a sign-out and with the model.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/reports/failure_flow_fixture.h"
#include "base/Text.h"
#include "graphics/installers/WineMetalGLRecovery.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "support/LogLines.h"

namespace kelmar::app::reports {
namespace {

using namespace std::chrono_literals;
using core::SteamGatewaySteamState;
using testing::FailureFlowFixture;
using testing::gameRun;

class FailureReportPolling : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session tasks are not under test here; the recipe session is begun by hand.
    f.model().operations().updateBackendPolicySync = {};
  }
  FailureFlowFixture f;
  PendingFailureReportFlow& flow() { return *f.flow; }
  // The gateway's own hook, as the window calls it on every Steam state change.
  void steamStateChanged(SteamGatewaySteamState state) {
    f.setSteamState(state);
    f.model().handleSteamStateChange(state);
  }
};

TEST_F(FailureReportPolling, ChecksComeFiveSecondsApartAndOnlyWhileSteamRuns) {
  f.beginSession(f.now());
  steamStateChanged(SteamGatewaySteamState::running);
  steamStateChanged(SteamGatewaySteamState::running);
  ASSERT_TRUE(flow().isPolling());
  // One loop: one timer, and nothing is checked before it fires.
  ASSERT_EQ(f.timers.size(), 1u);
  EXPECT_EQ(f.delays, std::vector<double>{5});
  EXPECT_EQ(f.refreshes, 0);
  f.fireTimer();
  // The next wait begins only once the check has finished.
  EXPECT_TRUE(f.timers.empty());
  f.drain();
  EXPECT_EQ(f.refreshes, 1);
  ASSERT_EQ(f.timers.size(), 1u);
  EXPECT_EQ(f.delays, (std::vector<double>{5, 5}));

  steamStateChanged(SteamGatewaySteamState::stopping);
  EXPECT_FALSE(flow().isPolling());
  f.fireTimer();
  f.drain();
  EXPECT_EQ(f.refreshes, 1);
  EXPECT_TRUE(f.timers.empty());
}

TEST_F(FailureReportPolling, ASignOutEndsThePollWithinOnePoll) {
  f.signIn();
  f.beginSession(f.now());
  steamStateChanged(SteamGatewaySteamState::running);
  f.fireTimer();
  f.drain();
  ASSERT_EQ(f.refreshes, 1);
  f.model().set(&gateway::RuntimeGatewayState::accountSnapshot, account::KelmarAccountSnapshot::signedOut());
  EXPECT_FALSE(flow().isPolling());
  f.fireTimer();
  f.drain();
  EXPECT_EQ(f.refreshes, 1);
  EXPECT_TRUE(f.timers.empty());
}

TEST_F(FailureReportPolling, ThePollEndsWithTheFlowAndWithTheWindow) {
  f.beginSession(f.now());
  steamStateChanged(SteamGatewaySteamState::running);
  // The window goes away (the host's local reset hides it before letting it go).
  f.model().handleDisappear();
  EXPECT_FALSE(flow().isPolling());
  f.fireTimer();
  EXPECT_EQ(f.refreshes, 0);

  steamStateChanged(SteamGatewaySteamState::stopped);
  steamStateChanged(SteamGatewaySteamState::running);
  ASSERT_TRUE(flow().isPolling());
  f.flow.reset();
  f.fireTimer();
  f.drain();
  EXPECT_EQ(f.refreshes, 0);
}

TEST_F(FailureReportPolling, ACheckRefreshesNothingWhileItCannotAct) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"no diagnostics session", [] {}},
      {"a report is being created",
       [&] {
         f.beginSession(f.now());
         f.model().set(&gateway::RuntimeGatewayState::isCreatingPendingFailureReport, true);
       }},
      {"the WineMetalGL recovery runs",
       [&] {
         f.beginSession(f.now());
         f.model().state().isRunningWineMetalGLRecovery = true;
       }},
  };
  for (const auto& c : cases) {
    c.arrange();
    bool done = false;
    flow().checkLatestCompatibilityFailureForPendingReport(false, [&] { done = true; });
    f.drain();
    EXPECT_TRUE(done) << c.name;
    EXPECT_EQ(f.refreshes, 0) << c.name;
    f.model().set(&gateway::RuntimeGatewayState::isCreatingPendingFailureReport, false);
    f.model().state().isRunningWineMetalGLRecovery = false;
    flow().setSteamDiagnosticsSession(std::nullopt);
  }
}

TEST_F(FailureReportPolling, ACheckThatStartedLiveEndsWhenItsSessionEndsDuringTheRefresh) {
  const auto session = f.beginSession(f.now() - 1min);
  f.setSteamState(SteamGatewaySteamState::running);
  f.records = {gameRun(50, f.now() - 30s, f.now() - 20s)};
  bool done = false;
  flow().checkLatestCompatibilityFailureForPendingReport(false, [&] { done = true; });
  // The refresh has run; its result waits for the main thread. Steam stops meanwhile.
  flow().setSteamDiagnosticsSession(session.ending(f.now()));
  f.setSteamState(SteamGatewaySteamState::stopped);
  f.drain();
  EXPECT_TRUE(done);
  EXPECT_EQ(f.refreshes, 1);
  EXPECT_EQ(f.recoveries, 0);
  EXPECT_TRUE(f.store->loadPendingReports().empty());
  EXPECT_FALSE(flow().currentSteamSessionFailureSignal());
}

TEST_F(FailureReportPolling, ACheckAfterTheSessionEndedGoesOnToAReport) {
  const auto session = f.beginSession(f.now() - 1min);
  f.records = {gameRun(51, f.now() - 30s, f.now() - 20s)};
  flow().setSteamDiagnosticsSession(session.ending(f.now()));
  flow().checkLatestCompatibilityFailureForPendingReport(false);
  f.drain();
  EXPECT_EQ(f.storedApps(), std::vector<uint64_t>{51});
  EXPECT_EQ(f.recoveries, 0);

  // A pending report of this session already exists: the next check ends before the
  // reportable filter, so no second report is made of another crash.
  f.records.push_back(gameRun(52, f.now() - 15s, f.now() - 10s));
  flow().checkLatestCompatibilityFailureForPendingReport(false);
  f.drain();
  EXPECT_EQ(f.storedApps(), std::vector<uint64_t>{51});
}

TEST_F(FailureReportPolling, ALiveCheckRunsTheRecoveryFirstThenTheLiveDecision) {
  f.beginSession(f.now() - 1min);
  steamStateChanged(SteamGatewaySteamState::running);
  f.model().beginCompatibilityRecipeSteamSession();
  f.records = {gameRun(53, f.now() - 30s, f.now() - 20s)};
  flow().checkLatestCompatibilityFailureForPendingReport(false);
  f.drain();
  EXPECT_EQ(f.recoveries, 1);
  EXPECT_EQ(f.launchFailureAdvisories, std::vector<uint64_t>{53});
  ASSERT_TRUE(flow().currentSteamSessionFailureSignal());
  EXPECT_TRUE(flow().currentSteamSessionFailureSignal()->leadsToReport);
  EXPECT_TRUE(f.store->loadPendingReports().empty());
}

// Once the recovery pass has asked Steam to start the crashed game again, its pending
// attempt answers the crash, which then no longer signals; without the request, or with
// the crash left unanswered, the signal stays.
TEST_F(FailureReportPolling, ARequestedRetryClearsTheSignalOfTheFailureItAnswers) {
  struct Case {
    const char* name;
    bool requested;
    bool attemptAnswers;
    bool signalStays;
  };
  for (const Case& c : {Case{"requested and answered", true, true, false}, Case{"not requested", false, true, true},
                        Case{"requested, unanswered", true, false, true}}) {
    FailureFlowFixture g;
    const auto session = g.beginSession(g.now() - 1min);
    g.setSteamState(SteamGatewaySteamState::running);
    g.model().beginCompatibilityRecipeSteamSession();
    g.records = {gameRun(54, g.now() - 30s, g.now() - 20s)};
    g.flow->checkLatestCompatibilityFailureForPendingReport(false);
    g.drain();
    ASSERT_TRUE(g.flow->currentSteamSessionFailureSignal()) << c.name;

    g.recoveryRequests = c.requested;
    if (c.attemptAnswers) {
      graphics::installers::WineMetalGLRecoveryAttempt attempt;
      attempt.appID = 54;
      attempt.steamSessionID = Text::uppercased(session.id);
      attempt.nativeRunID =
          graphics::installers::WineMetalGLRecovery::runID(history::LocalCompatibilityRunSessionGrouper::sessions(g.records).front());
      attempt.requestedAt = g.now();
      g.recoveryAttempts = {attempt};
    }
    g.flow->checkLatestCompatibilityFailureForPendingReport(false);
    g.drain();
    EXPECT_EQ(g.flow->currentSteamSessionFailureSignal().has_value(), c.signalStays) << c.name;
  }
}

TEST_F(FailureReportPolling, AFailedRefreshIsLoggedOnceAndLeadsToNothing) {
  f.beginSession(f.now() - 1min);
  steamStateChanged(SteamGatewaySteamState::running);
  f.refreshThrows = true;
  kelmar::testing::LogLines log;
  flow().checkLatestCompatibilityFailureForPendingReport(false);
  f.drain();
  EXPECT_EQ(log.count(PendingFailureReportFlow::kRefreshOperation), 1u);
  EXPECT_EQ(f.recoveries, 0);
  EXPECT_TRUE(f.launchFailureAdvisories.empty());
  EXPECT_FALSE(flow().currentSteamSessionFailureSignal());
}

}  // namespace
}  // namespace kelmar::app::reports
