#pragma once
// The machine's memory figures and thermal state, sampled for the diagnostics, and a
// small process-wide history of the newest samples.
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "platform/HostMemory.h"

namespace kelmar::steam {

using Date = std::chrono::system_clock::time_point;

// How an embedding document writes its dates.
enum class DateEncoding { iso8601, iso8601WithFraction, referenceSeconds };

struct SystemMemorySnapshot {
  uint64_t physicalBytes = 0;
  uint64_t freeBytes = 0;
  uint64_t compressedBytes = 0;
  uint64_t swapUsedBytes = 0;
  std::optional<int32_t> pressureLevel;

  bool operator==(const SystemMemorySnapshot&) const = default;

  // Absent when the host's memory statistics cannot be read.
  static std::optional<SystemMemorySnapshot> current();
  // From given host figures (the parts of current() that are not reading).
  static SystemMemorySnapshot from(const platform::HostMemory::Statistics& statistics,
                                   std::optional<int32_t> pressureLevel);

  nlohmann::json toJSON() const;
  // Throws Json::DecodingError on a missing or mistyped field.
  static SystemMemorySnapshot fromJSON(const nlohmann::json& object);
};

struct SystemResourceSample {
  Date sampledAt;
  SystemMemorySnapshot memory;
  int thermalState = 0;  // 0 nominal, 1 fair, 2 serious, 3 critical

  bool operator==(const SystemResourceSample&) const = default;

  nlohmann::json toJSON(DateEncoding dates) const;
  static SystemResourceSample fromJSON(const nlohmann::json& object, DateEncoding dates);
};

namespace SystemResourceLog {

inline constexpr size_t kCapacity = 240;

// Records a sample taken now, stamped `date`; nothing when memory cannot be read.
void record(Date date);
// The last `limit` samples (recorded order) stamped within [start, end].
std::vector<SystemResourceSample> samples(Date start, Date end, size_t limit);

}  // namespace SystemResourceLog

}  // namespace kelmar::steam
