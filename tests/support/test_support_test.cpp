// The shared test main and helpers: every test of the suite relies on them keeping the
// process away from the real account and giving it a main thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "async/MainThread.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar::testing;

namespace {

fs::path env(const char* name) {
  const char* value = std::getenv(name);
  return value ? fs::path(value) : fs::path();
}

TEST(TestMain, PointsHomeAndXdgFoldersAtAFreshTemporaryFolder) {
  const fs::path home = env("HOME");
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(home.parent_path().filename().string().rfind("kelmar-test-", 0), 0u) << home;
  EXPECT_EQ(home.parent_path().parent_path(), fs::temp_directory_path());
  const std::pair<const char*, const char*> expected[] = {
      {"XDG_DATA_HOME", ".local/share"},
      {"XDG_CONFIG_HOME", ".config"},
      {"XDG_CACHE_HOME", ".cache"},
      {"XDG_STATE_HOME", ".local/state"},
  };
  for (const auto& [name, relative] : expected) {
    EXPECT_EQ(env(name), home / relative) << name;
    EXPECT_TRUE(fs::is_directory(env(name))) << name;
    EXPECT_TRUE(fs::is_empty(env(name))) << name;
  }
}

TEST(TestMain, PointsTheBundleAtTheBuildTree) {
  EXPECT_EQ(env("KELMAR_BUNDLE_DIR"), kelmar::testing::bundleDir());
  EXPECT_EQ(binaryDir(), kelmar::testing::binaryDir());
  EXPECT_TRUE(fs::exists(sourceDir() / "tests" / "support" / "TestSupport.h"));
}

TEST(TestMain, InstallsARunLoopMainThreadOnTheTestThread) {
  auto& main = testMainThread();
  EXPECT_EQ(kelmar::async::installedMainThread(), &main);
  EXPECT_TRUE(main.isCurrent());

  bool ranOnMain = false;
  std::thread worker([&] {
    EXPECT_FALSE(main.isCurrent());
    main.post([&] { ranOnMain = main.isCurrent(); });
  });
  worker.join();
  EXPECT_TRUE(main.runUntil([&] { return ranOnMain; }, std::chrono::seconds(5)));
}

TEST(TempDir, IsRemovedWithReadOnlyContentAndLinksLeftUntouched) {
  fs::path kept = TempDir().path();  // a separate folder a link points at
  TempDir outside;
  writeFile(outside / "target/file", "keep");
  fs::path removed;
  {
    TempDir temp;
    removed = temp.path();
    EXPECT_TRUE(fs::is_directory(removed));
    writeFile(temp / "a/b/file.txt", "x");
    fs::create_directory_symlink(outside / "target", temp / "a/link");
    ::chmod((temp / "a/b").c_str(), 0500);
    ::chmod((temp / "a").c_str(), 0500);
  }
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_EQ(readFile(outside / "target/file"), "keep");
  EXPECT_EQ(fs::status(outside / "target").permissions() & fs::perms::owner_write, fs::perms::owner_write);
}

TEST(Files, WriteCreatesParentsAndReadReturnsTheExactBytes) {
  TempDir temp;
  const std::string bytes("line\r\n\0binary\xff", 14);
  writeFile(temp / "x/y/z.bin", bytes);
  EXPECT_EQ(readFile(temp / "x/y/z.bin"), bytes);
  writeFile(temp / "x/y/z.bin", "short");
  EXPECT_EQ(readFile(temp / "x/y/z.bin"), "short");
  EXPECT_THROW(readFile(temp / "missing"), std::runtime_error);
}

}  // namespace
