// The gateway model with its real observer, sampling and foreground activation, over
// the stand-in Steam under Wine on the test display, which runs no window manager: a
// launch begun as the launch sequence begins one, the observer's samples carry the
// Steam state from launching to running, the launch's window comes forward through the
// window list's own mapping, raising and focusing, and Steam's end brings the state
// back to stopped.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "async/MainThread.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "core/BottleManager.h"
#include "gateway_fixture.h"
#include "gateway_launch_stand_in.h"
#include "platform/DisplayConnection.h"
#include "platform/UserDefaults.h"
#include "stand_in_steam_bottle.h"
#include "support/SteamStandIns.h"
#include "support/TestSupport.h"

namespace kelmar::app::gateway {
namespace {

namespace fs = std::filesystem;
namespace standIns = kelmar::testing::SteamStandIns;
using State = SteamGatewaySteamState;

// Whether the display's window manager (if any) offers _NET_ACTIVE_WINDOW.
bool displayOffersActiveWindow() {
  xcb_connection_t* c = platform::connectToDisplay(nullptr);
  bool offered = false;
  if (!xcb_connection_has_error(c)) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto atom = [&](const char* name) {
      auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
      const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
      std::free(reply);
      return value;
    };
    const xcb_atom_t active = atom("_NET_ACTIVE_WINDOW");
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096), nullptr);
    if (reply && reply->format == 32) {
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
      for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) offered = offered || atoms[i] == active;
    }
    std::free(reply);
  }
  xcb_disconnect(c);
  return offered;
}

TEST(SteamGatewayUnderWine, TheObserverCarriesALaunchToRunningAndItsWindowComesForward) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "the session fixture provides the display";
  if (!fs::exists(standIns::steamExe())) GTEST_SKIP() << "the Windows build is off";
  ASSERT_FALSE(displayOffersActiveWindow()) << "the test display runs no window manager: the fallback path";

  // The Steam bottle where the model and its observer look for it by default.
  const fs::path prefix = core::BottleManager::steamBottleURL();
  testing::installStandInSteam(prefix);

  kelmar::testing::TempDir temp;
  platform::UserDefaults defaults(temp / "defaults.json");
  core::AppQuitCoordinator quit{[](std::function<void(core::AppQuitCoordinator::Outcome)> done) {
    done(core::AppQuitCoordinator::Outcome::settled);
  }};
  RuntimeGatewayModel::Services services;
  services.authSessionStore = std::make_shared<testing::MemorySessionStore>();
  RuntimeGatewayModel::Environment environment;
  environment.userDefaults = &defaults;
  environment.quitCoordinator = &quit;
  RuntimeGatewayModel model(std::move(services), std::move(environment));
  EXPECT_TRUE(model.state().isSteamInstalled());
  auto& mainThread = kelmar::testing::testMainThread();

  // The launch as the launch sequence begins it, then Steam under Wine.
  const std::string launchID = "launch-under-wine";
  testing::beginLaunchAsTheLaunchSequence(model, launchID);
  EXPECT_FALSE(model.steamProcessObserver().isIdle()) << "every timer event samples while Steam starts";
  model.steamProcessObserver().start();
  testing::RunningStandInSteam steam(prefix);
  ASSERT_FALSE(steam.execFailed());

  ASSERT_TRUE(mainThread.runUntil([&] { return model.state().steamState() == State::running; },
                                  std::chrono::minutes(4)))
      << "the observer never carried the launch to running; the state is "
      << static_cast<int>(model.state().steamState());
  const auto& snapshot = model.state().steamProcessSnapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->isReadyForUser());
  EXPECT_TRUE(snapshot->steamPID && snapshot->webhelperPID);
  ASSERT_TRUE(snapshot->window);
  EXPECT_GT(snapshot->window->width, 80);
  EXPECT_EQ(model.state().steamLaunchStatus().phase, steam::SteamLaunchPhase::steamWindowReady);
  EXPECT_EQ(model.state().activeLaunchID(), std::nullopt) << "the ready window completed the launch";
  EXPECT_TRUE(model.state().steamSessionIsUsable());
  EXPECT_EQ(model.state().failure(), std::nullopt);

  // The ready window's acceptance asked for the activation, which runs on a worker and
  // marks the launch brought forward when the window list confirms the focus.
  EXPECT_TRUE(mainThread.runUntil(
      [&] { return model.state().steamWindowForegroundCoordinator.foregroundedLaunchID == launchID; },
      std::chrono::minutes(1)))
      << "the Steam window never came forward";

  // Steam ends: the next sample finds no Steam process.
  steam.requestQuit();
  EXPECT_TRUE(mainThread.runUntil([&] { return model.state().steamState() == State::stopped; },
                                  std::chrono::minutes(2)))
      << "the observer never saw Steam end";
  EXPECT_TRUE(model.steamProcessObserver().isIdle());
  EXPECT_EQ(model.state().steamLaunchStatus(), ui::SteamLaunchStatus::idle());
}

}  // namespace
}  // namespace kelmar::app::gateway
