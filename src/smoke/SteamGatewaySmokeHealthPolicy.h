#pragma once
// How many stability samples a smoke cycle takes and how far apart, and the verdict
// over those samples and the text Steam appended to its logs meanwhile. Pure.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "steam/SteamProcessMonitorSnapshots.h"

namespace kelmar::smoke {

struct SteamGatewaySmokeHealthAssessment {
  int64_t stableSampleCount = 0;
  int64_t webhelperRestartCount = 0;
  std::vector<std::string> failureReasons;  // empty: healthy
  bool operator==(const SteamGatewaySmokeHealthAssessment&) const = default;
};

namespace SteamGatewaySmokeHealthPolicy {

inline constexpr int64_t kMinimumSampleCount = 3;
inline constexpr double kStabilityWindowSeconds = 12;

struct SamplingConfiguration {
  int64_t count = 0;
  double intervalSeconds = 1;
  bool operator==(const SamplingConfiguration&) const = default;
};

// The interval is the requested one when finite and above 0, raised to 1 s, else 1 s;
// the count is at least max(3, ceil(12 / interval) + 1).
SamplingConfiguration samplingConfiguration(std::optional<int64_t> requestedCount,
                                            std::optional<double> requestedIntervalSeconds);

SteamGatewaySmokeHealthAssessment assess(const std::vector<steam::SteamProcessSnapshot>& snapshots,
                                         const std::vector<std::string>& appendedLogTexts,
                                         const std::vector<std::string>& logReadFailureReasons);

// Each text once, at its first position.
std::vector<std::string> orderedUnique(const std::vector<std::string>& texts);

}  // namespace SteamGatewaySmokeHealthPolicy
}  // namespace kelmar::smoke
