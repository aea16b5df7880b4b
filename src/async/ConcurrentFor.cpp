/*
 * The caller and its helper threads run the same loop, drawing indices from one atomic counter
 * until it passes the end or a body fails.
 */
#include "async/ConcurrentFor.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/ProcessorCount.h"

namespace kelmar::async {

void concurrentFor(std::size_t count, const std::function<void(std::size_t)>& body, unsigned threads) {
  if (count == 0) return;
  if (threads == 0) threads = processorBoundThreads(8);
  // The caller is the remaining thread: 3 indices with 8 threads give 2 helpers. The early return
  // for zero indices keeps this subtraction from wrapping.
  const std::size_t helpers = std::min<std::size_t>(threads, count) - 1;

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::size_t failedIndex = count;
  std::exception_ptr failure;
  const auto work = [&] {
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= count) return;
      try {
        body(index);
      } catch (...) {
        const std::lock_guard lock(mutex);
        // Every index below a failed one was already taken and will finish, so if 5 fails first
        // and 3 after it, 3 replaces it.
        if (index < failedIndex) {
          failedIndex = index;
          failure = std::current_exception();
        }
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  {
    // Leaving this block joins the helpers, which use the locals above by reference; only then can
    // the failure be read without the lock.
    std::vector<std::jthread> pool;
    pool.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the ones there (and this one) do it all
      }
    }
    work();
  }  // joined
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kelmar::async
