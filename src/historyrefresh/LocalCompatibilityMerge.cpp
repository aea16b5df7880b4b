#include "historyrefresh/LocalCompatibilityMerge.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "base/Text.h"
#include "history/LargeRecordArray.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"

namespace kelmar::history::LocalCompatibilityStore {

namespace {
using Record = LocalCompatibilityRunRecord;

// `imported` is taken over: it is the merged record itself unless the stored end is
// kept, so most runs of a re-import are moved into the result, not copied.
Record mergeOne(const Record* stored, Record&& imported) {
  const bool keepStoredEnd = !imported.endedAt && stored && stored->endedAt;
  auto evidence = imported.logEvidence ? std::move(imported.logEvidence) : (stored ? stored->logEvidence : std::nullopt);
  // What the rest reads of the imported record, taken before the record is moved.
  auto importedBoundary = std::move(imported.runBoundary);
  const auto importedHighResolution = imported.highResolution;
  const auto importedMSync = imported.msync;
  const auto importedBackend = imported.backend;
  auto importedMetalFX = std::move(imported.metalFX);
  const auto importedFlag = [&](std::optional<bool> Record::*flag) { return imported.*flag; };
  const auto unityShutdownCompleted = importedFlag(&Record::unityShutdownCompleted);
  const auto d3dMetalD3D11StartupCrash = importedFlag(&Record::d3dMetalD3D11StartupCrash);
  const auto steamRelaunchRequested = importedFlag(&Record::steamRelaunchRequested);
  const auto failFastAfterWindowTeardown = importedFlag(&Record::failFastAfterWindowTeardown);

  Record merged = keepStoredEnd ? stored->copy(std::move(evidence), stored->warningCategory) : std::move(imported);
  if (!keepStoredEnd) merged.logEvidence = std::move(evidence);
  merged.runBoundary = importedBoundary ? importedBoundary : (stored ? stored->runBoundary : std::nullopt);
  if (stored) {
    // Fixed by the first stored record of a run, even when absent there.
    merged.highResolution = stored->highResolution;
    merged.msync = stored->msync;
  } else {
    merged.highResolution = importedHighResolution;
    merged.msync = importedMSync;
  }
  const auto storedOrImported = [&](std::optional<bool> Record::*flag, std::optional<bool> importedValue) {
    merged.*flag = stored && (stored->*flag).has_value() ? stored->*flag : importedValue;
  };
  storedOrImported(&Record::unityShutdownCompleted, unityShutdownCompleted);
  storedOrImported(&Record::d3dMetalD3D11StartupCrash, d3dMetalD3D11StartupCrash);
  storedOrImported(&Record::steamRelaunchRequested, steamRelaunchRequested);
  storedOrImported(&Record::failFastAfterWindowTeardown, failFastAfterWindowTeardown);
  if (importedMetalFX) {
    merged.backend = importedBackend;
    merged.metalFX = std::move(importedMetalFX);
  } else if (stored && stored->metalFX) {
    merged.backend = stored->backend;
    merged.metalFX = stored->metalFX;
  }
  if (stored && stored->runBoundary && importedBoundary) {
    const auto& earlier = *stored->runBoundary;
    const auto& newer = *importedBoundary;
    if ((!newer.clientStartedAt || newer.clientStartedAt == earlier.clientStartedAt) && earlier.startedAt < newer.startedAt) {
      auto extended = earlier;
      extended.endedAt = newer.endedAt ? newer.endedAt : earlier.endedAt;
      merged.runBoundary = extended;
    }
  }
  if (stored && stored->runBoundary && stored->runBoundary->endedAt && merged.runBoundary && !merged.runBoundary->endedAt) {
    merged.runBoundary->endedAt = stored->runBoundary->endedAt;
  }
  return merged;
}
}  // namespace

CorrelationError::CorrelationError(Code code, std::exception_ptr underlying)
    : Error(std::string(domain), static_cast<long>(code),
            underlying ? localizedDescription(underlying) : std::string(), std::move(underlying)),
      code_(code) {}

std::vector<Record> merge(const std::vector<Record>& existing, const std::vector<Record>& imported) {
  return merge(existing, std::vector<Record>(imported));
}

std::vector<Record> merge(const std::vector<Record>& existing, std::vector<Record>&& imported) {
  // Records are large and a history holds thousands: they are looked up and ordered
  // through pointers, and each is copied or moved once, into the result.
  std::unordered_map<std::string_view, const Record*> storedByID;
  storedByID.reserve(existing.size());
  for (const auto& record : existing) storedByID.insert_or_assign(record.id, &record);
  std::vector<Record> merged;
  reserveLarge(merged, imported.size());
  std::unordered_map<std::string_view, std::size_t> mergedByID;
  mergedByID.reserve(imported.size());
  for (auto& record : imported) {
    if (auto again = mergedByID.find(record.id); again != mergedByID.end()) {
      // The key views the record being replaced: it is let go while still valid.
      const std::size_t at = again->second;
      Record next = mergeOne(&merged[at], std::move(record));
      mergedByID.erase(again);
      merged[at] = std::move(next);
      mergedByID.emplace(merged[at].id, at);
      continue;
    }
    const auto stored = storedByID.find(record.id);
    merged.push_back(mergeOne(stored == storedByID.end() ? nullptr : stored->second, std::move(record)));
    // Keyed by the merged record's own id: the imported one is moved from.
    mergedByID.emplace(merged.back().id, merged.size() - 1);
  }
  std::vector<const Record*> order;
  order.reserve(storedByID.size() + merged.size());
  for (const auto& [id, record] : storedByID)
    if (!mergedByID.count(id)) order.push_back(record);
  for (const auto& record : merged) order.push_back(&record);
  std::sort(order.begin(), order.end(), [](const Record* a, const Record* b) {
    if (a->startedAt != b->startedAt) return a->startedAt > b->startedAt;
    return a->id < b->id;  // equal starts in a fixed order, so equal inputs save equal bytes
  });
  const Record* const mergedBegin = merged.data();
  const Record* const mergedEnd = merged.data() + merged.size();
  std::vector<Record> result;
  reserveLarge(result, order.size());
  for (const Record* record : order) {
    const std::less<const Record*> before;
    if (!before(record, mergedBegin) && before(record, mergedEnd)) result.push_back(std::move(merged[static_cast<std::size_t>(record - mergedBegin)]));
    else result.push_back(*record);
  }
  return result;
}

std::map<std::string, std::string> reportKeyAnchorAliases(const std::vector<Record>& records) {
  std::map<std::string, std::string> aliases;
  for (auto& keys : LocalCompatibilityRunSessionGrouper::sessionKeys(records)) {
    auto anchor = LocalCompatibilityRunSessionGrouper::stableReportKey("compatibility:" + keys.id);
    if (keys.reportKey != anchor) aliases.insert_or_assign(std::move(keys.reportKey), std::move(anchor));
  }
  return aliases;
}

std::string launchKey(const LaunchSnapshot& snapshot) { return "launch:" + Text::lowercased(snapshot.id); }

void recordLaunchAliases(const std::vector<LaunchSnapshot>& snapshots, FailureReportAliasStore& failureReportStore) {
  std::map<std::string, const LaunchSnapshot*> byID;
  std::map<std::string, std::set<std::string>> claims;
  for (const auto& snapshot : snapshots) {
    byID.insert_or_assign(snapshot.id, &snapshot);
    for (const auto& runID : snapshot.linkedSessionRunIDs()) claims[runID].insert(snapshot.id);
  }
  std::map<std::string, std::string> aliases;
  std::set<std::string> ambiguous;
  for (const auto& [runID, ids] : claims) {
    auto runKey = "compatibility:" + runID;
    auto found = ids.size() == 1 ? byID.find(*ids.begin()) : byID.end();
    if (found != byID.end()) {
      aliases.emplace(std::move(runKey), launchKey(*found->second));
    } else {
      ambiguous.insert(std::move(runKey));
    }
  }
  try {
    failureReportStore.recordLaunchAliases(aliases, ambiguous);
  } catch (...) {
    throw CorrelationError(CorrelationError::Code::aliasesNotRecorded, std::current_exception());
  }
}

}  // namespace kelmar::history::LocalCompatibilityStore
