// The inotify file-event layer: recursive watches for folders that appear later,
// coalescing into batches, and failures that are reported.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/FileEvents.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using kelmar::platform::FileEventStream;
using kelmar::testing::TempDir;
using namespace std::chrono_literals;

namespace {
// Each test runs a stream over a temporary tree and checks what reaches its callback. The
// Collector stores the batches under its mutex, and waitFor blocks until a path has been seen or
// 30 seconds pass. Seen paths are kept, so one that arrived before the wait still counts. The
// callback holds a pointer to the Collector, which must therefore outlive the stream.
struct Collector {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::vector<std::string>> batches;
  std::set<std::string> seen;
  FileEventStream::Callback callback() {
    return [this](std::vector<std::string> paths) {
      std::lock_guard lock(mutex);
      // Copied before the move below, which leaves `paths` unusable.
      seen.insert(paths.begin(), paths.end());
      batches.push_back(std::move(paths));
      arrived.notify_all();
    };
  }
  bool waitFor(const std::string& path) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, 30s, [&] { return seen.contains(path); });
  }
};
}  // namespace

TEST(FileEvents, WatchesFoldersMadeLaterAndCoalescesBatches) {
  TempDir temp;
  fs::create_directories(temp / "root/existing");
  Collector collector;
  // Declared after the collector, so it is destroyed first.
  FileEventStream stream({temp / "root"}, 1.0, collector.callback());
  std::string error;
  ASSERT_TRUE(stream.start(&error)) << error;
  // One watch per folder: "root" and "root/existing".
  EXPECT_EQ(stream.watchCount(), 2u);

  std::ofstream(temp / "root/existing/a.txt") << "a";
  ASSERT_TRUE(collector.waitFor((temp / "root/existing/a.txt").string()));

  fs::create_directories(temp / "root/new/deeper");
  std::ofstream(temp / "root/new/deeper/b.txt") << "b";
  ASSERT_TRUE(collector.waitFor((temp / "root/new/deeper/b.txt").string()));
  // Once the new folders are watched, later files there arrive too.
  std::ofstream(temp / "root/new/deeper/c.txt") << "c";
  ASSERT_TRUE(collector.waitFor((temp / "root/new/deeper/c.txt").string()));
  // The two from the start plus "new" and "new/deeper".
  EXPECT_EQ(stream.watchCount(), 4u);

  // The stream is still running and may add a batch during the loop.
  std::lock_guard lock(collector.mutex);
  for (const auto& batch : collector.batches) {
    std::set<std::string> unique(batch.begin(), batch.end());
    EXPECT_EQ(unique.size(), batch.size()) << "a batch names each path once";
  }
}

TEST(FileEvents, ARootThatCannotBeWatchedFailsTheStart) {
  TempDir temp;
  std::ofstream(temp / "file") << "x";
  for (const fs::path& root : {temp / "missing", temp / "file"}) {
    FileEventStream stream({root}, 1.0, [](std::vector<std::string>) {});
    std::string error;
    EXPECT_FALSE(stream.start(&error)) << root;
    EXPECT_NE(error.find(root.string()), std::string::npos) << error;
  }
  FileEventStream stopped({temp.path()}, 1.0, [](std::vector<std::string>) {});
  ASSERT_TRUE(stopped.start());
  stopped.stop();
  // Stopping is final: a stopped stream cannot be started again.
  EXPECT_FALSE(stopped.start());
}
