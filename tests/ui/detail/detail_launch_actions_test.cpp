// The detail page's launch actions against fake coordinators: Play routes to the
// install, its retry or the game; Dismiss and Cancel reach the right object; the
// automatic launch is consumed once before any check; a run's end is signalled once per
// change away from running, and once when an imported run ends the wait for the game.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ui/detail/GameDetailLaunchActions.h"

namespace kelmar::ui {
namespace {

using Kind = GameLaunchAction::Kind;
using Phase = webview2::WebView2InstallPhase;
using Plan = graphics::plans::GraphicsBackendPlan;
// The expected texts below spell this number out, as in "confirm:7", so they change with it.
constexpr std::uint64_t kApp = 7;

// Writes its commands to a list, so a test can check which were made and in what order, and that
// no others were.
class FakePlay final : public DetailPlayFlow {
 public:
  GamePlayPhase phaseValue = GamePlayPhase::idle();
  std::vector<std::string> calls;
  GamePlayPhase phase() const override { return phaseValue; }
  std::optional<std::string> notice() const override { return std::nullopt; }
  core::SteamGatewaySteamState steamState() const override { return core::SteamGatewaySteamState::running; }
  bool play(const Plan&) override { calls.push_back("play"); return true; }
  void cancel() override { calls.push_back("cancel"); }
  void dismissFailure() override { calls.push_back("dismissFailure"); }
  std::optional<std::chrono::system_clock::time_point> requestedAtValue;
  std::optional<std::chrono::system_clock::time_point> requestedAt() const override { return requestedAtValue; }
  // The call is noted even when it is refused. Accepting it makes the phase idle, so a repeated
  // call returns false.
  bool runRecorded() override {
    calls.push_back("runRecorded");
    if (phaseValue.kase != GamePlayPhase::Case::requested) return false;
    phaseValue = GamePlayPhase::idle();
    requestedAtValue.reset();
    return true;
  }
};

// Holds one transaction, owned by phaseApp. Asked about another game, phase() and actions() answer
// with nothing, while hasTransaction() and holdsSteam() still speak for the installer as a whole.
class FakeWebView2 final : public DetailWebView2Installer {
 public:
  std::optional<Phase> phaseValue;
  std::uint64_t phaseApp = kApp;
  std::vector<Action> offered;
  bool holds = false;
  webview2::WebView2Readiness readinessValue = webview2::WebView2Readiness::notRequired;
  std::optional<Presentation> presentationValue;
  // What request() turns the transaction into.
  std::optional<Phase> afterRequest;
  std::vector<std::string> calls;

  std::optional<Phase> phase(std::uint64_t appID) const override { return appID == phaseApp ? phaseValue : std::nullopt; }
  std::vector<Action> actions(std::uint64_t appID) const override { return appID == phaseApp ? offered : std::vector<Action>{}; }
  bool launchCancelled(std::uint64_t) const override { return false; }
  bool holdsSteam() const override { return holds; }
  bool hasTransaction() const override { return phaseValue.has_value(); }
  webview2::WebView2Readiness readiness(const Plan&) const override { return readinessValue; }
  bool rendersThroughWebView2(const Plan&) const override { return false; }
  std::optional<Presentation> presentation() const override { return presentationValue; }
  // Acts out a request at once: the transaction moves to afterRequest if that is set, and a
  // presentation with the ID "P1" waits until presentationHandled() clears it.
  void request(std::uint64_t appID, bool presentsCard) override {
    calls.push_back(std::string("request:") + (presentsCard ? "card" : "nocard"));
    if (afterRequest) phaseValue = afterRequest;
    presentationValue = Presentation{"P1", appID, Presentation::Kind::confirmationCard, Presentation::Reason::repeatPlay};
  }
  void presentationHandled(const std::string& id) override { calls.push_back("handled:" + id); presentationValue.reset(); }
  void retry() override { calls.push_back("retry"); }
  void notNow() override { calls.push_back("notNow"); }
  void cancel() override { calls.push_back("cancel"); }
  void cancelLaunch() override { calls.push_back("cancelLaunch"); }
};

// Plays the page around the actions and notes what it is told in a single list, so the order
// between different callbacks shows too.
struct Host {
  std::vector<std::string> calls;
  bool panelShowsAdvisory = false;
  // The callbacks are matched by position: action, confirm, run finished, consume, then the
  // question whether the panel shows the advisory. They hold a pointer to this Host, so it must
  // stay in place and outlive the actions object; the tests declare it first. panelShowsAdvisory
  // is read when asked, not copied here.
  GameDetailLaunchActions::Callbacks callbacks() {
    return {[this](Kind kind) { calls.push_back(std::string("action:") + std::string(GameLaunchActionKinds::rawValue(kind))); },
            [this](std::uint64_t app) { calls.push_back("confirm:" + std::to_string(app)); },
            [this] { calls.push_back("runFinished"); },
            [this] { calls.push_back("consume"); },
            [this] { return panelShowsAdvisory; }};
  }
};

Plan plan() {
  Plan p;
  p.steamAppID = kApp;
  return p;
}

const Phase kAwaiting = Phase::AwaitingConfirmation{};

TEST(DetailLaunchActions, PlayRoutesToTheInstallItsRetryOrTheGame) {
  struct Case {
    const char* name;
    std::optional<Phase> phase;
    webview2::WebView2Readiness readiness;
    bool panelShowsAdvisory;
    std::vector<std::string> webView2Calls, playCalls, hostCalls;
  };
  using Rd = webview2::WebView2Readiness;
  // An install that is needed is requested without the installer's own card. The presentation that
  // results is marked handled at once and the page is asked to confirm, unless its panel already
  // shows the advisory. needsInstall alone does not decide: a failed download is retried, and
  // during a download Play goes to the Play flow, as it does for a runtime that is too old.
  const Case cases[] = {
      {"needs install, no transaction", std::nullopt, Rd::needsInstall, false,
       {"request:nocard", "handled:P1"}, {}, {"confirm:7"}},
      {"needs install, the panel shows the advisory", std::nullopt, Rd::needsInstall, true,
       {"request:nocard", "handled:P1"}, {}, {}},
      {"awaiting confirmation", kAwaiting, Rd::needsInstall, false, {"request:nocard", "handled:P1"}, {}, {"confirm:7"}},
      {"download failed", Phase::DownloadFailed{}, Rd::needsInstall, false, {"retry"}, {}, {}},
      {"downloading", Phase::Downloading{}, Rd::needsInstall, false, {}, {"play"}, {}},
      {"runtime too old", std::nullopt, Rd::runtimeTooOld, false, {}, {"play"}, {}},
      {"ready", std::nullopt, Rd::ready, false, {}, {"play"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New fakes for each row keep the calls of one case out of the next.
    FakePlay play;
    FakeWebView2 webView2;
    Host host;
    host.panelShowsAdvisory = c.panelShowsAdvisory;
    webView2.phaseValue = c.phase;
    webView2.readinessValue = c.readiness;
    // Set for every row, but it takes effect only where request() is called.
    webView2.afterRequest = kAwaiting;
    GameDetailLaunchActions actions(kApp, play, webView2, host.callbacks());
    actions.performLaunchAction(Kind::play, plan());
    EXPECT_EQ(webView2.calls, c.webView2Calls);
    EXPECT_EQ(play.calls, c.playCalls);
    EXPECT_EQ(host.calls, c.hostCalls);
  }
}

TEST(DetailLaunchActions, DismissCancelAndTheActionsThatLeaveThePage) {
  FakePlay play;
  FakeWebView2 webView2;
  Host host;
  GameDetailLaunchActions actions(kApp, play, webView2, host.callbacks());
  // With no transaction, Dismiss clears the Play flow's failure.
  actions.performLaunchAction(Kind::dismiss, plan());
  EXPECT_EQ(play.calls, std::vector<std::string>{"dismissFailure"});
  // Once the install has failed, the same Dismiss belongs to the installer and becomes notNow.
  webView2.phaseValue = Phase::InstallFailed{};
  actions.performLaunchAction(Kind::dismiss, plan());
  EXPECT_EQ(webView2.calls, std::vector<std::string>{"notNow"});

  actions.performLaunchAction(Kind::openDiagnostics, plan());
  // Opening diagnostics is left to the page, but cancelling the launch is not: the host's list
  // keeps its single entry and the installer gets the call.
  actions.performLaunchAction(Kind::cancelLaunch, plan());
  EXPECT_EQ(host.calls, std::vector<std::string>{"action:openDiagnostics"});
  EXPECT_EQ(webView2.calls.back(), "cancelLaunch");

  webView2.offered = {webview2::WebView2InstallAction::cancel};
  actions.bannerCancel();
  EXPECT_EQ(webView2.calls.back(), "cancel");
  // Still only the dismissFailure from the start, so the cancel above went to the installer alone.
  EXPECT_EQ(play.calls.size(), 1u);
  // The failed install is still there. What the installer offers decides where the banner's Cancel
  // goes, not whether a transaction exists.
  webView2.offered.clear();
  actions.bannerCancel();
  EXPECT_EQ(play.calls.back(), "cancel");

  // Without a plan the banner's action is ignored.
  actions.bannerAction(Kind::openHome, std::nullopt);
  EXPECT_EQ(host.calls.size(), 1u);
}

TEST(DetailLaunchActions, AutomaticLaunchIsConsumedOnceBeforeAnyCheck) {
  struct Case {
    const char* name;
    bool requested;
    bool hasPlan;
    bool otherGameHoldsSteam;
    GamePlayPhase phase;
    std::vector<std::string> hostCalls, playCalls;
  };
  // A request is used up even when nothing can start, as without a plan or after a failure. It
  // therefore cannot fire later, when the obstacle is gone. Without a request the host hears
  // nothing.
  const Case cases[] = {
      {"not requested", false, true, false, GamePlayPhase::idle(), {}, {}},
      {"no plan", true, false, false, GamePlayPhase::idle(), {"consume"}, {}},
      {"another game's install holds Steam", true, true, true, GamePlayPhase::idle(), {"consume"}, {}},
      {"primary is not play", true, true, false, GamePlayPhase::failed(GamePlayPhase::Failure::runtimeNotReady), {"consume"}, {}},
      {"plays", true, true, false, GamePlayPhase::idle(), {"consume"}, {"play"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlay play;
    play.phaseValue = c.phase;
    FakeWebView2 webView2;
    webView2.holds = c.otherGameHoldsSteam;
    // Another game's install is under way in every row, the one that plays included. Only holding
    // Steam stops this game's launch.
    webView2.phaseApp = 99;
    webView2.phaseValue = Phase::Installing{};
    Host host;
    GameDetailLaunchActions actions(kApp, play, webView2, host.callbacks());
    // The Play button is still there but disabled, so the automatic launch has to respect the
    // disabled state and not just the kind of action.
    if (c.otherGameHoldsSteam) {
      const auto presentation = actions.launchPresentation();
      ASSERT_TRUE(presentation.primary);
      EXPECT_TRUE(presentation.primary->isDisabled);
    }
    actions.runAutoLaunch(c.requested, c.hasPlan ? std::optional<Plan>(plan()) : std::nullopt);
    EXPECT_EQ(host.calls, c.hostCalls);
    EXPECT_EQ(play.calls, c.playCalls);
  }
}

TEST(DetailLaunchActions, RunEndIsSignalledOncePerChangeAwayFromRunning) {
  FakePlay play;
  FakeWebView2 webView2;
  Host host;
  GameDetailLaunchActions actions(kApp, play, webView2, host.callbacks());
  // Six changes, three of them away from running: to idle, to failed and to requested. The three
  // changes into running signal nothing.
  const std::vector<GamePlayPhase> phases = {GamePlayPhase::idle(),    GamePlayPhase::running(),
                                             GamePlayPhase::idle(),    GamePlayPhase::running(),
                                             GamePlayPhase::failed(GamePlayPhase::Failure::requestFailed),
                                             GamePlayPhase::running(), GamePlayPhase::requested()};
  // Starts at 1 because a change needs the phase before it.
  for (size_t i = 1; i < phases.size(); ++i) actions.playPhaseChanged(phases[i - 1], phases[i]);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"runFinished", "runFinished", "runFinished"}));
}

// A game shorter than the Play flow's looks is seen only by the run-history import:
// a finished run of this game that began in or after the request's second ends the
// wait, and counts as a run's end; anything else leaves the flow waiting.
TEST(DetailLaunchActions, AnImportedRunOfTheGameAfterItsRequestEndsTheWait) {
  using namespace std::chrono;
  // The 700 ms matter: a run stamped with the whole second 1,800,000,000 looks earlier than the
  // request at 1,800,000,000.7, yet it may be the game that was asked for.
  const auto request = sys_seconds(seconds(1'800'000'000)) + milliseconds(700);
  const auto run = [](std::uint64_t app, system_clock::time_point start, bool ended) {
    history::LocalCompatibilityRunSession session;
    session.id = "s";
    session.steamAppID = app;
    session.startedAt = start;
    // A session without an end counts as still going.
    if (ended) session.endedAt = start + seconds(1);
    return session;
  };
  struct Case {
    const char* name;
    GamePlayPhase phase;
    std::vector<history::LocalCompatibilityRunSession> runs;
    bool ends;
  };
  const auto second = floor<seconds>(request);
  // The limit is the request's second itself: a start at that second ends the wait, one second
  // before it does not. One matching run is enough even when an older one stands first in the
  // list.
  const Case cases[] = {
      {"no runs", GamePlayPhase::requested(), {}, false},
      {"another game's run", GamePlayPhase::requested(), {run(99, second + seconds(1), true)}, false},
      {"an earlier run of the game", GamePlayPhase::requested(), {run(kApp, second - seconds(1), true)}, false},
      {"a run still going", GamePlayPhase::requested(), {run(kApp, second + seconds(1), false)}, false},
      {"a run in the request's second", GamePlayPhase::requested(), {run(kApp, second, true)}, true},
      {"a later run among older ones", GamePlayPhase::requested(),
       {run(kApp, second - seconds(60), true), run(kApp, second + seconds(2), true)}, true},
      {"the game is seen running", GamePlayPhase::running(), {run(kApp, second + seconds(1), true)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlay play;
    play.phaseValue = c.phase;
    // Set for the running row as well, so there it is the phase, and not a lacking request time,
    // that keeps the import from ending anything.
    play.requestedAtValue = request;
    FakeWebView2 webView2;
    Host host;
    GameDetailLaunchActions actions(kApp, play, webView2, host.callbacks());
    EXPECT_EQ(actions.awaitsRun(), c.phase == GamePlayPhase::requested());
    actions.runsImported(c.runs);
    // The fake turns idle only through runRecorded(), so an idle phase shows that the flow was
    // told.
    EXPECT_EQ(play.phaseValue, c.ends ? GamePlayPhase::idle() : c.phase);
    EXPECT_EQ(host.calls, c.ends ? std::vector<std::string>{"runFinished"} : std::vector<std::string>{});
    // The same import again, as the next inputs bring it: one end only.
    actions.runsImported(c.runs);
    // After the first import the flow is idle and no longer waits, so the same runs find nothing
    // to end.
    EXPECT_EQ(host.calls.size(), c.ends ? 1u : 0u);
    EXPECT_FALSE(actions.awaitsRun() && c.ends);
  }
}

}  // namespace
}  // namespace kelmar::ui
