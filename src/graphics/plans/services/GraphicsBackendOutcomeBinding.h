#pragma once
// Binding one game's recorded runs onto its graphics backend plan: which backend last
// worked, which failed since it last succeeded, the built-in Direct3D, OpenGL and
// WineMetalGL facts, and the attempt counts and blocks of the DXMT and DXVK
// candidates. Works on values; reads at most the WineMetalGL recovery file, writes
// nothing and never throws.
#include <optional>
#include <string>
#include <vector>

#include "graphics/installers/WineMetalGLRecovery.h"
#include "graphics/plans/services/GraphicsBackendOutcomeRules.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::graphics::plans::GraphicsBackendPlanStore {

using RecoveryAttemptList = std::vector<installers::WineMetalGLRecoveryAttempt>;

// Recomputes the plan's derived outcome fields from `records` (the plan's app only).
// `previousRecords` (the records before the current refresh) only serve to recognise
// corrections. Absent recovery attempts are read from winemetalgl-recovery.json in the
// compatibility folder; the global era is the span in which the whole bottle routed
// OpenGL to WineMetalGL.
void applyOutcomes(const RunRecords& records, GraphicsBackendPlan& plan, const RunRecords& previousRecords,
                   const std::optional<RecoveryAttemptList>& wineMetalGLRecoveryAttempts,
                   const std::optional<WineMetalGLGlobalEra>& wineMetalGLGlobalEra);

// The attempts of a recovery file's raw list; one that does not decode makes the whole
// list unreadable, which gives none.
RecoveryAttemptList decodeRecoveryAttempts(const RecoveryAttempts& raw);

// Whether every DXMT backend failure of the previous records since their last DXMT
// success has been disproved by `sessions`: the run now reads as another known
// backend, or a newer log scanner no longer finds its failure.
bool correctedDXMTFailures(const RunSessions& sessions, const RunRecords& previousRecords,
                           const GraphicsBackendPlan& plan, const std::optional<Date>& choiceCutoff);

// Whether the sessions that caused the state's block (by source id, else by reason
// text) no longer count as backend failures, and no previous applicable session on
// that backend failed either.
bool blockIsReclassified(const BackendCandidateState& state, const std::string& backend, const RunSessions& sessions,
                         const RunRecords& previous, const GraphicsBackendPlan& plan);

// "yyyy-MM-dd HH:mm" in the process's current time zone: the date of a block reason.
std::string formatDate(Date date);

}  // namespace kelmar::graphics::plans::GraphicsBackendPlanStore
