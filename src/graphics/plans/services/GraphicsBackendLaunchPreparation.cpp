/*
 * Brings the stored plans of installed games up to date before a launch and picks out the games
 * that need a new scan. launchPreparation loads the plans, copies those whose scan is still valid,
 * refreshes the copies from one set of component, runtime and mode readings, and saves them merged
 * with the stored state. Much of the outside state comes through LaunchPreparationServices, whose
 * standard version binds the real stores. currentPlans applies the same basic reuse test but
 * refreshes and saves nothing. Within a game the order counts, as later steps read fields set by
 * earlier ones.
 */
#include "graphics/plans/services/GraphicsBackendLaunchPreparation.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "baseline/SteamBaselineRuntime.h"
#include "core/AppPaths.h"
#include "core/MSyncMode.h"
#include "account/KelmarServiceConfiguration.h"
#include "graphics/installers/WineMetalGLComponent.h"
#include "graphics/plans/GraphicsBackendOutcomeIdentities.h"
#include "graphics/plans/GraphicsBackendRecipeFacts.h"
#include "graphics/plans/services/GraphicsBackendPlanServices.h"
#include "recipes/CompatibilityRecipeCatalogStore.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"
#include "graphics/prefix/D3D10Bridge.h"
#include "graphics/prefix/D3D12Unavailable.h"
#include "graphics/prefix/DXMTComponentLocator.h"
#include "graphics/prefix/DXVKComponentLocator.h"
#include "graphics/prefix/GraphicsDLLArchitecture.h"
#include "graphics/wiring/GraphicsBackendRouting.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "library/ObservedBackendStore.h"
#include "library/SteamGameGraphicsAnalyzer.h"
#include "steam/HighResolutionMode.h"

namespace kelmar::graphics::plans::GraphicsBackendPlanStore {

namespace Routing = wiring::GraphicsBackendRouting;
using library::SteamInstalledGame;

LaunchPreparationServices LaunchPreparationServices::standard() {
  LaunchPreparationServices s;
  s.recipeFacts = [](const std::vector<SteamInstalledGame>& inventory, Date now) -> RecipeFactsApplier {
    const auto verifier =
        recipes::CompatibilityRecipeCatalogVerifier::current(account::KelmarServiceConfiguration::current());
    const recipes::CompatibilityRecipeCatalogStore store(core::AppPaths::compatibilityRecipesDir());
    auto facts = GraphicsBackendPlanStore::recipeFacts(inventory, now, verifier, store);
    // An empty function stands for unknown facts; launchPreparation tests for it and leaves the
    // recipe fields alone.
    if (!facts) return {};
    // The facts are moved into the closure, which can therefore outlive the verifier and store
    // made here.
    return [facts = std::move(facts)](GraphicsBackendPlan& plan) { applyRecipeFacts(facts, plan); };
  };
  s.refreshOutcomeBinding = [](GraphicsBackendPlan& plan, const GraphicsBackendPlan& previous,
                               const OutcomeRuntimeFiles& runtime, Date now,
                               const std::optional<std::string>& d3d12Identity, bool highResolution, bool msync) {
    GraphicsBackendPlanStore::refreshOutcomeBinding(plan, &previous, runtime, now, d3d12Identity, highResolution,
                                                    msync);
  };
  s.d3d12Identity = [] { return prefix::D3D12Unavailable::contentIdentity(); };
  s.highResolutionLastEnabled = [] { return steam::HighResolutionMode::lastEnabledInSteamPrefix(); };
  s.msyncLastEnabled = [] { return core::MSyncMode::lastEnabledInSteamPrefix(); };
  s.highResolutionHistory = highResolutionHistoryInSteamPrefix;
  s.msyncHistory = msyncHistoryInSteamPrefix;
  s.unityLogs = evidence::UnityD3D9FallbackEvidence::existingLogs;
  s.loadObservedBackends = [] { return library::ObservedBackendStore::load(core::AppPaths::compatibilityObservedBackendsURL()); };
  s.runRecordsURL = [] { return core::AppPaths::localCompatibilityResultsURL(); };
  s.store = standardServices();
  return s;
}

namespace {

bool cachedScanReusable(const GraphicsBackendPlan* plan, const SteamInstalledGame& game) {
  // Both versions have to match exactly, so plans scanned under an older or a newer version are
  // scanned again. The null test comes first because callers pass a null pointer for a game
  // without a plan.
  return plan && plan->antiCheatFingerprint && plan->antiCheat && plan->antiCheatFingerprint->schemaVersion == 1 &&
         plan->antiCheatFingerprint->patternVersion == 5 && scanIdentityMatches(*plan, game);
}

}  // namespace

bool canReuseCachedScan(const std::optional<GraphicsBackendPlan>& plan, const SteamInstalledGame& game) {
  return cachedScanReusable(plan ? &*plan : nullptr, game);
}

MetalFXReadiness metalFXReadiness(const baseline::SteamBaselineRuntimeLayout* runtime,
                                  const GraphicsComponentSnapshot& dxmtComponent) {
  if (!runtime) return {};
  const auto wineRoot = Routing::wineRoot(runtime->wineBinaryURL());
  const auto markers = Routing::metalFXRouteMarkers(wineRoot);
  MetalFXReadiness readiness;
  readiness.wineRoutes = markers.d3dMetal;
  // Readiness needs both the route marker and the component files; wineRoutes records the marker
  // alone, so the two can differ.
  readiness.ready = markers.d3dMetal && Routing::metalFXComponentsPresent(wineRoot);
  // DXMT is judged apart from D3DMetal: it needs its own marker and an available component with a
  // known folder, and can be ready when readiness.ready is false.
  if (markers.dxmt && dxmtComponent.available && dxmtComponent.rootPath) {
    readiness.dxmtReady = Routing::dxmtComponentSupportsMetalFX(Path(*dxmtComponent.rootPath));
  }
  return readiness;
}

library::ObservedPlanScope observedPlanScope(const GraphicsBackendPlan& plan, bool identityMatches) {
  library::ObservedPlanScope scope;
  scope.steamAppID = plan.steamAppID;
  scope.analysisFingerprint = plan.analysisFingerprint;
  scope.analysis = plan.analysis;
  // Taken from the caller rather than checked here, so pass true only after scanIdentityMatches
  // has held for this plan and game.
  scope.scanIdentityMatches = identityMatches;
  scope.hasD3D12On7FreeAPI = plan.d3d12On7FreeAPI().has_value();
  return scope;
}

namespace {

// `plans` stably sorted by `less` in their own storage, each moved at most once and then
// only when out of place.
template <typename Less>
void sortInPlace(Plans& plans, Less less) {
  std::vector<std::size_t> order(plans.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return less(plans[a], plans[b]); });
  // Position i takes the plan at order[i]: each cycle of that permutation is walked once.
  std::vector<bool> placed(plans.size(), false);
  for (std::size_t start = 0; start < plans.size(); ++start) {
    // Skips positions an earlier cycle has filled and plans already in place.
    if (placed[start] || order[start] == start) continue;
    // Lifting out the first plan leaves a hole that the rest of the cycle fills. For order 2, 0,
    // 1: plan 0 is held, plan 2 moves to position 0, plan 1 to position 2, and the held plan lands
    // at position 1.
    GraphicsBackendPlan held = std::move(plans[start]);
    std::size_t at = start;
    while (true) {
      placed[at] = true;
      const std::size_t from = order[at];
      if (from == start) {
        plans[at] = std::move(held);
        break;
      }
      plans[at] = std::move(plans[from]);
      at = from;
    }
  }
}

// The first plan of each app in file order.
std::map<std::uint64_t, const GraphicsBackendPlan*> byAppInPlace(const Plans& plans) {
  std::map<std::uint64_t, const GraphicsBackendPlan*> index;
  // try_emplace keeps the first plan of an app. The pointers aim into plans, which has to stay
  // alive and unchanged while the index is used.
  for (const auto& plan : plans) index.try_emplace(plan.steamAppID, &plan);
  return index;
}

}  // namespace

LaunchPreparation launchPreparation(const std::vector<SteamInstalledGame>& inventory,
                                    const baseline::SteamBaselineRuntime* runtime,
                                    const std::optional<ObservedBackends>& observedBackends, const Path& storeURL,
                                    Date now, const LaunchPreparationServices& services) {
  std::vector<SteamInstalledGame> fresh;
  fresh.reserve(inventory.size());
  for (const auto& game : inventory) fresh.push_back(settledManifest(game));

  // The stored plans stay as loaded, shared with the store's last load of the document.
  const auto storedPlans = loadShared(storeURL);
  // storedPlans has to live until the save below is done, because this index points into it.
  const auto stored = byAppInPlace(*storedPlans);
  const auto applyRecipeFacts = services.recipeFacts(fresh, now);
  // Observations handed in by the caller replace the stored ones entirely; the two are not merged.
  const ObservedBackends observed = observedBackends ? *observedBackends : services.loadObservedBackends();

  // Component folders are queried once per call, not once per game.
  const auto dxmtSnapshot = prefix::DXMTComponentLocator::snapshot(runtime);
  const auto dxvkSnapshot = prefix::DXVKComponentLocator::snapshot(runtime);
  const auto wineMetalGLSnapshot = installers::WineMetalGLComponentLocator::snapshot(runtime);
  const auto metalFX = metalFXReadiness(runtime, dxmtSnapshot);
  const bool highResolution = services.highResolutionLastEnabled();
  const bool msync = services.msyncLastEnabled();
  const auto d3d12Identity = services.d3d12Identity();
  const auto runtimeFiles = outcomeRuntimeFiles(runtime);
  std::optional<Path> wineBinary;
  if (runtime) wineBinary = runtime->wineBinaryURL();

  // Each executable and runtime DLL is mapped once per call, whichever checks read it.
  prefix::GraphicsDLLArchitecture::FileCache files;

  LaunchPreparation result;
  // A plan is large: its vectors are sized once, not grown by moving every plan again.
  Plans refreshed;
  refreshed.reserve(fresh.size());
  for (const auto& game : fresh) {
    // Such a game ends up neither among the plans nor among those needing a scan.
    if (!game.isReadyForAnalysis()) continue;
    const GraphicsBackendPlan* storedPlan = nullptr;
    if (auto it = stored.find(game.appID); it != stored.end()) storedPlan = it->second;
    // The left side guards the pointer use on the right. A Direct3D 9 plan that fails the
    // d3d9ImporterNamesD3D11 test is scanned again here, although currentPlans would still return
    // it.
    const bool reusable = cachedScanReusable(storedPlan, game) &&
                          !(storedPlan->analysis.api == GraphicsAPIKind::d3d9 && !storedPlan->d3d9ImporterNamesD3D11);
    if (!reusable) {
      result.gamesNeedingScan.push_back(game);
      continue;
    }
    // The stored plan stays untouched, so the outcome binding below can be given both the old and
    // the refreshed state.
    const GraphicsBackendPlan& previous = *storedPlan;
    // Copied where it stays: a plan is large, and each move of it costs.
    GraphicsBackendPlan& plan = refreshed.emplace_back(*storedPlan);

    plan.gameName = game.name;
    if (const auto install = game.installationURL()) {
      plan.installRootPath = install->string();
    } else {
      plan.installRootPath.reset();
    }
    plan.component = dxmtSnapshot;
    plan.dxvkComponent = dxvkSnapshot;
    plan.wineMetalGLComponent = wineMetalGLSnapshot;
    plan.dxmt.componentAvailable = dxmtSnapshot.available;
    ensureDXVKState(plan);
    if (plan.dxvk) plan.dxvk->componentAvailable = dxvkSnapshot.available;

    if (applyRecipeFacts) applyRecipeFacts(plan);

    const auto record = observed.find(game.appID);
    // A reusable plan's scan identity matched above.
    if (record != observed.end() && record->second.isApplicable(game, observedPlanScope(plan, true))) {
      plan.observedAPIIsD3D11 = record->second.api == library::ObservedGraphicsAPI::direct3D11;
      if (record->second.api == library::ObservedGraphicsAPI::direct3D12) {
        plan.observedAPIIsD3D12 = true;
      } else {
        // Unset rather than false: this loop leaves observedAPIIsD3D12 either true or absent,
        // unlike observedAPIIsD3D11.
        plan.observedAPIIsD3D12.reset();
      }
    } else {
      // Without an applicable record both flags are withdrawn, so an observation tied to an
      // earlier state of the game does not linger in the plan.
      plan.observedAPIIsD3D11 = false;
      plan.observedAPIIsD3D12.reset();
    }

    prefix::D3D10Bridge::refresh(plan, wineBinary);
    plan.metalFXRuntimeReady = metalFX.ready;
    plan.metalFXWineRoutes = metalFX.wineRoutes;
    plan.dxmtMetalFXReady = metalFX.dxmtReady;
    services.refreshOutcomeBinding(plan, previous, runtimeFiles, now, d3d12Identity, highResolution, msync);
    // Must precede the Unity check, which goes on only when baselineGraphicsAvailable is false.
    plan.baselineGraphicsAvailable = prefix::GraphicsDLLArchitecture::baselineAvailable(plan, wineBinary, files);
    plan.unroutedRenderer = prefix::GraphicsDLLArchitecture::unroutedRenderer(plan, wineBinary, files);
    refreshUnityFallbackEvidence(plan, services.highResolutionHistory, services.msyncHistory, services.unityLogs);
    // Comes last, so that the recommendation can reflect the fields refreshed above.
    refreshRecommendation(plan, now);
  }

  if (!refreshed.empty()) {
    std::set<std::uint64_t> refreshedIDs;
    // Collected now because refreshed is moved into the save below.
    for (const auto& plan : refreshed) refreshedIDs.insert(plan.steamAppID);
    Services store = services.store;
    const auto unityHistory = services.highResolutionHistory;
    const auto msyncHistory = services.msyncHistory;
    const auto unityLogs = services.unityLogs;
    // The store gets a hook using the same histories and log lister as the loop above, captured by
    // value, in place of the one from services.store.
    store.refreshUnityFallbackEvidence = [=](GraphicsBackendPlan& plan) {
      refreshUnityFallbackEvidence(plan, unityHistory, msyncHistory, unityLogs);
    };
    const Path recordsURL = services.runRecordsURL();
    // Publication lock first, the plan store's mutation lock inside it.
    Plans saved = history::LocalCompatibilityStore::withPublicationLock([&] {
      // stored goes along as the state this call began with; the file may have changed since it
      // was loaded, because this function takes the publication lock just for the save.
      return persistMergingConcurrentStateShared(std::move(refreshed), stored, true, storeURL, now, fresh, recordsURL, store);
    });
    // The saved list's own storage, kept plans in their order: a list of plans is large
    // enough to take fresh pages each time one is made.
    std::erase_if(saved, [&](const GraphicsBackendPlan& plan) { return !refreshedIDs.count(plan.steamAppID); });
    // The list now holds just the games refreshed by this call, although the save can return plans
    // of others too.
    result.plans = std::move(saved);
  }
  // Sorting happens after the save and on the returned list, so it leaves the order in the saved
  // file alone.
  sortInPlace(result.plans, [](const GraphicsBackendPlan& a, const GraphicsBackendPlan& b) {
    return library::localizedCaseInsensitiveLess(a.gameName, b.gameName);
  });
  return result;
}

Plans currentPlans(const std::vector<SteamInstalledGame>& inventory, const Path& storeURL) {
  const auto storedPlans = loadShared(storeURL);
  const auto stored = byAppInPlace(*storedPlans);
  Plans plans;
  for (const auto& game : inventory) {
    if (!game.isReadyForAnalysis()) continue;
    auto it = stored.find(game.appID);
    if (it == stored.end()) continue;
    // This is the test behind canReuseCachedScan. The plan is copied because the pointer aims into
    // the shared list, and the result keeps inventory order.
    if (cachedScanReusable(it->second, game)) plans.push_back(*it->second);
  }
  return plans;
}

}  // namespace kelmar::graphics::plans::GraphicsBackendPlanStore
