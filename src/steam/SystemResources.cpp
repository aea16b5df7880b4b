/*
 * Samples the host's memory and thermal state, converts the samples to and from JSON, and keeps
 * the newest ones in a process-wide list. Recording takes its readings first and then appends
 * under the list's mutex; queries copy their matches out under the same mutex, so callers never
 * hold references into the list.
 */
#include "steam/SystemResources.h"

#include <deque>
#include <mutex>

#include "base/Json.h"

namespace kelmar::steam {

namespace {

nlohmann::json encodeDate(Date date, DateEncoding dates) {
  switch (dates) {
    case DateEncoding::iso8601: return Json::encodeDateISO(date, false);
    case DateEncoding::iso8601WithFraction: return Json::encodeDateISO(date, true);
    case DateEncoding::referenceSeconds: return Json::referenceSeconds(date);
  }
  return Json::encodeDateISO(date, false);
}

// Both ISO encodings share one reader here, while reference seconds need their own, so the caller
// must pass the encoding kind the document was written with.
Date decodeDate(const nlohmann::json& object, const char* key, DateEncoding dates) {
  return dates == DateEncoding::referenceSeconds ? Json::requiredDateReference(object, key)
                                                 : Json::requiredDateISO(object, key);
}

struct Log {
  std::mutex mutex;
  std::deque<SystemResourceSample> samples;
};

Log& sharedLog() {
  // Allocated once and never destroyed, so code that still records or queries while the program
  // exits finds a live mutex and list.
  static Log& log = *new Log();
  return log;
}

}  // namespace

SystemMemorySnapshot SystemMemorySnapshot::from(const platform::HostMemory::Statistics& statistics,
                                                std::optional<int32_t> pressureLevel) {
  // The values are matched to fields by position. Four of them are 64-bit counts, so a swapped
  // pair would still compile; keep the order of the declaration.
  return SystemMemorySnapshot{statistics.physicalBytes, statistics.freeBytes, statistics.compressedBytes,
                              statistics.swapUsedBytes, pressureLevel};
}

std::optional<SystemMemorySnapshot> SystemMemorySnapshot::current() {
  const auto statistics = platform::HostMemory::statistics();
  if (!statistics) return std::nullopt;
  return from(*statistics, platform::HostMemory::pressureLevel());
}

nlohmann::json SystemMemorySnapshot::toJSON() const {
  nlohmann::json object = {{"physicalBytes", physicalBytes},
                           {"freeBytes", freeBytes},
                           {"compressedBytes", compressedBytes},
                           {"swapUsedBytes", swapUsedBytes}};
  Json::setOptional(object, "pressureLevel", pressureLevel);
  return object;
}

SystemMemorySnapshot SystemMemorySnapshot::fromJSON(const nlohmann::json& object) {
  return SystemMemorySnapshot{Json::required<uint64_t>(object, "physicalBytes"),
                              Json::required<uint64_t>(object, "freeBytes"),
                              Json::required<uint64_t>(object, "compressedBytes"),
                              Json::required<uint64_t>(object, "swapUsedBytes"),
                              Json::optional<int32_t>(object, "pressureLevel")};
}

nlohmann::json SystemResourceSample::toJSON(DateEncoding dates) const {
  return {{"sampledAt", encodeDate(sampledAt, dates)}, {"memory", memory.toJSON()}, {"thermalState", thermalState}};
}

SystemResourceSample SystemResourceSample::fromJSON(const nlohmann::json& object, DateEncoding dates) {
  return SystemResourceSample{decodeDate(object, "sampledAt", dates),
                              SystemMemorySnapshot::fromJSON(Json::required<nlohmann::json>(object, "memory")),
                              Json::required<int>(object, "thermalState")};
}

namespace SystemResourceLog {

void record(Date date) {
  // Read before the lock: the lock covers only the list operation.
  const std::optional<SystemMemorySnapshot> memory = SystemMemorySnapshot::current();
  // A failed reading leaves a gap in the history rather than a sample of zeros.
  if (!memory) return;
  SystemResourceSample sample{date, *memory, platform::HostMemory::thermalState()};
  Log& log = sharedLog();
  std::lock_guard lock(log.mutex);
  // Appending before trimming keeps the newest sample: with 240 stored, the 241st goes in and the
  // oldest goes out before the lock is released.
  log.samples.push_back(std::move(sample));
  while (log.samples.size() > kCapacity) log.samples.pop_front();
}

std::vector<SystemResourceSample> samples(Date start, Date end, size_t limit) {
  Log& log = sharedLog();
  std::lock_guard lock(log.mutex);
  // These pointers lead into the shared deque and hold only while the lock is held, hence the
  // copies made before returning.
  std::vector<const SystemResourceSample*> matching;
  for (const auto& sample : log.samples) {
    // Stamps come from the callers of record() and need not ascend, so the whole list is tested
    // instead of stopping at the first one past `end`. A start later than `end` matches nothing.
    if (sample.sampledAt >= start && sample.sampledAt <= end) matching.push_back(&sample);
  }
  // Skips the older matches: 10 matches with a limit of 3 start at index 7. The size test keeps
  // the unsigned subtraction from wrapping when there are fewer matches than the limit; a limit of
  // 0 gives an empty result.
  const size_t first = matching.size() > limit ? matching.size() - limit : 0;
  std::vector<SystemResourceSample> result;
  result.reserve(matching.size() - first);
  for (size_t i = first; i < matching.size(); ++i) result.push_back(*matching[i]);
  return result;
}

}  // namespace SystemResourceLog

}  // namespace kelmar::steam
