/*
 * Filters failed runs against the launches that followed them, keeping no state between calls. For
 * each record recordsForFailureReporting asks fallbackLaunch for the newest qualifying launch,
 * which leaves the choice of backend to isRetryTarget, and then weighs that launch's age against
 * `now`.
 */
#include "outcomes/runs/GraphicsBackendFallbackRetryCoordinator.h"

#include <optional>

namespace kelmar::outcomes::GraphicsBackendFallbackRetryCoordinator {

namespace {

using graphics::plans::GraphicsBackend;
using graphics::plans::GraphicsBackendLaunchRecord;
using history::LocalCompatibilityBackend;
using Date = std::chrono::system_clock::time_point;

// The newest observed launch of the app after `after` on a fallback of `source`.
std::optional<Date> fallbackLaunch(Date after, std::uint64_t appID, LocalCompatibilityBackend source,
                                   const std::vector<GraphicsBackendLaunchRecord>& launches) {
  std::optional<Date> newest;
  for (const auto& launch : launches) {
    // The time comparison is strict: a launch stamped at the very start of the run does not count
    // as a retry of it.
    if (launch.kind != GraphicsBackendLaunchRecord::Kind::observedProcess || launch.steamAppID != appID ||
        launch.launchedAt <= after || !isRetryTarget(launch.backend, source))
      continue;
    if (!newest || launch.launchedAt > *newest) newest = launch.launchedAt;
  }
  return newest;
}

}  // namespace

bool isRetryTarget(GraphicsBackend launch, LocalCompatibilityBackend failed) {
  switch (failed) {
    case LocalCompatibilityBackend::dxmt:
      return launch == GraphicsBackend::dxvk || launch == GraphicsBackend::d3DMetal ||
             launch == GraphicsBackend::wineBuiltin;
    case LocalCompatibilityBackend::dxvk:
      return launch == GraphicsBackend::d3DMetal || launch == GraphicsBackend::wineBuiltin;
    case LocalCompatibilityBackend::wineMetalGL:
      return launch == GraphicsBackend::wineBuiltin;
    case LocalCompatibilityBackend::d3DMetal:
    case LocalCompatibilityBackend::wineBuiltin:
    case LocalCompatibilityBackend::mesaGL:
    case LocalCompatibilityBackend::unknown:
      return false;
  }
  // Reached only by a value outside the listed cases, which thus has no fallback.
  return false;
}

std::vector<history::LocalCompatibilityRunRecord> recordsForFailureReporting(
    const std::vector<history::LocalCompatibilityRunRecord>& records,
    const std::vector<GraphicsBackendLaunchRecord>& launches, Date now, double retryFreshnessWindow) {
  std::vector<history::LocalCompatibilityRunRecord> kept;
  for (const auto& record : records) {
    const auto retry = fallbackLaunch(record.startedAt, record.steamAppID, record.backend, launches);
    if (retry) {
      const double age = std::chrono::duration<double>(now - *retry).count();
      // Negated so that the edge falls on the side of waiting: at the default 300 s an age of
      // exactly 300 holds the record back and 301 lets it through. A launch stamped later than
      // `now` has a negative age and holds it back too.
      if (!(age > retryFreshnessWindow)) continue;
    }
    kept.push_back(record);
  }
  return kept;
}

}  // namespace kelmar::outcomes::GraphicsBackendFallbackRetryCoordinator
