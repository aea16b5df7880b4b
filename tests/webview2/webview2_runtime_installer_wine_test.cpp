// The WebView2 installer's run in a copy of the template prefix with Debian's Wine. The
// vendor's installer cannot be had here, so the mingw-built DXSETUP stand-in plays it:
// it records its command line beside itself and exits 0 for a silent run.
#include <gtest/gtest.h>

#include "async/Cancellation.h"
#include "base/CancellationError.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "core/WineError.h"
#include "core/WineRunner.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"
#include "webview2/WebView2RuntimeInstaller.h"

namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
namespace Installer = kelmar::webview2::WebView2RuntimeInstaller;
using namespace kelmar;

TEST(WebView2RuntimeInstallerWine, StagesAndRunsTheInstallerSilently) {
  ::setenv("WINEDEBUG", "-all", 1);
  const std::string id = "steam";
  const fs::path prefix = core::BottleManager::bottleURL(id);
  fs::create_directories(prefix.parent_path());
  Kit::copyTemplatePrefix(prefix);
  core::RuntimeLocator runtime{Kit::standInRuntimeRoot(), core::RuntimeManifest::runtime01()};
  kelmar::testing::TempDir cache;
  const fs::path download = cache.path() / "webview2-runtime-120.exe";
  fs::copy_file(Kit::windowsFixtureDir("x86_64") / "DXSETUP.exe", download);

  // What an earlier run left in the staging folder goes first.
  const fs::path staging = Installer::stagingFolder(prefix);
  fs::create_directories(staging);
  kelmar::testing::writeFile(staging / "left-over.txt", "old");

  EXPECT_EQ(Installer::install(download, id, prefix, runtime), 0);
  EXPECT_FALSE(fs::exists(staging / "left-over.txt"));
  EXPECT_TRUE(fs::exists(staging / Installer::kInstallerName));
  const std::string runs = kelmar::testing::readFile(staging / "dxsetup-runs.txt");
  EXPECT_NE(runs.find("MicrosoftEdgeWebView2RuntimeInstallerX64.exe"), std::string::npos) << runs;
  EXPECT_NE(runs.find("/silent /install"), std::string::npos) << runs;
  EXPECT_TRUE(fs::exists(download));  // the cached download stays

  // A stop asked for before the run starts nothing.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(Installer::install(download, id, prefix, runtime, stop.get_token()), CancellationError);

  // The run is bounded by the Wine layer's limit.
  {
    core::WineRunner::ScopedTimeLimit limit(core::WineRunner::RunKind::maintenance, 0.001);
    try {
      Installer::install(download, id, prefix, runtime);
      ADD_FAILURE() << "no time-out";
    } catch (const core::WineError& error) {
      EXPECT_EQ(error.kase(), core::WineError::Case::timedOut);
    }
  }
  Kit::stopServer(prefix);
}

}  // namespace
