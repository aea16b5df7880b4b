// The whole launch preparation over a real copied prefix through Debian's Wine: it
// finishes, its registry defaults land and read back through `reg export`, and a
// second preparation of the unchanged bottle changes nothing in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "base/Text.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "core/WineBottleRuns.h"
#include "graphics/prefix/RegistryDefaults.h"
#include "launch/preparation/GraphicsBackendSteamLaunchCoordinator.h"
#include "launch/preparation/LaunchRegistryDefaults.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
namespace launch = kelmar::launch;
using kelmar::graphics::prefix::RegistryDefaults::data;

class LaunchPreparationInPrefix : public ::testing::Test {
 protected:
  Kit::RunLogs wineLogs{kelmar::core::AppPaths::logsDir()};
  const std::string id = "launch-preparation";
  fs::path prefix;
  kelmar::core::RuntimeLocator runtime{Kit::standInRuntimeRoot(), kelmar::core::RuntimeManifest::runtime01()};

  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    prefix = kelmar::core::BottleManager::bottleURL(id);
    fs::create_directories(prefix.parent_path());
    Kit::copyTemplatePrefix(prefix);
  }
  void TearDown() override { Kit::stopServer(prefix); }

  void prepare() {
    launch::GraphicsBackendSteamLaunchCoordinator::prepareForSteamLaunch(id, prefix, nullptr, runtime, true,
                                                                         std::chrono::system_clock::now());
  }
  // The live value as `reg export` shows it (names lower-cased by the reader).
  std::optional<std::string> live(std::string_view key, std::string_view name) {
    const auto values = data(kelmar::core::WineRunner::exportRegistryKey(std::string(key), id, runtime), key);
    const auto found = values.find(kelmar::Text::lowercased(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  // The bottle's registry as the server leaves it on disk, without the times Wine
  // stamps on every key it writes, and the system's own files in system32.
  std::string bottleState() {
    Kit::stopServer(prefix);
    std::string state;
    for (const char* hive : {"user.reg", "system.reg"}) {
      std::istringstream lines(kelmar::testing::readFile(prefix / hive));
      for (std::string line; std::getline(lines, line);) {
        // Wine's own display driver stamps its start on every server start.
        if (line.starts_with("#time=") || line.starts_with("\"DriverDateData\"=")) continue;
        if (line.starts_with("[")) line = line.substr(0, line.rfind("] ") + 1);
        state += line + "\n";
      }
    }
    for (const auto& entry : fs::directory_iterator(prefix / "drive_c/windows/system32")) {
      const auto name = entry.path().filename().string();
      if (name.starts_with(".kelmar")) state += name + "\n" + kelmar::testing::readFile(entry.path());
    }
    return state;
  }
};

TEST_F(LaunchPreparationInPrefix, APreparationFinishesAndASecondOneChangesNothing) {
  kelmar::testing::LogLines log;
  ASSERT_NO_THROW(prepare());
  EXPECT_EQ(live(launch::DisplayModeEmulation::kKeyPath, "EmulateModeset"), "\"y\"");
  EXPECT_EQ(live(launch::DirectXSetupMscoreeOverride::kKeyPath, "mscoree"), "\"\"");
  EXPECT_EQ(live(launch::Concrt140NativeFirst::kKeyPath, "concrt140"), "\"native,builtin\"");
  // No managed NW.js executable: nothing under the GPU preference key.
  EXPECT_FALSE(kelmar::core::WineRunner::exportRegistryKey(std::string(launch::NWJSGpuPreference::kKeyPath), id,
                                                            runtime));
  for (const auto& line : log.lines()) {
    // Steam never ran in this bottle, so it has no account configuration yet and the
    // recipes' launch options wait for one; anything else logged is a failure.
    if (line == "Compatibility recipes: Deferred: no Steam account configuration is available yet") continue;
    ADD_FAILURE() << "logged: " << line;
  }

  const std::string afterFirst = bottleState();
  ASSERT_NO_THROW(prepare());
  const std::string afterSecond = bottleState();
  // Hundreds of kilobytes: report the first line that differs, not the whole text.
  if (afterSecond != afterFirst) {
    const auto at = std::mismatch(afterFirst.begin(), afterFirst.end(), afterSecond.begin(), afterSecond.end());
    const auto from = afterFirst.rfind('\n', at.first - afterFirst.begin());
    ADD_FAILURE() << "the second preparation changed the bottle near: "
                  << afterFirst.substr(from == std::string::npos ? 0 : from, 300) << "\nnow: "
                  << afterSecond.substr(from == std::string::npos ? 0 : from, 300);
  }
}

TEST_F(LaunchPreparationInPrefix, TheGpuPreferenceOfManagedNWJSExecutablesLandsBesideTheOthers) {
  ASSERT_NO_THROW(prepare());
  const std::vector<std::string> executables = {"C:\\kelmar-managed-nwjs\\nwjs-a\\nw.exe",
                                                "C:\\kelmar-managed-nwjs\\nwjs-b\\Game.exe"};
  const auto wine = launch::LaunchWineAdapters::forBottle(id, runtime, {});
  EXPECT_TRUE(launch::NWJSGpuPreference::ensure(executables, prefix, wine.exportKey, wine.importer, true));
  for (const auto& executable : executables)
    EXPECT_EQ(live(launch::NWJSGpuPreference::kKeyPath, executable), "\"GpuPreference=2;\"") << executable;
  EXPECT_EQ(live(launch::DisplayModeEmulation::kKeyPath, "EmulateModeset"), "\"y\"");
  EXPECT_EQ(live(launch::DirectXSetupMscoreeOverride::kKeyPath, "mscoree"), "\"\"");
  EXPECT_EQ(live(launch::Concrt140NativeFirst::kKeyPath, "concrt140"), "\"native,builtin\"");
}

}  // namespace
