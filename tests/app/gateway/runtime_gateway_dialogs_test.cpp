// The window's dialogs over the gateway model: each is presented by its flag, cancelling
// changes nothing but that flag, confirming closes it and starts its operation; the
// keep-environment text names the kept-environments folder; the account notice shows
// its stored texts; and the Steam section's controls reach their operations.
#include <gtest/gtest.h>

#include <filesystem>

#include "async/MainThread.h"
#include "app/gateway/RuntimeGatewayDialogs.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "core/BottleRebuild.h"
#include "gateway_fixture.h"
#include "localization/L10n.h"
#include "support/TestSupport.h"

namespace kelmar::app::gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Confirmation = RuntimeGatewayDialogs::Confirmation;

// Drives the dialog helpers and the Steam section's controls against a model the fixture builds,
// with Steam's stop and process checks replaced so that no real Steam is touched. A test raises a
// flag through the model, calls the static helper, and reads the outcome back from the state.
// Confirmed operations end later, so settle() runs the main thread until the mutation slot is idle
// again. The seams passed as environment or services go in before make(), while those on
// operations() go onto the model it has built.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.configureEnvironment = [](RuntimeGatewayModel::Environment& environment) {
      environment.stopSteam = [](const baseline::SteamBaselineRuntime&) {};
      environment.steamProcessesRunning = [](const fs::path&, const fs::path&) { return false; };
      environment.runtimeReportLoader = [](const std::string&) { return RuntimeReportsSnapshot{}; };
    };
    fixture_.make();
    // Set after make(), as it belongs to the built model. It is a separate seam from the
    // environment's stopSteam, which does nothing and counts nothing, so stops_ shows only the
    // stops asked for through operations().
    model().operations().stopSteam = [this] { ++stops_; };
  }
  RuntimeGatewayModel& model() { return fixture_.model(); }
  const RuntimeGatewayState& state() { return fixture_.state(); }
  void present(Confirmation confirmation) {
    // With no default branch, a compiler that checks enum switches can report a confirmation that
    // lacks a flag here.
    switch (confirmation) {
      case Confirmation::keepEnvironment:
        return model().set(&RuntimeGatewayState::keepEnvironmentConfirmation, true);
      case Confirmation::removeRuntime:
        return model().set(&RuntimeGatewayState::removeRuntimeConfirmation, true);
      case Confirmation::removeAppleGraphics:
        return model().set(&RuntimeGatewayState::removeAppleGraphicsConfirmation, true);
      case Confirmation::stopSteamForAppleGraphicsUpdate:
        return model().set(&RuntimeGatewayState::stopSteamForAppleGraphicsUpdateConfirmation, true);
    }
  }
  // A failed ASSERT leaves only this helper: after a timeout the calling test still goes on to its
  // next line.
  void settle() {
    ASSERT_TRUE(kelmar::testing::testMainThread().runUntil(
        [&] { return state().runtimeMutation() == ui::RuntimeGatewayMutation::idle; }, 30s));
  }

  testing::GatewayFixture fixture_;
  int stops_ = 0;
};

// Kept by hand: a new confirmation has to be added here, or the cancel test and the check of the
// cancel titles pass it by.
constexpr Confirmation kAll[] = {Confirmation::keepEnvironment, Confirmation::removeRuntime,
                                 Confirmation::removeAppleGraphics, Confirmation::stopSteamForAppleGraphicsUpdate};

TEST_F(Dialogs, CancellingChangesNothingButThePresentingFlag) {
  for (Confirmation confirmation : kAll) {
    SCOPED_TRACE(static_cast<int>(confirmation));
    // One model serves all rounds, so this also shows that no earlier round left this dialog's
    // flag raised.
    EXPECT_FALSE(RuntimeGatewayDialogs::isPresented(state(), confirmation));
    present(confirmation);
    EXPECT_TRUE(RuntimeGatewayDialogs::isPresented(state(), confirmation));
    RuntimeGatewayDialogs::cancel(model(), confirmation);
    EXPECT_FALSE(RuntimeGatewayDialogs::isPresented(state(), confirmation));
    EXPECT_EQ(state().runtimeMutation(), ui::RuntimeGatewayMutation::idle);
    EXPECT_EQ(state().failure(), std::nullopt);
    EXPECT_EQ(stops_, 0);
  }
}

TEST_F(Dialogs, ConfirmingClosesTheDialogAndStartsItsOperation) {
  // Pairs a confirmation with the mutation that has to hold the slot once it is confirmed. The
  // Steam stop is not in the table, since it is observed through stops_ instead.
  struct Case {
    Confirmation confirmation;
    ui::RuntimeGatewayMutation started;
  };
  for (const Case& c : {Case{Confirmation::keepEnvironment, ui::RuntimeGatewayMutation::rebuildingSteamEnvironment},
                        Case{Confirmation::removeRuntime, ui::RuntimeGatewayMutation::resettingSteamRuntime},
                        Case{Confirmation::removeAppleGraphics, ui::RuntimeGatewayMutation::removingAppleGraphics}}) {
    SCOPED_TRACE(static_cast<int>(c.confirmation));
    present(c.confirmation);
    RuntimeGatewayDialogs::confirm(model(), c.confirmation);
    EXPECT_FALSE(RuntimeGatewayDialogs::isPresented(state(), c.confirmation));
    // Read before the main thread is run again, so confirm() has to claim the slot within the call
    // itself. A claim posted for later would still read as idle here.
    EXPECT_EQ(state().runtimeMutation(), c.started);
    settle();
    // An operation may end in a failure in the test's bare home. Clearing it lets the next case
    // start without one.
    model().set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>());
  }
  present(Confirmation::stopSteamForAppleGraphicsUpdate);
  RuntimeGatewayDialogs::confirm(model(), Confirmation::stopSteamForAppleGraphicsUpdate);
  // Counted with no settle() in between: the stop is requested inside confirm().
  EXPECT_EQ(stops_, 1);
}

TEST_F(Dialogs, TheTextsNameTheKeptFolderAndTheButtonsTheirRoles) {
  // The folder must be absent for the next check to mean anything: it shows that the text is built
  // from the path alone and can be shown before anything has been kept.
  ASSERT_FALSE(fs::exists(core::BottleManager::keptEnvironmentsDir()));
  const auto keep = RuntimeGatewayDialogs::dialog(Confirmation::keepEnvironment);
  // Only the path is looked for, so the sentence around it can be reworded without breaking this
  // test.
  EXPECT_NE(keep.message.find(core::BottleManager::keptEnvironmentsDir().string()), std::string::npos);
  EXPECT_EQ(keep.confirmTitle, "Keep Old and Set Up");
  EXPECT_EQ(keep.confirmRole, GatewayDialogButtonRole::plain);
  EXPECT_EQ(RuntimeGatewayDialogs::dialog(Confirmation::removeRuntime).confirmRole, GatewayDialogButtonRole::destructive);
  EXPECT_EQ(RuntimeGatewayDialogs::dialog(Confirmation::removeAppleGraphics).confirmTitle, "Remove Apple graphics support");
  const auto stop = RuntimeGatewayDialogs::dialog(Confirmation::stopSteamForAppleGraphicsUpdate);
  EXPECT_EQ(stop.message, "Quit Steam and update?");
  EXPECT_EQ(stop.informativeText, "Running games will close too. Save your progress first.");
  EXPECT_EQ(stop.confirmTitle, "Quit and Update");
  for (Confirmation confirmation : kAll) EXPECT_EQ(RuntimeGatewayDialogs::dialog(confirmation).cancelTitle, "Cancel");
}

TEST_F(Dialogs, TheAccountNoticeShowsItsStoredTextsUntilDismissed) {
  EXPECT_EQ(RuntimeGatewayDialogs::accountNotice(state()), std::nullopt);
  // The title has no entry in the text tables, so it can only come out right if the stored text is
  // passed through as it is.
  model().set(&RuntimeGatewayState::accountActionNotice,
              std::optional<ui::RuntimeAccountActionNotice>(
                  ui::RuntimeAccountActionNotice{"notice-1", "A title no table has", "Its message, as stored"}));
  EXPECT_EQ(RuntimeGatewayDialogs::accountNotice(state()),
            (GatewayNoticeAlert{"A title no table has", "Its message, as stored", "OK"}));
  RuntimeGatewayDialogs::dismissAccountNotice(model());
  EXPECT_EQ(state().accountActionNotice(), std::nullopt);
}

TEST_F(Dialogs, SteamSectionControlsReachTheirOperations) {
  model().set(&RuntimeGatewayState::libraryGameRequest, std::optional<uint64_t>(440));
  SteamSectionControls::libraryGameRequestHandled(model());
  EXPECT_EQ(state().libraryGameRequest(), std::nullopt);
  int resets = 0;
  // Services are handed over when the model is built, so the counter takes effect only through the
  // second make() below.
  fixture_.configureServices = [&](RuntimeGatewayModel::Services& services) { services.onRuntimeComponentsReset = [&] { ++resets; }; };
  fixture_.make();
  SteamSectionControls::runtimeComponentsReset(model());
  EXPECT_EQ(resets, 1);
  const auto now = fixture_.clock().now();
  // The caller supplies the time, so no clock has to move: the first call acts, and one 10 seconds
  // later falls inside the interval and returns false.
  EXPECT_TRUE(SteamSectionControls::refreshSection(model(), now));
  EXPECT_FALSE(SteamSectionControls::refreshSection(model(), now + 10s));
  int launches = 0;
  // Installed after the second make(), because that call builds the model anew. The fake neither
  // runs the job it is given nor calls the completion, so the launch goes no further than the
  // count.
  model().operations().beginSteamLaunch = [&](std::function<void(std::stop_token)>, std::stop_token, std::function<void(std::exception_ptr)>) {
    ++launches;
  };
  SteamSectionControls::startSteam(model());
  // The launch need not be reached inside startSteam(), so the main thread is run until the count
  // arrives.
  EXPECT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return launches == 1; }, 30s));
}

}  // namespace
}  // namespace kelmar::app::gateway
