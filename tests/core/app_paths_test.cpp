/*
 * Checks where AppPaths places its files and folders below the data home, and what asking for a
 * path does to the disk. Accessors create folders as a side effect, and a folder removed later
 * stays gone, so results depend on what ran earlier in the same process and data home. The tests
 * therefore count on starting without a logs folder or a previous logsDir() call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/AppPaths.h"
#include "platform/StandardFolders.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar::core;

namespace {
fs::path dataHome() { return kelmar::platform::StandardFolders::applicationSupportDirectory(); }
}

TEST(AppPaths, DocumentAccessorCreatesParentFoldersButNoFile) {
  const fs::path manifest = AppPaths::compatibilityRecipeManifestURL();
  EXPECT_EQ(manifest, dataHome() / "Kelmar" / "compatibility" / "recipes" / "managed-launch-options.json");
  EXPECT_TRUE(fs::is_directory(dataHome() / "Kelmar" / "compatibility" / "recipes"));
  EXPECT_FALSE(fs::exists(manifest));
  // Only the folders on the way were made.
  EXPECT_FALSE(fs::exists(dataHome() / "Kelmar" / "logs"));
}

TEST(AppPaths, RemovedFolderIsNotRecreated) {
  const fs::path logs = AppPaths::logsDir();
  ASSERT_TRUE(fs::is_directory(logs));
  // fs::remove() throws on a folder that isn't empty, so nothing may have written into logs by
  // now.
  fs::remove(logs);
  EXPECT_EQ(AppPaths::logsDir(), logs);
  EXPECT_FALSE(fs::exists(logs));
}

TEST(AppPaths, LayoutUnderRoot) {
  const fs::path root = AppPaths::root();
  EXPECT_EQ(root, dataHome() / "Kelmar");
  const std::pair<fs::path, const char*> table[] = {
      {AppPaths::bottlesDir(), "bottles"},
      {AppPaths::runtimeComponentCacheDir(), "runtime-components/cache"},
      {AppPaths::runtimeComponentLockURL(), "runtime-components/component-lock.json"},
      {AppPaths::diagnosticsPackagesDir(), "diagnostics/packages"},
      {AppPaths::pendingDiagnosticsFailureReportsURL(), "diagnostics/pending-failure-reports.json"},
      {AppPaths::compatibilityLaunchBackupsDir(), "compatibility/launch-backups"},
      {AppPaths::compatibilityRecipeBackupsDir(), "compatibility/recipes/backups"},
      {AppPaths::appUpdatePolicyCacheURL(), "updates/update-policy-cache.json"},
      {AppPaths::appleGraphicsPolicyCacheURL(), "updates/apple-graphics-policy-cache.json"},
  };
  // The streamed rel names the failing row, since all rows share this one assertion.
  for (const auto& [path, rel] : table) EXPECT_EQ(path, root / rel) << rel;
}

// The process stops at once with status 1 (no abort and its core dump), and runs no
// static destructor on its way out.
TEST(AppPaths, FileInTheWayStopsTheProcess) {
  fs::create_directories(dataHome() / "Kelmar");
  kelmar::testing::writeFile(dataHome() / "Kelmar" / "logs", "not a folder");
  // EXPECT_EXIT makes the call in a child process, so the exit doesn't end the test run; the
  // pattern is matched against the child's stderr.
  EXPECT_EXIT(AppPaths::logsDir(), ::testing::ExitedWithCode(1), "Cannot create directory .*/Kelmar/logs: ");
}

// A trailing dot or space in any component counts, including the file name: "Games." and "x.exe."
// give true. The special components "." and ".." don't count, nor does a leading dot as in
// ".hidden".
TEST(AppPaths, NeedsDotFreeAlias) {
  const std::pair<const char*, bool> cases[] = {
      {"/Users/a/Games./x.exe", true}, {"/Users/a/My Game /x.exe", true}, {"/Users/a/./x.exe", false},
      {"/Users/a/../x.exe", false},    {"/Users/a/.hidden/x.exe", false}, {"/Users/a/x.exe.", true},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(AppPaths::needsDotFreeAlias(path), expected) << path;
}
