#include "base/ProcessorCount.h"

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <thread>

namespace kelmar {

unsigned usableProcessorCount() {
  // A set large enough for any machine's processor numbers; the fixed cpu_set_t holds
  // only 1,024, and sched_getaffinity fails on a kernel with more configured.
  for (std::size_t processors = 1024; processors <= (1u << 16); processors *= 4) {
    cpu_set_t* set = CPU_ALLOC(processors);
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(processors);
    CPU_ZERO_S(size, set);
    const bool read = ::sched_getaffinity(0, size, set) == 0;
    const int count = read ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (read) return static_cast<unsigned>(std::max(count, 1));
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

unsigned processorBoundThreads(unsigned most) { return std::clamp(usableProcessorCount(), 1u, std::max(most, 1u)); }

}  // namespace kelmar
