#pragma once
// Holds a failed game run back from failure reporting while a launch of the same game
// on one of its fallback backends is recent: that retry answers the failure. Pure.
#include <chrono>
#include <vector>

#include "graphics/plans/GraphicsBackendLaunchRecord.h"
#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::outcomes::GraphicsBackendFallbackRetryCoordinator {

// The window the failure report flow passes: five minutes.
inline constexpr double kRetryFreshnessWindowSeconds = 300;

// Whether a launch on `launch` counts as a fallback retry of a run that failed on
// `failed`: DXMT falls back to DXVK, D3DMetal or the built-in path, DXVK to D3DMetal or
// the built-in path, WineMetalGL to the built-in path; nothing else has a fallback.
bool isRetryTarget(graphics::plans::GraphicsBackend launch, history::LocalCompatibilityBackend failed);

// The given records that may be reported, in their order: a record is left out while
// the newest observed fallback launch of its game after its start is at most
// `retryFreshnessWindow` seconds old. Prepared-profile launches never count.
std::vector<history::LocalCompatibilityRunRecord> recordsForFailureReporting(
    const std::vector<history::LocalCompatibilityRunRecord>& records,
    const std::vector<graphics::plans::GraphicsBackendLaunchRecord>& launches,
    std::chrono::system_clock::time_point now, double retryFreshnessWindow = kRetryFreshnessWindowSeconds);

}  // namespace kelmar::outcomes::GraphicsBackendFallbackRetryCoordinator
