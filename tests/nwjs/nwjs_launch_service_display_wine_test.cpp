// The NW.js launch service end to end under Debian's Wine on the test display:
// the launch wrapper's NW.js mode sends a recipe request from the game's folder
// of a bottle in the application's bottles folder (NWJSPreparedBottle.h, its
// managed component a windowed stand-in runtime), the real preparation answers
// "ok", the wrapper starts the managed runtime, and the observation sees its
// process, its window and Steam's start line for it: the trial is accepted and
// the observed process recorded. A runtime that never maps a window is not seen
// running, so its recipe trial waits for its restore. Steam's start line is
// written by the test in Steam's place.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <future>
#include <iostream>
#include <set>

#include "async/MainThread.h"
#include "core/AppPaths.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "nwjs/NWJSPreparedBottle.h"
#include "nwjs/NWJSRuntimeLaunchPipeline.h"
#include "nwjs/NWJSRuntimeLaunchService.h"
#include "steam/SteamProcessMonitor.h"
#include "support/WineTestKit.h"

namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
namespace nwprofile = kelmar::nwjs::NWJSRuntimeProfile;
namespace PlanStore = kelmar::graphics::plans::GraphicsBackendPlanStore;
using kelmar::nwjs::NWJSRuntimeLaunchService;
using kelmar::nwjs::testing::preparedbottle::kInstall;
using kelmar::recipes::ManagedRuntimeTrial;
using namespace std::chrono_literals;
using Kind = kelmar::graphics::plans::GraphicsBackendLaunchRecord::Kind;

const std::string kDisplayToken = "0f1e2d3c4b5a69780f1e2d3c4b5a69780f1e2d3c4b5a69780f1e2d3c4b5a6978";
const std::string kWrapperPath = R"(C:\kelmar-input-source\kelmar-input-source-launch.exe)";

// Steam's local wall time, as its logs print it.
std::string steamLogTime(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local));
}

class NWJSServiceOnDisplay : public ::testing::Test {
 protected:
  kelmar::testing::TempDir temp;
  fs::path prefix = kelmar::core::AppPaths::bottlesDir() / "nwjs-display";
  kelmar::nwjs::testing::PreparedBottle fixture;
  std::unique_ptr<NWJSRuntimeLaunchService> service;

  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    fs::create_directories(prefix.parent_path());
    Kit::copyTemplatePrefix(prefix);
    fixture.lay(temp.path(), prefix, Kit::windowsFixtureDir("x86_64") / "evidence-window-game.exe");
    kelmar::launch::InputSourceLaunchWrapper::install(prefix);
    const auto result = Kit::runWine(prefix, {"reg", "add", R"(HKCU\Software\Valve\Steam\ActiveProcess)", "/v",
                                              "ActiveUser", "/t", "REG_DWORD", "/d", "5678", "/f"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  }
  void TearDown() override {
    if (service) service->stop();
    kelmar::testing::testMainThread().drain();
    Kit::stopServer(prefix);
    fixture.restore();
    std::error_code ec;
    fs::remove_all(prefix, ec);
  }

  std::optional<ManagedRuntimeTrial::State> trialState() const {
    for (const auto& trial : kelmar::recipes::CompatibilityRecipeExecutor().loadManifest().runtimeTrials) {
      if (trial.identity.appID == 42) return trial.state;
    }
    return std::nullopt;
  }

  void start() {
    service = std::make_unique<NWJSRuntimeLaunchService>(
        std::make_shared<NWJSRuntimeLaunchService::Dependencies>(NWJSRuntimeLaunchService::Dependencies::standard()));
    service->activate({prefix.string(), Kit::wineBinary().string(), kDisplayToken});
    ASSERT_TRUE(service->isPolling());
  }

  std::multiset<Kind> recordKinds() const {
    std::multiset<Kind> kinds;
    for (const auto& record : PlanStore::loadLaunches(kelmar::core::AppPaths::compatibilityBackendLaunchesURL())) {
      kinds.insert(record.kind);
    }
    return kinds;
  }

  // One recipe launch to its end: the wrapper started from the game's folder (the
  // host's working folder, which Wine maps into the bottle), Steam's start line once
  // the commit wrote the trial, and the stand-in runtime told to quit (a file "quit"
  // beside it) once the observation settled or, without a window, once it ran. True
  // when the trial settled and the wrapper ended with the runtime's status 0.
  bool launch(const std::vector<std::string>& gameArguments) {
    auto& main = kelmar::testing::testMainThread();
    const std::string managed = nwprofile::guestPath(fixture.component / "nw.exe", prefix);
    ::setenv("KELMAR_INPUT_SOURCE_GRANT", kDisplayToken.c_str(), 1);
    ::setenv("SteamAppId", "42", 1);
    std::vector<std::string> command{
        kWrapperPath, "--runtime", "nwjs", "--appid", "42", "--account", "5678", "--", kInstall + "\\Game.exe"};
    command.insert(command.end(), gameArguments.begin(), gameArguments.end());
    const fs::path before = fs::current_path();
    fs::current_path(fixture.steam() / "steamapps/common/Tale");
    auto run = std::async(std::launch::async, [&] { return Kit::runWine(prefix, command, 180s); });
    const auto ended = [&] { return run.wait_for(0s) == std::future_status::ready; };
    const bool committed =
        main.runUntil([&] { return trialState() == ManagedRuntimeTrial::State::pending || ended(); }, 60s);
    fs::current_path(before);
    const auto quit = [&] {
      kelmar::nwjs::NWJSRuntimeComponentInstaller::unsealTop(fixture.component);
      kelmar::testing::writeFile(fixture.component / "quit", "");
    };
    if (!committed || trialState() != ManagedRuntimeTrial::State::pending) {
      ADD_FAILURE() << "not committed";
      quit();
      main.runUntil(ended, 150s);
      return false;
    }
    kelmar::testing::writeFile(fixture.steam() / "logs/gameprocess_log.txt",
                               "[" + steamLogTime(std::chrono::system_clock::now()) +
                                   "] AppID 42 adding PID 1234 as a tracked process \"" + managed + "\" --nwapp=\"" +
                                   kInstall + "\"\n");
    if (gameArguments.empty()) {
      main.runUntil([&] { return trialState() != ManagedRuntimeTrial::State::pending || ended(); }, 120s);
    } else {
      main.runUntil(
          [&] {
            const auto lines = kelmar::steam::SteamProcessMonitor::processCommandLines();
            return ended() || std::any_of(lines.begin(), lines.end(), [](const auto& line) {
                     return line.second.find("--no-window") != std::string::npos &&
                            line.second.find("kelmar-managed-nwjs") != std::string::npos;
                   });
          },
          60s);
    }
    quit();
    main.runUntil(ended, 150s);
    const auto result = run.get();
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return main.runUntil([&] { return service->launchCount() == 0; }, 10s) &&
           trialState() != ManagedRuntimeTrial::State::pending;
  }
};

TEST_F(NWJSServiceOnDisplay, ARecipeLaunchSeenRunningWithItsWindowIsAccepted) {
  start();
  const auto settled = launch({});
  ASSERT_TRUE(settled);
  EXPECT_EQ(trialState(), ManagedRuntimeTrial::State::accepted);
  EXPECT_EQ(recordKinds(), (std::multiset<Kind>{Kind::preparedProfile, Kind::observedProcess}));
}

TEST_F(NWJSServiceOnDisplay, ARecipeLaunchThatNeverShowsAWindowWaitsForItsRestore) {
  start();
  const auto settled = launch({"--no-window"});
  ASSERT_TRUE(settled);
  EXPECT_EQ(trialState(), ManagedRuntimeTrial::State::restorePending);
  EXPECT_EQ(recordKinds(), (std::multiset<Kind>{Kind::preparedProfile}));
}

}  // namespace
