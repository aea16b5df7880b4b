#pragma once
// Memory and thermal figures of this host, from /proc and /sys (under the host root).
// Stateless; callable from any thread.
#include <cstdint>
#include <optional>

namespace kelmar::platform::HostMemory {

struct Statistics {
  uint64_t physicalBytes = 0;    // MemTotal
  uint64_t freeBytes = 0;        // MemFree
  uint64_t compressedBytes = 0;  // Zswapped (memory held compressed in zswap), 0 without zswap
  uint64_t swapUsedBytes = 0;    // SwapTotal - SwapFree, 0 when either is missing
};

// Absent when /proc/meminfo cannot be read or lacks MemTotal or MemFree.
std::optional<Statistics> statistics();

// The kernel's memory-pressure level on the scale the design uses (1 normal, 2 warning,
// 4 critical), judged from the stall figures of /proc/pressure/memory: "full" stalls
// above 10 % over the last 10 s are critical, "some" stalls above 10 % a warning.
// Absent when the file cannot be read (kernels without pressure information).
std::optional<int32_t> pressureLevel();

// 0 nominal, 1 fair, 2 serious, 3 critical: the highest trip point (passive, hot,
// critical) any thermal zone of /sys/class/thermal has reached; 0 when none reports.
int thermalState();

}  // namespace kelmar::platform::HostMemory
