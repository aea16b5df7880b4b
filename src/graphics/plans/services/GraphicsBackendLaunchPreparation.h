#pragma once
// The cheap refresh of the backend plans before every Steam start and launch request:
// re-read each game's app manifest, keep each stored plan whose cached scan still
// describes the installed build, refresh only what can change without a rescan, save,
// and hand back the games whose plan could not be reused. It never opens a game's
// executables beyond the PE headers the architecture checks read, and never scans
// protection components: a game that needs that is only reported.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "graphics/plans/GraphicsBackendOutcomeIdentities.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/plans/UnityFallbackEvidence.h"
#include "library/ObservedBackendRecord.h"

namespace kelmar::baseline {
class SteamBaselineRuntime;
class SteamBaselineRuntimeLayout;
}

namespace kelmar::graphics::plans::GraphicsBackendPlanStore {

struct LaunchPreparation {
  Plans plans;                                             // as saved, by game name
  std::vector<library::SteamInstalledGame> gamesNeedingScan;  // ready games without a reusable plan
};

struct MetalFXReadiness {
  bool wineRoutes = false;
  bool ready = false;
  bool dxmtReady = false;
  bool operator==(const MetalFXReadiness&) const = default;
};

using ObservedBackends = std::map<std::uint64_t, library::ObservedBackendRecord>;

// What launch preparation asks of neighbouring subsystems, replaceable where a test or
// a later subsystem needs to; `standard()` holds the built ones.
struct LaunchPreparationServices {
  // Recipe facts over the fresh inventory, computed once per call: the change to make
  // to each plan, or empty when the facts cannot be known (the plans keep their recipe
  // fields).
  using RecipeFactsApplier = std::function<void(GraphicsBackendPlan&)>;
  std::function<RecipeFactsApplier(const std::vector<library::SteamInstalledGame>&, Date)> recipeFacts;
  // The outcome binding of a refreshed plan against its previous copy, over the
  // runtime's files as read once for the whole call.
  std::function<void(GraphicsBackendPlan& plan, const GraphicsBackendPlan& previous, const OutcomeRuntimeFiles& runtime,
                     Date now, const std::optional<std::string>& d3d12Identity, bool highResolution, bool msync)>
      refreshOutcomeBinding;
  std::function<std::optional<std::string>()> d3d12Identity;
  std::function<bool()> highResolutionLastEnabled;
  std::function<bool()> msyncLastEnabled;
  ModeHistory highResolutionHistory;
  ModeHistory msyncHistory;
  LogLister unityLogs;
  std::function<ObservedBackends()> loadObservedBackends;
  std::function<Path()> runRecordsURL;
  Services store;

  static LaunchPreparationServices standard();
};

// Refreshes and saves the reusable plans of the ready games. Throws a manifest's read
// error (or SteamLibraryFileError when it no longer describes its game), the plans
// file's load error, and the merge's errors (MutationError::supersededEnvironment when
// an install changed meanwhile); nothing is saved then.
LaunchPreparation launchPreparation(const std::vector<library::SteamInstalledGame>& inventory,
                                    const baseline::SteamBaselineRuntime* runtime,
                                    const std::optional<ObservedBackends>& observedBackends, const Path& storeURL,
                                    Date now,
                                    const LaunchPreparationServices& services = LaunchPreparationServices::standard());

// The stored plans of the ready games whose cached scans still hold; reads only.
Plans currentPlans(const std::vector<library::SteamInstalledGame>& inventory, const Path& storeURL);

// A stored plan whose analysis and protection scan still describe the installed build.
bool canReuseCachedScan(const std::optional<GraphicsBackendPlan>& plan, const library::SteamInstalledGame& game);

MetalFXReadiness metalFXReadiness(const baseline::SteamBaselineRuntimeLayout* runtime,
                                  const GraphicsComponentSnapshot& dxmtComponent);

// The plan's facts as the engine-log observations judge them.
library::ObservedPlanScope observedPlanScope(const GraphicsBackendPlan& plan, bool scanIdentityMatches);

}  // namespace kelmar::graphics::plans::GraphicsBackendPlanStore
