#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "async/Cancellation.h"
#include "async/ConcurrentFor.h"
#include "async/Clock.h"
#include "async/MainThread.h"
#include "async/SerialQueue.h"
#include "async/WorkerPool.h"
#include "base/ProcessorCount.h"
#include "support/HeldMainThread.h"
#include "support/TestSupport.h"

using namespace kelmar;
using namespace kelmar::async;
using namespace std::chrono_literals;

// Each priority has workers of its own: user-initiated work runs while every utility
// worker is held, utility work runs while every user-initiated one is, and each kind is
// taken in the order it came.
TEST(WorkerPool, EachPriorityHasWorkersOfItsOwnAndKeepsItsOrder) {
  WorkerPool pool(1);
  for (const Priority held : {Priority::utility, Priority::userInitiated}) {
    const Priority other = held == Priority::utility ? Priority::userInitiated : Priority::utility;
    std::mutex m;
    std::vector<int> order;
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    pool.detach(held, [opened] { opened.wait(); });  // occupies the only worker of its kind
    for (int i = 0; i < 3; ++i) pool.detach(held, [&, i] { std::lock_guard l(m); order.push_back(100 + i); });
    for (int i = 0; i < 3; ++i) pool.detach(other, [&, i] { std::lock_guard l(m); order.push_back(i); });
    ASSERT_EQ(pool.submit(other, [] { return 1; }).wait_for(10s), std::future_status::ready)
        << "the other kind waited behind the held worker";
    {
      std::lock_guard l(m);
      EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    }
    gate.set_value();
    pool.submit(held, [] {}).wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 100, 101, 102}));
  }
}

// Once the process asks for it, utility workers run at the lower priority before their
// next job, and user-initiated workers keep the one the process has.
TEST(WorkerPool, UtilityWorkersYieldOnceAskedAndUserInitiatedOnesKeepTheirPriority) {
  const auto priority = [] {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  };
  const int started = priority();
  WorkerPool pool(1);
  EXPECT_EQ(pool.submit(Priority::utility, priority).get(), started) << "not before it is asked";
  WorkerPool::yieldUtilityWork();
  EXPECT_EQ(pool.submit(Priority::utility, priority).get(), std::max(started, WorkerPool::kUtilityNice));
  EXPECT_EQ(pool.submit(Priority::userInitiated, priority).get(), started);
  EXPECT_EQ(priority(), started) << "the asking thread keeps its own";
}

// A hold keeps new utility work back, never user-initiated work, until its last token
// is let go of; work kept back then runs, every job of it.
TEST(WorkerPool, AHoldKeepsNewUtilityWorkBackUntilItsLastTokenGoes) {
  WorkerPool pool(2);
  auto first = pool.holdUtilityWork(1h);
  auto second = pool.holdUtilityWork(1h);
  std::vector<std::future<void>> kept;
  std::atomic<int> ran{0};
  for (int i = 0; i < 4; ++i) {
    // Not through submit(): a wait on the pool's future would end the hold.
    auto done = std::make_shared<std::promise<void>>();
    kept.push_back(done->get_future());
    pool.detach(Priority::utility, [&ran, done] {
      ++ran;
      done->set_value();
    });
  }
  EXPECT_EQ(pool.submit(Priority::userInitiated, [] { return 1; }).wait_for(10s), std::future_status::ready)
      << "user-initiated work is not held";
  EXPECT_EQ(kept.front().wait_for(200ms), std::future_status::timeout);
  first.release();
  EXPECT_EQ(kept.front().wait_for(200ms), std::future_status::timeout) << "one token is still kept";
  EXPECT_EQ(ran.load(), 0);
  second.release();
  for (auto& done : kept) EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ran.load(), 4);
}

// A hold nobody lets go of ends at its limit; a wait for a result the hold keeps back
// (a future of the pool, a utility queue's drain) ends it at once, and a token from
// before such an end releases nothing of a later hold.
TEST(WorkerPool, AHoldEndsAtItsLimitOrWhenSomeoneWaitsForWhatItKeepsBack) {
  {
    // Told through a promise of its own: a wait on the pool's future would end the hold.
    std::promise<std::chrono::steady_clock::time_point> started;
    auto start = started.get_future();
    WorkerPool pool(1);
    const auto taken = std::chrono::steady_clock::now();
    auto hold = pool.holdUtilityWork(300ms);
    pool.detach(Priority::utility, [&started] { started.set_value(std::chrono::steady_clock::now()); });
    ASSERT_EQ(start.wait_for(10s), std::future_status::ready) << "the limit did not end the hold";
    EXPECT_GE(start.get() - taken, 300ms) << "it ran before the hold's limit";
  }
  const auto endsTheHold = [](const char* name, const std::function<void(WorkerPool&)>& wait) {
    WorkerPool pool(1);
    auto hold = pool.holdUtilityWork(1h);
    auto waited = std::async(std::launch::async, [&] { wait(pool); });
    if (waited.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << name << " waited behind the hold";
      hold.release();
    }
    waited.wait();
    // The ended hold's token releases nothing of a new one.
    auto later = pool.holdUtilityWork(1h);
    hold.release();
    auto done = std::make_shared<std::promise<void>>();
    auto kept = done->get_future();
    pool.detach(Priority::utility, [done] { done->set_value(); });
    EXPECT_EQ(kept.wait_for(200ms), std::future_status::timeout) << name << ": the later hold was released";
    later.release();
    EXPECT_EQ(kept.wait_for(10s), std::future_status::ready) << name;
  };
  endsTheHold("a future's get()", [](WorkerPool& pool) { EXPECT_EQ(pool.submit(Priority::utility, [] { return 3; }).get(), 3); });
  endsTheHold("a future's wait()", [](WorkerPool& pool) { pool.submit(Priority::utility, [] {}).wait(); });
  endsTheHold("a utility queue's drain", [](WorkerPool& pool) {
    SerialQueue queue(Priority::utility, pool);
    std::atomic<bool> ran{false};
    queue.enqueue([&ran](std::stop_token) { ran = true; });
    queue.drain();
    EXPECT_TRUE(ran.load());
  });
}

// Waiting for a result of the same pool is refused at the wait (one worker: it would
// wait for ever); any other thread waits as usual, and so does a job of another pool.
TEST(WorkerPoolDeathTest, AJobWaitingForItsOwnPoolAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        WorkerPool pool(1);
        pool.submit(Priority::utility, [&pool] { return pool.submit(Priority::utility, [] { return 1; }).get(); }).get();
      },
      "waits for a result of the same pool");
  WorkerPool pool(1);
  WorkerPool other(1);
  EXPECT_EQ(other.submit(Priority::utility, [&pool] { return pool.submit(Priority::utility, [] { return 2; }).get(); }).get(), 2);
}

TEST(SerialQueue, RunsOneAtATimeInOrderAndSkipsCancelledJobs) {
  SerialQueue queue;
  std::atomic<int> running{0}, maxRunning{0};
  std::vector<int> order;
  std::vector<std::future<int>> results;
  std::stop_source cancelled;
  cancelled.request_stop();
  for (int i = 0; i < 20; ++i) {
    results.push_back(queue.enqueue(
        [&, i](std::stop_token) {
          int now = ++running;
          maxRunning = std::max(maxRunning.load(), now);
          std::this_thread::sleep_for(1ms);
          order.push_back(i);
          --running;
          return i * 2;
        },
        i == 7 ? cancelled.get_token() : std::stop_token{}));
  }
  for (int i = 0; i < 20; ++i) {
    if (i == 7) {
      EXPECT_THROW(results[i].get(), CancellationError);
    } else {
      EXPECT_EQ(results[i].get(), i * 2);
    }
  }
  EXPECT_EQ(maxRunning.load(), 1);
  ASSERT_EQ(order.size(), 19u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(RunLoopMainThread, PostedWorkRunsOnTheLoopThreadInOrder) {
  RunLoopMainThread& main = kelmar::testing::testMainThread();
  std::vector<int> order;
  std::atomic<bool> onMain{true};
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i) main.post([&, i] { onMain = onMain && main.isCurrent(); order.push_back(i); });
  });
  worker.join();
  main.postAfter(30ms, [&] { order.push_back(99); });
  EXPECT_TRUE(main.runUntil([&] { return order.size() == 6; }, 2000ms));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 99}));
  EXPECT_TRUE(onMain);
  EXPECT_FALSE(main.isCurrent() == false);
}

// A job whose captures post from their destructor (a task's owner ending its work when
// the last job holding it goes) neither deadlocks the loop nor loses that post.
TEST(RunLoopMainThread, AJobsCapturesMayPostWhenTheyAreDestroyed) {
  RunLoopMainThread& main = kelmar::testing::testMainThread();
  int ended = 0;
  struct PostsWhenDestroyed {
    PostsWhenDestroyed(RunLoopMainThread* main, int* ended) : main(main), ended(ended) {}
    RunLoopMainThread* main;
    int* ended;
    ~PostsWhenDestroyed() {
      main->post([ended = ended] { ++*ended; });
    }
  };
  main.post([owner = std::make_shared<PostsWhenDestroyed>(&main, &ended)] {});
  main.drain();
  EXPECT_EQ(ended, 1);
}

// The test main's loop stands aside for the test, and comes back after it.
class NoMainThread : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = installedMainThread();
    setMainThread(nullptr);
  }
  void TearDown() override { setMainThread(previous_); }

  MainThread* previous_ = nullptr;
};

// A worker that outlives the event loop hands its result back after the loop's main
// thread has gone: the job is dropped and said so, its captures are let go (one of
// them posting again as it goes), and the worker carries on.
TEST_F(NoMainThread, APostAfterTheMainThreadIsUninstalledIsDroppedQuietly) {
  struct PostsWhenDestroyed {
    explicit PostsWhenDestroyed(std::atomic<int>* destroyed) : destroyed(destroyed) {}
    std::atomic<int>* destroyed;
    ~PostsWhenDestroyed() {
      destroyed->fetch_add(1);
      mainThread().post([] {});
    }
  };
  std::atomic<int> destroyed{0};
  std::atomic<bool> ran{false};
  bool workerThrew = false;
  bool current = true;
  ::testing::internal::CaptureStderr();
  std::thread worker([&] {
    try {
      mainThread().post([&ran, owner = std::make_shared<PostsWhenDestroyed>(&destroyed)] { ran = true; });
      mainThread().postAfter(10ms, [&ran] { ran = true; });
      current = mainThread().isCurrent();
    } catch (...) {
      workerThrew = true;
    }
  });
  worker.join();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(workerThrew);
  EXPECT_FALSE(ran);
  EXPECT_EQ(destroyed.load(), 1) << "the dropped job's captures are let go";
  EXPECT_FALSE(current) << "no thread is the main thread while none is installed";
  EXPECT_EQ(logged, "") << "a headless run's output stays its own";

  // Installed again, the same calls reach it.
  RunLoopMainThread loop;
  setMainThread(&loop);
  mainThread().post([&ran] { ran = true; });
  EXPECT_TRUE(mainThread().isCurrent());
  EXPECT_EQ(loop.drain(), 1);
  EXPECT_TRUE(ran);
  setMainThread(nullptr);
}

// What a model keeps of the main thread follows the one installed: once the loop it was
// made under is gone, a post no longer reaches that loop.
TEST_F(NoMainThread, AKeptMainThreadFollowsTheInstalledOne) {
  auto first = std::make_unique<RunLoopMainThread>();
  setMainThread(first.get());
  MainThread& kept = mainThread();
  setMainThread(nullptr);
  first.reset();
  EXPECT_NO_THROW(kept.post([] {}));
  RunLoopMainThread second;
  setMainThread(&second);
  int ran = 0;
  kept.post([&ran] { ++ran; });
  EXPECT_EQ(second.drain(), 1);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(installedMainThread(), &second);
  setMainThread(nullptr);
}

using kelmar::testing::HeldMainThread;

// A worker's question runs on the main thread and hands back what it throws.
TEST_F(NoMainThread, AWorkersQuestionIsAnsweredOnTheMainThread) {
  HeldMainThread main;
  setMainThread(&main);
  std::thread::id askedOn;
  auto answered = std::async(std::launch::async, [&] { askMainThread([&] { askedOn = std::this_thread::get_id(); }); });
  auto failed = std::async(std::launch::async, [] { askMainThread([] { throw std::runtime_error("no answer"); }); });
  ASSERT_TRUE(main.waitForAPost(20s));
  while (answered.wait_for(1ms) != std::future_status::ready || failed.wait_for(1ms) != std::future_status::ready)
    main.runAll();
  EXPECT_NO_THROW(answered.get());
  EXPECT_EQ(askedOn, std::this_thread::get_id());
  EXPECT_THROW(failed.get(), std::runtime_error);
  setMainThread(nullptr);
  EXPECT_THROW(askMainThread([] { ADD_FAILURE() << "asked with no main thread"; }), MainThreadGone);
}

// A question the main thread has not begun ends when that main thread can no longer
// answer it: uninstalled at the quit, replaced by another, or its job dropped unrun.
// The worker's wait then ends with MainThreadGone, and the question never runs.
TEST_F(NoMainThread, AQuestionNotBegunEndsWithTheMainThreadItWasAskedOf) {
  struct Row {
    const char* what;
    std::function<void(HeldMainThread&)> end;
  };
  HeldMainThread other;
  const Row rows[] = {
      {"uninstalled", [](HeldMainThread&) { setMainThread(nullptr); }},
      {"replaced", [&other](HeldMainThread&) { setMainThread(&other); }},
      {"its job dropped", [](HeldMainThread& main) { main.dropAll(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    HeldMainThread main;
    setMainThread(&main);
    std::atomic<bool> ran{false};
    auto asked = std::async(std::launch::async, [&] { askMainThread([&] { ran = true; }); });
    ASSERT_TRUE(main.waitForAPost(20s));
    row.end(main);
    ASSERT_EQ(asked.wait_for(20s), std::future_status::ready) << "the worker still waits";
    EXPECT_THROW(asked.get(), MainThreadGone);
    main.runAll();
    EXPECT_FALSE(ran) << "a withdrawn question is never run";
    setMainThread(nullptr);
  }
}

TEST(Clock, SystemSleepIsInterruptedByStop) {
  std::stop_source source;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    source.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SystemClock::shared().sleep(Seconds(30), source.get_token()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  stopper.join();
  EXPECT_TRUE(SystemClock::shared().sleep(Seconds(0.01)));
}

TEST(Clock, ManualClockAdvancesOnSleep) {
  ManualClock clock;
  const auto start = clock.now();
  const auto mono = clock.monotonicNow();
  EXPECT_TRUE(clock.sleep(Seconds(2.5)));
  clock.advance(Seconds(1));
  EXPECT_EQ(std::chrono::duration<double>(clock.now() - start).count(), 3.5);
  EXPECT_EQ(std::chrono::duration<double>(clock.monotonicNow() - mono).count(), 3.5);
  EXPECT_EQ(clock.sleepCount(), 1);
  std::stop_source s;
  s.request_stop();
  EXPECT_FALSE(clock.sleep(Seconds(1), s.get_token()));
}

TEST(ConcurrentFor, RunsEveryIndexOnceAndRethrowsTheLowestFailure) {
  for (const unsigned threads : {0u, 1u, 3u, 16u}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<int>> runs(200);
    concurrentFor(runs.size(), [&](std::size_t i) { runs[i].fetch_add(1); }, threads);
    for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
    concurrentFor(0, [](std::size_t) { FAIL() << "no index to run"; }, threads);

    // 40 and 7 fail, 40 first in time: the loop in order would have met 7 first. Alone,
    // the caller's thread starts nothing after the failure.
    const unsigned effective = threads != 0 ? threads : kelmar::processorBoundThreads(8);
    std::atomic<bool> fortyFailed{false};
    std::atomic<std::size_t> started{0};
    try {
      concurrentFor(
          1000,
          [&](std::size_t i) {
            started.fetch_add(1);
            if (i == 40) {
              fortyFailed = true;
              throw std::runtime_error("40");
            }
            if (i == 7) {
              while (effective > 1 && !fortyFailed) std::this_thread::yield();
              throw std::runtime_error("7");
            }
          },
          threads);
      ADD_FAILURE() << "no failure came back";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "7");
    }
    if (effective == 1) {
      EXPECT_EQ(started.load(), 8u);
    }
  }
}
