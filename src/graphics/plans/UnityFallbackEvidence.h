#pragma once
// Whether a 32-bit Direct3D 10/11 game that rests on Wine's builtin path has shown, in
// an engine log written since the last look, the Unity fallback to Direct3D 9 without
// usable shaders. Changes only the plan's check time and flag; writes no file.
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "evidence/UnityD3D9FallbackEvidence.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"

namespace kelmar::graphics::plans::GraphicsBackendPlanStore {

// One recorded mode change of the Steam bottle; `enabled` absent when unknown.
struct ModeHistoryEntry {
  Date at{};
  std::optional<bool> enabled;
  bool operator==(const ModeHistoryEntry&) const = default;
};
// Absent when the history cannot be read.
using ModeHistory = std::function<std::optional<std::vector<ModeHistoryEntry>>()>;
using LogLister = std::function<std::vector<evidence::UnityD3D9FallbackEvidence::Log>(const GraphicsBackendPlan&)>;

// The Steam bottle's recorded high-resolution and MSync histories.
std::optional<std::vector<ModeHistoryEntry>> highResolutionHistoryInSteamPrefix();
std::optional<std::vector<ModeHistoryEntry>> msyncHistoryInSteamPrefix();

// Never fails: unreadable logs are skipped, a missing history ends it unchanged.
void refreshUnityFallbackEvidence(GraphicsBackendPlan& plan,
                                  const ModeHistory& modeHistory = highResolutionHistoryInSteamPrefix,
                                  const ModeHistory& msyncHistory = msyncHistoryInSteamPrefix,
                                  const LogLister& logs = evidence::UnityD3D9FallbackEvidence::existingLogs);

}  // namespace kelmar::graphics::plans::GraphicsBackendPlanStore
