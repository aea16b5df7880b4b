/*
 * Builds a fresh graphics plan for each installed game that is ready for analysis and hands the
 * set to the plan store. Manifests, recipe facts, observed APIs and component snapshots are
 * gathered once; then each game reuses or repeats its scans, has the derived fields of its plan
 * overwritten, and gets outcomes and a recommendation. Only the end runs under the correlation
 * lock, where new games receive their outcomes and the result is merged with plans stored in the
 * meantime. Services supplies the scans and lookups, standard() connects them to the real
 * implementations, and installPlanServices() hooks the rebuild into the refresh queue.
 */
#include "graphics/plans/services/GraphicsBackendPlanRebuild.h"

#include "graphics/plans/GraphicsBackendRecipeFacts.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "baseline/SteamBaselineRuntime.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "core/MSyncMode.h"
#include "graphics/installers/WineMetalGLComponent.h"
#include "graphics/installers/WineMetalGLPrefix.h"
#include "graphics/plans/services/GraphicsBackendOutcomeBinding.h"
#include "graphics/plans/GraphicsBackendOutcomeIdentities.h"
#include "graphics/prefix/D3D10Bridge.h"
#include "graphics/prefix/D3D12Unavailable.h"
#include "graphics/prefix/DXMTComponentLocator.h"
#include "graphics/prefix/DXVKComponentLocator.h"
#include "graphics/prefix/GraphicsDLLArchitecture.h"
#include "graphics/wiring/GraphicsBackendRouting.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "library/SteamGameFingerprints.h"
#include "library/SteamGameGraphicsAnalyzer.h"
#include "nwjs/detector/NWJSRuntimeDetector.h"
#include "outcomes/scan/AntiCheatDetectorScan.h"
#include "recipes/CompatibilityRecipeCatalogStore.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"
#include "steam/HighResolutionMode.h"

namespace kelmar::graphics::plans::GraphicsBackendPlanRebuild {

namespace fs = std::filesystem;
using library::SteamInstalledGame;
namespace Store = GraphicsBackendPlanStore;
namespace Analyzer = library::SteamGameGraphicsAnalyzer;

namespace {

std::optional<fs::path> wineBinaryOf(const BaselineRuntimeRef& runtime) {
  if (!runtime) return std::nullopt;
  return runtime->wineBinaryURL();
}

// The first stored plan of an app counts.
std::map<std::uint64_t, GraphicsBackendPlan> indexByApp(const Plans& plans) {
  std::map<std::uint64_t, GraphicsBackendPlan> index;
  // emplace leaves an existing key untouched, which is what lets the first plan win; assigning
  // through operator[] would let the last one win.
  for (const auto& plan : plans) index.emplace(plan.steamAppID, plan);
  return index;
}

// Sets only what a plan needs to exist. The rest is filled in by the loop in rebuild, which treats
// new and stored plans alike from there on.
GraphicsBackendPlan newPlan(const SteamInstalledGame& game, const GraphicsComponentSnapshot& dxmt,
                            const GraphicsComponentSnapshot& dxvk, const GraphicsComponentSnapshot& wineMetalGL) {
  GraphicsBackendPlan plan;
  plan.steamAppID = game.appID;
  plan.dxmt = BackendCandidateState::initial(true, dxmt.available);
  plan.dxvk = BackendCandidateState::initial(true, dxvk.available);
  plan.component = dxmt;
  plan.dxvkComponent = dxvk;
  plan.wineMetalGLComponent = wineMetalGL;
  return plan;
}

}  // namespace


// Judges the plan against the game as passed in, without reading the manifest again. The plan must
// already carry the analysis and fingerprint it is to be judged by.
library::ObservedPlanScope planScope(const GraphicsBackendPlan& plan, const SteamInstalledGame& game) {
  library::ObservedPlanScope scope;
  scope.steamAppID = plan.steamAppID;
  scope.analysisFingerprint = plan.analysisFingerprint;
  scope.analysis = plan.analysis;
  scope.scanIdentityMatches = Store::scanIdentityMatches(plan, game);
  scope.hasD3D12On7FreeAPI = plan.d3d12On7FreeAPI().has_value();
  return scope;
}

// The scans run without the correlation lock, so the store may change meanwhile; the merge at the
// end deals with that. Games that are not ready get no new plan, and `preserveUnlistedPlans` is
// handed on to the merge unchanged.
Plans rebuild(const Games& inventory, const Path& recordsURL, const BaselineRuntimeRef& runtime, bool /*dxmtBetaEnabled*/,
              const Path& storeURL, const std::optional<ObservedBackends>& observedBackends, bool preserveUnlistedPlans,
              Date now, const Services& services) {
  // Preparation.
  Games ready;
  // Works on refreshed manifests, not on the inventory as passed in, so the scan identity checks
  // below see the game as it is installed now.
  for (const auto& game : inventory) {
    auto fresh = services.store.refreshManifest(game);
    if (fresh.isReadyForAnalysis()) ready.push_back(std::move(fresh));
  }
  // Serves twice: as the source of each game's stored plan and, at the end, as the starting state
  // for the merge. It must stay as loaded, or changes made by others could not be told from those
  // made here.
  const auto initial = indexByApp(services.loadPlans(storeURL));
  // Returns a copy, so nothing done to a game's plan reaches `initial`.
  auto storedPlan = [&](std::uint64_t appID) -> std::optional<GraphicsBackendPlan> {
    auto it = initial.find(appID);
    if (it == initial.end()) return std::nullopt;
    return it->second;
  };
  const auto recipes = services.recipeFacts(ready, now);
  // Observations passed in win even when the map is empty; the stored ones are loaded only when
  // none were passed.
  const ObservedBackends observed = observedBackends ? *observedBackends : services.loadObservedBackends();
  // The snapshots are taken once, so all plans of one rebuild describe the same components. The
  // MetalFX check needs the DXMT snapshot and follows it.
  const GraphicsComponentSnapshot dxmt = services.dxmtSnapshot(runtime);
  const GraphicsComponentSnapshot dxvk = services.dxvkSnapshot(runtime);
  const GraphicsComponentSnapshot wineMetalGL = services.wineMetalGLSnapshot(runtime);
  const MetalFXReadiness metalFX = services.metalFXReadiness(runtime, dxmt);
  // The process listing is taken once, and only when some protection report is redone.
  const bool anyRescan = std::any_of(ready.begin(), ready.end(),
                                     [&](const auto& game) { return !canReuseCachedScan(storedPlan(game.appID), game); });
  // The test above has to be the same as the one in the loop. If they differed, a protection
  // report could be made from an empty process list.
  const std::vector<std::string> commands = anyRescan ? services.runningProcessCommands() : std::vector<std::string>{};
  const bool highResolution = services.highResolutionLastEnabled();
  const bool msync = services.msyncLastEnabled();
  const auto wineBinary = wineBinaryOf(runtime);
  const auto d3d12Identity = services.d3d12Identity();

  Plans rebuilt;
  rebuilt.reserve(ready.size());
  // Holds positions in `rebuilt`, not pointers; their plans get outcomes only after the loop,
  // under the lock.
  std::vector<std::size_t> withoutPredecessor;
  for (const auto& game : ready) {
    const auto stored = storedPlan(game.appID);
    const auto installRoot = game.installationURL();

    // 1. Scans.
    GraphicsBackendAnalysis analysis;
    std::optional<SteamGameAnalysisFingerprint> analysisFingerprint;
    outcomes::AntiCheatReport report;
    std::optional<SteamGameAntiCheatFingerprint> antiCheatFingerprint;
    bool reused = false, fullScan = false;
    // Picks the cheapest scan that still holds: reuse everything, redo only the protection report,
    // or scan in full. This branch dereferences both the stored plan and its report, so it relies
    // on canReuseCachedScan agreeing only when both exist.
    if (canReuseCachedScan(stored, game)) {
      analysis = stored->analysis;
      analysisFingerprint = stored->analysisFingerprint;
      report = *stored->antiCheat;
      antiCheatFingerprint = stored->antiCheatFingerprint;
      reused = true;
    } else if (stored && stored->antiCheat && Store::scanIdentityMatches(stored, game)) {
      // The install still matches the stored scan, so the graphics analysis stands and only the
      // protection report is made again.
      analysis = stored->analysis;
      analysisFingerprint = stored->analysisFingerprint;
      auto protection = services.protectionScan(game, now, commands);
      report = std::move(protection.report);
      antiCheatFingerprint = std::move(protection.fingerprint);
    } else {
      auto scan = services.fullScan(game, now, commands);
      analysis = std::move(scan.analysis);
      analysisFingerprint = std::move(scan.analysisFingerprint);
      report = std::move(scan.protection.report);
      antiCheatFingerprint = std::move(scan.protection.fingerprint);
      fullScan = true;
    }

    // 2.-3. Base plan and install facts.
    GraphicsBackendPlan plan = stored ? *stored : newPlan(game, dxmt, dxvk, wineMetalGL);
    // A stored plan was copied whole, so a field that is not assigned below keeps its stored
    // value. That is why facts which may have lapsed are reset explicitly in the else branches.
    plan.gameName = game.name;
    // `analysis` is moved from here on; the later steps have to read plan.analysis.
    plan.analysis = std::move(analysis);
    if (installRoot) plan.installRootPath = installRoot->string();
    else plan.installRootPath.reset();

    // 4. Protection.
    const bool isProtected = report.isProtected;
    if (isProtected) {
      plan.overridePolicy = GraphicsOverridePolicy::blockedProtectedGame;
      plan.noOverrideReason = Store::protectedNoOverrideReason(report);
    } else {
      // Needed for stored plans: a game that was blocked earlier and is no longer reported as
      // protected loses both the block and its reason.
      plan.overridePolicy = GraphicsOverridePolicy::allow;
      plan.noOverrideReason.reset();
    }
    // Moved only now, because the policy and the reason above still read the report.
    plan.antiCheat = std::move(report);

    // 5.-8. Fingerprints and folder-derived flags.
    plan.analysisFingerprint = std::move(analysisFingerprint);
    plan.antiCheatFingerprint = std::move(antiCheatFingerprint);
    // True only when both scans came from the stored plan; a renewed protection report alone
    // already makes it false.
    plan.analysisCacheReused = reused;
    // Asking anew means looking into the install folder, so a stored answer that passes this test
    // is kept until the next full scan. Without an install folder the new answer is false.
    if (fullScan || !plan.substitutesGameExecutable)
      plan.substitutesGameExecutable = installRoot ? services.substitutesGameExecutable(*installRoot) : false;
    // Works from plan.analysis as well as the folder, so it has to follow the assignment of the
    // analysis above.
    if (fullScan || !plan.d3d9ImporterNamesD3D11)
      plan.d3d9ImporterNamesD3D11 = installRoot ? Analyzer::d3d9ImporterNamesD3D11(plan.analysis, *installRoot) : false;
    // Set even when the scan was reused: it tells when the analysis was last found valid, not when
    // it was made.
    plan.analysisValidatedAt = now;

    // 9.-12. Stable backend and components.
    plan.stableBackend = plan.analysis.api == GraphicsAPIKind::d3d10Or11 || plan.analysis.api == GraphicsAPIKind::d3d12
                             ? GraphicsBackend::d3DMetal
                             : GraphicsBackend::wineBuiltin;
    // Stored plans get the new snapshots too, so they describe the runtime of this rebuild and not
    // the one they were saved with.
    plan.component = dxmt;
    plan.dxvkComponent = dxvk;
    plan.wineMetalGLComponent = wineMetalGL;
    plan.dxmt.betaEnabled = true;
    plan.dxmt.componentAvailable = dxmt.available;
    // Must come before the next two lines, which dereference plan.dxvk.
    Store::ensureDXVKState(plan);
    plan.dxvk->betaEnabled = true;
    plan.dxvk->componentAvailable = dxvk.available;

    // 13. Recipe facts; without a catalog the stored recipe fields stand.
    if (recipes) {
      if (recipes->applyRecipePreference) recipes->applyRecipePreference(plan);
      // The flag is either true or absent, never false, so a game that has left the catalog's list
      // also loses a flag stored earlier.
      if (recipes->webView2AppIDs.count(game.appID)) plan.recipeRequiresWebView2 = true;
      else plan.recipeRequiresWebView2.reset();
    }

    // 14. Observed API, when the observation still describes this install.
    const auto observation = observed.find(game.appID);
    // The scope is taken from the plan as updated so far, so the observation is checked against
    // this rebuild's analysis and fingerprint, not the stored ones.
    if (observation != observed.end() && observation->second.isApplicable(game, planScope(plan, game))) {
      // An applicable observation of any other API clears both flags. The Direct3D 11 flag then
      // becomes false, whereas the Direct3D 12 one becomes absent.
      plan.observedAPIIsD3D11 = observation->second.api == library::ObservedGraphicsAPI::direct3D11;
      if (observation->second.api == library::ObservedGraphicsAPI::direct3D12) plan.observedAPIIsD3D12 = true;
      else plan.observedAPIIsD3D12.reset();
    } else {
      plan.observedAPIIsD3D11 = false;
      plan.observedAPIIsD3D12.reset();
    }

    // 15.-20. Runtime-derived facts, outcomes and the recommendation.
    prefix::D3D10Bridge::refresh(plan, wineBinary);
    plan.metalFXRuntimeReady = metalFX.ready;
    plan.metalFXWineRoutes = metalFX.wineRoutes;
    plan.dxmtMetalFXReady = metalFX.dxmtReady;
    // `stored` is still the untouched copy, so the binding can compare the old plan with the new
    // one. The pointer is good for this iteration only and is null for a new game, whose outcomes
    // are applied after the loop.
    services.refreshOutcomeBinding(plan, stored ? &*stored : nullptr, runtime, now, d3d12Identity, highResolution, msync);
    plan.baselineGraphicsAvailable = prefix::GraphicsDLLArchitecture::baselineAvailable(plan, wineBinary);
    plan.unroutedRenderer = prefix::GraphicsDLLArchitecture::unroutedRenderer(plan, wineBinary);
    services.store.refreshUnityFallbackEvidence(plan);
    // Follows the steps that set facts and outcomes, so that it judges the finished plan. For new
    // games it is made again below, once their outcomes are known.
    Store::refreshRecommendation(plan, now);
    plan.updatedAt = now;

    // Taken before the push, the size is the index the plan is about to get: with three plans
    // already in, the new one lands at 3. After the push it would be one too high.
    if (!stored) withoutPredecessor.push_back(rebuilt.size());
    rebuilt.push_back(std::move(plan));
  }

  // Outcomes for new games, then the commit: the correlation lock first, the plan
  // store's mutation lock inside it (taken by the merging persistence).
  const auto era = services.store.globalEra(services.store.steamBottleURL());
  // Held until the function returns, so it spans loading the run records, applying them and
  // saving. Anyone publishing under the same lock cannot slip in between.
  std::lock_guard correlation(history::LocalCompatibilityStore::correlationPublishLock());
  std::unordered_map<std::uint64_t, Store::RunRecords> byApp;
  // std::move is only a cast, so the app ID is read as the key before push_back takes the record
  // over.
  for (auto& record : services.store.loadRunRecords(recordsURL)) byApp[record.steamAppID].push_back(std::move(record));
  // Stored plans are left out because the loop has already bound their outcomes against their
  // predecessor.
  for (const std::size_t index : withoutPredecessor) {
    GraphicsBackendPlan& plan = rebuilt[index];
    // operator[] gives an empty list for a game without run records, so a game that was never run
    // takes the same path.
    services.store.applyOutcomes(byApp[plan.steamAppID], plan, {}, std::nullopt, era);
    services.store.refreshUnityFallbackEvidence(plan);
    Store::refreshRecommendation(plan, now);
  }
  // Re-checks every ready game's install, merges with what was stored meanwhile and
  // saves; refuses (MutationError) when an install moved on.
  return Store::persistMergingConcurrentState(rebuilt, initial, preserveUnlistedPlans, storeURL, now, ready, recordsURL,
                                              services.store);
}

// Returns nothing when the store cannot be read, which differs from the empty list of a store
// without plans. The failure is logged, not passed on.
std::optional<std::vector<library::ObservedPlanScope>> storedPlanScopes(const Path& storeURL) {
  Plans plans;
  try {
    plans = Store::load(storeURL);
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Read graphics backend plans", error);
    return std::nullopt;
  }
  std::vector<library::ObservedPlanScope> scopes;
  scopes.reserve(plans.size());
  for (const auto& plan : plans) {
    library::ObservedPlanScope scope;
    scope.steamAppID = plan.steamAppID;
    scope.analysisFingerprint = plan.analysisFingerprint;
    scope.analysis = plan.analysis;
    scope.hasD3D12On7FreeAPI = plan.d3d12On7FreeAPI().has_value();
    // The game as its manifest describes it now; a manifest that cannot be read means
    // the stored scan no longer stands.
    if (plan.analysisFingerprint && plan.installRootPath) {
      SteamInstalledGame game;
      game.appID = plan.steamAppID;
      game.manifestURL = plan.analysisFingerprint->manifestPath;
      // Climbs from the game folder to the library that holds it: /lib/steamapps/common/Game
      // becomes /lib. Only the app ID, manifest and library are set on this game before its
      // manifest is read.
      game.libraryURL = fs::path(*plan.installRootPath).parent_path().parent_path().parent_path();
      // Caught per plan, so one unreadable manifest spoils only its own scope and the others are
      // still returned.
      try {
        scope.scanIdentityMatches = Store::scanIdentityMatches(plan, library::SteamLibraryInventoryScanner::refreshManifest(game));
      } catch (const std::exception&) {
        scope.scanIdentityMatches = false;
      }
    }
    scopes.push_back(std::move(scope));
  }
  return scopes;
}

// The lambdas capture nothing from this function and look up paths, settings and keys when they
// are called, so a Services object kept for long still sees later changes.
Services Services::standard() {
  Services s;
  s.loadPlans = [](const Path& url) { return Store::load(url); };
  // The cached catalog, verified with the configured recipe-signing key.
  s.recipeFacts = [](const Games& ready, Date now) -> std::optional<RecipeFacts> {
    // Without facts the result is empty, and rebuild then leaves the recipe fields of the stored
    // plans as they are.
    const auto facts = Store::recipeFacts(ready, now, recipes::CompatibilityRecipeCatalogVerifier::current(),
                                          recipes::CompatibilityRecipeCatalogStore(core::AppPaths::compatibilityRecipesDir()));
    if (!facts) return std::nullopt;
    RecipeFacts out;
    out.webView2AppIDs = facts->webView2AppIDs;
    // The preferences are copied into the callback because it outlives `facts`, which ends with
    // this lambda.
    out.applyRecipePreference = [preferences = facts->preferences](GraphicsBackendPlan& plan) {
      Store::applyRecipePreference(preferences, plan);
    };
    return out;
  };
  s.loadObservedBackends = [] { return library::ObservedBackendStore::load(core::AppPaths::compatibilityObservedBackendsURL()); };
  // These lookups get a raw pointer, null when there is no runtime; the caller's reference keeps
  // the runtime alive during the call.
  s.dxmtSnapshot = [](const BaselineRuntimeRef& runtime) { return prefix::DXMTComponentLocator::snapshot(runtime.get()); };
  s.dxvkSnapshot = [](const BaselineRuntimeRef& runtime) { return prefix::DXVKComponentLocator::snapshot(runtime.get()); };
  s.wineMetalGLSnapshot = [](const BaselineRuntimeRef& runtime) {
    return installers::WineMetalGLComponentLocator::snapshot(runtime.get());
  };
  s.metalFXReadiness = [](const BaselineRuntimeRef& runtime, const GraphicsComponentSnapshot& dxmt) {
    return Store::metalFXReadiness(runtime.get(), dxmt);
  };
  s.runningProcessCommands = [] { return outcomes::AntiCheatDetector::runningProcessCommands(); };
  s.highResolutionLastEnabled = [] { return steam::HighResolutionMode::lastEnabledInSteamPrefix(); };
  s.msyncLastEnabled = [] { return core::MSyncMode::lastEnabledInSteamPrefix(); };
  // One walk of the install folder feeds the graphics analysis and the anti-cheat scan.
  s.fullScan = [](const SteamInstalledGame& game, Date now, const std::vector<std::string>& commands) {
    namespace AntiCheat = outcomes::AntiCheatDetector;
    FullScan scan;
    AntiCheat::StaticSnapshot snapshot;
    if (const auto installURL = game.installationURL()) {
      // The walk's callbacks hold this accumulator by reference, so it must live until the
      // analysis has finished walking.
      AntiCheat::StaticScanAccumulator accumulator(*installURL);
      const Analyzer::AntiCheatWalk walk{
          [](std::string_view name) { return AntiCheat::isComponentName(name); },
          [&accumulator](const fs::path& entry, const std::optional<Analyzer::EntryAttributes>& values) {
            accumulator.inspect(entry, values);
          },
          [&accumulator] { accumulator.markIncomplete(); }};
      // Runs the walk: besides computing the graphics fingerprint it passes entries to the
      // accumulator, so the folder need not be read a second time.
      auto result = Analyzer::fingerprints(game, now, walk);
      scan.analysisFingerprint = std::move(result.analysisFingerprint);
      scan.analysis = std::move(result.analysis);
      // Only after the walk, since entries inspected later would be missing from the snapshot.
      snapshot = accumulator.finish(game);
    } else {
      // Without an install folder there is no walk to share, so the analysis gets an empty one and
      // the anti-cheat snapshot is taken separately.
      auto result = Analyzer::fingerprints(game, now, {});
      scan.analysisFingerprint = std::move(result.analysisFingerprint);
      scan.analysis = std::move(result.analysis);
      snapshot = AntiCheat::staticSnapshot(game);
    }
    // Report and fingerprint come from the same snapshot, so the stored fingerprint belongs to the
    // state the report describes.
    scan.protection.report = AntiCheat::report(snapshot, game, now, commands);
    scan.protection.fingerprint = snapshot.fingerprint;
    return scan;
  };
  s.protectionScan = [](const SteamInstalledGame& game, Date now, const std::vector<std::string>& commands) {
    // The protection half of the full scan on its own, for installs whose graphics analysis still
    // stands.
    const auto snapshot = outcomes::AntiCheatDetector::staticSnapshot(game);
    return ProtectionScan{outcomes::AntiCheatDetector::report(snapshot, game, now, commands), snapshot.fingerprint};
  };
  // The managed NW.js runtime takes the game's place when the game's app root is eligible
  // under the policy in force now.
  s.substitutesGameExecutable = [](const Path& installRoot) {
    namespace Detector = nwjs::NWJSRuntimeDetector;
    return Detector::detect(Detector::appRoot(installRoot), nwjs::NWJSRuntimeProfile::PolicyID::current()).isEligible();
  };
  s.refreshOutcomeBinding = [](GraphicsBackendPlan& plan, const GraphicsBackendPlan* previous,
                               const BaselineRuntimeRef& runtime, Date now,
                               const std::optional<std::string>& d3d12Identity, bool highResolution, bool msync) {
    Store::refreshOutcomeBinding(plan, previous, runtime.get(), now, d3d12Identity, highResolution, msync);
  };
  s.d3d12Identity = [] { return prefix::D3D12Unavailable::contentIdentity(); };
  return s;
}

// Gives the observation store its access to the plan scopes and the refresh queue its two steps:
// the first refreshes the observations, the second rebuilds the plans with them.
void installPlanServices() {
  library::ObservedBackendStore::setPlanLoader(
      [] { return storedPlanScopes(core::AppPaths::compatibilityBackendPlansURL()); });
  GraphicsBackendPlanRefreshQueue::installRebuild(
      [](const Games& games) -> std::shared_ptr<const void> {
        // The games' own plans scope their observations; the refresh never fails.
        std::optional<std::vector<library::ObservedPlanScope>> scopes;
        try {
          const auto stored = indexByApp(Store::load(core::AppPaths::compatibilityBackendPlansURL()));
          // Comes after the load, so an unreadable store leaves `scopes` absent, while a readable
          // one without these games gives an empty list.
          scopes.emplace();
          for (const auto& game : games)
            if (auto it = stored.find(game.appID); it != stored.end()) scopes->push_back(planScope(it->second, game));
        } catch (const std::exception& error) {
          core::KelmarLog::failure("Read graphics backend plans", error);
        }
        // The result travels as a pointer to const void. The cast in the second step must name
        // exactly this type, as nothing checks it at run time.
        return std::make_shared<const ObservedBackends>(library::ObservedBackendStore::refresh(
            games, scopes, core::AppPaths::compatibilityObservedBackendsURL(), std::chrono::system_clock::now()));
      },
      [](const Games& games, const BaselineRuntimeRef& runtime, const std::shared_ptr<const void>& observed) {
        // Stays empty when the first step delivered nothing; rebuild then loads the stored
        // observations itself.
        std::optional<ObservedBackends> records;
        if (observed) records = *std::static_pointer_cast<const ObservedBackends>(observed);
        // The first `true` fills the parameter rebuild ignores; the second is
        // `preserveUnlistedPlans`, which asks the merge to keep plans of games outside this batch.
        return rebuild(games, core::AppPaths::localCompatibilityResultsURL(), runtime, true,
                       core::AppPaths::compatibilityBackendPlansURL(), records, true, std::chrono::system_clock::now());
      });
}

}  // namespace kelmar::graphics::plans::GraphicsBackendPlanRebuild
