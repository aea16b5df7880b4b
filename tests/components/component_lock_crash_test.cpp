// The component lock file under SIGKILL, written and read through its store: a run
// killed at any moment leaves a lock that is one it wrote, whole, and the next write
// leaves nothing else beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "ComponentTestKit.h"
#include "components/RuntimeComponentStore.h"
#include "support/KillRounds.h"
#include "support/TestSupport.h"

namespace kelmar::components {
namespace {

namespace fs = std::filesystem;
using testkit::lockOf;
using testkit::paperEntry;

// Lock number `n`: every bootstrap component at version "<n>" (NW.js at its one
// factless version), the moment tied to `n`.
RuntimeComponentLock lockNumber(long n) {
  std::vector<RuntimeComponentLockEntry> entries;
  for (auto id : RuntimeComponentID::bootstrapCases()) {
    entries.push_back(paperEntry(id, std::to_string(n)));
  }
  auto lock = lockOf(entries);
  lock.updatedAt += std::chrono::seconds(n);
  return lock;
}

long numberOf(const RuntimeComponentLock& lock) {
  const long n = std::chrono::duration_cast<std::chrono::seconds>(lock.updatedAt - lockOf({}).updatedAt).count();
  return lock == lockNumber(n) ? n : -1;
}

TEST(ComponentLockCrash, KilledWriterLeavesAWholeLockAndNoStrayFiles) {
  // In memory: a kill tests the rename, not the flush, and hundreds of flushes to a busy
  // disk took longer than the test's limit.
  kelmar::testing::MemoryFolder dir;
  const RuntimeComponentStore store = RuntimeComponentStore::standard(dir / "cache", dir / "state" / "component-lock.json");
  store.writeLock(lockNumber(0));

  long seen = 0;
  kelmar::testing::WriteTimer timer;
  kelmar::testing::killRounds(
      200, [&] { return timer.span(3); },
      [&](const std::function<void()>& started) {
        long n = numberOf(store.readLock());
        auto next = lockNumber(++n);
        started();
        for (;;) {
          store.writeLock(next);
          next = lockNumber(++n);
        }
      },
      [&](int round) {
        const long n = numberOf(store.readLock());
        ASSERT_GE(n, seen) << "round " << round << ": the lock is torn, mixed or older than before";
        // The store's own readers see it whole as well.
        const auto seed = store.lockedEntryIfKnown(RuntimeComponentID::steamBaselineSeed);
        ASSERT_TRUE(seed && *seed) << "round " << round;
        seen = n;
        const auto next = lockNumber(++seen);
        timer.time([&] { store.writeLock(next); });
        std::vector<fs::path> others;
        for (const auto& entry : fs::directory_iterator(dir / "state")) {
          if (entry.path() != store.lockURL()) others.push_back(entry.path());
        }
        EXPECT_EQ(others, std::vector<fs::path>{}) << "round " << round;
      });
  EXPECT_GT(seen, 200);
}

}  // namespace
}  // namespace kelmar::components
