// The reaction to a failed managed NW.js launch over the gateway model, a live Steam
// diagnostics session and a launch snapshot store in a temporary folder: the gates
// that keep a failure of another session out, the advisory, the snapshot added only
// when missing, the report request, and the child-failure advisory.
#include <gtest/gtest.h>

#include "async/MainThread.h"
#include "app/gateway/gateway_fixture.h"
#include "app/reports/NWJSRuntimeLaunchFailureHandling.h"
#include "app/reports/SteamDiagnosticsSessions.h"
#include "support/TestSupport.h"

namespace kelmar::app::reports {
namespace {
namespace nwjs_launch_failure_test {

using gateway::RuntimeGatewayState;
using launch::LaunchSnapshot;
using Kind = ui::CompatibilityRecipeAdvisory::Kind;
using Date = std::chrono::system_clock::time_point;

// The advisory test spells this number out as "Steam App 1234", so the two have to change
// together.
constexpr std::uint64_t kApp = 1234;
// Both failure() and currentServiceSession start from this string, so a failure counts as current
// until a test changes the latter.
const std::string kServiceSession = "5E7A0000-0000-4000-8000-000000000001";

// The services' lambdas capture `this`, so a fixture has to stay where it was built; a copied or
// moved one would leave them pointing at the old object.
class NWJSFixture {
 public:
  NWJSFixture() {
    gateway.model().set(&RuntimeGatewayState::steamState, gateway::SteamGatewaySteamState::running);
    recipeSession = gateway.model().beginCompatibilityRecipeSteamSession();
    SteamDiagnosticsSessions::Services s;
    s.clock = &gateway.clock();
    s.steamPrefixURL = gateway.bottle();
    s.stopRequestServices = [] {};
    // Neither the work nor its completion is ever run, so background tasks started by the session
    // itself stay out of these tests.
    s.runInBackground = [](std::function<void()>, std::function<void()>) {};
    sessions = std::make_unique<SteamDiagnosticsSessions>(gateway.model(), std::move(s));
    // The diagnostics session begins at the same fixed time that failure() counts its offsets
    // from, which makes offset 0 the exact boundary.
    sessions->beginSteamDiagnosticsSession(SteamDiagnosticsSession::Origin::userLaunch, sessionStart);
    handling = make({});
  }

  // Only `lookUpGame`, `routesThroughRuntimeWrapper` and services not named here, such as
  // `storeSnapshot`, can be chosen by the caller; the rest is overwritten. The defaults read the
  // fixture's fields when called, so a test may change `game`, `routed` or `currentServiceSession`
  // after construction.
  std::unique_ptr<NWJSRuntimeLaunchFailureHandling> make(NWJSRuntimeLaunchFailureHandling::Services s) {
    s.diagnosticsSession = [this] { return sessions->steamDiagnosticsSession(); };
    s.isCurrentFailureSession = [this](const std::string& id) { return id == currentServiceSession; };
    if (!s.lookUpGame) s.lookUpGame = [this](std::uint64_t) { return game; };
    s.launchSnapshotsURL = snapshotsURL;
    s.steamPrefixURL = gateway.bottle();
    if (!s.routesThroughRuntimeWrapper) s.routesThroughRuntimeWrapper = [this](std::uint64_t) { return routed; };
    // The work runs at once on the calling thread and only its completion is queued. Whatever
    // follows the background step therefore shows only after settle().
    s.runInBackground = [](std::function<void()> work, std::function<void()> done) {
      work();
      async::mainThread().post(std::move(done));
    };
    s.reports.createPendingFailureReport = [this](PendingFailureReportCreationRequest r) { requests.push_back(r); };
    auto made = std::make_unique<NWJSRuntimeLaunchFailureHandling>(gateway.model(), std::move(s));
    made->installInto(gateway.model());
    return made;
  }

  // Both arguments are seconds: failure(2, 3) starts 2 s after the session's start and ends 5 s
  // after it, and a duration of -1 puts the end before the start. Equal arguments give equal
  // failures, which lets tests call it again for the expected values.
  nwjs::NWJSRuntimeLaunchFailure failure(int startOffset = 0, int duration = 0) const {
    nwjs::NWJSRuntimeLaunchFailure f;
    f.appID = kApp;
    // The attempt ID is the same in each failure, so calling with the same arguments repeats one
    // launch instead of describing a second.
    f.attemptID = "A77E0000-0000-4000-8000-0000000000AA";
    f.serviceSessionID = kServiceSession;
    f.startedAt = sessionStart + std::chrono::seconds(startOffset);
    f.endedAt = f.startedAt + std::chrono::seconds(duration);
    f.reason = "preparation_timeout";
    return f;
  }

  // A completion may post further work, so draining goes on until a pass runs nothing.
  void settle() {
    while (kelmar::testing::testMainThread().drain() > 0) {
    }
  }
  bool advised() const { return gateway.state().compatibilityRecipeAdvisoryState().hasHandled(Kind::runtimeLaunchFailed, kApp); }

  // `temp` has to stay above `snapshotsURL`, whose initializer reads its path, since members are
  // initialized in declaration order.
  kelmar::testing::TempDir temp;
  std::filesystem::path snapshotsURL = temp.path() / "compatibility/launch-snapshots.json";
  Date sessionStart = Date(std::chrono::seconds(1'800'000'000));
  gateway::testing::GatewayFixture gateway;
  std::string recipeSession;
  std::string currentServiceSession = kServiceSession;
  NWJSFailedGame game;
  bool routed = true;
  std::unique_ptr<SteamDiagnosticsSessions> sessions;
  // Declared after the gateway and the sessions that its services reach, so that it is destroyed
  // before them.
  std::unique_ptr<NWJSRuntimeLaunchFailureHandling> handling;
  std::vector<PendingFailureReportCreationRequest> requests;
};

// The request, the advisory and the snapshot file have to appear together or not at all. The
// second row runs from 1 s before the session to 4 s into it and is still refused, so an overlap
// with the session is not enough.
TEST(NWJSLaunchFailureTest, OnlyAFailureOfTheLiveSessionsIsHandled) {
  const struct {
    const char* name;
    int startOffset;
    int duration;
    std::function<void(NWJSFixture&)> change;
    bool handled;
  } cases[] = {
      {"at the session's start, ending at once", 0, 0, {}, true},
      {"a moment before the session", -1, 5, {}, false},
      {"ending before it started", 3, -1, {}, false},
      {"no recipe session", 1, 1, [](NWJSFixture& f) { f.gateway.model().endCompatibilityRecipeSteamSession(); }, false},
      {"after the session ended", 1, 1,
       [](NWJSFixture& f) { f.sessions->endSteamDiagnosticsSessionIfActive(f.sessionStart, {}, {}, false); }, false},
      {"an earlier NW.js service session", 1, 1,
       [](NWJSFixture& f) { f.currentServiceSession = "5E7A0000-0000-4000-8000-000000000002"; }, false},
      {"Steam no longer running", 1, 1,
       [](NWJSFixture& f) {
         // Only the state changes here; both sessions stay open, so the refusal comes from the
         // Steam state alone.
         f.gateway.model().set(&RuntimeGatewayState::steamState, gateway::SteamGatewaySteamState::stopping);
       },
       false},
  };
  // Each row gets its own fixture, because an advisory already handled or a snapshot file left by
  // one row would decide the next row's expectations.
  for (const auto& c : cases) {
    NWJSFixture f;
    // Rows with `{}` hold an empty std::function, and calling one would throw.
    if (c.change) c.change(f);
    f.handling->handleNWJSRuntimeLaunchFailure(f.failure(c.startOffset, c.duration));
    f.settle();
    EXPECT_EQ(f.requests.size(), c.handled ? 1u : 0u) << c.name;
    EXPECT_EQ(f.advised(), c.handled) << c.name;
    EXPECT_EQ(std::filesystem::exists(f.snapshotsURL), c.handled) << c.name;
  }
}

TEST(NWJSLaunchFailureTest, AnUnknownGameIsNamedByItsAppIDInTheAdvisoryAndTheReport) {
  NWJSFixture f;
  // The call goes through the model's operation and not through `handling`, so it also covers the
  // hook set by installInto().
  f.gateway.model().operations().handleNWJSRuntimeLaunchFailure(f.failure(2, 3));
  f.settle();
  ASSERT_EQ(f.requests.size(), 1u);
  const auto& request = f.requests[0];
  const auto& current = f.gateway.state().compatibilityRecipeAdvisoryState().current();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->gameName, "Steam App 1234");
  ASSERT_TRUE(request.gameLogScope);
  EXPECT_EQ(request.gameLogScope->gameName, "Steam App 1234");
  // With neither an installed game nor a plan there is no source for executable names or an
  // installation folder, so the scope is left with the name and the times.
  EXPECT_TRUE(request.gameLogScope->executableNames.empty());
  EXPECT_FALSE(request.gameLogScope->installationURL);
  EXPECT_EQ(request.gameLogScope->startedAt, f.failure(2, 3).startedAt);
  EXPECT_EQ(request.gameLogScope->endedAt, f.failure(2, 3).endedAt);
  EXPECT_EQ(request.failureMessage, "NW.js launch preparation failed: preparation_timeout");
  EXPECT_FALSE(request.failureKind);
  EXPECT_EQ(request.steamSession, f.sessions->steamDiagnosticsSession());
  EXPECT_FALSE(request.backendPlan);
  EXPECT_FALSE(request.presentWhenReady);
  EXPECT_FALSE(request.requiresSteamStoppedForPresentation);
  EXPECT_TRUE(request.allowReplacingDisplayedReport);
  EXPECT_FALSE(request.allowUserInitiatedCompatibilityFailure);
  EXPECT_EQ(request.launchSnapshot, launchSnapshot(f.failure(2, 3)));
}

TEST(NWJSLaunchFailureTest, TheSnapshotIsAddedOnlyWhenMissingAndTheRequestCarriesTheComputedOne) {
  NWJSFixture f;
  // The seeded snapshot has the ID the handler will compute but another reason, so an overwrite
  // would show in the stored text.
  LaunchSnapshot earlier = launchSnapshot(f.failure(1, 1));
  earlier.failureReason = "recorded by the launch itself";
  ASSERT_TRUE(launch::LaunchSnapshotStore::open(
      earlier.id, f.snapshotsURL, f.sessionStart, [&] { return earlier; }, [](LaunchSnapshot&) {}));

  // The second notification finds the snapshot stored and the advisory handled, yet it still asks
  // for a report: two requests, one snapshot, one advisory.
  for (int notification = 0; notification < 2; ++notification) {
    f.handling->handleNWJSRuntimeLaunchFailure(f.failure(1, 1));
    f.settle();
  }

  const auto stored = launch::LaunchSnapshotStore::load(f.snapshotsURL);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front().id, earlier.id);
  EXPECT_EQ(stored->front().failureReason, "recorded by the launch itself");
  ASSERT_EQ(f.requests.size(), 2u);
  for (const auto& request : f.requests) EXPECT_EQ(request.launchSnapshot, launchSnapshot(f.failure(1, 1)));
  // One advisory per app and recipe session.
  auto queue = f.gateway.state().compatibilityRecipeAdvisoryState();
  ASSERT_TRUE(queue.current());
  // `queue` is a copy, so the model keeps its advisory. A second advisory queued by the repeated
  // notification would become current here.
  queue.acknowledgeCurrent();
  EXPECT_FALSE(queue.current());
}

TEST(NWJSLaunchFailureTest, AnUnstorableSnapshotStillLeadsToTheReport) {
  NWJSFixture f;
  // The directory takes the document's own path, so the snapshot can be neither read nor written
  // there.
  std::filesystem::create_directories(f.snapshotsURL);  // a folder where the document belongs
  f.handling->handleNWJSRuntimeLaunchFailure(f.failure(1, 1));
  f.settle();
  ASSERT_EQ(f.requests.size(), 1u);
  EXPECT_EQ(f.requests[0].launchSnapshot, launchSnapshot(f.failure(1, 1)));
}

TEST(NWJSLaunchFailureTest, ASessionChangeWhileTheSnapshotIsStoredKeepsTheAdvisoryButAsksNoReport) {
  NWJSFixture f;
  NWJSRuntimeLaunchFailureHandling::Services s;
  // The service session changes in the middle of the store step, after the first gates have
  // passed. The snapshot is returned as stored, so the missing request can only come from checking
  // the session again afterwards.
  s.storeSnapshot = [&](const LaunchSnapshot& snapshot) {
    f.currentServiceSession = "5E7A0000-0000-4000-8000-000000000003";
    return std::optional<LaunchSnapshot>(snapshot);
  };
  f.handling = f.make(std::move(s));
  f.handling->handleNWJSRuntimeLaunchFailure(f.failure(1, 1));
  f.settle();
  EXPECT_TRUE(f.advised());
  EXPECT_TRUE(f.requests.empty());
}

TEST(NWJSLaunchFailureTest, TheHandlerPrefersTheInstalledNameAndTheChildAdvisoryThePlans) {
  NWJSFixture f;
  library::SteamInstalledGame installed;
  installed.appID = kApp;
  installed.name = "Installed Name";
  graphics::plans::GraphicsBackendPlan plan;
  plan.steamAppID = kApp;
  plan.gameName = "Plan Name";
  plan.analysis.executableNames = {"Game.exe", "nw.exe"};
  // The two helpers rank the same sources in opposite order, and each falls back to the other
  // source when its first choice is absent.
  EXPECT_EQ(handlerGameName(kApp, {installed, plan}), "Installed Name");
  EXPECT_EQ(handlerGameName(kApp, {std::nullopt, plan}), "Plan Name");
  EXPECT_EQ(advisoryGameName(kApp, {installed, plan}), "Plan Name");
  EXPECT_EQ(advisoryGameName(kApp, {installed, std::nullopt}), "Installed Name");

  f.game = {installed, plan};
  const compatibility::CompatibilityRecipeFailureScanIdentity identity{f.sessions->steamDiagnosticsSession()->id,
                                                                       f.recipeSession};
  // The unrouted row comes first because it must leave no advisory behind; the routed row after it
  // then has to produce the one checked below.
  const struct {
    bool routed;
    bool answer;
  } cases[] = {{false, false}, {true, true}};
  for (const auto& c : cases) {
    f.routed = c.routed;
    // An optional tells a callback that never ran from one that answered false: an empty value
    // equals neither.
    std::optional<bool> answer;
    f.handling->presentNWJSRuntimeChildFailureAdvisory(kApp, identity, f.recipeSession, [&](bool a) { answer = a; });
    f.settle();
    EXPECT_EQ(answer, c.answer);
  }
  ASSERT_TRUE(f.gateway.state().compatibilityRecipeAdvisoryState().current());
  EXPECT_EQ(f.gateway.state().compatibilityRecipeAdvisoryState().current()->gameName, "Plan Name");

  // A scan of an earlier diagnostics session gets no advisory.
  std::optional<bool> stale;
  // Only the diagnostics session ID differs from the accepted identity; the recipe session is
  // still the current one.
  f.handling->presentNWJSRuntimeChildFailureAdvisory(kApp, {"00000000-0000-4000-8000-000000000000", f.recipeSession},
                                                     f.recipeSession, [&](bool a) { stale = a; });
  f.settle();
  EXPECT_EQ(stale, false);
}

}  // namespace nwjs_launch_failure_test
}  // namespace
}  // namespace kelmar::app::reports
