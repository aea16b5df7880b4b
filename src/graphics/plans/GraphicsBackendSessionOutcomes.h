#pragma once
// Elementary judgements of a game's run sessions that plans and the WineMetalGL
// recovery build on: which records are evidence about a plan's backends, whether a
// session succeeded on its backend, whether it failed to start on WineMetalGL.
#include <vector>

#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::graphics::plans::GraphicsBackendPlanStore {

// The records, in their order, that count as evidence for the plan's game: MetalFX runs
// on D3DMetal, DXMT and Wine's built-in path are left out, and only the game's own
// executable counts when the plan substitutes it.
std::vector<history::LocalCompatibilityRunRecord> backendEvidence(
    const std::vector<history::LocalCompatibilityRunRecord>& records, const GraphicsBackendPlan& plan);

// Exit code 0, no failure, no quiet exit, backend initialisation confirmed and not
// failed, and a window verdict other than partly unknown.
bool isSuccessfulBackendSession(const history::LocalCompatibilityRunSession& session);

// A backend failure; or, when weak evidence counts, a non-zero exit within 60 s that
// Rosetta, a normal quit or a Steam restart does not explain.
bool isWineMetalGLStartupFailure(const history::LocalCompatibilityRunSession& session, bool weakEvidenceCounts);

}  // namespace kelmar::graphics::plans::GraphicsBackendPlanStore
