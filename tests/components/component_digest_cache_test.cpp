#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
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


// Overwrites the start of `file` with `bytes` in place (same inode, same size when the
// bytes fit) and puts its access and modification times back to the nanosecond, as a
// writer hiding its change would: only the change time moves. `before` receives the
// file's state from before the write.
void overwriteKeepingTimes(const fs::path& file, std::string_view bytes, struct stat* before = nullptr) {
  struct stat state {};
  ASSERT_EQ(::stat(file.c_str(), &state), 0);
  if (before) *before = state;
  untilTheChangeTimeCanMove(file);
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  const timespec times[2] = {state.st_atim, state.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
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

  // Same inode, same size, same modification time to the nanosecond.
  struct stat before {};
  ASSERT_NO_FATAL_FAILURE(overwriteKeepingTimes(file, "ARCHIVE", &before));
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(DigestCache::sha256Hex(file), kelmar::Sha256::hexOf("ARCHIVE bytes"));

  // And the set in force refuses the altered archive.
  RuntimeComponentStore store = RuntimeComponentStore::standard(dir / "rc" / "cache", dir / "rc" / "component-lock.json");
  auto set = cacheBootstrapSet(store, dir / "sources");
  const fs::path dxvk = set.lock.resolvedSet()->dxvkArchiveURL();
  settle(dxvk);
  store.loadResolvedSet();
  ASSERT_NO_FATAL_FAILURE(overwriteKeepingTimes(dxvk, "A", &before));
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
  RuntimeComponentStore store = RuntimeComponentStore::standard(dir / "rc" / "cache", dir / "rc" / "component-lock.json");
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

// A new process starts with an empty memory; clear() stands for that below.
TEST_F(DigestMemory, TheRecordCarriesDigestsToTheNextProcess) {
  const fs::path record = dir / ".digests";
  const fs::path file = dir / "archive.tar.xz";
  writeFile(file, "archive bytes");
  settle(file);
  ASSERT_EQ(DigestCache::sha256Hex(file), kelmar::Sha256::hexOf("archive bytes"));
  DigestCache::keepRecord(record, {file, dir / "never hashed"});

  DigestCache::clear();
  DigestCache::adoptRecord(record);
  EXPECT_EQ(DigestCache::sha256Hex(file), kelmar::Sha256::hexOf("archive bytes"));
  EXPECT_EQ(DigestCache::statistics().hits, 1u);
  EXPECT_EQ(DigestCache::statistics().misses, 0u);
  // Nothing changed, so the record is not written again.
  const auto written = DigestCache::currentState(record);
  DigestCache::keepRecord(record, {file});
  EXPECT_EQ(DigestCache::currentState(record), written);
}

// Each change happens while no process runs: only the record links the file to its
// digest, and the file must no longer match it.
TEST_F(DigestMemory, AChangeBetweenProcessesIsSeenThroughTheRecord) {
  const fs::path record = dir / ".digests";
  const fs::path file = dir / "archive.tar.xz";
  struct Change {
    const char* what;
    std::function<void()> apply;
    std::string bytes;
  };
  const std::vector<Change> changes{
      {"rewritten in place with its times put back",
       [&] { overwriteKeepingTimes(file, "ARCHIVE"); },
       "ARCHIVE bytes"},
      {"replaced with the old time",
       [&] {
         auto time = fs::last_write_time(file);
         writeFile(dir / "other", "Archive Bytes");
         fs::rename(dir / "other", file);
         fs::last_write_time(file, time);
       },
       "Archive Bytes"},
      {"grown", [&] { writeFile(file, "archive bytes, longer"); }, "archive bytes, longer"},
      {"removed and written again", [&] {
         fs::remove(file);
         writeFile(file, "archive bytez");
         settle(file);
       },
       "archive bytez"},
  };
  for (const auto& c : changes) {
    writeFile(file, "archive bytes");
    settle(file);
    DigestCache::clear();
    ASSERT_EQ(DigestCache::sha256Hex(file), kelmar::Sha256::hexOf("archive bytes"));
    DigestCache::keepRecord(record, {file});

    c.apply();
    DigestCache::clear();
    DigestCache::adoptRecord(record);
    EXPECT_EQ(DigestCache::sha256Hex(file), kelmar::Sha256::hexOf(c.bytes)) << c.what;
    EXPECT_EQ(DigestCache::statistics().hits, 0u) << c.what;
  }
}

TEST_F(DigestMemory, ADamagedRecordIsIgnored) {
  const fs::path record = dir / ".digests";
  const fs::path file = dir / "archive.tar.xz";
  writeFile(file, "archive bytes");
  settle(file);
  DigestCache::sha256Hex(file);
  DigestCache::keepRecord(record, {file});
  const std::string sound = readFile(record);
  const std::string wrong = kelmar::Sha256::hexOf("other bytes");
  const std::string right = kelmar::Sha256::hexOf("archive bytes");
  ASSERT_NE(sound.find(right), std::string::npos);

  std::string forged = sound;
  forged.replace(forged.find(right), right.size(), wrong);
  const std::vector<std::pair<const char*, std::string>> records{
      {"empty", ""},
      {"torn", sound.substr(0, sound.size() - 10)},
      {"a digest altered", forged},
      {"another format", "kelmar-component-digests 2" + sound.substr(sound.find(' ', 25))},
  };
  for (const auto& [what, text] : records) {
    writeFile(record, text);
    DigestCache::clear();
    DigestCache::adoptRecord(record);
    EXPECT_EQ(DigestCache::sha256Hex(file), right) << what;
    EXPECT_EQ(DigestCache::statistics().hits, 0u) << what;
  }
  DigestCache::clear();
  DigestCache::adoptRecord(dir / "no record");
  EXPECT_EQ(DigestCache::sha256Hex(file), right);
}

namespace {

// A feed of the releases the test cached from local files.
class LocalFeed : public RuntimeComponentFetching {
 public:
  std::vector<RuntimeComponentRelease> releases;
  RuntimeComponentFeed fetchComponents(const std::string&, const std::string&, std::stop_token) override {
    return {"macos", "stable", releases};
  }
  void downloadComponent(const RuntimeComponentRelease&, const fs::path&, const RuntimeComponentDownloadProgress&,
                         std::stop_token) override {
    throw std::logic_error("local releases are copied, never downloaded");
  }
};

}  // namespace

TEST_F(DigestMemory, AStartOverAnUnchangedSetReadsNoArchiveAndWritesNothing) {
  auto feed = std::make_shared<LocalFeed>();
  RuntimeComponentStore store(feed, dir / "rc" / "cache", dir / "rc" / "component-lock.json");
  auto set = cacheBootstrapSet(store, dir / "sources");
  feed->releases = set.releases;
  const auto start = [&] {
    DigestCache::clear();
    auto result = store.ensureCurrentComponents("macos", "stable", {});
    EXPECT_EQ(result.resolved, *set.lock.resolvedSet());
    return result;
  };
  start();  // hashes every archive and records the digests
  const auto lock = DigestCache::currentState(store.lockURL());
  const auto record = DigestCache::currentState(store.cacheRoot() / DigestCache::kRecordName);
  ASSERT_TRUE(record.valid);

  start();
  EXPECT_EQ(DigestCache::statistics().misses, 0u);
  EXPECT_GE(DigestCache::statistics().hits, set.lock.components.size());
  EXPECT_EQ(DigestCache::currentState(store.lockURL()), lock);
  EXPECT_EQ(DigestCache::currentState(store.cacheRoot() / DigestCache::kRecordName), record);
}

TEST_F(DigestMemory, AStartSeesAnArchiveAlteredSinceTheLastOne) {
  auto feed = std::make_shared<LocalFeed>();
  RuntimeComponentStore store(feed, dir / "rc" / "cache", dir / "rc" / "component-lock.json");
  auto set = cacheBootstrapSet(store, dir / "sources");
  feed->releases = set.releases;
  DigestCache::clear();
  store.ensureCurrentComponents("macos", "stable", {});

  // Between starts, the archive is rewritten in place and its times put back.
  const fs::path dxvk = set.lock.resolvedSet()->dxvkArchiveURL();
  const std::string bytes = readFile(dxvk);
  ASSERT_NO_FATAL_FAILURE(overwriteKeepingTimes(dxvk, "X"));
  DigestCache::clear();
  DigestCache::adoptRecord(store.cacheRoot() / DigestCache::kRecordName);
  try {
    store.loadResolvedSet();
    FAIL() << "the altered archive loaded";
  } catch (const RuntimeComponentStoreError& e) {
    EXPECT_EQ(e.kase(), RuntimeComponentStoreError::Case::checksumMismatch);
  }

  // The next start finds it wrong and fetches it again.
  DigestCache::clear();
  auto result = store.ensureCurrentComponents("macos", "stable", {});
  EXPECT_EQ(result.resolved, *set.lock.resolvedSet());
  EXPECT_EQ(readFile(dxvk), bytes);
}
