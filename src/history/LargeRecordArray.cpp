/*
 * Helps with large arrays by asking for huge pages, splitting work over threads and faulting pages
 * in ahead of use. The two paging helpers do nothing where the system headers lack the advice
 * flag, and they ignore its failure, since it affects speed and not contents. The threaded helpers
 * give the calling thread a part too and join their threads before returning, so the data need
 * only outlive the call.
 */
#include "history/LargeRecordArray.h"

#include <cstdint>
#include <sys/mman.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "base/ProcessorCount.h"

namespace kelmar::history {

void adviseHugePages(const void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // The start is rounded up and the end down to 2 MiB, leaving whole huge pages inside the array:
  // 3 to 9 MiB becomes 4 to 8 MiB. An array too small to hold one gives an end at or below the
  // start.
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (begin + bytes) & ~(kHugePage - 1);
  if (!data || end <= first) return;
  // Only the advice's range changes; the allocation itself stays the allocator's.
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void inParts(std::size_t count, std::size_t leastPart, const std::function<void(std::size_t, std::size_t)>& work) {
  const unsigned threads = processorBoundThreads(8);
  // With 8 threads, 1000 items and a least part of 300 there are 3 parts of up to 334 items:
  // 0-334, 334-668 and 668-1000.
  const std::size_t parts = std::min<std::size_t>(threads, count / std::max<std::size_t>(leastPart, 1));
  if (parts < 2) {
    // An empty array also comes here, so the work must accept the range 0 to 0.
    work(0, count);
    return;
  }
  const std::size_t each = (count + parts - 1) / parts;
  std::vector<std::exception_ptr> failures(parts);
  const auto part = [&](std::size_t p) {
    try {
      // Rounding up can use up the items early, and the limits then give the last parts empty
      // ranges: 10 items in 8 parts of 2 leave three parts empty.
      work(std::min(count, p * each), std::min(count, (p + 1) * each));
    } catch (...) {
      // An exception leaving a thread would end the program. Each part writes its own slot, so no
      // lock is needed.
      failures[p] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t p = 1; p < parts; ++p) {
    try {
      helpers.emplace_back(part, p);
    } catch (const std::system_error&) {
      part(p);  // no thread to be had: this one does the part
    }
  }
  part(0);
  for (auto& helper : helpers) helper.join();
  // Thrown only after the joins, when no part is still running; the lowest-numbered failure wins
  // and the others are dropped.
  for (auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

void makePagesPresent(void* data, std::size_t bytes, unsigned most) {
#if defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
  constexpr std::uintptr_t kPage = 4096;
  constexpr std::size_t kLeastBytes = std::size_t(16) << 20;
  if (!data || bytes < kLeastBytes) return;
  // Keeps to whole 4 KiB pages inside the array, as madvise needs a page-aligned start.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
  if (end <= begin) return;
  const unsigned threads = processorBoundThreads(std::max(1u, most));
  // Parts of whole huge pages, so no two threads fault in the same one.
  const std::uintptr_t part = ((end - begin) / threads + kHugePage - 1) & ~(kHugePage - 1);
  const auto populate = [](std::uintptr_t from, std::uintptr_t to) {
    // Faults the pages in for writing without changing their contents; if it fails, they appear at
    // first touch as usual.
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  };
  std::vector<std::thread> helpers;
  // The caller's own part absorbs the uneven start, so the helpers begin on huge-page boundaries.
  // For 1 to 65 MiB and 4 threads a part is 16 MiB: the caller takes 1-18, the helpers 18-34,
  // 34-50 and 50-65.
  std::uintptr_t at = std::min(end, ((begin + kHugePage - 1) & ~(kHugePage - 1)) + part);
  for (std::uintptr_t from = at; from < end; from += part) {
    try {
      helpers.emplace_back(populate, from, std::min(end, from + part));
    } catch (const std::system_error&) {
      populate(from, std::min(end, from + part));  // no thread to be had: this one does it
    }
  }
  populate(begin, at);
  for (auto& helper : helpers) helper.join();
#else
  (void)data;
  (void)bytes;
  (void)most;
#endif
}

}  // namespace kelmar::history
