// The NGX rows in a real copied prefix through Wine's own reg import and export: the
// system's rows taken back, a foreign row of the same name kept, and a failing import
// reported with its status while every row stays.
#include <gtest/gtest.h>

#include "base/Text.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "core/WineBottleRuns.h"
#include "core/WineRegistryFile.h"
#include "graphics/prefix/metalfx/MetalFXSupport.h"
#include "graphics/prefix/RegistryDefaults.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::graphics::prefix {
namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
namespace MetalFX = MetalFXSupport;
namespace WineRunner = core::WineRunner;
using core::WineRegistryValue;

class NGXRowsInPrefix : public ::testing::Test {
 protected:
  Kit::RunLogs wineLogs{kelmar::core::AppPaths::logsDir()};
  const std::string id = "ngx-rows";
  fs::path prefix;
  core::RuntimeLocator runtime{Kit::standInRuntimeRoot(), core::RuntimeManifest::runtime01()};
  const std::string core = std::string(MetalFX::kNGXCoreKeyPath);
  const std::string global = std::string(MetalFX::kNGXGlobalKeyPath);
  const std::string driver = std::string(MetalFX::kNVLDDMKMKeyPath);
  const std::string flag = std::string(MetalFX::kNGXDriverFlagName);

  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    prefix = core::BottleManager::bottleURL(id);
    fs::create_directories(prefix.parent_path());
    Kit::copyTemplatePrefix(prefix);
  }
  void TearDown() override { Kit::stopServer(prefix); }

  // The system's core path and driver flag under Global, a foreign string flag under
  // nvlddmkm and a neighbour value; then written to system.reg.
  void writeRows() {
    const std::string content = core::WineRegistryFile::content({
        {core, {WineRegistryValue("FullPath", "C:\\kelmar\\ngx\\"), WineRegistryValue("Neighbour", "kept")}},
        {global, {WineRegistryValue::dword(flag, 1)}},
        {driver, {WineRegistryValue(flag, "1")}},
    });
    ASSERT_EQ(WineRunner::importRegistryContent(content, id, runtime), 0) << wineLogs;
    Kit::stopServer(prefix);
  }
  std::map<std::string, std::string> live(const std::string& key) {
    return RegistryDefaults::data(WineRunner::exportRegistryKey(key, id, runtime), key);
  }
  MetalFX::ExportOperation exporter() {
    return [this](const std::string& key) { return WineRunner::exportRegistryKey(key, id, runtime); };
  }
};

TEST_F(NGXRowsInPrefix, TakesBackOwnRowsAndKeepsForeignOnes) {
  writeRows();
  EXPECT_TRUE(MetalFX::clearNGXCorePath(prefix, exporter(), [this](const std::string& content) {
    return WineRunner::importRegistryContent(content, id, runtime);
  }));

  const auto coreValues = live(core);
  EXPECT_FALSE(coreValues.contains("fullpath"));
  EXPECT_EQ(coreValues.at("neighbour"), "\"kept\"");
  EXPECT_FALSE(live(global).contains(Text::lowercased(flag)));
  EXPECT_EQ(live(driver).at(Text::lowercased(flag)), "\"1\"");

  // Nothing of the system's is left to take back once the file catches up.
  Kit::stopServer(prefix);
  int imports = 0;
  EXPECT_FALSE(MetalFX::clearNGXCorePath(prefix, exporter(), [&](const std::string&) {
    ++imports;
    return 0;
  }));
  EXPECT_EQ(imports, 0);
}

TEST_F(NGXRowsInPrefix, AFailingImportReportsItsStatusAndKeepsTheRows) {
  writeRows();
  std::int32_t status = 0;
  try {
    MetalFX::clearNGXCorePath(prefix, exporter(), [&](const std::string&) {
      // A file reg import refuses.
      status = WineRunner::importRegistryContent("not a registry file\n", id, runtime);
      return status;
    });
    ADD_FAILURE() << "no error";
  } catch (const RegistryDefaults::Failure& failure) {
    EXPECT_NE(status, 0);
    EXPECT_EQ(failure, RegistryDefaults::Failure::importFailed(status));
  }
  EXPECT_EQ(live(core).at("fullpath"), "\"C:\\\\kelmar\\\\ngx\\\\\"");
  EXPECT_EQ(live(global).at(Text::lowercased(flag)), "dword:00000001");
}

}  // namespace
}  // namespace kelmar::graphics::prefix
