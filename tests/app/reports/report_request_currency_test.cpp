// Whether a request still belongs to the current Steam diagnostics session, whether its
// report is selected and presented, and what a publication changes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/reports/failure_flow_fixture.h"
#include "base/Text.h"

namespace kelmar::app::reports {
namespace {

using namespace std::chrono_literals;
using core::SteamGatewaySteamState;
using testing::FailureFlowFixture;

// Each test gets its own fixture, flow and model, so the sessions, mutes and reports set in one
// test don't reach another.
class ReportRequestCurrency : public ::testing::Test {
 protected:
  PendingFailureReportFlow& flow() { return *f.flow; }
  // Builds a report in memory only: nothing here writes it to the store, which is why the store's
  // list stays empty after such a report is published. IDs count up from R-1 within a test, so two
  // reports never compare equal by ID. Without an app ID the report has no game at all, and so no
  // mute key could apply to it.
  Report reportOf(std::optional<std::string> sessionID, std::optional<uint64_t> appID) {
    Report report;
    report.id = "R-" + std::to_string(++reports_);
    report.createdAt = f.now();
    report.steamSessionID = std::move(sessionID);
    if (appID) {
      kelmar::reports::DiagnosticsFailureReportGame game;
      game.steamAppID = *appID;
      report.game = game;
    }
    return report;
  }
  FailureFlowFixture f;
  int reports_ = 0;
};

TEST_F(ReportRequestCurrency, ARequestIsStaleOnlyWhenItRequiresAnotherSession) {
  const auto current = f.beginSession(f.now());
  // A copy that differs in its ID alone, so a different verdict for it can come only from
  // comparing IDs.
  auto other = current;
  other.id = "00000000-0000-4000-8000-0000000000AA";
  struct Case {
    const char* name;
    std::optional<diagnostics::SteamDiagnosticsSession> session;
    bool required;
    bool current;
  };
  // The requirement matters only when the request names a session: another session is stale with
  // it and current without it, while a request with no session stays current even when the
  // requirement is set.
  const std::vector<Case> cases = {
      {"the current session, required", current, true, true},
      {"another session, required", other, true, false},
      {"another session, not required", other, false, true},
      {"no session, required", std::nullopt, true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(flow().isPendingFailureReportRequestCurrent(c.session, c.required), c.current) << c.name;
  // With no live session, the very request that was current in the first case turns stale, since
  // there is nothing left for its session to match.
  flow().setSteamDiagnosticsSession(std::nullopt);
  EXPECT_FALSE(flow().isPendingFailureReportRequestCurrent(current, true));

  // The entry computes the requirement from both presentation flags.
  PendingFailureReportCreationRequest request;
  request.steamSession = other;
  request.presentWhenReady = true;
  request.requiresSteamStoppedForPresentation = false;
  // Marks a creation as already running, so the call below holds the request back instead of
  // starting to build a report. The held copy is the only way this test sees what the entry
  // computed.
  f.model().set(&gateway::RuntimeGatewayState::isCreatingPendingFailureReport, true);
  flow().createPendingFailureReportIfNeeded(request);
  // Dereferencing relies on a request having been deferred. It asked to be presented but not to
  // wait for a stopped Steam, and that combination must give no session requirement; this is why
  // another session's request can be used here.
  const auto& held = std::get<PendingFailureReportCreationRequest>(*flow().deferredPendingFailureReportRequest());
  EXPECT_FALSE(held.requiresCurrentSteamSession);
}

TEST_F(ReportRequestCurrency, ThePromptOpensOnlyOnceSteamHasStoppedAndTheGameIsNotMuted) {
  const auto session = f.beginSession(f.now());
  PendingFailureReportCreationRequest request;
  request.steamSession = session;
  request.presentWhenReady = true;
  request.requiresSteamStoppedForPresentation = true;
  request.requiresCurrentSteamSession = true;
  // Everything but a confirmed stop keeps the prompt shut, including the unverified state, where
  // Steam might still be running.
  for (auto state : {SteamGatewaySteamState::launching, SteamGatewaySteamState::running, SteamGatewaySteamState::stopping,
                     SteamGatewaySteamState::unverified}) {
    f.setSteamState(state);
    EXPECT_FALSE(flow().shouldPresentPendingFailureReport(request));
  }
  f.setSteamState(SteamGatewaySteamState::stopped);
  EXPECT_TRUE(flow().shouldPresentPendingFailureReport(request));

  // The mute is stored per game, under a key made from the app ID, so it silences game 500 and
  // says nothing about reports without a game.
  f.gateway.defaults().set(Report::autoPromptMutedKey(500), true);
  // Read before both publications. The muted report opens no prompt but still raises the version
  // by one, so the two calls together must give version + 2.
  const auto version = f.state().diagnosticsReportStateVersion();
  // The report carries the session ID in upper case, the form that the Home session is expected to
  // have as well.
  flow().publishFailureReports(reportOf(Text::uppercased(session.id), 500), request, std::vector<Report>{});
  EXPECT_FALSE(f.state().failureReportPromptPresented());
  flow().publishFailureReports(reportOf(Text::uppercased(session.id), std::nullopt), request, std::vector<Report>{});
  EXPECT_TRUE(f.state().failureReportPromptPresented());
  EXPECT_EQ(f.state().diagnosticsReportStateVersion(), version + 2);
}

TEST_F(ReportRequestCurrency, PublicationSetsTheHomeSessionOnlyFromAReportWithOne) {
  const auto session = f.beginSession(f.now());
  PendingFailureReportCreationRequest request;
  request.presentWhenReady = true;
  // A report without a session must leave the Home session unset, or Home would point at a session
  // that has no report.
  flow().publishFailureReports(reportOf(std::nullopt, 1), request, std::vector<Report>{});
  EXPECT_FALSE(f.state().homeReportSessionID());
  // Passing no list makes the flow read the store. As this report was published but not stored,
  // the list that results is empty.
  flow().publishFailureReports(reportOf(Text::uppercased(session.id), 1), request, std::nullopt);
  EXPECT_EQ(f.state().homeReportSessionID(), Text::uppercased(session.id));
  // The list is the store's when none is given; an unreadable store gives the report alone.
  EXPECT_TRUE(flow().pendingFailureReports().empty());
  // Broken content stands for a store that can't be read. The next publication must then fall back
  // to a list of just its own report and not lose it or fail.
  kelmar::testing::writeFile(f.storeURL(), "not json");
  const auto alone = reportOf(std::nullopt, 2);
  flow().publishFailureReports(alone, request, std::nullopt);
  EXPECT_EQ(flow().pendingFailureReports(), std::vector<Report>{alone});
}

TEST_F(ReportRequestCurrency, TheReportUnderReviewIsSelectedEvenForAStaleRequest) {
  f.beginSession(f.now());
  // This session is made but not handed to the flow, so the flow's current session remains the one
  // begun above and the request is out of date.
  auto stale = diagnostics::SteamDiagnosticsSession::started(diagnostics::SteamDiagnosticsSession::Origin::userLaunch, f.now());
  PendingFailureReportCreationRequest request;
  request.steamSession = stale;
  request.requiresCurrentSteamSession = true;
  const auto selected = reportOf(std::nullopt, 3);
  // The selection has to succeed first, because the check below rests on this report being the one
  // under review.
  ASSERT_TRUE(flow().reportPresentation().select(selected));
  // Being under review outranks the stale request, so a late result can still update the report on
  // screen. The next line shows the limit: a different report with the same request is turned
  // away.
  EXPECT_TRUE(flow().shouldSelectPendingFailureReport(selected, request));
  EXPECT_FALSE(flow().shouldSelectPendingFailureReport(reportOf(std::nullopt, 4), request));
}

}  // namespace
}  // namespace kelmar::app::reports
