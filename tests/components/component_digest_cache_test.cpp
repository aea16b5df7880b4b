#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ComponentTestKit.h"
#include "components/RuntimeComponentDigestCache.h"
#include "components/RuntimeComponentStore.h"
#include "components/RuntimeComponentStoreError.h"
#include "base/Sha256.h"
#include "support/TestSupport.h"

using namespace kelmar::components;
using namespace kelmar::components::testkit;
using ID = RuntimeComponentID;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
namespace fs = std::filesystem;
namespace DigestCache = kelmar::components::RuntimeComponentDigestCache;

namespace {

class DigestMemory : public ::testing::Test {
 protected:
  void SetUp() override { DigestCache::clear(); }
  TempDir dir;
};

}  // namespace

TEST_F(DigestMemory, UnchangedSettledFileIsReadOnce) {
  const fs::path file = dir / "archive.tar.xz";
  writeFile(file, "archive bytes");
  settle(file);
  const std::string digest = kelmar::Sha256::hexOf("archive bytes");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(DigestCache::sha256Hex(file), digest);
  EXPECT_EQ(DigestCache::statistics().misses, 1u);
  EXPECT_EQ(DigestCache::statistics().hits, 2u);
}

TEST_F(DigestMemory, AnyChangeOfTheFileIsSeen) {
  const fs::path file = dir / "archive.tar.xz";
  writeFile(file, "archive bytes");
  settle(file);
  ASSERT_EQ(DigestCache::sha256Hex(file), kelmar::Sha256::hexOf("archive bytes"));

  struct Change {
    const char* what;
    std::function<void()> apply;
    std::string bytes;
  };
  const std::vector<Change> changes{
      // Same size, rewritten in place: a new modification time.
      {"rewritten in place", [&] { writeFile(file, "archive bytez"); }, "archive bytez"},
      // Same size and the old time restored by hand, but a new file: a new inode.
      {"replaced with the old time",
       [&] {
         auto time = fs::last_write_time(file);
         writeFile(dir / "other", "ARCHIVE BYTES");
         fs::rename(dir / "other", file);
         fs::last_write_time(file, time);
       },
       "ARCHIVE BYTES"},
      {"grown", [&] { writeFile(file, "archive bytes, longer"); }, "archive bytes, longer"},
  };
  for (const auto& c : changes) {
    c.apply();
    EXPECT_EQ(DigestCache::sha256Hex(file), kelmar::Sha256::hexOf(c.bytes)) << c.what;
    settle(file);
    EXPECT_EQ(DigestCache::sha256Hex(file), kelmar::Sha256::hexOf(c.bytes)) << c.what;
  }
}

TEST_F(DigestMemory, FreshlyWrittenFilesAreNotRemembered) {
  // Written within the file system's time granularity, a same-size rewrite could keep
  // the same time; such files are hashed every time until they have settled.
  const fs::path file = dir / "fresh";
  writeFile(file, "fresh");
  DigestCache::sha256Hex(file);
  DigestCache::sha256Hex(file);
  EXPECT_EQ(DigestCache::statistics().hits, 0u);
  EXPECT_EQ(DigestCache::statistics().misses, 2u);
}

TEST_F(DigestMemory, MissingFilesFailEveryTime) {
  EXPECT_THROW(DigestCache::sha256Hex(dir / "missing"), kelmar::Error);
  writeFile(dir / "missing", "now here");
  EXPECT_EQ(DigestCache::sha256Hex(dir / "missing"), kelmar::Sha256::hexOf("now here"));
}

TEST_F(DigestMemory, RepeatedLoadsOfTheSetHashEachArchiveOnce) {
  RuntimeComponentStore store(nullptr, dir / "rc" / "cache", dir / "rc" / "component-lock.json");
  auto set = cacheBootstrapSet(store, dir / "sources");
  for (const auto& entry : set.lock.components) settle(entry.localPath);
  DigestCache::clear();

  // Many callers at once, on many threads.
  std::vector<std::thread> threads;
  std::atomic<int> loaded{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        if (store.loadResolvedSet() == *set.lock.resolvedSet()) ++loaded;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(loaded.load(), 40);
  const size_t files = set.lock.components.size();
  // Each file is read at least once and at most once per thread that raced on it.
  EXPECT_GE(DigestCache::statistics().misses, files);
  EXPECT_LE(DigestCache::statistics().misses, files * 8);
  EXPECT_EQ(DigestCache::statistics().hits + DigestCache::statistics().misses, files * 40);

  // The set's result is unchanged by the memory: an altered archive still fails.
  const fs::path dxvk = set.lock.resolvedSet()->dxvkArchiveURL();
  std::string bytes = readFile(dxvk);
  bytes.back() ^= 1;
  writeFile(dxvk, bytes);
  try {
    store.loadResolvedSet();
    FAIL() << "an altered archive loaded";
  } catch (const RuntimeComponentStoreError& e) {
    EXPECT_EQ(e.kase(), RuntimeComponentStoreError::Case::checksumMismatch);
    EXPECT_EQ(e.text(), "dxvk");
  }
}
