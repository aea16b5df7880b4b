#include "historyrefresh/LocalCompatibilityMerge.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "history/LargeRecordArray.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"

namespace kelmar::historyrefresh::LocalCompatibilityRefresh {

namespace {
using Record = history::LocalCompatibilityRunRecord;

// `imported` becomes the merged record, in place: unless the stored end is kept, most
// runs of a re-import are neither copied nor moved.
void mergeOne(const Record* stored, Record& imported) {
  const bool keepStoredEnd = !imported.endedAt && stored && stored->endedAt;
  auto evidence = imported.logEvidence ? std::move(imported.logEvidence) : (stored ? stored->logEvidence : std::nullopt);
  // What the rest reads of the imported record, taken before the record is replaced.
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

  if (keepStoredEnd) imported = stored->copy(std::move(evidence), stored->warningCategory);
  else imported.logEvidence = std::move(evidence);
  Record& merged = imported;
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
  // The imported boundary, or the stored one it extends (which keeps its earlier start),
  // or the stored one when none was imported; each moved or copied once.
  const bool extendsStored = stored && stored->runBoundary && importedBoundary &&
                             (!importedBoundary->clientStartedAt ||
                              importedBoundary->clientStartedAt == stored->runBoundary->clientStartedAt) &&
                             stored->runBoundary->startedAt < importedBoundary->startedAt;
  if (extendsStored) {
    const auto endedAt = importedBoundary->endedAt ? importedBoundary->endedAt : stored->runBoundary->endedAt;
    merged.runBoundary = stored->runBoundary;
    merged.runBoundary->endedAt = endedAt;
  } else if (importedBoundary) {
    merged.runBoundary = std::move(importedBoundary);
  } else {
    merged.runBoundary = stored ? stored->runBoundary : std::nullopt;
  }
  if (stored && stored->runBoundary && stored->runBoundary->endedAt && merged.runBoundary && !merged.runBoundary->endedAt) {
    merged.runBoundary->endedAt = stored->runBoundary->endedAt;
  }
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
  // Records are large and a history holds thousands, each first written to fresh memory
  // at a cost: the merge happens inside the imported list, which becomes the result, so
  // most runs of a re-import are neither copied nor moved to another list.
  // One table for both sides, keyed by id: the stored record of each id (the last one,
  // where an id is stored twice) and the place its import was merged into. Open
  // addressing over a power of two of slots, each naming its records by place: a
  // history of thousands of runs then takes no allocation per id. A slot's key is its
  // stored record's id, or else its merged record's, which keeps its id.
  using Place = std::uint32_t;  // a history of four billion runs would not fit in memory
  constexpr Place kNone = static_cast<Place>(-1);
  if (existing.size() >= kNone || imported.size() >= kNone) throw std::length_error("run history too long to merge");
  struct Slot {
    std::size_t hash = 0;
    Place stored = kNone;
    Place merged = kNone;
    bool used() const { return stored != kNone || merged != kNone; }
  };
  std::size_t capacity = 16;
  while (capacity < 2 * (existing.size() + imported.size())) capacity *= 2;
  std::vector<Slot> slots(capacity);
  const std::size_t mask = capacity - 1;
  const auto keyOf = [&](const Slot& slot) -> const std::string& {
    return slot.stored != kNone ? existing[slot.stored].id : imported[slot.merged].id;
  };
  // The slot of `id`, or the free one where it goes.
  const auto slotOf = [&](const std::string& id, std::size_t hash) -> Slot& {
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots[at];
      if (!slot.used() || (slot.hash == hash && keyOf(slot) == id)) return slot;
    }
  };
  const std::hash<std::string_view> hashOf;
  // Where each stored record's id stands in the table. A re-import mostly meets the
  // stored runs in their order: an imported record at the place of a stored one of its
  // id finds that one's slot without a search.
  std::vector<Slot*> storedSlot(existing.size());
  for (std::size_t j = 0; j < existing.size(); ++j) {
    const std::size_t hash = hashOf(existing[j].id);
    Slot& slot = slotOf(existing[j].id, hash);
    slot.hash = hash;
    slot.stored = static_cast<Place>(j);
    storedSlot[j] = &slot;
  }
  std::vector<bool> mergedAway;  // an id met again in the import: merged onto its first place
  for (std::size_t i = 0; i < imported.size(); ++i) {
    Record& record = imported[i];
    const bool inPlace = i < existing.size() && storedSlot[i]->stored == i && existing[i].id == record.id;
    const std::size_t hash = inPlace ? storedSlot[i]->hash : hashOf(record.id);
    Slot& slot = inPlace ? *storedSlot[i] : slotOf(record.id, hash);
    if (!slot.used()) {
      mergeOne(nullptr, record);
      slot = Slot{hash, kNone, static_cast<Place>(i)};
      continue;
    }
    if (slot.merged == kNone) {
      mergeOne(&existing[slot.stored], record);
      slot.merged = static_cast<Place>(i);
      continue;
    }
    const Place at = slot.merged;
    mergeOne(&imported[at], record);
    imported[at] = std::move(record);  // of the same id, so the slot's key stays
    if (mergedAway.empty()) mergedAway.resize(imported.size());
    mergedAway[i] = true;
  }
  std::vector<const Record*> storedOnly;
  for (const Slot& slot : slots)
    if (slot.stored != kNone && slot.merged == kNone) storedOnly.push_back(&existing[slot.stored]);
  std::vector<Slot>().swap(slots);  // its slots name records by place, which may change from here on
  if (!mergedAway.empty()) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < imported.size(); ++i) {
      if (mergedAway[i]) continue;
      if (kept != i) imported[kept] = std::move(imported[i]);
      ++kept;
    }
    imported.erase(imported.begin() + static_cast<std::ptrdiff_t>(kept), imported.end());
  }
  std::vector<Record>& result = imported;
  if (!storedOnly.empty()) {
    history::reserveLarge(result, result.size() + storedOnly.size());
    for (const Record* record : storedOnly) result.push_back(*record);
  }
  // Newest first, equal starts by id, so equal inputs save equal bytes. An import is
  // already nearly in that order: the records are only moved where it differs.
  const auto before = [&](std::uint32_t a, std::uint32_t b) {
    const Record& x = result[a];
    const Record& y = result[b];
    if (x.startedAt != y.startedAt) return x.startedAt > y.startedAt;
    return x.id < y.id;
  };
  std::vector<std::uint32_t> order(result.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  if (!std::is_sorted(order.begin(), order.end(), before)) {
    std::sort(order.begin(), order.end(), before);
    // Place by place along each cycle of the permutation, with one record aside.
    std::vector<bool> placed(order.size());
    for (std::size_t start = 0; start < order.size(); ++start) {
      if (placed[start] || order[start] == start) continue;
      Record aside = std::move(result[start]);
      std::size_t at = start;
      while (order[at] != start) {
        result[at] = std::move(result[order[at]]);
        placed[at] = true;
        at = order[at];
      }
      result[at] = std::move(aside);
      placed[at] = true;
    }
  }
  return std::move(result);
}

std::map<std::string, std::string> reportKeyAnchorAliases(const std::vector<Record>& records) {
  std::map<std::string, std::string> aliases;
  // Only a session keyed away from its own start can differ from its anchor.
  for (auto& keys : history::LocalCompatibilityRunSessionGrouper::movedReportKeys(records)) {
    auto anchor = history::LocalCompatibilityRunSessionGrouper::stableReportKey("compatibility:" + keys.id);
    if (keys.reportKey != anchor) aliases.insert_or_assign(std::move(keys.reportKey), std::move(anchor));
  }
  return aliases;
}

std::string launchKey(const launch::LaunchSnapshot& snapshot) { return "launch:" + Text::lowercased(snapshot.id); }

void recordLaunchAliases(const std::vector<launch::LaunchSnapshot>& snapshots, FailureReportAliasStore& failureReportStore) {
  std::map<std::string, const launch::LaunchSnapshot*> byID;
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

}  // namespace kelmar::historyrefresh::LocalCompatibilityRefresh
