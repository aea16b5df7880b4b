// The launch-failure advisories over the gateway model and its advisory queue: the
// window evidence of game hosts that ended without a window, the delayed failure
// check, the order NW.js child failure, recipe fix, backend change, and the user's own
// run report request.
#include <gtest/gtest.h>

#include "async/MainThread.h"
#include "app/gateway/gateway_fixture.h"
#include "app/reports/LaunchFailureAdvisories.h"
#include "app/reports/UserRunReport.h"
#include "support/TestSupport.h"

namespace kelmar::app::reports {
namespace {
namespace advisories_launch_failure_test {

using gateway::RuntimeGatewayState;
using Kind = ui::CompatibilityRecipeAdvisory::Kind;
using HostProcess = LaunchFailureAdvisories::HostProcess;
using Identity = LaunchFailureAdvisories::Identity;

// Runs LaunchFailureAdvisories on a gateway model, with its services replaced by fakes that record
// their calls and give answers set by the test. One path starts from game hosts that ended:
// planned games are advised, then a failure check follows a pause. The other starts from a launch
// failure and goes through the NW.js child, the recipe snapshot and the backend read, where an
// answer, a handled advisory or an ended session cuts it short. Background completions are posted
// to the main thread, so tests call settle() before looking at results. The last test checks
// UserRunReport on its own, without the fixture.
constexpr std::uint64_t kApp = 440;
const std::string kDiagnostics = "D1A60000-0000-4000-8000-000000000001";

struct ChildCall {
  std::uint64_t appID;
  Identity identity;
};

// The fakes capture this, so the fixture has to stay where it was built. The advisories object is
// declared last and so destroyed first, while the model and the recording members it works with
// still exist.
class AdvisoryFixture {
 public:
  AdvisoryFixture() {
    // Steam has to count as running for ended hosts to be handled; the stale session test sets it
    // to stopped and gets nothing.
    gateway.model().set(&RuntimeGatewayState::steamState, gateway::SteamGatewaySteamState::running);
    recipeSession = gateway.model().beginCompatibilityRecipeSteamSession();
    // Stands in for the real failure check and keeps only the flag it was called with. The
    // completion may be empty, so it is tested before the call.
    gateway.model().operations().checkLatestCompatibilityFailureForPendingReport = [this](bool present,
                                                                                          std::function<void()> done) {
      checks.push_back(present);
      if (done) done();
    };
    LaunchFailureAdvisories::Services s;
    s.diagnosticsSessionID = [this] { return diagnosticsSession; };
    // The answer goes straight to done: true means the child failure has taken this launch, and
    // neither the recipe nor the backend is looked at after it.
    s.presentNWJSRuntimeChildFailureAdvisory = [this](std::uint64_t appID, const Identity& identity, const std::string&,
                                                      std::function<void(bool)> done) {
      children.push_back({appID, identity});
      done(childAnswers);
    };
    s.pendingAdvisorySnapshot = [this](bool) {
      ++snapshots;
      // Runs inside the background work, before its completion is posted, so a test can change the
      // model between the request for a snapshot and the use of its result.
      if (onSnapshot) onSnapshot();
      compatibility::CompatibilityRecipeViewModel::PendingAdvisorySnapshot snapshot;
      snapshot.candidates = recipeCandidates;
      return std::optional(snapshot);
    };
    s.automaticNWJSLaunchEnabled = [] { return false; };
    s.loadPlans = [this] { return plans; };
    s.launchPrepareIsReceiving = [] { return true; };
    // Always answers with a notice, so whether a backend advisory appears depends only on whether
    // this read was reached. The stored flag tells a read with a failed run from one with window
    // evidence alone.
    s.readBackendChange = [this](std::uint64_t appID, const std::optional<history::LocalCompatibilityRunSession>& run,
                                 bool, bool) {
      backendReads.push_back({appID, run.has_value()});
      return BackendChangeAnswer{BackendChangeAnswer::Notice{{appID, "Portal 2", "", true}}};
    };
    // The work runs at once but its completion waits in the main thread's queue, so nothing that
    // depends on it has happened until settle() is called.
    s.runInBackground = [](std::function<void()> work, std::function<void()> done) {
      work();
      async::mainThread().post(std::move(done));
    };
    // No time passes: the duration is recorded, the hook plays what happens during the pause, and
    // the next step follows directly.
    s.delay = [this](std::chrono::milliseconds duration, std::function<void()> next) {
      delays.push_back(duration);
      if (beforeDelayedStep) beforeDelayedStep();
      next();
    };
    advisories = std::make_unique<LaunchFailureAdvisories>(gateway.model(), std::move(s));
    // Lets a test reach the advisories through the model's operations, as the test of ended game
    // hosts does.
    advisories->installInto(gateway.model());
  }

  // Drains until a pass finds nothing, because a completion that runs here may post another one.
  void settle() {
    while (kelmar::testing::testMainThread().drain() > 0) {
    }
  }
  // Brings the queue into the handled state by presenting an advisory for kApp, not by setting a
  // flag. It works on a copy of the queue, so the change counts only once set() puts it back into
  // the model. A kind other than these three leaves the queue as it was.
  void markHandled(Kind kind) {
    auto queue = gateway.state().compatibilityRecipeAdvisoryState();
    const std::vector<ui::CompatibilityRecipeAdvisoryCandidate> candidates{{kApp, "Portal 2", "", false}};
    if (kind == Kind::launchFailed) queue.presentLaunchFailureAdvisory(candidates, recipeSession);
    if (kind == Kind::graphicsBackendChanged) queue.presentGraphicsBackendChangedAdvisory(candidates, recipeSession);
    if (kind == Kind::runtimeLaunchFailed) queue.presentRuntimeLaunchFailureAdvisory(candidates, recipeSession);
    gateway.model().set(&RuntimeGatewayState::compatibilityRecipeAdvisoryState, std::move(queue));
  }
  bool handled(Kind kind) const { return gateway.state().compatibilityRecipeAdvisoryState().hasHandled(kind, kApp); }
  Identity identity() const { return {kDiagnostics, recipeSession}; }

  gateway::testing::GatewayFixture gateway;
  std::string recipeSession;
  // Present by default; a test resets it to play hosts that end while no diagnostics session
  // exists.
  std::optional<std::string> diagnosticsSession = kDiagnostics;
  bool childAnswers = false;
  std::vector<ui::CompatibilityRecipeAdvisoryCandidate> recipeCandidates;
  std::function<void()> onSnapshot;
  std::function<void()> beforeDelayedStep;
  std::vector<graphics::plans::GraphicsBackendPlan> plans;
  std::vector<bool> checks;
  std::vector<ChildCall> children;
  int snapshots = 0;
  std::vector<std::pair<std::uint64_t, bool>> backendReads;
  std::vector<std::chrono::milliseconds> delays;
  std::unique_ptr<LaunchFailureAdvisories> advisories;
};

// The executable name is what ties an ended host to this plan's app.
graphics::plans::GraphicsBackendPlan planFor(std::uint64_t appID, std::string executable) {
  graphics::plans::GraphicsBackendPlan plan;
  plan.steamAppID = appID;
  plan.gameName = "Game " + std::to_string(appID);
  plan.analysis.executableNames = {std::move(executable)};
  return plan;
}

// Hosts and app IDs are joined in the order given, and a host's third field does not show up in
// the line. With no apps the text still ends in "AppIDs " and its space.
TEST(LaunchFailureAdvisoriesTest, TheWindowEvidenceLineNamesTheHostsAndTheirApps) {
  EXPECT_EQ(LaunchFailureAdvisories::windowEvidenceDetail({{1, "Game.exe", std::nullopt}, {2, "Helper.exe", "Game"}},
                                                          {440, 570}),
            "Game.exe, Helper.exe \u2192 AppIDs 440, 570");
  EXPECT_EQ(LaunchFailureAdvisories::windowEvidenceDetail({{1, "Other.exe", std::nullopt}}, {}),
            "Other.exe \u2192 AppIDs ");
}

// Hosts are matched to plans without regard to case, and two hosts of one game bring one advice:
// game.EXE and game.exe both lead to Game.exe, so 440 is advised once and 570 not at all. The
// check does not depend on an advice; it also follows when there are no hosts, no matching plan or
// no diagnostics session. Only a recipe session that ends during the pause stops it.
TEST(LaunchFailureAdvisoriesTest, GameHostsEndedWithoutAWindowAdviseAndCheckAfterAPause) {
  const struct {
    const char* name;
    std::vector<HostProcess> hosts;
    bool diagnosticsSession;
    std::function<void(AdvisoryFixture&)> beforeCheck;
    std::vector<std::uint64_t> advisedApps;
    bool checks;
  } cases[] = {
      {"no hosts", {}, true, {}, {}, true},
      {"hosts without a diagnostics session", {{1, "game.EXE", std::nullopt}}, false, {}, {}, true},
      {"hosts of a planned game", {{1, "game.EXE", std::nullopt}, {2, "game.exe", std::nullopt}}, true, {}, {440}, true},
      {"hosts of no plan", {{1, "Unknown.exe", std::nullopt}}, true, {}, {}, true},
      {"session ended in the pause", {}, true,
       [](AdvisoryFixture& f) { f.gateway.model().endCompatibilityRecipeSteamSession(); }, {}, false},
  };
  for (const auto& c : cases) {
    AdvisoryFixture f;
    f.plans = {planFor(440, "Game.exe"), planFor(570, "Other.exe")};
    if (!c.diagnosticsSession) f.diagnosticsSession.reset();
    if (c.beforeCheck) f.beforeDelayedStep = [&f, &c] { c.beforeCheck(f); };
    f.gateway.model().operations().handleGameProcessesEnded(c.hosts, f.recipeSession);
    f.settle();
    std::vector<std::uint64_t> advised;
    for (const auto& call : f.children) advised.push_back(call.appID);
    EXPECT_EQ(advised, c.advisedApps) << c.name;
    // Exactly one pause is asked for in every case, even when the session ends in it, since that
    // is noticed only afterwards.
    EXPECT_EQ(f.delays, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(700)}) << c.name;
    EXPECT_EQ(f.checks, c.checks ? std::vector<bool>{false} : std::vector<bool>{}) << c.name;
  }
}

// Each call breaks one condition: the first passes a foreign session ID while Steam runs, the
// second the right ID after Steam stopped. Both must return before the pause, so even the delay
// list stays empty.
TEST(LaunchFailureAdvisoriesTest, AStaleRecipeSessionGetsNothingNotEvenTheCheck) {
  AdvisoryFixture f;
  f.plans = {planFor(440, "Game.exe")};
  f.advisories->handleGameProcessesEnded({{1, "Game.exe", std::nullopt}}, "00000000-0000-4000-8000-000000000000");
  f.gateway.model().set(&RuntimeGatewayState::steamState, gateway::SteamGatewaySteamState::stopped);
  f.advisories->handleGameProcessesEnded({{1, "Game.exe", std::nullopt}}, f.recipeSession);
  f.settle();
  EXPECT_TRUE(f.delays.empty());
  EXPECT_TRUE(f.children.empty());
  EXPECT_TRUE(f.checks.empty());
}

// Each row gives what was already handled and how the fakes answer, then which steps must be
// reached. Handling one advisory skips only its own step: with the recipe handled no snapshot is
// taken but the backend is still read, and with the backend handled the recipe is still advised.
// With all three handled, or without a recipe session, not even the child is asked.
TEST(LaunchFailureAdvisoriesTest, TheNWJSChildFailureComesFirstThenTheRecipeThenTheBackend) {
  const struct {
    const char* name;
    std::vector<Kind> handled;
    bool withRecipeSession;
    bool childAnswers;
    bool recipeCandidate;
    // The snapshot is taken but its result comes back to an ended session, so one snapshot is
    // counted while neither the recipe nor the backend follows.
    bool endSessionInSnapshot;
    bool asksChild;
    int snapshots;
    bool recipeAdvised;
    bool backendRead;
  } cases[] = {
      {"no recipe session", {}, false, false, true, false, false, 0, false, false},
      {"all three handled", {Kind::launchFailed, Kind::graphicsBackendChanged, Kind::runtimeLaunchFailed}, true, false,
       true, false, false, 0, false, false},
      {"the NW.js child failure answers", {}, true, true, true, false, true, 0, false, false},
      {"recipe handled: only the backend", {Kind::launchFailed}, true, false, true, false, true, 0, false, true},
      {"no recipe candidate", {}, true, false, false, false, true, 1, false, true},
      {"recipe and backend", {}, true, false, true, false, true, 1, true, true},
      {"the session ends while the snapshot is taken", {}, true, false, true, true, true, 1, false, false},
      {"backend handled: only the recipe", {Kind::graphicsBackendChanged}, true, false, true, false, true, 1, true,
       false},
  };
  for (const auto& c : cases) {
    AdvisoryFixture f;
    for (const auto kind : c.handled) f.markHandled(kind);
    f.childAnswers = c.childAnswers;
    if (c.recipeCandidate) f.recipeCandidates = {{kApp, "Portal 2", "", false}, {570, "Other", "", false}};
    if (c.endSessionInSnapshot) f.onSnapshot = [&f] { f.gateway.model().endCompatibilityRecipeSteamSession(); };
    // Noted before the call because a case that marked the recipe as handled would find it handled
    // afterwards too, which would say nothing about this call.
    const bool recipeBefore = f.handled(Kind::launchFailed);
    Identity identity = f.identity();
    if (!c.withRecipeSession) identity.recipeSessionID.reset();
    f.advisories->presentCompatibilityLaunchFailureAdvisories(kApp, identity, std::nullopt);
    f.settle();
    EXPECT_EQ(f.children.size(), c.asksChild ? 1u : 0u) << c.name;
    EXPECT_EQ(f.snapshots, c.snapshots) << c.name;
    if (!recipeBefore) {
      EXPECT_EQ(f.handled(Kind::launchFailed), c.recipeAdvised) << c.name;
    }
    EXPECT_EQ(f.backendReads.size(), c.backendRead ? 1u : 0u) << c.name;
    if (c.backendRead) {
      EXPECT_FALSE(f.backendReads[0].second) << c.name;  // window evidence: no failed run
      // The fake always gives a notice, so a read must also end in a presented advisory.
      EXPECT_TRUE(f.handled(Kind::graphicsBackendChanged)) << c.name;
    }
  }
}

TEST(LaunchFailureAdvisoriesTest, AUsersRunReportSpansTheRunWithASessionOfItsOwn) {
  history::LocalCompatibilityRunRecord record;
  record.id = "440-100-1800000000";
  record.steamAppID = kApp;
  record.executableName = "Game.exe";
  record.startedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  history::LocalCompatibilityRunSession open;
  open.id = record.id;
  open.steamAppID = kApp;
  open.startedAt = record.startedAt;
  open.records = {record};
  // Copied before any end is set, so the open run stays without one. The end goes into both the
  // session and its record to keep the two in agreement.
  auto ended = open;
  ended.endedAt = open.startedAt + std::chrono::seconds(30);
  ended.records[0].endedAt = ended.endedAt;
  launch::LaunchSnapshot snapshot;
  snapshot.id = "A77E0000-0000-4000-8000-0000000000AA";

  const struct {
    const char* name;
    history::LocalCompatibilityRunSession run;
    bool withPlan;
    std::optional<launch::LaunchSnapshot> snapshot;
  } cases[] = {
      {"a run without an end, no plan, no snapshot", open, false, std::nullopt},
      {"an ended run with plan and snapshot", ended, true, snapshot},
  };
  for (const auto& c : cases) {
    std::optional<graphics::plans::GraphicsBackendPlan> plan;
    if (c.withPlan) plan = planFor(kApp, "Game.exe");
    const ui::CompatibilityGameSummary summary(kApp, "Portal 2", ui::CompatibilityStatus::attention, "", "",
                                               std::nullopt, {c.run}, std::nullopt, std::nullopt, plan);
    // Two requests from the same input, so that the comparison of their IDs below shows that each
    // request gets a new session ID, not one derived from the run.
    const auto first = UserRunReport::request(c.run, summary, c.snapshot);
    const auto second = UserRunReport::request(c.run, summary, c.snapshot);
    ASSERT_TRUE(first.steamSession) << c.name;
    EXPECT_EQ(first.steamSession->origin, diagnostics::SteamDiagnosticsSession::Origin::compatibilityRun) << c.name;
    EXPECT_EQ(first.steamSession->startedAt, c.run.startedAt) << c.name;
    // For the open run both sides are empty: the report's session stays open too and gets no
    // made-up end.
    EXPECT_EQ(first.steamSession->endedAt, c.run.endedAt) << c.name;
    EXPECT_FALSE(first.steamSession->automaticNWJSLaunch || first.steamSession->highResolution ||
                 first.steamSession->msync)
        << c.name;
    EXPECT_NE(first.steamSession->id, second.steamSession->id) << c.name;
    ASSERT_TRUE(first.compatibilityRun) << c.name;
    EXPECT_EQ(first.compatibilityRun->gameName, "Portal 2") << c.name;
    EXPECT_EQ(first.backendPlan.has_value(), c.withPlan) << c.name;
    EXPECT_EQ(first.launchSnapshot, c.snapshot) << c.name;
    // The request carries none of these, whether or not the run has an end, a plan or a snapshot.
    EXPECT_FALSE(first.failureMessage || first.failureKind || first.launchWatchdogEvidence ||
                 first.launchHandoffEvidence || first.gameLogScope)
        << c.name;
    // These four values are the same for both cases, so they belong to the user's request as such
    // and not to the state of the run.
    EXPECT_FALSE(first.presentWhenReady) << c.name;
    EXPECT_FALSE(first.requiresSteamStoppedForPresentation) << c.name;
    EXPECT_TRUE(first.allowReplacingDisplayedReport) << c.name;
    EXPECT_TRUE(first.allowUserInitiatedCompatibilityFailure) << c.name;
  }
}

}  // namespace advisories_launch_failure_test
}  // namespace
}  // namespace kelmar::app::reports
