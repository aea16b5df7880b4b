/*
 * Works out how long to sample Steam and then judges the samples together with the newly logged
 * text. assess does not stop at the first problem: it gathers a reason for each failed check,
 * appends the log read failures and removes duplicates, so an empty list is the only healthy
 * outcome.
 */
#include "smoke/SteamGatewaySmokeHealthPolicy.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string_view>

#include "base/Text.h"

namespace kelmar::smoke::SteamGatewaySmokeHealthPolicy {

namespace {

// Every snapshot carries the id and all of them are the same one.
template <class Field>
bool stableID(const std::vector<steam::SteamProcessSnapshot>& snapshots, Field field) {
  // front() below needs at least one element; no samples counts as not stable.
  if (snapshots.empty()) return false;
  const auto& first = snapshots.front().*field;
  // Without this check, samples that all lack the id would compare equal and pass as stable.
  if (!first) return false;
  return std::all_of(snapshots.begin(), snapshots.end(), [&](const auto& s) { return s.*field == first; });
}

// Counts matches that do not overlap, since each search resumes after the previous match. The
// needle must not be empty, or the search would never advance.
int64_t occurrences(std::string_view text, std::string_view needle) {
  int64_t count = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

}  // namespace

SamplingConfiguration samplingConfiguration(std::optional<int64_t> requestedCount,
                                            std::optional<double> requestedIntervalSeconds) {
  const double requested = requestedIntervalSeconds.value_or(1);
  const double interval = std::isfinite(requested) && requested > 0 ? std::max(requested, 1.0) : 1.0;
  // Covering the window takes one sample more than the number of gaps. An interval of 5 s gives
  // ceil(12 / 5) = 3 gaps and 4 samples, spanning 15 s; an interval of 20 s gives 2, which is
  // raised to 3.
  const auto minimum = std::max<int64_t>(kMinimumSampleCount,
                                         static_cast<int64_t>(std::ceil(kStabilityWindowSeconds / interval)) + 1);
  // A requested count can only lengthen the sampling: at 1 s, asking for 5 still gives 13.
  return {requestedCount ? std::max(*requestedCount, minimum) : minimum, interval};
}

std::vector<std::string> orderedUnique(const std::vector<std::string>& texts) {
  std::vector<std::string> unique;
  std::set<std::string> seen;
  // insert reports true only for a text not seen before, which keeps the first position of each.
  for (const auto& text : texts)
    if (seen.insert(text).second) unique.push_back(text);
  return unique;
}

SteamGatewaySmokeHealthAssessment assess(const std::vector<steam::SteamProcessSnapshot>& snapshots,
                                         const std::vector<std::string>& appendedLogTexts,
                                         const std::vector<std::string>& logReadFailureReasons) {
  std::vector<std::string> reasons;
  if (static_cast<int64_t>(snapshots.size()) < kMinimumSampleCount)
    reasons.push_back("fewer than " + std::to_string(kMinimumSampleCount) + " stability samples");
  if (!snapshots.empty()) {
    // Measured from the recorded times, not from count and interval, and it relies on the
    // snapshots being in time order.
    const std::chrono::duration<double> span = snapshots.back().sampledAt - snapshots.front().sampledAt;
    if (span.count() < kStabilityWindowSeconds)
      reasons.push_back("stability sampling covered fewer than " +
                        std::to_string(static_cast<int>(kStabilityWindowSeconds)) + " seconds");
  }
  if (std::any_of(snapshots.begin(), snapshots.end(),
                  [](const auto& s) { return s.window && s.window->isLikelyFailureRecovery(); }))
    reasons.push_back("Steam webhelper recovery window detected");
  if (!snapshots.empty() &&
      std::any_of(snapshots.begin(), snapshots.end(), [](const auto& s) { return !s.isReadyForUser(); }))
    reasons.push_back("Steam UI was not user-ready in every stability sample");
  if (!stableID(snapshots, &steam::SteamProcessSnapshot::steamPID))
    reasons.push_back("Steam PID changed or disappeared during stability sampling");
  if (!stableID(snapshots, &steam::SteamProcessSnapshot::webhelperPID))
    reasons.push_back("Steam webhelper PID changed or disappeared during stability sampling");

  int64_t restarts = 0;
  bool initTimedOut = false;
  bool offscreenFailed = false;
  for (const auto& text : appendedLogTexts) {
    // The phrases searched for below must stay in lower case, because the log text is lowered
    // first.
    const std::string lower = Text::lowercased(text);
    restarts += occurrences(lower, "restart webhelper process");
    initTimedOut = initTimedOut || lower.find("timed out waiting for webhelper init") != std::string::npos;
    offscreenFailed = offscreenFailed || lower.find("failed creating offscreen shared js context") != std::string::npos;
  }
  // A single restart is tolerated. The count runs across all texts, so one restart in each of two
  // logs already fails.
  if (restarts >= 2) reasons.push_back("Steam webhelper restarted repeatedly");
  if (initTimedOut) reasons.push_back("Steam webhelper initialization timed out");
  if (offscreenFailed) reasons.push_back("Steam webhelper offscreen context creation failed");
  reasons.insert(reasons.end(), logReadFailureReasons.begin(), logReadFailureReasons.end());

  // The first number counts every sample given, including those that failed a check.
  return {static_cast<int64_t>(snapshots.size()), restarts, orderedUnique(reasons)};
}

}  // namespace kelmar::smoke::SteamGatewaySmokeHealthPolicy
