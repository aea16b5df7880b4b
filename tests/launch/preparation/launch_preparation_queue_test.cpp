// The process-wide preparation queue: one job at a time in the order callers came,
// failures kept to their own caller, and a caller cancelled before its job started
// skipped without error.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "launch/preparation/GraphicsBackendSteamLaunchCoordinator.h"

namespace {

using kelmar::launch::GraphicsBackendSteamLaunchPreparationQueue;

// A job that announces it started and then waits to be let go.
struct HeldPreparationJob {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released{release.get_future().share()};
};

struct QueueOrderLog {
  std::mutex mutex;
  std::vector<int> order;
  void add(int job) {
    std::lock_guard guard(mutex);
    order.push_back(job);
  }
};

// Until `count` callers are inside run(). A caller takes its place under the queue's
// lock, so once counted, its place is fixed; the wait only yields, it never guesses a
// time.
void waitForPreparationJobs(GraphicsBackendSteamLaunchPreparationQueue& queue, uint64_t count) {
  while (queue.jobCount() < count) std::this_thread::yield();
}

TEST(LaunchPreparationQueue, JobsRunOneAtATimeInSubmissionOrderEvenAfterAFailure) {
  GraphicsBackendSteamLaunchPreparationQueue queue;
  QueueOrderLog log;
  HeldPreparationJob first;
  std::atomic<int> running = 0;
  std::atomic<int> overlaps = 0;
  const auto job = [&](int n) {
    if (++running > 1) ++overlaps;
    log.add(n);
    --running;
  };
  std::thread one([&] {
    EXPECT_THROW(queue.run([&] {
      ++running;
      first.started.set_value();
      first.released.wait();
      log.add(1);
      --running;
      throw std::runtime_error("first fails");
    }),
                 std::runtime_error);
  });
  first.started.get_future().wait();
  std::thread two([&] { EXPECT_NO_THROW(queue.run([&] { job(2); })); });
  waitForPreparationJobs(queue, 2);
  std::thread three([&] { EXPECT_NO_THROW(queue.run([&] { job(3); })); });
  waitForPreparationJobs(queue, 3);
  EXPECT_EQ(log.order, (std::vector<int>{}));
  first.release.set_value();
  one.join();
  two.join();
  three.join();
  EXPECT_EQ(log.order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(overlaps, 0);
  EXPECT_TRUE(queue.isIdle());
}

TEST(LaunchPreparationQueue, ACallerCancelledBeforeItsJobStartedIsSkippedWithoutError) {
  GraphicsBackendSteamLaunchPreparationQueue queue;
  QueueOrderLog log;
  HeldPreparationJob first;
  std::thread one([&] {
    queue.run([&] {
      first.started.set_value();
      first.released.wait();
      log.add(1);
    });
  });
  first.started.get_future().wait();

  std::stop_source secondStop;
  bool secondReturned = false;
  std::thread two([&] {
    EXPECT_NO_THROW(queue.run([&] { log.add(2); }, secondStop.get_token()));
    secondReturned = true;
  });
  waitForPreparationJobs(queue, 2);
  std::thread three([&] { queue.run([&] { log.add(3); }); });
  waitForPreparationJobs(queue, 3);
  // Cancelled while it waits behind the first.
  secondStop.request_stop();
  first.release.set_value();
  one.join();
  two.join();
  three.join();
  EXPECT_TRUE(secondReturned);
  EXPECT_EQ(log.order, (std::vector<int>{1, 3}));
  EXPECT_TRUE(queue.isIdle());
}

TEST(LaunchPreparationQueue, ACancelledCallerStillWaitsForTheJobAheadOfIt) {
  GraphicsBackendSteamLaunchPreparationQueue queue;
  HeldPreparationJob first;
  std::atomic<bool> firstDone = false;
  std::thread one([&] {
    queue.run([&] {
      first.started.set_value();
      first.released.wait();
      firstDone = true;
    });
  });
  first.started.get_future().wait();
  std::stop_source stop;
  std::promise<bool> sawFirstDone;
  std::thread two([&] {
    queue.run([] {}, stop.get_token());
    sawFirstDone.set_value(firstDone.load());
  });
  stop.request_stop();
  EXPECT_FALSE(queue.isIdle());
  first.release.set_value();
  EXPECT_TRUE(sawFirstDone.get_future().get());
  one.join();
  two.join();
  EXPECT_TRUE(queue.isIdle());
}

TEST(LaunchPreparationQueue, AJobSeesTheCancellationOfItsOwnCallerOnly) {
  GraphicsBackendSteamLaunchPreparationQueue queue;
  std::stop_source mine;
  std::stop_source other;
  bool sawOther = true;
  bool sawMine = false;
  // The job reads only the token the queue hands it: another caller's cancellation does
  // not reach it, its own caller's does.
  queue.run(
      [&](std::stop_token stop) {
        other.request_stop();
        sawOther = stop.stop_requested();
        mine.request_stop();
        sawMine = stop.stop_requested();
      },
      mine.get_token());
  EXPECT_FALSE(sawOther);
  EXPECT_TRUE(sawMine);
  EXPECT_TRUE(queue.isIdle());
}

}  // namespace
