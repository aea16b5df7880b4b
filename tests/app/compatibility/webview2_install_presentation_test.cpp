// The WebView2 install coordinator's presentation through the gateway model: its card
// on the floating advisory panel while the transaction awaits an answer (replacing a
// queued advisory, which returns once the card is gone), the card's two buttons, and a
// detail-page request opening the game's Library page with the main window; and the
// rules over values behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/compatibility/WebView2InstallPresentation.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/gateway/gateway_fixture.h"
#include "app/shell/MainWindowVisibility.h"
#include "app/shell/ShellNotifications.h"
#include "async/MainThread.h"
#include "platform/NotificationCenter.h"
#include "support/RecordingAdvisoryPanelPresenter.h"
#include "support/TestSupport.h"
#include "webview2/WebView2InstallCoordinator.h"

namespace kelmar::app::gateway {
namespace {

using namespace std::chrono_literals;
using Kind = ui::CompatibilityRecipeAdvisory::Kind;
using webview2::WebView2InstallCoordinator;
using webview2::WebView2InstallEnvironment;
using Phase = webview2::WebView2InstallPhase;
namespace Presentation = compatibility::WebView2InstallPresentation;

// A coordinator whose feed answers at once; the download and everything after it never
// answer, so a confirmed transaction stays downloading.
std::shared_ptr<WebView2InstallCoordinator> coordinatorOverFakes() {
  WebView2InstallEnvironment e;
  e.offeredVersion = [] { return std::optional<std::string>("120.0.2210.91"); };
  e.runtimeSupportsWebView2 = [] { return true; };
  // With no runtime present the transaction is a first install, which is why the card test expects
  // webView2IsUpdate to be false.
  e.runtimeStatus = [] { return webview2::WebView2RuntimeStatus::missing(); };
  e.release = [](std::stop_token, WebView2InstallEnvironment::Reply<webview2::WebView2RuntimeRelease> reply) {
    // Replies before the call returns, with a null error. The 5000 bytes turn up again as the
    // card's download size.
    reply(webview2::WebView2RuntimeRelease{"120.0.2210.91", 5000}, nullptr);
  };
  e.download = [](std::stop_token, auto, auto) {};
  // No figure for the free space; the transaction still gets as far as its card.
  e.freeBytes = [] { return std::optional<int64_t>(); };
  e.steamState = [] { return SteamGatewaySteamState::stopped; };
  e.runningBlocker = [](std::stop_token, auto) {};
  e.stopSteam = [](std::stop_token, auto) {};
  e.install = [](std::stop_token, const std::filesystem::path&, auto) {};
  e.startSteam = [](std::stop_token, auto) {};
  e.resumeLaunch = [](uint64_t, auto) {};
  e.context = [] { return std::optional<std::string>("1|-"); };
  return WebView2InstallCoordinator::make(e);
}

// The panel and the coordinator are made with the test object, before SetUp, and handed to the
// model as its services. Tests then act on the coordinator and read the panel, with the model as
// the link between them.
class WebView2InstallPresentationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before make(), which builds the model from these services.
    fixture_.configureServices = [this](RuntimeGatewayModel::Services& services) {
      services.compatibilityAdvisoryPanelPresenter = panel_;
      services.webView2InstallCoordinator = coordinator_;
      // Asks the field at the time of the call, so the answer is not fixed when the model is made.
      services.mainWindowIsVisible = [this] { return windowVisible_; };
    };
    fixture_.make();
    // The model's own advisory scan is replaced by nothing, so that advisories reach the panel
    // from queueAdvisory() and the coordinator alone.
    model().operations().scheduleCompatibilityRecipeInstallAdvisoryScan = [](const std::string&, bool) {};
    shown_ = platform::NotificationCenter::defaultCenter().addObserver(
        ShellNotification::kelmarShowMainWindow, [this](const platform::Notification&) { ++windowRequests_; });
    // If the model had another coordinator, requests made through coordinator_ would not reach the
    // panel and the tests would fail for the wrong reason.
    ASSERT_EQ(model().webView2InstallCoordinator(), coordinator_);
    drain();
  }
  RuntimeGatewayModel& model() { return fixture_.model(); }
  // Posts a marker to the main thread and pumps until it has run. Work posted by a job in one
  // round lands behind that round's marker, so three rounds let a short chain of follow-up posts
  // finish. A failed ASSERT here leaves drain() but not the test that called it.
  void drain() {
    for (int i = 0; i < 3; ++i) {
      bool reached = false;
      async::mainThread().post([&] { reached = true; });
      ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return reached; }, 30s));
    }
  }
  // The advisory belongs to a recipe session, so one is begun first and its ID passed along. The
  // queue is a copy of the model's state; the panel hears of the new advisory once set() has put
  // the copy back.
  void queueAdvisory(uint64_t appID) {
    const auto session = model().beginCompatibilityRecipeSteamSession();
    auto queue = model().state().compatibilityRecipeAdvisoryState();
    queue.presentLaunchFailureAdvisory({ui::CompatibilityRecipeAdvisoryCandidate{appID, "Game", "", false}}, session);
    model().set(&RuntimeGatewayState::compatibilityRecipeAdvisoryState, std::move(queue));
    drain();
  }

  std::shared_ptr<kelmar::testing::RecordingAdvisoryPanelPresenter> panel_ =
      std::make_shared<kelmar::testing::RecordingAdvisoryPanelPresenter>();
  std::shared_ptr<WebView2InstallCoordinator> coordinator_ = coordinatorOverFakes();
  // The model's worker jobs use this test's fakes: they end before the fakes go.
  void TearDown() override { fixture_.finish(); }

  testing::GatewayFixture fixture_;
  bool windowVisible_ = false;
  // Counts the requests to show the main window, posted as notifications, so a test can tell none
  // from one and one from several.
  int windowRequests_ = 0;
  platform::NotificationCenter::Token shown_;
};

TEST_F(WebView2InstallPresentationTest, TheCardShowsTheAwaitingTransaction) {
  EXPECT_TRUE(panel_->events.empty()) << "no presentation, no card: nothing changes";
  coordinator_->request(1091500, true);
  drain();
  ASSERT_TRUE(panel_->currentAdvisory());
  const auto& card = *panel_->currentAdvisory();
  EXPECT_EQ(card.kind, Kind::webView2InstallRequired);
  EXPECT_EQ(card.appID, 1091500u);
  // The request carries an app ID and no name, so the card has no name to show.
  EXPECT_EQ(card.gameName, "");
  EXPECT_EQ(card.protectionLabel, "");
  EXPECT_EQ(card.downloadSizeBytes, 5000);
  EXPECT_EQ(card.steamSituation, Phase::SteamSituation::steamStopped);
  EXPECT_FALSE(card.webView2IsUpdate);
  EXPECT_TRUE(panel_->offersOpenGame());
  EXPECT_FALSE(coordinator_->presentation()) << "the presentation is consumed";
  EXPECT_FALSE(model().state().libraryGameRequest());
  EXPECT_EQ(windowRequests_, 0);

  // Play again: the game's page opens and the window comes forward; the card stays.
  const auto before = panel_->events;
  coordinator_->request(1091500, true);
  drain();
  EXPECT_EQ(model().state().libraryGameRequest(), std::optional<uint64_t>(1091500));
  EXPECT_EQ(windowRequests_, 1);
  // The whole list of panel events is compared, so showing the same card a second time would fail
  // too.
  EXPECT_EQ(panel_->events, before);
}

TEST_F(WebView2InstallPresentationTest, TheCardsButtonsConfirmOrCancel) {
  coordinator_->request(1091500, true);
  drain();
  // The panel's actions have general names. On this card openGame() gives the go-ahead, while
  // confirm(), used further down, turns the install down.
  panel_->openGame();  // "Download and Install"
  drain();
  ASSERT_TRUE(coordinator_->transaction());
  EXPECT_FALSE(coordinator_->transaction()->phase.is<Phase::AwaitingConfirmation>());
  EXPECT_FALSE(panel_->currentAdvisory()) << "the card goes once the transaction moves on";
  EXPECT_EQ(model().state().libraryGameRequest(), std::optional<uint64_t>(1091500)) << "the confirmed page opens";

  // The download in coordinatorOverFakes() gives no answer, so the transaction is still there. It
  // is cancelled so that the request for app 620 begins a transaction of its own.
  coordinator_->cancel();
  drain();
  coordinator_->request(620, true);
  drain();
  ASSERT_TRUE(panel_->currentAdvisory());
  panel_->confirm();  // the acknowledge button
  drain();
  EXPECT_FALSE(coordinator_->transaction()) << "cancelled";
  EXPECT_FALSE(panel_->currentAdvisory());
}

TEST_F(WebView2InstallPresentationTest, TheCardReplacesAQueuedAdvisoryUntilItGoes) {
  queueAdvisory(440);
  ASSERT_TRUE(panel_->currentAdvisory());
  EXPECT_EQ(panel_->currentAdvisory()->kind, Kind::launchFailed);
  coordinator_->request(1091500, true);
  drain();
  ASSERT_TRUE(panel_->currentAdvisory());
  EXPECT_EQ(panel_->currentAdvisory()->kind, Kind::webView2InstallRequired);
  coordinator_->cancel();
  drain();
  ASSERT_TRUE(panel_->currentAdvisory()) << "the queued advisory comes back";
  // The ID is made of the kind and the app ID, so this shows that the very advisory queued for app
  // 440 is back, not just one of its kind.
  EXPECT_EQ(panel_->currentAdvisory()->id(), "launchFailed-440");
}

TEST(WebView2InstallPresentationRules, WhatEachPresentationAsksFor) {
  using P = Presentation::Presentation;
  struct Row {
    const char* name;
    std::optional<P> presentation;
    bool cardShown;
    bool windowVisible;
    std::optional<uint64_t> openGame;
    bool considerCard;
    // Says whether decide() called the visibility callback at all. In this table that happens only
    // while Steam is being stopped, where a visible window means that the page is not opened.
    bool asksWindow;
  };
  // App 7 and the name "id" are the same in every row, so a row with a presentation must report
  // "id" as handled, and a page that opens must be that of app 7.
  const auto p = [](P::Kind kind, P::Reason reason) { return P{"id", 7, kind, reason}; };
  // The card is considered when the presentation is the confirmation card or when a card is
  // already up, since that one may have to go. A page presentation with no card up leaves the
  // panel alone.
  const Row rows[] = {
      {"nothing, no card", std::nullopt, false, false, std::nullopt, false, false},
      {"nothing, card shown", std::nullopt, true, false, std::nullopt, true, false},
      {"confirmation card", p(P::Kind::confirmationCard, P::Reason::repeatPlay), false, true, std::nullopt, true, false},
      {"page on a repeated play", p(P::Kind::detailPage, P::Reason::repeatPlay), false, true, 7, false, false},
      {"page once confirmed", p(P::Kind::detailPage, P::Reason::confirmed), true, true, 7, true, false},
      {"page while stopping Steam, window up", p(P::Kind::detailPage, P::Reason::stoppingSteam), false, true,
       std::nullopt, false, true},
      {"page while stopping Steam, window away", p(P::Kind::detailPage, P::Reason::stoppingSteam), false, false, 7,
       false, true},
  };
  for (const auto& row : rows) {
    bool asked = false;
    const auto step = Presentation::decide(row.presentation, row.cardShown, [&] {
      asked = true;
      return row.windowVisible;
    });
    EXPECT_EQ(step.handled, row.presentation ? std::optional<std::string>("id") : std::nullopt) << row.name;
    EXPECT_EQ(step.openGame, row.openGame) << row.name;
    EXPECT_EQ(step.considerCard, row.considerCard) << row.name;
    EXPECT_EQ(asked, row.asksWindow) << row.name;
  }
}

TEST(WebView2InstallPresentationRules, ACardOnlyWhileAwaitingConfirmation) {
  Presentation::Transaction transaction;
  transaction.appID = 7;
  transaction.isUpdate = true;
  // The download size is not known here. The card must carry that as an empty value, not as 0
  // bytes.
  transaction.phase = Phase::AwaitingConfirmation{std::nullopt, Phase::SteamSituation::otherGameRunning};
  const auto card = Presentation::card(transaction);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->id(), "webView2InstallRequired-7");
  EXPECT_FALSE(card->downloadSizeBytes);
  EXPECT_EQ(card->steamSituation, Phase::SteamSituation::otherGameRunning);
  EXPECT_TRUE(card->webView2IsUpdate);
  EXPECT_FALSE(card->takesEffectAtNextStart);
  // Only the phase changes, so the phase alone takes the card away; app ID and update mark are as
  // before.
  transaction.phase = Phase::Downloading{};
  EXPECT_FALSE(Presentation::card(transaction));
  EXPECT_FALSE(Presentation::card(std::nullopt));
}

TEST(MainWindowVisibility, AVisibleUnminimisedMainWindowInTheList) {
  using W = MainWindowVisibility::Window;
  struct Row {
    const char* name;
    std::vector<W> windows;
    bool expected;
  };
  // One entry must meet all conditions: the name KelmarMainWindow, visible, not minimised. The
  // advisory panel has an empty name and so cannot stand in for the main window, and the last row
  // finds the visible entry behind a hidden one of the same name.
  const Row rows[] = {
      {"no windows", {}, false},
      {"the main window up", {W{"KelmarMainWindow", true, false}}, true},
      {"hidden", {W{"KelmarMainWindow", false, false}}, false},
      {"minimised", {W{"KelmarMainWindow", true, true}}, false},
      {"only the advisory panel up", {W{"", true, false}, W{"KelmarMainWindow", false, false}}, false},
      {"a hidden one does not end the search",
       {W{"KelmarMainWindow", false, false}, W{"KelmarMainWindow", true, false}}, true},
  };
  for (const auto& row : rows) EXPECT_EQ(MainWindowVisibility::isVisible(row.windows), row.expected) << row.name;
}

}  // namespace
}  // namespace kelmar::app::gateway
