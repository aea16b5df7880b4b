/*
 * Decides from engine logs whether a game's builtin path is broken, and marks the plan once that
 * is shown. The two history functions convert recorded mode changes to ModeHistoryEntry, and
 * refreshUnityFallbackEvidence uses them to pick logs written under the same modes as the plan's
 * recorded outcome. It moves unityLogCheckedAt forward before reading the logs, so a log that has
 * not changed since is not read again.
 */
#include "graphics/plans/UnityFallbackEvidence.h"

#include <algorithm>

#include "core/MSyncMode.h"
#include "steam/HighResolutionMode.h"

namespace kelmar::graphics::plans::GraphicsBackendPlanStore {

namespace Evidence = evidence::UnityD3D9FallbackEvidence;

std::optional<std::vector<ModeHistoryEntry>> highResolutionHistoryInSteamPrefix() {
  const auto history = steam::HighResolutionMode::historyInSteamPrefix();
  if (!history) return std::nullopt;
  std::vector<ModeHistoryEntry> entries;
  for (const auto& entry : *history) entries.push_back({entry.at, entry.enabled});
  return entries;
}

std::optional<std::vector<ModeHistoryEntry>> msyncHistoryInSteamPrefix() {
  const auto history = core::MSyncMode::historyInSteamPrefix();
  if (!history) return std::nullopt;
  std::vector<ModeHistoryEntry> entries;
  for (const auto& entry : *history) {
    entries.push_back({std::chrono::time_point_cast<Date::duration>(entry.at), entry.enabled});
  }
  return entries;
}

namespace {

// The last entry at or before `at`; absent when there is none.
const ModeHistoryEntry* entryAt(const std::vector<ModeHistoryEntry>& history, Date at) {
  const ModeHistoryEntry* found = nullptr;
  // There is no early exit: the last match in list order wins, which is the latest one if the
  // history is in time order.
  for (const auto& entry : history) {
    if (entry.at <= at) found = &entry;
  }
  return found;
}

}  // namespace

void refreshUnityFallbackEvidence(GraphicsBackendPlan& plan, const ModeHistory& modeHistory,
                                  const ModeHistory& msyncHistory, const LogLister& logs) {
  // A flag already set is final here, and baselineGraphicsAvailable has to be known false; an
  // unset value does not pass.
  if (plan.unityD3D9FallbackBroken == true || !plan.restsOnWineBuiltinSuccess() ||
      plan.baselineGraphicsAvailable != false ||
      (plan.analysis.api != GraphicsAPIKind::d3d10Or11 && plan.analysis.api != GraphicsAPIKind::unknown)) {
    return;
  }
  const Date checkStart = plan.unityLogCheckedAt.value_or(Date::min());
  std::vector<Evidence::Log> fresh;
  for (auto& log : logs(plan)) {
    // A log without a time counts as newer than the last check, so it gets this far, but the
    // reading loop below skips it.
    if (log.modified.value_or(Date::max()) > checkStart) fresh.push_back(std::move(log));
  }
  if (fresh.empty()) return;
  const auto highResolution = modeHistory();
  const auto msync = msyncHistory();
  // Leaving before the check time is moved keeps these logs fresh for the next call.
  if (!highResolution || !msync) return;

  std::optional<Date> latest;
  for (const auto& log : fresh) {
    if (log.modified && (!latest || *log.modified > *latest)) latest = log.modified;
  }
  // Without any known time the check time stays where it was, so the logs are looked
  // at again next time rather than read now.
  if (latest) {
    plan.unityLogCheckedAt = *latest;
  } else if (plan.unityLogCheckedAt) {
    plan.unityLogCheckedAt = checkStart;
  }

  const bool outcomeHighResolution = plan.outcomeHighResolution.value_or(false);
  const bool outcomeMSync = plan.outcomeMSync.value_or(false);
  for (const auto& log : fresh) {
    if (!log.modified) continue;
    const auto* hr = entryAt(*highResolution, *log.modified);
    if ((hr ? hr->enabled.value_or(false) : false) != outcomeHighResolution) continue;
    const auto* ms = entryAt(*msync, *log.modified);
    // An unknown MSync state skips the log and makes the dereference below valid, whereas an
    // unknown high-resolution state counts as off. With no entry at or before the log's time, both
    // modes count as off.
    if (ms && !ms->enabled) continue;
    if ((ms ? *ms->enabled : false) != outcomeMSync) continue;
    if (Evidence::showsBrokenFallbackAt(log.url)) {
      plan.unityD3D9FallbackBroken = true;
      return;
    }
  }
}

}  // namespace kelmar::graphics::plans::GraphicsBackendPlanStore
