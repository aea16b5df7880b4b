// Thread counts follow the processors the scheduler lets this process use (its
// affinity, as `taskset -c 0,1` narrows it), not the machine's count.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "async/ConcurrentFor.h"
#include "base/ProcessorCount.h"

namespace {

std::vector<int> allowedProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> allowed;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return allowed;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) allowed.push_back(i);
  }
  return allowed;
}

// Runs `body` on a thread of its own narrowed to the first `count` allowed processors,
// so the test program's own threads keep theirs.
template <class Body>
void onProcessors(const std::vector<int>& allowed, std::size_t count, Body body) {
  std::thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (std::size_t k = 0; k < count; ++k) CPU_SET(allowed[k], &set);
    ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
    body();
  }).join();
}

TEST(ProcessorCount, ThreadCountsFollowTheAffinity) {
  const auto allowed = allowedProcessors();
  ASSERT_FALSE(allowed.empty());
  EXPECT_EQ(kelmar::usableProcessorCount(), allowed.size());
  if (allowed.size() < 3) GTEST_SKIP() << "needs three processors to narrow to one and two";
  for (const std::size_t count : {std::size_t{1}, std::size_t{2}}) {
    onProcessors(allowed, count, [&] {
      EXPECT_EQ(kelmar::usableProcessorCount(), count);
      EXPECT_EQ(kelmar::processorBoundThreads(8), count);
      EXPECT_EQ(kelmar::processorBoundThreads(1), 1u);
    });
  }
}

// A parallel loop sized by the processors runs on this thread alone when it has one.
TEST(ProcessorCount, AParallelLoopOnOneProcessorStartsNoHelpers) {
  const auto allowed = allowedProcessors();
  if (allowed.size() < 2) GTEST_SKIP() << "needs two processors to narrow to one";
  onProcessors(allowed, 1, [&] {
    std::mutex mutex;
    std::set<std::thread::id> workers;
    std::atomic<std::size_t> sum{0};
    kelmar::async::concurrentFor(512, [&](std::size_t index) {
      std::size_t value = index;
      for (int i = 0; i < 20000; ++i) value = value * 6364136223846793005u + 1442695040888963407u;
      sum += value & 1;
      const std::lock_guard lock(mutex);
      workers.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(workers, std::set<std::thread::id>{std::this_thread::get_id()});
  });
}

}  // namespace
