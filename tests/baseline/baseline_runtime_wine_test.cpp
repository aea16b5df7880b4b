// Debian's Wine really runs through the stand-in baseline runtime the locator found,
// with the runtime's own environment laid over the process's.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/BaselineRuntimeKit.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "core/AppPaths.h"
#include "core/WineRunner.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace fs = std::filesystem;
namespace kit = kelmar::testing::BaselineRuntimeKit;
namespace locator = kelmar::baseline::SteamBaselineRuntimeLocator;
namespace WineRunner = kelmar::core::WineRunner;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;

TEST(BaselineRuntimeWine, WindowsProgramRunsWithTheLocatedRuntime) {
  TempDir dir;
  const fs::path runtimeDir = dir / "runtime";
  kit::assemble(runtimeDir / "steam-baseline");
  const auto runtime = locator::preferred(runtimeDir, kit::sampleFingerprint());
  ASSERT_TRUE(runtime);

  const fs::path prefix = dir / "prefix";
  kelmar::testing::WineTestKit::copyTemplatePrefix(prefix);
  const auto env = WineRunner::wineProcessEnvironment(WineRunner::currentProcessEnvironment(),
                                                      runtime->wineEnvironmentOverrides(), prefix.string());
  EXPECT_EQ(env.at("KELMAR_STEAM_RUNTIME"), "Kelmar Steam Baseline");
  // With a log, as the Wine layer's own runs have: it shows what a failed run wrote, and
  // lets the runner tell a server that ended as the client connected.
  kelmar::testing::WineTestKit::RunLogs wineLogs{kelmar::core::AppPaths::logsDir()};
  const WineRunner::RunLog log = WineRunner::openRunLog("baseline-probe");
  const int32_t status = WineRunner::runProcess(runtime->wineBinary(),
                                                {"cmd", "/c", "echo kelmar-baseline> C:\\probe.txt"}, env, log.fd,
                                                180.0);
  kelmar::testing::WineTestKit::stopServer(prefix);
  EXPECT_EQ(status, 0) << wineLogs;
  EXPECT_EQ(readFile(prefix / "drive_c/probe.txt").substr(0, 15), "kelmar-baseline");
  EXPECT_TRUE(fs::is_directory(runtime->rootURL() / "cache/gstreamer-1.0"));
}
