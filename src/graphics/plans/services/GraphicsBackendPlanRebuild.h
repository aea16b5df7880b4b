#pragma once
// The full plan rebuild: recomputes the plan of every installed game that is ready to be
// analysed, reusing the stored scans whose install identity still holds, and commits
// under the run-history correlation lock and, inside it, the plan store's mutation lock,
// merging with whatever another writer stored while it scanned. A game whose install
// changed meanwhile makes the whole rebuild refuse (MutationError) and write nothing.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "graphics/plans/services/GraphicsBackendLaunchPreparation.h"
#include "graphics/plans/services/GraphicsBackendPlanServices.h"
#include "graphics/plans/GraphicsBackendPlanRefreshQueue.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "library/ObservedBackendStore.h"

namespace kelmar::graphics::plans::GraphicsBackendPlanRebuild {

using Path = std::filesystem::path;
using Plans = GraphicsBackendPlanStore::Plans;
using ObservedBackends = library::ObservedBackendStore::Records;

using GraphicsBackendPlanStore::MetalFXReadiness;

// The verified recipe catalog's backend facts for the ready games.
struct RecipeFacts {
  // Applies the recipe's backend preference (or its absence) to a plan.
  std::function<void(GraphicsBackendPlan&)> applyRecipePreference;
  std::set<std::uint64_t> webView2AppIDs;
};

// A protection scan: the report made from a static snapshot and the process list, with
// the snapshot's fingerprint.
struct ProtectionScan {
  outcomes::AntiCheatReport report;
  std::optional<SteamGameAntiCheatFingerprint> fingerprint;  // absent after an incomplete walk
};

// A full scan of a game's executables and protection.
struct FullScan {
  SteamGameAnalysisFingerprint analysisFingerprint;
  GraphicsBackendAnalysis analysis;
  ProtectionScan protection;
};

// What the rebuild asks of neighbouring subsystems. `standard()` wires the built ones;
// tests replace any of them.
struct Services {
  GraphicsBackendPlanStore::Services store = GraphicsBackendPlanStore::standardServices();
  std::function<Plans(const Path&)> loadPlans;
  // Absent when the recipe catalog cannot say.
  std::function<std::optional<RecipeFacts>(const Games& ready, Date now)> recipeFacts;
  std::function<ObservedBackends()> loadObservedBackends;
  std::function<GraphicsComponentSnapshot(const BaselineRuntimeRef&)> dxmtSnapshot;
  std::function<GraphicsComponentSnapshot(const BaselineRuntimeRef&)> dxvkSnapshot;
  std::function<GraphicsComponentSnapshot(const BaselineRuntimeRef&)> wineMetalGLSnapshot;
  std::function<MetalFXReadiness(const BaselineRuntimeRef&, const GraphicsComponentSnapshot& dxmt)> metalFXReadiness;
  std::function<std::vector<std::string>()> runningProcessCommands;
  std::function<bool()> highResolutionLastEnabled;
  std::function<bool()> msyncLastEnabled;
  std::function<FullScan(const library::SteamInstalledGame&, Date now, const std::vector<std::string>& commands)>
      fullScan;
  std::function<ProtectionScan(const library::SteamInstalledGame&, Date now, const std::vector<std::string>& commands)>
      protectionScan;
  // Whether the install folder's app root is eligible for the managed NW.js runtime.
  std::function<bool(const Path& installRoot)> substitutesGameExecutable;
  std::function<void(GraphicsBackendPlan& plan, const GraphicsBackendPlan* previous, const BaselineRuntimeRef&, Date now,
                     const std::optional<std::string>& d3d12Identity, bool highResolution, bool msync)>
      refreshOutcomeBinding;
  std::function<std::optional<std::string>()> d3d12Identity;

  static Services standard();
};

// The launch-time rule: a stored plan is reused while its scans still describe the install.
using GraphicsBackendPlanStore::canReuseCachedScan;

// Returns the saved plans: the rebuilt ones in inventory order, then (when preserving)
// the stored plans of games not rebuilt. `dxmtBetaEnabled` is not consulted: DXMT's
// candidate is always beta-enabled. `observedBackends` absent: loaded from the store.
Plans rebuild(const Games& inventory, const Path& recordsURL, const BaselineRuntimeRef& runtime, bool dxmtBetaEnabled,
              const Path& storeURL, const std::optional<ObservedBackends>& observedBackends, bool preserveUnlistedPlans,
              Date now, const Services& services = Services::standard());

// What the observed-backend refresh reads of each stored plan, its scan identity checked
// against the game its manifest describes now.
std::optional<std::vector<library::ObservedPlanScope>> storedPlanScopes(const Path& storeURL);
library::ObservedPlanScope planScope(const GraphicsBackendPlan& plan, const library::SteamInstalledGame& game);

// Installs the rebuild behind the shared refresh queue and the stored-plan loader of the
// observed-backend store. Called once while the application wires its services.
void installPlanServices();

}  // namespace kelmar::graphics::plans::GraphicsBackendPlanRebuild
