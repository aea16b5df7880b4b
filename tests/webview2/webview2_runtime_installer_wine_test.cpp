// The WebView2 installer's run in a copy of the template prefix with Debian's Wine. The
// vendor's installer cannot be had here, so mingw-built stand-ins play it: the DXSETUP
// stand-in exits 0 for a silent run and registers nothing; the WebView2 stand-in records
// its command line in C:\webview2-standin and exits with the status asked for there.
#include <gtest/gtest.h>

#include "async/MainThread.h"
#include "async/Cancellation.h"
#include "base/CancellationError.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "core/WineError.h"
#include "core/WineRunner.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"
#include "webview2/WebView2LaunchSupport.h"
#include "webview2/WebView2RuntimeInstaller.h"

namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
namespace Installer = kelmar::webview2::WebView2RuntimeInstaller;
using namespace kelmar;

TEST(WebView2RuntimeInstallerWine, StagesAndRunsTheInstallerSilently) {
  ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
  const std::string id = "steam";
  const fs::path prefix = core::BottleManager::bottleURL(id);
  fs::create_directories(prefix.parent_path());
  Kit::copyTemplatePrefix(prefix);
  core::RuntimeLocator runtime{Kit::standInRuntimeRoot(), core::RuntimeManifest::runtime01()};
  kelmar::testing::TempDir cache;
  const fs::path download = cache.path() / "webview2-runtime-120.exe";
  fs::copy_file(Kit::windowsFixtureDir("x86_64") / "WebView2InstallerStandin.exe", download);
  const fs::path steering = prefix / "drive_c" / "webview2-standin";
  fs::create_directories(steering);
  kelmar::testing::writeFile(steering / "exit-status", "1");

  // What an earlier run left in the staging folder goes first; the folder is gone again
  // after the run, whatever its status.
  const fs::path staging = Installer::stagingFolder(prefix);
  fs::create_directories(staging);
  kelmar::testing::writeFile(staging / "left-over.txt", "old");

  EXPECT_EQ(Installer::install(download, id, prefix, runtime), 1) << "a failed install's status is answered";
  EXPECT_FALSE(fs::exists(staging));
  const std::string runs = kelmar::testing::readFile(steering / "runs.txt");
  EXPECT_NE(runs.find("MicrosoftEdgeWebView2RuntimeInstallerX64.exe"), std::string::npos) << runs;
  EXPECT_NE(runs.find("/silent /install"), std::string::npos) << runs;
  EXPECT_TRUE(fs::exists(download));  // the cached download stays
  EXPECT_TRUE(Kit::processesOfPrefix(prefix).empty()) << "the server is stopped after the run";

  // A stop asked for before the run starts nothing.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(Installer::install(download, id, prefix, runtime, stop.get_token()), CancellationError);

  // A source that cannot be copied fails without a run and leaves no staging folder.
  EXPECT_THROW(Installer::install(cache.path() / "missing.exe", id, prefix, runtime), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(staging));

  // The run is bounded by the Wine layer's limit; its time-out is an error, after which
  // the staging folder is gone too.
  {
    core::WineRunner::ScopedTimeLimit limit(core::WineRunner::RunKind::maintenance, 0.001);
    try {
      Installer::install(download, id, prefix, runtime);
      ADD_FAILURE() << "no time-out";
    } catch (const core::WineError& error) {
      EXPECT_EQ(error.kase(), core::WineError::Case::timedOut);
    }
    EXPECT_FALSE(fs::exists(staging));
  }
  Kit::stopServer(prefix);
}

// The transaction's installer step through the real Wine layer: the stand-in exits 0
// but registers no runtime, so the status read afterwards leaves the install failed,
// with Steam untouched and the launch not resumed.
TEST(WebView2RuntimeInstallerWine, TransactionRunsTheInstallerThroughWine) {
  using namespace kelmar::webview2;
  ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
  const std::string id = "steam";
  const fs::path prefix = core::BottleManager::bottleURL(id);
  fs::create_directories(prefix.parent_path());
  Kit::copyTemplatePrefix(prefix);
  auto runtime = std::make_shared<core::RuntimeLocator>(Kit::standInRuntimeRoot(), core::RuntimeManifest::runtime01());
  kelmar::testing::TempDir cache;
  const fs::path download = cache.path() / "webview2-runtime-120.exe";
  fs::copy_file(Kit::windowsFixtureDir("x86_64") / "DXSETUP.exe", download);

  std::vector<std::string> calls;
  WebView2InstallEnvironment environment;
  environment.offeredVersion = [] { return std::optional<std::string>("120.0.2210.91"); };
  environment.runtimeSupportsWebView2 = [] { return true; };
  environment.runtimeStatus = [&] { return WebView2LaunchSupport::cachedRuntimeStatus(prefix); };
  environment.release = [](std::stop_token, WebView2InstallEnvironment::Reply<WebView2RuntimeRelease> reply) {
    reply(WebView2RuntimeRelease{"120.0.2210.91", 1000}, nullptr);
  };
  environment.download = [&](std::stop_token, auto, WebView2InstallEnvironment::Reply<fs::path> reply) { reply(download, nullptr); };
  environment.freeBytes = [] { return std::optional<int64_t>(); };
  environment.steamState = [] { return SteamGatewaySteamState::stopped; };
  environment.runningBlocker = [&](std::stop_token, auto) { calls.push_back("runningBlocker"); };
  environment.stopSteam = [&](std::stop_token, auto) { calls.push_back("stopSteam"); };
  environment.install = WebView2RuntimeInstaller::installOperation(id, prefix, runtime);
  environment.startSteam = [&](std::stop_token, auto) { calls.push_back("startSteam"); };
  environment.resumeLaunch = [&](std::uint64_t, auto) { calls.push_back("resumeLaunch"); };
  environment.context = [] { return std::optional<std::string>("1|-"); };

  auto coordinator = WebView2InstallCoordinator::make(environment);
  coordinator->request(480, true);
  auto& main = kelmar::testing::testMainThread();
  ASSERT_TRUE(main.runUntil([&] { return coordinator->transaction() && coordinator->transaction()->confirmationResolved; },
                            std::chrono::seconds(30)));
  coordinator->confirm();
  ASSERT_TRUE(main.runUntil(
      [&] { return coordinator->transaction() && coordinator->transaction()->phase.isFailure(); },
      std::chrono::seconds(600)));
  EXPECT_TRUE(coordinator->transaction()->phase.is<WebView2InstallPhase::InstallFailed>());
  EXPECT_EQ(WebView2InstallLog::current().lastError, "installFailed");
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(fs::exists(WebView2RuntimeInstaller::stagingFolder(prefix)));
  Kit::stopServer(prefix);
}

}  // namespace
