#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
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

// The cache's clock runs an hour ahead, so files written by the test count as settled
// without waiting; tests of the settling rule itself restore the real clock.
class DigestMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    DigestCache::clear();
    DigestCache::setClock([] { return static_cast<long long>(::time(nullptr)) + 3600; });
  }
  void TearDown() override { DigestCache::setClock({}); }
  TempDir dir;
};

// Waits until a change made now gets a later change time than the file's current one
// (the file system's clock ticks a few milliseconds apart).
void untilTheChangeTimeCanMove(const fs::path& file) {
  const auto changed = DigestCache::currentState(file);
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > changed.changedSeconds ||
        (now.tv_sec == changed.changedSeconds && now.tv_nsec > changed.changedNanoseconds))
      return;
    std::this_thread::yield();
  }
}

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

// A writer can put the modification time back; the change time moves regardless.
TEST_F(DigestMemory, AnInPlaceRewriteWithItsTimePutBackIsSeen) {
  const fs::path file = dir / "archive.tar.xz";
  writeFile(file, "archive bytes");
  settle(file);
  ASSERT_EQ(DigestCache::sha256Hex(file), kelmar::Sha256::hexOf("archive bytes"));
  ASSERT_EQ(DigestCache::sha256Hex(file), kelmar::Sha256::hexOf("archive bytes"));
  ASSERT_EQ(DigestCache::statistics().hits, 1u) << "remembered";

  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  untilTheChangeTimeCanMove(file);
  {
    // Same inode, same size, same modification time to the nanosecond.
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "ARCHIVE", 7, 0), 7);
    ::close(fd);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(DigestCache::sha256Hex(file), kelmar::Sha256::hexOf("ARCHIVE bytes"));

  // And the set in force refuses the altered archive.
  RuntimeComponentStore store(nullptr, dir / "rc" / "cache", dir / "rc" / "component-lock.json");
  auto set = cacheBootstrapSet(store, dir / "sources");
  const fs::path dxvk = set.lock.resolvedSet()->dxvkArchiveURL();
  settle(dxvk);
  store.loadResolvedSet();
  ASSERT_EQ(::stat(dxvk.c_str(), &before), 0);
  untilTheChangeTimeCanMove(dxvk);
  {
    const int fd = ::open(dxvk.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "A", 1, 0), 1);
    ::close(fd);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, dxvk.c_str(), times, 0), 0);
  }
  try {
    store.loadResolvedSet();
    FAIL() << "an archive rewritten in place loaded";
  } catch (const RuntimeComponentStoreError& e) {
    EXPECT_EQ(e.kase(), RuntimeComponentStoreError::Case::checksumMismatch);
  }
}

TEST_F(DigestMemory, FreshlyWrittenFilesAreNotRemembered) {
  // Written within the file system's time granularity, a same-size rewrite could keep
  // the same times; such files are hashed every time until they have settled, by
  // change time too (which settle() cannot move).
  DigestCache::setClock({});
  const fs::path file = dir / "fresh";
  writeFile(file, "fresh");
  DigestCache::sha256Hex(file);
  DigestCache::sha256Hex(file);
  settle(file);
  DigestCache::sha256Hex(file);
  EXPECT_EQ(DigestCache::statistics().hits, 0u);
  EXPECT_EQ(DigestCache::statistics().misses, 3u);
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
