// The gateway model keeps the floating advisory panel in step with the queue's current
// advisory: shown with the actions its kind allows, dismissed when nothing is current,
// untouched while the WebView2 install card is up; the open-game action acknowledges
// first and asks the library and the main window for the game. The recipe Steam
// session follows the Steam state the window reports.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/compatibility/CompatibilityRecipeAdvisoryState.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/gateway/gateway_fixture.h"
#include "app/shell/ShellNotifications.h"
#include "async/MainThread.h"
#include "platform/NotificationCenter.h"
#include "support/RecordingAdvisoryPanelPresenter.h"
#include "support/TestSupport.h"

namespace kelmar::app::gateway {
namespace {

using namespace std::chrono_literals;
using Kind = ui::CompatibilityRecipeAdvisory::Kind;
using compatibility::CompatibilityRecipeFailureScanIdentity;

// Each test writes the advisory queue into a real gateway model and reads what a recording fake of
// the panel was told. The model updates the panel through a job posted to the main thread, so a
// test calls drain() between a queue change and any look at the panel that expects the result.
// SetUp opens a recipe session and keeps its id in session_, which queueAdvisory() hands to the
// queue with each candidate. A test that replaces the session must store the new id there first,
// or the queue drops what it offers. Library scans are not run here, only noted in scans_.
class AdvisoryPanelSync : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before make(), so that the model is built with the recording presenter.
    fixture_.configureServices = [this](RuntimeGatewayModel::Services& services) {
      services.compatibilityAdvisoryPanelPresenter = panel_;
    };
    fixture_.make();
    // The hook turns each scan request into text, the session id plus " refresh" or " quiet", so a
    // test can check which session asked and with which flag.
    model().operations().scheduleCompatibilityRecipeInstallAdvisoryScan = [this](const std::string& session,
                                                                                  bool refresh) {
      scans_.push_back(session + (refresh ? " refresh" : " quiet"));
    };
    session_ = model().beginCompatibilityRecipeSteamSession();
  }
  RuntimeGatewayModel& model() { return fixture_.model(); }
  const RuntimeGatewayState& state() { return fixture_.state(); }
  const CompatibilityRecipeAdvisoryState& queue() { return state().compatibilityRecipeAdvisoryState(); }

  // Changes the queue the way every caller does: copy, modify, write back.
  template <class Change>
  void change(Change&& modify) {
    // auto drops the const reference, so this is a real copy; the model sees nothing until set()
    // writes it back, even when modify changed nothing.
    auto copy = queue();
    modify(copy);
    model().set(&RuntimeGatewayState::compatibilityRecipeAdvisoryState, std::move(copy));
  }
  void queueAdvisory(Kind kind, uint64_t appID, bool takesEffectAtNextStart = false) {
    const ui::CompatibilityRecipeAdvisoryCandidate candidate{appID, "Game", "", takesEffectAtNextStart};
    change([&](CompatibilityRecipeAdvisoryState& q) {
      // FAIL() returns from the lambda alone. The unchanged copy is still written back and the
      // test goes on, marked as failed.
      switch (kind) {
        case Kind::installDetected: return q.presentInstallAdvisory({candidate}, session_);
        case Kind::launchFailed: return q.presentLaunchFailureAdvisory({candidate}, session_);
        case Kind::graphicsBackendChanged: return q.presentGraphicsBackendChangedAdvisory({candidate}, session_);
        case Kind::wineMetalGLRecoveryRetry: return q.presentWineMetalGLRecoveryAdvisory(candidate, session_);
        case Kind::rosettaCpuFidelityLost: return q.presentRosettaCpuFidelityLostAdvisory({candidate}, session_);
        default: FAIL() << "not queued by this test";
      }
    });
  }
  // Runs what is already posted to the main thread, the panel's update included.
  void drain() {
    // The marker is posted behind whatever is already waiting, so once it has run, the earlier
    // posts have run too. A timeout here ends only drain(), not the calling test.
    bool reached = false;
    async::mainThread().post([&] { reached = true; });
    ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return reached; }, 30s));
  }

  // Declared before fixture_ and therefore destroyed after it, so the panel outlives the fixture
  // that uses it.
  std::shared_ptr<kelmar::testing::RecordingAdvisoryPanelPresenter> panel_ =
      std::make_shared<kelmar::testing::RecordingAdvisoryPanelPresenter>();
  // The model's worker jobs use this test's fakes: they end before the fakes go.
  void TearDown() override { fixture_.finish(); }

  testing::GatewayFixture fixture_;
  std::string session_;
  // Destroyed before fixture_, although the scan hook in the model writes to it through this;
  // finishing the fixture in TearDown comes before either goes.
  std::vector<std::string> scans_;
};

TEST_F(AdvisoryPanelSync, TheOpenGameActionIsOfferedOnlyWhereTheKindAllowsIt) {
  struct Case {
    Kind kind;
    bool takesEffectAtNextStart;
    bool opensGame;
  };
  const std::vector<Case> cases{
      {Kind::launchFailed, false, true},
      {Kind::graphicsBackendChanged, false, true},
      {Kind::graphicsBackendChanged, true, false},
      {Kind::wineMetalGLRecoveryRetry, false, false},
      {Kind::rosettaCpuFidelityLost, false, false},
  };
  // Each row takes a fresh app id, 101 to 105. The queue accepts an advisory id once per session,
  // so with a shared app id the second graphicsBackendChanged row would queue nothing.
  uint64_t appID = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ui::rawValue(c.kind)) + (c.takesEffectAtNextStart ? " next start" : ""));
    queueAdvisory(c.kind, ++appID, c.takesEffectAtNextStart);
    EXPECT_EQ(panel_->currentAdvisory(), std::nullopt) << "the panel follows after the change, not during it";
    drain();
    ASSERT_EQ(panel_->currentAdvisory(), queue().current());
    EXPECT_EQ(panel_->offersOpenGame(), c.opensGame);
    // Confirming acknowledges in the queue at once, while the panel's dismissal again waits for
    // the posted update.
    panel_->confirm();
    EXPECT_EQ(queue().current(), std::nullopt);
    drain();
    EXPECT_EQ(panel_->currentAdvisory(), std::nullopt);
    EXPECT_EQ(panel_->events.back(), "dismiss");
  }
}

TEST_F(AdvisoryPanelSync, AnUnchangedCurrentAdvisoryLeavesThePanelAlone) {
  queueAdvisory(Kind::launchFailed, 440);
  drain();
  ASSERT_EQ(panel_->events, std::vector<std::string>{"present launchFailed-440 +open"});
  // The panel closed on its own; writing the same advisory back must not bring it back.
  panel_->dismiss();
  // Even this empty change goes through set(). If the panel followed each write instead of a
  // change of the current advisory, a second "present" would be recorded.
  change([](CompatibilityRecipeAdvisoryState&) {});
  queueAdvisory(Kind::launchFailed, 440);  // already handled: current is unchanged
  drain();
  EXPECT_EQ(panel_->events, (std::vector<std::string>{"present launchFailed-440 +open", "dismiss"}));
}

TEST_F(AdvisoryPanelSync, OpeningTheGameAcknowledgesFirstThenAsksForTheGameAndTheWindow) {
  // The first registration is the baseline {10}; the second makes 30 and 40 games installed during
  // the session. Without both, the install advisories below would not qualify.
  change([&](CompatibilityRecipeAdvisoryState& q) {
    q.registerLibrary({10}, session_);
    q.registerLibrary({10, 30, 40}, session_);
  });
  std::vector<std::string> order;
  // The observer notes the model's state at the moment the window is asked for, which is how the
  // test proves the order of the steps.
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      ShellNotification::kelmarShowMainWindow, [&](const platform::Notification& note) {
        EXPECT_EQ(note.object, std::nullopt);
        order.push_back("show window, request " + std::to_string(state().libraryGameRequest().value_or(0)) +
                        ", current " + (queue().current() ? queue().current()->id() : "none"));
      });
  queueAdvisory(Kind::installDetected, 30);
  queueAdvisory(Kind::installDetected, 40);
  drain();
  ASSERT_TRUE(panel_->offersOpenGame());
  panel_->openGame();
  // There is no drain() before this check, so the notification must arrive inside openGame(). By
  // then the request already names 30 and the acknowledgement has already promoted 40.
  EXPECT_EQ(order, std::vector<std::string>{"show window, request 30, current installDetected-40"});
  EXPECT_EQ(state().libraryGameRequest(), 30u);
  EXPECT_EQ(scans_, std::vector<std::string>{session_ + " quiet"}) << "a baseline is known: the library is scanned again";
  drain();
  EXPECT_EQ(panel_->currentAdvisory(), queue().current());
  EXPECT_EQ(panel_->events.back(), "present installDetected-40 +open");
}

// SetUp opens a session but registers no library, so there is no baseline and the acknowledgement
// has nothing to rescan against.
TEST_F(AdvisoryPanelSync, AcknowledgingWithoutABaselineSchedulesNoScan) {
  queueAdvisory(Kind::launchFailed, 1);
  model().acknowledgeCompatibilityRecipeAdvisory();
  EXPECT_EQ(queue().current(), std::nullopt);
  EXPECT_TRUE(scans_.empty());
}

TEST_F(AdvisoryPanelSync, TheWebView2CardKeepsThePanelUntilItIsGone) {
  ui::CompatibilityRecipeAdvisory card;
  card.kind = Kind::webView2InstallRequired;
  card.appID = 7;
  // The card goes straight to the panel and never enters the queue, so the queue's current
  // advisory and the panel's differ from here on.
  panel_->present(card, [] {}, [] {});
  queueAdvisory(Kind::launchFailed, 440);
  drain();
  EXPECT_EQ(panel_->currentAdvisory(), card);
  panel_->dismiss();
  queueAdvisory(Kind::launchFailed, 441);  // waits behind 440: current unchanged
  drain();
  EXPECT_EQ(panel_->currentAdvisory(), std::nullopt);
  // Acknowledging 440 promotes 441. That is the first change of the current advisory since the
  // card went, and so the first to reach the panel; 440 itself is never shown.
  model().acknowledgeCompatibilityRecipeAdvisory();
  drain();
  ASSERT_TRUE(panel_->currentAdvisory());
  EXPECT_EQ(panel_->currentAdvisory()->id(), "launchFailed-441");
}

TEST_F(AdvisoryPanelSync, TheRecipeSessionFollowsSteamAndItsEndDismissesThePanel) {
  // Ends the session SetUp began, so that the running state below has to open one itself.
  model().endCompatibilityRecipeSteamSession();
  model().handleSteamStateChange(SteamGatewaySteamState::running);
  const auto running = queue().steamSessionID();
  ASSERT_TRUE(running);
  model().handleSteamStateChange(SteamGatewaySteamState::running);
  EXPECT_EQ(queue().steamSessionID(), running) << "a repeated running keeps the session";
  // Without this, queueAdvisory() would offer its candidate under the ended session and the queue
  // would ignore it.
  session_ = *running;
  queueAdvisory(Kind::launchFailed, 440);
  drain();
  ASSERT_TRUE(panel_->currentAdvisory());
  model().handleSteamStateChange(SteamGatewaySteamState::stopping);
  EXPECT_EQ(queue().steamSessionID(), std::nullopt);
  drain();
  EXPECT_EQ(panel_->currentAdvisory(), std::nullopt);
  model().handleSteamStateChange(SteamGatewaySteamState::running);
  ASSERT_TRUE(queue().steamSessionID());
  EXPECT_NE(queue().steamSessionID(), running) << "every running period has a new session";
}

TEST_F(AdvisoryPanelSync, AFailureScanIsCurrentOnlyWithTheModelsLiveSessions) {
  const CompatibilityRecipeFailureScanIdentity identity{"D1", session_};
  EXPECT_FALSE(model().isCurrentCompatibilityFailureScan(identity, false, "D1")) << "Steam is stopped";
  // Written directly instead of through handleSteamStateChange(), which also manages the recipe
  // session; the identity above must keep matching the session from SetUp.
  model().set(&RuntimeGatewayState::steamState, SteamGatewaySteamState::running);
  EXPECT_TRUE(model().isCurrentCompatibilityFailureScan(identity, false, "D1"));
  EXPECT_TRUE(model().isCurrentCompatibilityFailureScan(identity, true, "D1"));
  EXPECT_FALSE(model().isCurrentCompatibilityFailureScan(identity, true, "D1", true));
  EXPECT_FALSE(model().isCurrentCompatibilityFailureScan(identity, false, "D2"));
  model().endCompatibilityRecipeSteamSession();
  model().beginCompatibilityRecipeSteamSession();
  // The second argument decides whether the recipe session must match too. With a new recipe
  // session but the same diagnostics session "D1", true fails and false still passes.
  EXPECT_FALSE(model().isCurrentCompatibilityFailureScan(identity, true, "D1")) << "the recipe session was replaced";
  EXPECT_TRUE(model().isCurrentCompatibilityFailureScan(identity, false, "D1"));
}

}  // namespace
}  // namespace kelmar::app::gateway
