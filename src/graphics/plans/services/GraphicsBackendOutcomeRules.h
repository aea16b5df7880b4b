#pragma once
// The elementary outcome rules that binding a game's run sessions to its plan is made
// of: whether a session ran in the plan's modes and counts for it at all, whether a
// backend failed since it last succeeded, the built-in Direct3D rules and the OpenGL
// and WineMetalGL failure evidence. Pure functions of their arguments: none throws or
// touches a file.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "graphics/installers/WineMetalGLRecovery.h"
#include "graphics/plans/vocabulary/GraphicsBackend.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "graphics/plans/GraphicsBackendSessionOutcomes.h"
#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::graphics::plans::GraphicsBackendPlanStore {

using RunSession = history::LocalCompatibilityRunSession;
using RunSessions = std::vector<history::LocalCompatibilityRunSession>;

// The backend a session ran on: its diagnostics record's (the failure record, else the
// display record); absent for a session without records.
std::optional<history::LocalCompatibilityBackend> sessionBackend(const RunSession& session);
// Whether the session ran on `backend`.
bool ranOn(const RunSession& session, history::LocalCompatibilityBackend backend);
// Earlier than any date: the lower bound where a rule has none.
constexpr std::chrono::system_clock::time_point distantPast() { return std::chrono::system_clock::time_point::min(); }

// ---- backend session success and failures since success

// The session ran with the high-resolution and MSync modes the plan's outcomes are
// bound to (outcomeHighResolution, outcomeMSync).
bool runMatchesMode(const RunSession& session, const GraphicsBackendPlan& plan);
// Whether `backend` failed after its last success among `sessions`; absent without a
// backend (or where the rule gives no answer).
std::optional<bool> failedSinceSuccess(const std::optional<GraphicsBackend>& backend, const RunSessions& sessions);
bool isStrongBuiltinFailure(const RunSession& session);

// ---- built-in Direct3D outcome rules

std::optional<bool> latestDecisiveOutcomeIsBuiltinSuccess(const RunSessions& sessions, const GraphicsBackendPlan& plan);
std::optional<bool> latestDecisiveOutcomeIsBuiltinSuccess(const RunSessions& sessions);
bool wineBuiltinD3DFailedSinceSuccess(const RunSessions& sessions);

// ---- OpenGL and WineMetalGL failure evidence

bool nativeOpenGLFailedSinceSuccess(const RunSessions& sessions, GraphicsAPIKind api,
                                    const std::vector<installers::WineMetalGLRecovery::Resolved>& recoveryAttempts);
// Executable names, without duplicates, ascending.
std::vector<std::string> nativeOpenGLFailureExecutables(const RunSessions& sessions, GraphicsAPIKind api);
bool wineMetalGLFailedSinceSuccess(const RunSessions& sessions, bool wineMetalGLProven);

// ---- outcome applicability

bool outcomeIsApplicable(const RunSession& session, const GraphicsBackendPlan& plan);
std::optional<std::chrono::system_clock::time_point> gameInstalledAt(const GraphicsBackendPlan& plan);

}  // namespace kelmar::graphics::plans::GraphicsBackendPlanStore
