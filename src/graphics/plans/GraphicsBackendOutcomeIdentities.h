#pragma once
// Outcome identities: short texts naming the installed game build and, per backend,
// the runtime files and component versions that backend runs on. A backend whose
// identity moves loses the outcomes learnt on the old build or components, and its
// validity date moves past the refresh, so older sessions no longer decide anything.
//
// Nothing here throws: a file that cannot be read only leaves an identity absent.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"

namespace kelmar::baseline {
class SteamBaselineRuntimeLayout;
}

namespace kelmar::graphics::plans::GraphicsBackendPlanStore {

// The compact JSON array of the elements, absent ones as null, slashes escaped.
std::string outcomeIdentity(const std::vector<std::optional<std::string>>& elements);

// The build the game's manifest describes; absent without a fingerprint. The analyser
// versions and the candidate file list are left out on purpose.
std::optional<std::string> outcomeGameIdentity(const std::optional<SteamGameAnalysisFingerprint>& fingerprint);

// What the identities read of the runtime itself, the same for every plan: the Wine
// executable's and D3DMetal's file identities and the manifest's seed and Apple
// graphics facts. A pass over many plans reads it once.
struct OutcomeRuntimeFiles {
  std::optional<std::string> wine;  // absent: no runtime, or its Wine cannot be read
  std::optional<std::string> seedSHA256;
  std::optional<std::string> d3dMetal;
  std::optional<std::string> appleGraphicsVersion;
  std::optional<std::string> appleGraphicsSourceFingerprint;
};
OutcomeRuntimeFiles outcomeRuntimeFiles(const baseline::SteamBaselineRuntimeLayout* runtime);

// Backend raw value -> identity of the runtime files and components it runs on. Empty
// without a runtime or a readable Wine executable.
std::map<std::string, std::string> outcomeRuntimeIdentities(const GraphicsBackendPlan& plan,
                                                            const baseline::SteamBaselineRuntimeLayout* runtime,
                                                            const std::optional<std::string>& d3d12Identity);
std::map<std::string, std::string> outcomeRuntimeIdentities(const GraphicsBackendPlan& plan,
                                                            const OutcomeRuntimeFiles& runtime,
                                                            const std::optional<std::string>& d3d12Identity);

// Clears every outcome derived from runs; counts, identities, validity dates and the
// recipe preference stay.
void resetDerivedOutcomes(GraphicsBackendPlan& plan);

// Recomputes the plan's identities against its stored ones (and the previous plan's
// fingerprint and components), clears what a changed backend learnt, and resets all
// derived outcomes when the prefix's high-resolution or MSync mode moved.
void refreshOutcomeBinding(GraphicsBackendPlan& plan, const GraphicsBackendPlan* previous,
                           const baseline::SteamBaselineRuntimeLayout* runtime, Date now,
                           const std::optional<std::string>& d3d12Identity, bool highResolution, bool msync);
void refreshOutcomeBinding(GraphicsBackendPlan& plan, const GraphicsBackendPlan* previous,
                           const OutcomeRuntimeFiles& runtime, Date now,
                           const std::optional<std::string>& d3d12Identity, bool highResolution, bool msync);

}  // namespace kelmar::graphics::plans::GraphicsBackendPlanStore
