// The Diagnostics page's list of recent Wine calls over the log a real Wine run leaves
// in the logs folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "core/WineBottleRuns.h"
#include "diagnostics/DiagnosticsRedactor.h"
#include "support/WineTestKit.h"
#include "ui/diagnostics/rules/DiagnosticsWineCallLog.h"

namespace kelmar::ui::diagnostics {
namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;

// Runs a real registry export through Wine in a bottle copied from the template prefix, then loads
// the logs folder and checks the first listed call and the text made for copying. The order
// matters: the prefix has to exist before the export, and the export has to have left its log
// before the snapshot is loaded.
TEST(WineCallLogWine, ARealRegistryExportIsListedAndCopiesWithoutTheHomeFolder) {
  ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
  const std::string bottle = "diagnostics-calls";
  const fs::path prefix = core::BottleManager::bottleURL(bottle);
  fs::create_directories(prefix.parent_path());
  Kit::copyTemplatePrefix(prefix);
  const core::RuntimeLocator runtime{Kit::standInRuntimeRoot(), core::RuntimeManifest::runtime01()};

  const auto exported = core::WineRunner::exportRegistryKey("HKEY_CURRENT_USER\\Software\\Wine", bottle, runtime);
  // A failed ASSERT_TRUE leaves the test at once, so the server is stopped before the result is
  // checked.
  Kit::stopServer(prefix);
  ASSERT_TRUE(exported);

  const auto snapshot = DiagnosticsLocalSnapshot::loadSync(core::AppPaths::logsDir());
  ASSERT_FALSE(snapshot.calls.empty());
  const auto& call = snapshot.calls.front();
  EXPECT_EQ(snapshot.latestLogFile, call.sourceURL);
  EXPECT_EQ(call.bottle, bottle);
  EXPECT_EQ(call.program, "reg");
  EXPECT_EQ(call.title, "Read the registry");
  EXPECT_EQ(call.command, "reg export");
  ASSERT_TRUE(call.copySource);
  const std::string home = std::getenv("HOME");
  // The raw log must contain the home path; otherwise its absence from the copied text below would
  // prove nothing.
  ASSERT_NE(call.copySource->find(home), std::string::npos) << "the header names the bottle under the home folder";

  const std::string copied = DiagnosticsWineCallLog::copyText(snapshot.calls);
  EXPECT_NE(copied.find(call.time + "  reg"), std::string::npos) << copied;
  EXPECT_EQ(copied.find(home), std::string::npos) << copied;
}

}  // namespace
}  // namespace kelmar::ui::diagnostics
