// Prefix files in a real copied prefix through Wine's own reg import and export: the
// VC14 runtime family fix run twice with a payload of twelve mingw-built DLLs and a
// user's own msvcp140.dll, and registry defaults proven by exporting the key again.
#include <gtest/gtest.h>

#include "base/Text.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "core/WineBottleRuns.h"
#include "graphics/prefix/RegistryDefaults.h"
#include "graphics/prefix/SteamCompatibilityFixInstaller.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::graphics::prefix {
namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
namespace Fix = SteamCompatibilityFixInstaller;
namespace WineRunner = core::WineRunner;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;

// Runs the VC14 fix and the registry defaults against a real copied prefix and checks what Wine's
// registry then holds. SetUp copies the prefix, the importer and exporter lambdas pass registry
// text and keys to Wine, and live() reads a key back after a change. The imports counter is the
// shared evidence that a repeated run did not write to the registry again. TearDown stops the Wine
// server of the prefix.
class PrefixFilesInPrefix : public ::testing::Test {
 protected:
  Kit::RunLogs wineLogs{kelmar::core::AppPaths::logsDir()};
  // SetUp derives the prefix path from this id and the registry calls name the bottle by it, so
  // DLL files and registry rows land in the same prefix.
  const std::string id = "vc14-fix";
  fs::path prefix;
  core::RuntimeLocator runtime{Kit::standInRuntimeRoot(), core::RuntimeManifest::runtime01()};
  TempDir temp;
  int imports = 0;

  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    prefix = core::BottleManager::bottleURL(id);
    fs::create_directories(prefix.parent_path());
    Kit::copyTemplatePrefix(prefix);
  }
  void TearDown() override { Kit::stopServer(prefix); }

  RegistryDefaults::Importer importer() {
    // Counts the attempt before Wine runs, so a failed import is counted too. The lambda captures
    // the fixture, so importers made by separate importer() calls share one count.
    return [this](const std::string& content) {
      ++imports;
      return WineRunner::importRegistryContent(content, id, runtime);
    };
  }
  RegistryDefaults::Export exporter() {
    return [this](const std::string& key) { return WineRunner::exportRegistryKey(key, id, runtime); };
  }
  // Exports the key anew on each call and parses the text into value name and raw data. Names come
  // back in lower case, strings keep their quotes, and a key without values gives an empty map.
  std::map<std::string, std::string> live(const std::string& key) { return RegistryDefaults::data(exporter()(key), key); }
};

TEST_F(PrefixFilesInPrefix, VC14FixRunTwiceKeepsTheUsersDLLAndChangesNothingTheSecondTime) {
  const fs::path fixtures = Kit::windowsFixtureDir("x86_64");
  if (!fs::exists(fixtures / "vc14-payload-msvcp140.dll")) GTEST_SKIP() << "the Windows build is off";
  const fs::path root = temp / "runtime";
  const fs::path payload = root / Fix::kVC14PayloadRelativeDirectory;
  fs::create_directories(payload);
  for (const auto name : Fix::kVC14RuntimeFamilyOverrides) {
    fs::copy_file(fixtures / ("vc14-payload-" + std::string(name) + ".dll"), payload / (std::string(name) + ".dll"));
  }
  // The user's own msvcp140.dll, and Wine's own vcruntime140.dll as the prefix has it.
  const fs::path system32 = prefix / "drive_c/windows/system32";
  // copy_file without options fails on an existing target, so any copy from the template has to go
  // first.
  fs::remove(system32 / "msvcp140.dll");
  fs::copy_file(fixtures / "pe-exports.dll", system32 / "msvcp140.dll");
  const std::string users = readFile(system32 / "msvcp140.dll");
  ASSERT_TRUE(fs::exists(system32 / "vcruntime140.dll")) << "Wine's own copy";

  // A game in the bottle's Steam library.
  const fs::path library = prefix / "drive_c/Program Files (x86)/Steam";
  // The name of this file becomes the AppDefaults subkey checked below; its content is just two
  // bytes.
  kelmar::testing::writeFile(library / "steamapps/common/Game/Game.exe", "MZ");
  library::SteamInstalledGame game;
  game.appID = 480;
  game.name = "Game";
  game.installDir = "Game";
  game.libraryURL = library;
  const std::vector<library::SteamInstalledGame> inventory = {game};

  const auto now = std::chrono::system_clock::now();
  const auto first = Fix::applyKnownFixes(root, prefix, inventory, importer(), now);
  // Twelve payload names less the user's msvcp140.dll leaves 11 copied.
  EXPECT_EQ(first.copiedDLLNames.size(), 11u);
  EXPECT_EQ(std::count(first.copiedDLLNames.begin(), first.copiedDLLNames.end(), "msvcp140.dll"), 0);
  EXPECT_EQ(first.appliedExecutableNames, std::vector<std::string>{"Game.exe"});
  EXPECT_EQ(imports, 1);
  EXPECT_EQ(readFile(system32 / "msvcp140.dll"), users);
  // Wine's own copy, unlike the user's DLL, is replaced by the payload's.
  EXPECT_EQ(readFile(system32 / "vcruntime140.dll"), readFile(payload / "vcruntime140.dll"));

  const std::string key = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\Game.exe\\DllOverrides";
  const auto rows = live(key);
  // All twelve names get a row, msvcp140 included, although its DLL was not copied.
  EXPECT_EQ(rows.size(), 12u);
  for (const auto name : Fix::kVC14RuntimeFamilyOverrides) EXPECT_EQ(rows.at(std::string(name)), "\"native\"") << name;
  const std::string manifest = readFile(first.manifestURL);

  // Passes a time one hour later, so a manifest rewritten with that time in it would no longer
  // equal the first one.
  const auto second = Fix::applyKnownFixes(root, prefix, inventory, importer(), now + std::chrono::hours(1));
  EXPECT_TRUE(second.copiedDLLNames.empty());
  EXPECT_EQ(second.installedDLLNames, first.installedDLLNames);
  EXPECT_EQ(imports, 1) << "nothing left to import";
  EXPECT_EQ(readFile(first.manifestURL), manifest);
  EXPECT_EQ(readFile(system32 / "msvcp140.dll"), users) << "kept the second time too";

  // Without the payload every recorded row goes again.
  const auto cleanup = Fix::applyKnownFixes(std::nullopt, prefix, inventory, importer(), now);
  EXPECT_FALSE(cleanup.payloadAvailable);
  EXPECT_TRUE(live(key).empty());
  EXPECT_FALSE(fs::exists(first.manifestURL));
}

TEST_F(PrefixFilesInPrefix, RegistryDefaultsAddOnlyMissingValuesProvenByExport) {
  const std::string key = "HKEY_CURRENT_USER\\Software\\Wine\\Direct3D";
  // Calls Wine directly instead of through importer(), so imports stays 0 and the later count of 1
  // belongs to ensure() alone.
  ASSERT_EQ(WineRunner::importRegistryContent("REGEDIT4\n\n[" + key + "]\n\"csmt\"=dword:00000000\n\n", id, runtime), 0)
      << wineLogs;
  Kit::stopServer(prefix);  // user.reg on disk holds the value now

  const std::string path = "C:\\Shader \"Cache\"";
  // CSMT differs from the stored csmt in both case and data. It has to be matched without regard
  // to case and left alone, so only ShaderCachePath is added.
  EXPECT_TRUE(RegistryDefaults::ensure(key, {{"CSMT", "1"}, {"ShaderCachePath", path}}, prefix, exporter(), importer(),
                                       true));
  const auto values = live(key);
  EXPECT_EQ(values.at("csmt"), "dword:00000000") << "present with other data: never overwritten";
  // The path C:\Shader "Cache" is exported with each backslash doubled and each inner quote
  // escaped, inside outer quotes; the C++ literal escapes all of that once more.
  EXPECT_EQ(values.at("shadercachepath"), "\"C:\\\\Shader \\\"Cache\\\"\"");
  EXPECT_EQ(imports, 1);
  // The same attempt is not made again in this process.
  EXPECT_FALSE(RegistryDefaults::ensure(key, {{"ShaderCachePath", path}}, prefix, exporter(), importer(), true));
  EXPECT_EQ(imports, 1);
}

}  // namespace
}  // namespace kelmar::graphics::prefix
