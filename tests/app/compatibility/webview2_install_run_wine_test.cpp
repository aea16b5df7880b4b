// The WebView2 install transaction over the gateway model's live environment, with the
// install entry and the installer run real: the mingw stand-in installer runs under
// Debian's Wine in a copy of the template prefix. A run that exits 1 and writes nothing
// ends as a failed install; the retry, whose run registers the stand-in runtime and
// exits 0, ends installed and resumes the game. After each run the staging folder is
// gone and nothing of the bottle runs any more.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "async/MainThread.h"
#include "app/gateway/gateway_fixture.h"
#include "core/BottleManager.h"
#include "host/Preset.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"
#include "webview2/WebView2InstallCoordinator.h"
#include "webview2/WebView2LaunchSupport.h"
#include "webview2/WebView2RuntimeInstaller.h"

namespace kelmar::app::gateway {
namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
using namespace std::chrono_literals;
using webview2::WebView2InstallCoordinator;
using webview2::WebView2InstallEnvironment;
using Phase = webview2::WebView2InstallPhase;

constexpr const char* kVersion = "120.0.2210.91";
constexpr uint64_t kAppID = 1091500;

TEST(WebView2InstallRunWine, FailedRunThenInstalledRunThroughTheModel) {
  ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
  const fs::path standIn = Kit::windowsFixtureDir("x86_64") / "WebView2InstallerStandin.exe";
  if (!fs::exists(standIn)) GTEST_SKIP() << "the Windows build is off";
  const fs::path prefix = core::BottleManager::bottleURL(host::Preset::steamGateway().id);
  fs::create_directories(prefix.parent_path());
  Kit::copyTemplatePrefix(prefix);
  kelmar::testing::TempDir cache;
  const fs::path download = cache.path() / "webview2-runtime.exe";
  fs::copy_file(standIn, download);
  const fs::path steering = prefix / "drive_c" / "webview2-standin";
  fs::create_directories(steering);
  kelmar::testing::writeFile(steering / "exit-status", "1");
  kelmar::testing::writeFile(steering / "version", kVersion);

  kelmar::testing::LogLines log;
  testing::GatewayFixture fixture;
  fixture.configureEnvironment = [&](RuntimeGatewayModel::Environment& environment) { environment.steamBottle = prefix; };
  fixture.make();
  RuntimeGatewayModel& model = fixture.model();
  const fs::path runtimeRoot = cache.path() / "runtime";
  model.set(&RuntimeGatewayState::steamBaselineRuntime,
            std::optional<baseline::SteamBaselineRuntime>(baseline::SteamBaselineRuntime(
                runtimeRoot, Kit::wineBinary(), runtimeRoot / "external/D3DMetal.framework/D3DMetal", runtimeRoot / "gst")));

  // The live record, with the feed, the download and the Play flow in the test's hands;
  // the install, the runtime status and the context are the model's own.
  std::vector<uint64_t> resumed;
  WebView2InstallEnvironment environment = model.makeWebView2InstallEnvironment();
  environment.offeredVersion = [] { return std::optional<std::string>(kVersion); };
  environment.runtimeSupportsWebView2 = [] { return true; };
  environment.release = [](std::stop_token, WebView2InstallEnvironment::Reply<webview2::WebView2RuntimeRelease> reply) {
    reply(webview2::WebView2RuntimeRelease{kVersion, 1000}, nullptr);
  };
  environment.download = [&](std::stop_token, auto, WebView2InstallEnvironment::Reply<fs::path> reply) {
    reply(download, nullptr);
  };
  environment.freeBytes = [] { return std::optional<int64_t>(); };
  environment.runningBlocker = [](std::stop_token, auto reply) { reply(std::nullopt); };
  environment.resumeLaunch = [&](uint64_t appID, std::function<void(bool)> done) {
    resumed.push_back(appID);
    done(true);
  };
  auto coordinator = WebView2InstallCoordinator::make(environment);
  std::vector<std::string> phases;
  coordinator->setObserver([&] {
    if (coordinator->transaction()) phases.push_back(coordinator->transaction()->phase.description());
  });
  auto& main = kelmar::testing::testMainThread();
  const fs::path staging = webview2::WebView2RuntimeInstaller::stagingFolder(prefix);
  const auto afterRun = [&](const char* run) {
    EXPECT_FALSE(fs::exists(staging)) << run << ": the staging folder is gone";
    EXPECT_TRUE(Kit::processesOfPrefix(prefix).empty()) << run << ": the bottle's server is stopped";
    EXPECT_NE(kelmar::testing::readFile(steering / "runs.txt").find("/silent /install"), std::string::npos) << run;
    EXPECT_EQ(fixture.state().runtimeMutation(), ui::RuntimeGatewayMutation::idle) << run;
  };

  coordinator->request(kAppID, true);
  ASSERT_TRUE(main.runUntil([&] { return coordinator->transaction() && coordinator->transaction()->confirmationResolved; }, 30s));
  coordinator->confirm();
  ASSERT_TRUE(main.runUntil([&] { return coordinator->transaction() && coordinator->transaction()->phase.isFailure(); }, 600s));
  EXPECT_TRUE(coordinator->transaction()->phase.is<Phase::InstallFailed>());
  EXPECT_FALSE(webview2::WebView2LaunchSupport::cachedRuntimeStatus(prefix).isInstalled());
  for (const auto& phase : phases) EXPECT_NE(phase, "launchRequested") << "never shown as installed";
  EXPECT_TRUE(resumed.empty());
  afterRun("failed run");

  fs::remove(steering / "exit-status");
  phases.clear();
  coordinator->retry();
  // The retry publishes the failed phase once more before its sequence moves on.
  const auto movedOn = [&] {
    return std::any_of(phases.begin(), phases.end(), [](const std::string& phase) { return phase != "installFailed"; });
  };
  ASSERT_TRUE(main.runUntil(
      [&] { return !coordinator->transaction() || (movedOn() && coordinator->transaction()->phase.isFailure()); }, 600s));
  ASSERT_FALSE(coordinator->transaction()) << "the transaction ends, not as "
                                           << coordinator->transaction()->phase.description() << "; "
                                           << kelmar::testing::readFile(steering / "runs.txt");
  const auto status = webview2::WebView2LaunchSupport::cachedRuntimeStatus(prefix);
  EXPECT_TRUE(status.isInstalled()) << status.summary();
  if (::testing::Test::HasFailure())
    for (const auto& line : log.lines()) ADD_FAILURE() << line;
  EXPECT_EQ(status.version, kVersion);
  EXPECT_EQ(resumed, std::vector<uint64_t>{kAppID});
  EXPECT_NE(std::find(phases.begin(), phases.end(), "launchRequested"), phases.end());
  afterRun("installed run");
  Kit::stopServer(prefix);
}

}  // namespace
}  // namespace kelmar::app::gateway
