// The Steam session model over the stand-in Steam under Wine, on the test display: the
// model's launch sequence starts Steam.exe in the Steam bottle with the session's launch
// environment (the start flow's place is taken by a plain Wine start), its observer sees
// Steam ready, its stop leaves no process of the bottle (counted by WINEPREFIX), and a
// quit while Steam runs settles after the model has stopped it. The stand-in keeps Steam's
// records where the library scan and the account evidence read them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async/MainThread.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "baseline/SteamBaselineRuntime.h"
#include "core/BottleManager.h"
#include "gateway_fixture.h"
#include "library/SteamLibraryInventory.h"
#include "platform/UserDefaults.h"
#include "stand_in_steam_bottle.h"
#include "steam/SpawnedProcess.h"
#include "steam/SteamProcessMonitorSnapshots.h"
#include "support/SteamStandIns.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::app::gateway {
namespace {

namespace fs = std::filesystem;
namespace standIns = kelmar::testing::SteamStandIns;
namespace wineKit = kelmar::testing::WineTestKit;
using State = SteamGatewaySteamState;
using Outcome = core::AppQuitCoordinator::Outcome;

// A file's bytes; empty when it cannot be read (a process that has just ended).
std::string fileText(const fs::path& path) {
  try {
    return kelmar::testing::readFile(path);
  } catch (const std::exception&) {
    return {};
  }
}

TEST(SteamSessionUnderWine, TheModelStartsAndStopsSteamAndAQuitSettles) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "the session fixture provides the display";
  if (!fs::exists(standIns::steamExe())) GTEST_SKIP() << "the Windows build is off";
  const fs::path prefix = core::BottleManager::steamBottleURL();
  testing::installStandInSteam(prefix);

  kelmar::testing::TempDir temp;
  platform::UserDefaults defaults(temp / "defaults.json");
  core::AppQuitCoordinator quit;
  RuntimeGatewayModel::Services services;
  services.authSessionStore = std::make_shared<testing::MemorySessionStore>();
  // The stop road of the stand-in: its quit request, then the bottle's wineserver gone.
  services.steamStopOperation = RuntimeGatewayModel::liveSteamStopOperation(
      [prefix] {
        testing::RunningStandInSteam::requestQuitOf(prefix);
        wineKit::stopServer(prefix);
      },
      [prefix] { return steam::SteamProcessMonitor::snapshotHere(prefix); });
  RuntimeGatewayModel::Environment environment;
  environment.userDefaults = &defaults;
  environment.quitCoordinator = &quit;
  std::vector<steam::SteamLaunchEnvironment> launched;
  // Steam.exe under Wine with the session's variables; the launcher's return is its end.
  environment.steamSession.launchSteam = [prefix, &launched](const steam::SteamLaunchEnvironment& variables,
                                                             const steam::GameLauncher::SteamCallbacks& callbacks,
                                                             std::stop_token stop) -> int32_t {
    launched.push_back(variables);
    fs::remove(testing::standInSteamFolder(prefix) / standIns::kQuitRequestFile);
    if (callbacks.beforeStartingSteam) callbacks.beforeStartingSteam(stop);
    kelmar::testing::SpawnedProcess::Options options;
    options.environment = {"WINEPREFIX=" + prefix.string(), "WINEDEBUG=" + std::string(kelmar::testing::WineTestKit::kWineDebug), "WINEDLLOVERRIDES=mscoree,mshtml="};
    for (const auto& [name, value] : variables) options.environment.push_back(name + "=" + value);
    kelmar::testing::SpawnedProcess steam(
        wineKit::wineBinary(), {wineKit::wineBinary().string(), std::string(standIns::kSteamFolderWindows) + "\\Steam.exe"},
        options);
    if (steam.execFailed()) throw std::runtime_error("wine did not start");
    while (!steam.waitForEnd(std::chrono::milliseconds(200)))
      if (stop.stop_requested()) testing::RunningStandInSteam::requestQuitOf(prefix);
    return 0;
  };
  RuntimeGatewayModel model(std::move(services), std::move(environment));
  const fs::path root = temp / "runtime";
  model.set(&RuntimeGatewayState::steamBaselineRuntime,
            std::optional<baseline::SteamBaselineRuntime>(baseline::SteamBaselineRuntime(
                root, root / "wine/bin/wine", root / "external/D3DMetal.framework/D3DMetal", root / "gst")));
  model.set(&RuntimeGatewayState::steamBaselineDoctorReport, baseline::SteamBaselineRuntimeDoctorReport{});
  model.steamProcessObserver().start();
  auto& mainThread = kelmar::testing::testMainThread();
  const auto launch = [&] {
    std::optional<std::exception_ptr> begun;
    model.beginSteamLaunch({}, {}, {}, [&](std::exception_ptr error) { begun = error; });
    ASSERT_TRUE(mainThread.runUntil([&] { return begun.has_value(); }, std::chrono::minutes(1)));
    ASSERT_EQ(*begun, nullptr);
    ASSERT_TRUE(mainThread.runUntil([&] { return model.state().steamState() != State::launching; },
                                    std::chrono::minutes(4)))
        << "the launch never ended";
    ASSERT_EQ(model.state().steamState(), State::running)
        << (model.state().failure() ? model.state().failure()->message : "no failure");
    EXPECT_TRUE(model.state().steamProcessSnapshot() && model.state().steamProcessSnapshot()->isReadyForUser());
    EXPECT_EQ(model.state().activeLaunchID(), std::nullopt);
  };

  // A second library on another drive of the bottle, with one installed app.
  const fs::path driveD = temp / "drive-d";
  fs::create_directories(driveD / "SteamLibrary/steamapps/common/Road Game");
  fs::create_symlink(driveD, prefix / "dosdevices/d:");
  std::ofstream(driveD / "SteamLibrary/steamapps/appmanifest_4242.acf")
      << "\"AppState\"\r\n{\r\n\t\"appid\"\t\t\"4242\"\r\n\t\"name\"\t\t\"Road Game\"\r\n"
         "\t\"StateFlags\"\t\t\"4\"\r\n\t\"installdir\"\t\t\"Road Game\"\r\n\t\"SizeOnDisk\"\t\t\"1024\"\r\n}\r\n";
  std::ofstream(testing::standInSteamFolder(prefix) / "kelmar-stand-in-libraries") << "D:\\SteamLibrary\r\n";

  // Started, ready, stopped: nothing of the bottle is left.
  launch();
  // What Steam writes where the library scan reads it: both libraries in the list, and
  // the app of the second one found through it.
  EXPECT_EQ(library::SteamLibraryInventoryScanner::libraryFolderPaths(prefix),
            (std::vector<std::string>{"C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary"}));
  const auto games = library::SteamLibraryInventoryScanner::scan(prefix);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].appID, 4242u);
  ASSERT_EQ(launched.size(), 1u);
  const std::string token = launched[0].at(steam::SteamLaunchEnvironmentVariables::kInputSourceGrant);
  for (const auto& process : wineKit::processesOfPrefix(prefix)) {
    const std::string pid = process.substr(0, process.find(' '));
    EXPECT_EQ(fileText(fs::path("/proc") / pid / "cmdline").find(token), std::string::npos) << process;
  }
  model.stopSteam();
  EXPECT_EQ(model.state().steamState(), State::stopping);
  ASSERT_TRUE(mainThread.runUntil(
      [&] { return model.state().steamState() == State::stopped && model.state().steamStopsInFlight() == 0; },
      std::chrono::minutes(2)))
      << "the stop never settled; the state is " << static_cast<int>(model.state().steamState());
  EXPECT_EQ(model.state().failure(), std::nullopt);
  EXPECT_EQ(wineKit::processesOfPrefix(prefix), std::vector<std::string>{});
  EXPECT_NE(fileText(prefix / "user.reg").find("\"AutoLoginUser\"=\"kelmarroad\""), std::string::npos)
      << "the remembered sign-in";

  // Started again, then the application quits: the settle stops Steam and answers.
  launch();
  EXPECT_NE(launched.back().at(steam::SteamLaunchEnvironmentVariables::kInputSourceGrant), token);
  std::optional<Outcome> outcome;
  quit.beginQuit([&](Outcome answer) { outcome = answer; });
  ASSERT_TRUE(mainThread.runUntil([&] { return outcome.has_value(); }, std::chrono::minutes(2)));
  EXPECT_EQ(*outcome, Outcome::settled);
  EXPECT_EQ(model.state().steamState(), State::stopped);
  EXPECT_EQ(wineKit::processesOfPrefix(prefix), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelmar::app::gateway
