// The Home screen's binding over a gateway model with fakes: the inputs it reads from the
// model's published values and the view's, and the actions it hands the model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/home/HomeGatewayBinding.h"
#include "gateway_fixture.h"
#include "ui/home/HomePresentation.h"

namespace kelmar::app::home {
namespace {

using gateway::RuntimeGatewayState;
using ui::SteamGatewayScenario;

// Runs the binding against a real model whose way of opening addresses is replaced by a recorder.
// The model lives from SetUp to TearDown, so each test starts from a fresh one.
class HomeBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be set before make(), which builds the model from the environment configured here.
    fixture_.configureEnvironment = [this](gateway::RuntimeGatewayModel::Environment& environment) {
      environment.openURL = [this](const std::string& url) {
        opened_.push_back(url);
        // Reports success to the model although nothing is opened.
        return true;
      };
    };
    fixture_.make();
  }
  gateway::RuntimeGatewayModel& model() { return fixture_.model(); }

  // The model's worker jobs use this test's fakes: they end before the fakes go.
  void TearDown() override { fixture_.finish(); }

  gateway::testing::GatewayFixture fixture_;
  // Members are destroyed in reverse order, so this list goes before the fixture does. That is why
  // TearDown ends the model's jobs first: the recorder above writes here.
  std::vector<std::string> opened_;
};

// Values that the view has worked out are passed through unchanged, while the rest is read from
// the model's state. The second reading checks that values go away again as well.
TEST_F(HomeBinding, InputsComeFromTheModelAndTheView) {
  HomeGatewayViewValues view;
  view.scenario = SteamGatewayScenario::running;
  view.primaryAction = ui::SteamGatewayPrimaryAction::of(ui::SteamGatewayPrimaryAction::Kind::stop);
  view.runtimeReady = true;
  view.hasPendingFailureReport = true;

  model().set(&RuntimeGatewayState::isSteamInstalled, true);
  model().set(&RuntimeGatewayState::runtimeReportsHydrated, true);
  steam::SteamProcessSnapshot snapshot;
  snapshot.steamPID = 10;
  snapshot.processCount = 1;
  snapshot.uptime = "00:00:05";
  model().set(&RuntimeGatewayState::steamProcessSnapshot, std::optional(snapshot));
  // The binding reduces the kind of change to a yes or no: importing Apple graphics gives true
  // here, and idle gives false in the later reading.
  model().set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::importingAppleGraphics);
  ui::GatewayFailure failure;
  failure.id = "f";
  failure.message = "Steam exited.";
  model().set(&RuntimeGatewayState::failure, std::optional(failure));

  const auto in = HomeGatewayBinding::inputs(model(), view);
  EXPECT_EQ(in.scenario, SteamGatewayScenario::running);
  EXPECT_EQ(in.primaryAction, view.primaryAction);
  EXPECT_TRUE(in.runtimeReady);
  EXPECT_TRUE(in.hasPendingFailureReport);
  EXPECT_TRUE(in.isSteamInstalled);
  EXPECT_TRUE(in.runtimeReportsHydrated);
  // Stops the test if the snapshot is absent, since the next line reads through it.
  ASSERT_TRUE(in.processSnapshot);
  EXPECT_EQ(in.processSnapshot->uptime, "00:00:05");
  EXPECT_TRUE(in.isUpdatingAppleGraphicsSupport);
  EXPECT_EQ(in.failureMessage, "Steam exited.");
  // Nothing found on this host: no Apple graphics support.
  EXPECT_TRUE(std::holds_alternative<host::AppleGraphicsSupportCase::Missing>(in.appleGraphicsSupportState.value));

  model().set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::idle);
  // An empty optional clears the failure, and the message must then be absent, not an empty text.
  model().set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>{});
  const auto later = HomeGatewayBinding::inputs(model(), view);
  EXPECT_FALSE(later.isUpdatingAppleGraphicsSupport);
  EXPECT_FALSE(later.failureMessage);
}

// One action is seen in the model's state and the other in the recorded addresses, so both kinds
// of effect are covered.
TEST_F(HomeBinding, ActionsReachTheModel) {
  HomeGatewayBinding::act(model(), HomeGatewayAction::viewFailureDetails);
  EXPECT_TRUE(fixture_.state().failureDetailsPresented());
  HomeGatewayBinding::act(model(), HomeGatewayAction::openAppleGraphicsDownload);
  // Exactly one address, checked before the first element is read. There is no wait, so the action
  // has to open it within the call.
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], gateway::RuntimeGatewayModel::kAppleGraphicsFallbackDownloadURL);
}

}  // namespace
}  // namespace kelmar::app::home
