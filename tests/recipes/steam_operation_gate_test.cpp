// The first-come, first-served gate around Steam operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/CancellationError.h"
#include "recipes/CompatibilityRecipeSteamOperationGate.h"

using kelmar::recipes::CompatibilityRecipeSteamOperationGate;
using namespace std::chrono_literals;

namespace {

// Waits, without sleeping, until `count` callers stand in line.
void awaitWaiters(const CompatibilityRecipeSteamOperationGate& gate, std::size_t count) {
  while (gate.waiterCount() != count) std::this_thread::yield();
}

// A bound against hanging forever when the gate is broken; no test depends on it.
constexpr auto kBound = 60s;

}  // namespace

TEST(SteamOperationGate, HandsOverOldestWaiterFirst) {
  CompatibilityRecipeSteamOperationGate gate;
  std::mutex mutex;
  std::vector<char> order;
  auto record = [&](char who) {
    std::lock_guard lock(mutex);
    order.push_back(who);
  };
  std::promise<void> releaseA;
  std::latch aHolds(1);
  std::thread a([&] {
    gate.withLock([&] {
      aHolds.count_down();
      record('A');
      releaseA.get_future().wait();
    });
  });
  aHolds.wait();
  EXPECT_TRUE(gate.isLocked());
  std::thread b([&] { gate.withLock([&] { record('B'); }); });
  awaitWaiters(gate, 1);
  std::thread c([&] { gate.withLock([&] { record('C'); }); });
  awaitWaiters(gate, 2);
  releaseA.set_value();
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(order, (std::vector<char>{'A', 'B', 'C'}));
  EXPECT_FALSE(gate.isLocked());
  EXPECT_EQ(gate.waiterCount(), 0u);

  // Released with nobody waiting: the next caller takes it at once, and gets the result.
  EXPECT_EQ(gate.withLock([] { return 42; }), 42);
  EXPECT_FALSE(gate.isLocked());
  // A body that throws still releases the gate.
  EXPECT_THROW(gate.withLock([]() -> int { throw std::runtime_error("body"); }), std::runtime_error);
  EXPECT_FALSE(gate.isLocked());
}

TEST(SteamOperationGate, ACancelledWaiterLeavesAtOnceAndIsSkipped) {
  CompatibilityRecipeSteamOperationGate gate;
  std::promise<void> releaseHolder;
  std::latch holds(1);
  std::thread holder([&] {
    gate.withLock([&] {
      holds.count_down();
      releaseHolder.get_future().wait();  // a holder that hangs until the test lets it go
    });
  });
  holds.wait();

  std::stop_source cancelled;
  bool cancelledRan = false;
  auto waiting = std::async(std::launch::async, [&] {
    gate.withLock([&] { cancelledRan = true; }, cancelled.get_token());
  });
  awaitWaiters(gate, 1);
  std::atomic<bool> laterRan = false;
  auto later = std::async(std::launch::async, [&] { gate.withLock([&] { laterRan = true; }); });
  awaitWaiters(gate, 2);

  // Cancelling ends the wait while the holder still hangs.
  cancelled.request_stop();
  ASSERT_EQ(waiting.wait_for(kBound), std::future_status::ready);
  EXPECT_THROW(waiting.get(), kelmar::CancellationError);
  EXPECT_EQ(gate.waiterCount(), 1u);
  EXPECT_TRUE(gate.isLocked());

  releaseHolder.set_value();
  holder.join();
  ASSERT_EQ(later.wait_for(kBound), std::future_status::ready);
  later.get();
  EXPECT_TRUE(laterRan);
  EXPECT_FALSE(cancelledRan);
  EXPECT_FALSE(gate.isLocked());

  // Already cancelled: it never waits and never runs.
  std::stop_source before;
  before.request_stop();
  EXPECT_THROW(gate.withLock([&] { cancelledRan = true; }, before.get_token()), kelmar::CancellationError);
  EXPECT_FALSE(cancelledRan);
  EXPECT_FALSE(gate.isLocked());
}

TEST(SteamOperationGate, ManyCallersNeverOverlap) {
  CompatibilityRecipeSteamOperationGate gate;
  std::atomic<int> inside = 0, most = 0, done = 0;
  std::vector<std::thread> threads;
  std::vector<std::stop_source> stops(16);
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 50; ++round) {
        try {
          gate.withLock(
              [&] {
                const int now = ++inside;
                most = std::max(most.load(), now);
                --inside;
              },
              stops[i].get_token());
          ++done;
        } catch (const kelmar::CancellationError&) {
        }
        if (round == 25 && i % 4 == 0) stops[i].request_stop();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_FALSE(gate.isLocked());
  EXPECT_EQ(gate.waiterCount(), 0u);
  EXPECT_GE(done.load(), 12 * 50);
}
