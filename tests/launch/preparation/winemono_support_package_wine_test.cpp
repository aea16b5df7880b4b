// The support package's msiexec run in a real prefix through the Wine runner: a package
// that is no installer gives the failure status, and the bottle gets no second attempt.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/StandInRuntime.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "baseline/winemono/WineMonoComponent.h"
#include "launch/preparation/WineMonoSupportPackage.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/WineBottleRuns.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace fs = std::filesystem;
namespace kit = kelmar::testing::BaselineRuntimeKit;
namespace locator = kelmar::baseline::SteamBaselineRuntimeLocator;
namespace mono = kelmar::baseline::WineMonoComponentLocator;
namespace support = kelmar::launch::WineMonoSupportPackage;
namespace WineRunner = kelmar::core::WineRunner;
using kelmar::testing::TempDir;

// Follows the whole path with a real Wine: the version is read from mscoree.dll, a release of that
// version is laid out and linked, and ensure hands msiexec the package through the runner.
TEST(WineMonoSupportPackageWine, MsiexecOfABogusPackageFailsOnceAndIsNotRetried) {
  ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
  TempDir dir;
  const fs::path runtimeDir = dir / "runtime";
  const fs::path root = kit::assemble(runtimeDir / "steam-baseline");
  // Debian's own mscoree.dll names the Wine Mono release this Wine wants.
  const fs::path mscoree = kit::wineRoot(root) / "lib/wine/x86_64-windows/mscoree.dll";
  fs::copy_file("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/mscoree.dll", mscoree,
                fs::copy_options::overwrite_existing);
  // The version is read from the copied file, not written here, so the release folder fits
  // whichever Wine the machine has.
  const auto version = mono::expectedVersion(kit::wineRoot(root));
  ASSERT_TRUE(version);
  const fs::path release = root / "components/winemono" / *version / ("wine-mono-" + *version);
  for (const auto& file : mono::kRequiredFiles) kit::replaceFile(release / file, "dll");
  kit::replaceFile(release / support::kPackageSubpath, "this is not a Windows Installer package\n");

  const auto runtime = locator::preferred(runtimeDir, kit::sampleFingerprint());
  ASSERT_TRUE(runtime);
  // The path expected below runs through this link, so without it the test could not reach
  // msiexec.
  ASSERT_EQ(mono::linkIntoRuntime(*runtime).kind, mono::LinkResult::Kind::linked);

  const std::string id = "winemono-support";
  const fs::path prefix = kelmar::core::BottleManager::bottleURL(id);
  fs::create_directories(prefix.parent_path());
  kelmar::testing::WineTestKit::copyTemplatePrefix(prefix);
  // The template has no support package in its registry.
  EXPECT_EQ(support::installedVersion(kelmar::testing::readFile(prefix / "system.reg")), std::nullopt);

  kelmar::testing::WineTestKit::RunLogs wineLogs{kelmar::core::AppPaths::logsDir()};
  std::vector<std::vector<std::string>> calls;
  // Records each call and passes it on to the real runner, so the test can check both the
  // arguments and the status.
  const support::Run run = [&](const std::vector<std::string>& arguments, double limit) {
    calls.push_back(arguments);
    return WineRunner::runMaintenance(id, arguments, *runtime, limit);
  };
  // Stays empty when ensure returns normally, which the assertion below reports as an accepted
  // package.
  std::optional<int32_t> status;
  try {
    support::ensure(prefix, &*runtime, run);
  } catch (const support::Failure& failure) {
    status = failure.status();
  }
  // Comes before the assertions, since a failed ASSERT leaves the test at once and the prefix's
  // server would keep running.
  kelmar::testing::WineTestKit::stopServer(prefix);
  ASSERT_TRUE(status) << "msiexec accepted a package that is no installer" << wineLogs;
  EXPECT_NE(*status, 0) << wineLogs;
  // ensure counts 3010 as success as well, so a failure must carry neither of the two.
  EXPECT_NE(*status, 3010) << wineLogs;
  ASSERT_EQ(calls.size(), 1u);
  std::string windowsPath = "Z:" + (kit::wineRoot(root) / "share/wine/mono" / ("wine-mono-" + *version) /
                                    support::kPackageSubpath).string();
  for (char& c : windowsPath)
    if (c == '/') c = '\\';
  EXPECT_EQ(calls[0], (std::vector<std::string>{"msiexec", "/i", windowsPath, "/qn"}));

  // The same `run` is passed again, so a repeated msiexec call would raise the count to 2.
  EXPECT_FALSE(support::ensure(prefix, &*runtime, run));
  EXPECT_EQ(calls.size(), 1u);
}
