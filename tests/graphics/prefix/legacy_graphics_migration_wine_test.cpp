// The legacy clean-up in a real copied prefix through Wine's own reg import and
// export: the AppDefaults rows the system wrote are deleted and confirmed gone, a row
// the user changed stays, and a legacy Direct3D 10 copy in system32 becomes Wine's own
// DLL again.
#include <gtest/gtest.h>

#include "base/Json.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "core/WineBottleRuns.h"
#include "core/WineRegistryFile.h"
#include "graphics/plans/vocabulary/GraphicsBackendInstaller.h"
#include "graphics/prefix/LegacyGraphicsMigration.h"
#include "graphics/prefix/RegistryDefaults.h"
#include "graphics/prefix/WineBuiltinDLLRestorer.h"
#include "launch/journal/ScopedLaunchJournalGate.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::graphics::prefix {
namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
namespace WineRunner = core::WineRunner;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

// The two keys differ only in the executable name. Game.exe gets one row that still matches the
// record and one that does not, while Tool.exe gets a single matching row, so its key must end up
// with no values.
const std::string kGameKey = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\Game.exe\\DllOverrides";
const std::string kToolKey = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\Tool.exe\\DllOverrides";

// No archive pending and no journal waiting.
struct LegacyMigrationJournalAtRest : launch::ScopedLaunchJournalGate {
  // A do-nothing archive step, an empty pending state and a recovery that reports success leave
  // the clean-up itself as the only thing under test.
  void finishInterruptedArchive(std::chrono::system_clock::time_point) const override {}
  launch::ScopedLaunchPendingState pendingState() const override { return launch::ScopedLaunchPendingState::none(); }
  bool recoverPendingIfNeeded(std::chrono::system_clock::time_point, std::stop_token) const override { return true; }
};

class LegacyMigrationInPrefix : public ::testing::Test {
 protected:
  Kit::RunLogs wineLogs{kelmar::core::AppPaths::logsDir()};
  const std::string id = "legacy-migration";
  fs::path prefix;
  core::RuntimeLocator runtime{Kit::standInRuntimeRoot(), core::RuntimeManifest::runtime01()};
  TempDir temp;

  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    prefix = core::BottleManager::bottleURL(id);
    // Only the parent is created here; the prefix directory itself is left to the template copy.
    fs::create_directories(prefix.parent_path());
    Kit::copyTemplatePrefix(prefix);
  }
  // GoogleTest runs this even when an ASSERT ends the test body early, so the prefix's server is
  // stopped either way.
  void TearDown() override { Kit::stopServer(prefix); }

  // Reads the key back through a fresh Wine export rather than from the hive files. The data keeps
  // its registry quoting, so a string row reads as "builtin" with the quotes included.
  std::map<std::string, std::string> live(const std::string& key) {
    return RegistryDefaults::data(WineRunner::exportRegistryKey(key, id, runtime), key);
  }
};

TEST_F(LegacyMigrationInPrefix, RowsTakenBackAndBuiltinRestoredThroughWine) {
  using core::WineRegistryValue;
  // Must succeed before anything else, since without these rows the later checks for removal would
  // prove nothing; a nonzero result stops the test and prints the Wine logs.
  ASSERT_EQ(WineRunner::importRegistryContent(
                core::WineRegistryFile::content(
                    {{kGameKey, {WineRegistryValue("d3d11", "native,builtin"), WineRegistryValue("dxgi", "builtin")}},
                     {kToolKey, {WineRegistryValue("winemetal", "builtin,native")}}}),
                id, runtime),
            0) << wineLogs;

  const fs::path system32 = prefix / "drive_c/windows/system32";
  const fs::path wineRoot = WineBuiltinDLLRestorer::wineRoot(runtime.wineBinary());
  const std::string builtin = readFile(wineRoot / "lib/wine/x86_64-windows/d3d10.dll");
  // Starting from Wine's own DLL and overwriting bytes 64 to 95 keeps the length the same, so the
  // final comparison can only pass if those 32 bytes were really put back.
  std::string legacy = builtin;
  legacy.replace(64, 32, std::string(32, 'L'));  // what an older build left in the mark slot
  writeFile(system32 / "d3d10.dll", legacy);

  plans::ManagedGraphicsManifest manifest;
  manifest.updatedAt = *Json::parseISO8601("2025-06-01T10:00:00Z");
  manifest.managedFiles = {"d3d10.dll"};
  // The manifest claims three rows, but a claim alone does not allow deletion: d3d11 holds
  // "native,builtin" and goes, while dxgi holds plain "builtin" and counts as changed by the user.
  manifest.appDefaults = {{"Game.exe", plans::GraphicsBackend::dxvk, {"d3d11", "dxgi"}, 10},
                          {"Tool.exe", plans::GraphicsBackend::dxmt, {"winemetal"}, 20}};
  plans::GraphicsBackendInstaller::writeManagedManifest(manifest, system32);

  const auto report = LegacyGraphicsMigration::runAfterRecoveringLaunchJournal(LegacyMigrationJournalAtRest{}, id, prefix,
                                                                               runtime, std::nullopt, std::nullopt);

  LegacyGraphicsMigration::Report expected;
  expected.removedFiles = {"d3d10.dll"};
  expected.removedOverrides = {"Game.exe: d3d11", "Tool.exe: winemetal"};
  expected.keptOverrides = {"Game.exe: dxgi"};
  EXPECT_EQ(report, expected);

  // One surviving row shows that removal works per value and not per key.
  EXPECT_EQ(live(kGameKey), (std::map<std::string, std::string>{{"dxgi", "\"builtin\""}}));
  EXPECT_TRUE(live(kToolKey).empty());
  EXPECT_EQ(readFile(system32 / "d3d10.dll"), builtin);
  // The manifest goes as well, even though the dxgi row it listed was kept.
  EXPECT_FALSE(fs::exists(system32 / ".kelmar-managed-graphics.json"));
}

}  // namespace
}  // namespace kelmar::graphics::prefix
