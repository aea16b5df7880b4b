/*
 * Binds the preparation steps to the components that do the work and runs them in one fixed order
 * over a shared LaunchPreparation. The early steps fill that struct with the inventory, plans and
 * located components, and the later ones read it, so moving a step up can leave it working on
 * empty values. standard() only builds the callables; nothing touches the bottle until
 * runLaunchPreparation calls them. That function also wraps each call in one of four failure
 * rules: abort, log, log unless cancelled, or ignore.
 */
#include "launch/preparation/LaunchPreparationSteps.h"

#include <exception>

#include "async/Cancellation.h"
#include "baseline/SteamBaselineRuntime.h"
#include "launch/preparation/WineMonoSupportPackage.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "graphics/installers/DirectXRedistInstaller.h"
#include "graphics/installers/WineMetalGLPrefix.h"
#include "graphics/installers/WineMetalGLRecovery.h"
#include "graphics/plans/services/GraphicsBackendLaunchPreparation.h"
#include "graphics/plans/services/GraphicsBackendPlanServices.h"
#include "graphics/prefix/DXMTComponentLocator.h"
#include "graphics/prefix/LegacyGraphicsMigration.h"
#include "graphics/prefix/metalfx/MetalFXSupport.h"
#include "graphics/prefix/ModLoaderProxyOverrides.h"
#include "graphics/prefix/SteamCompatibilityFixInstaller.h"
#include "graphics/wiring/GraphicsBackendPlaceholderInstaller.h"
#include "host/FontInstaller.h"
#include "launch/D3D12On7GuardReconcile.h"
#include "launch/GraphicsLaunchRecordsStep.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "launch/preparation/LaunchRegistryDefaults.h"
#include "launch/preparation/RegistryScopedRecipes.h"
#include "launch/ScopedGraphicsLaunchApplier.h"
#include "nwjs/NWJSRuntimeComponentInstaller.h"
#include "nwjs/NWJSRuntimeLaunchCommit.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "recipes/CompatibilityRecipeCatalogStore.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeLaunchCoordinator.h"
#include "recipes/reconciliation/CompatibilityRecipeLaunchPreparation.h"
#include "webview2/WebView2CompositingPolicy.h"

namespace kelmar::launch {

namespace {

using Step = LaunchPreparationSteps::Step;
using graphics::prefix::LegacyGraphicsMigrationError;

// Trials the last session left unsettled give their launch options back before Steam
// reads them; logs its own failures and never throws.
void revertFailedNWJSRuntimeTrials(LaunchPreparation& p) {
  nwjs::revertFailedRuntimeTrials(recipes::CompatibilityRecipeExecutor(), p.bottleURL);
}
// The launch options of the older runtime-policy mechanism that nobody changed since go
// back to the user's own before Steam reads them; the step runner logs a failure and the
// preparation goes on.
void migrateLegacyNWJSRuntimeProfiles(LaunchPreparation& p) {
  recipes::CompatibilityRecipeExecutor().migrateLegacyRuntimeProfiles(p.bottleURL);
}
// The recipes' app policies and the Steam accounts' launch options; logs its own
// failures and never throws.
void prepareCompatibilityRecipeLaunchOptions(LaunchPreparation& p) {
  namespace coordinator = recipes::CompatibilityRecipeLaunchCoordinator;
  (void)coordinator::prepare(p.bottleURL, p.inventory, p.runtimeLocator, p.runtime, p.now,
                             recipes::CompatibilityRecipeCatalogVerifier::current(),
                             recipes::CompatibilityRecipeCatalogStore(core::AppPaths::compatibilityRecipesDir()),
                             recipes::CompatibilityRecipeExecutor(), coordinator::PrepareHooks::standard(), p.stop);
}

// The overrides the Direct3D 12 on 7 guard owns whose library a game update replaced are
// taken away before Steam starts; the step runner logs a failure and the preparation
// goes on.
void reconcileD3D12On7GuardEntries(LaunchPreparation& p) {
  // The locator is dereferenced below, so without one the overrides are left as they are.
  if (!p.runtimeLocator) return;
  D3D12On7Guard::reconcile(p.bottleURL, p.bottle, *p.runtimeLocator, p.stop);
}

// The wrapper program that games' launch options may name is in the bottle (or brought
// up to date) before Steam starts; a failure is logged by the step runner and the
// preparation goes on.
void installInputSourceLaunchWrapper(LaunchPreparation& p) { InputSourceLaunchWrapper::install(p.bottleURL); }

// Works on an exception_ptr so that the runner can ask inside a catch-all handler, whatever type
// was thrown.
bool isCancellationError(const std::exception_ptr& error) { return async::isCancellation(error); }

// The compositing rows and version override of the games whose plans require WebView2.
void reconcileWebView2CompositingPolicy(LaunchPreparation& p) {
  if (!p.runtimeLocator) return;
  std::vector<std::uint64_t> installed;
  // The IDs cover every installed game, while the facts built below cover only games with a plan.
  // The policy gets both lists, so it can tell an installed game without a plan from one that is
  // not installed.
  for (const auto& game : p.inventory) installed.push_back(game.appID);
  std::vector<webview2::WebView2CompositingPolicy::PlanFacts> facts;
  for (const auto& plan : p.plans) {
    // The host executable stays absent when the plan's analysis found no WebView2 host; the
    // requirement is passed on regardless.
    facts.push_back({plan.steamAppID, plan.webView2Requirement(),
                     plan.analysis.webView2Host ? std::optional(plan.analysis.webView2Host->hostExecutable) : std::nullopt});
  }
  webview2::WebView2CompositingPolicy::apply(p.bottle, p.bottleURL, installed, facts, *p.runtimeLocator, p.stop);
}

}  // namespace

LaunchPreparationClosingHooks LaunchPreparationClosingHooks::standard() {
  namespace coordinator = GraphicsBackendSteamLaunchCoordinator;
  // Both hooks are thin adapters from the step's values to the coordinator functions. They capture
  // nothing, so the returned object can be copied and kept without tying it to any preparation.
  LaunchPreparationClosingHooks hooks;
  hooks.publishGraphicsRoutes = [](const LaunchPlans& plans, const LaunchInventory& inventory,
                                   const baseline::SteamBaselineRuntime* runtime,
                                   const std::optional<graphics::prefix::DXMTComponent>& dxmtComponent,
                                   const std::string& bottle, const std::filesystem::path& bottleURL,
                                   const core::WineRuntimeLocating& runtimeLocator, std::stop_token stop) {
    return coordinator::publishGraphicsRoutes(plans, inventory, runtime, dxmtComponent, bottle, bottleURL,
                                              runtimeLocator, {}, stop);
  };
  hooks.recordLaunches = [](const LaunchRoutes& routes, const LaunchPlans& plans, const LaunchInventory& inventory,
                            const baseline::SteamBaselineRuntime* runtime,
                            const std::optional<std::set<std::string>>& wineMetalGLExecutables,
                            const LaunchInventory& gamesNeedingScan, const LaunchRunRecords& runRecords,
                            const std::filesystem::path& bottleURL, std::chrono::system_clock::time_point now) {
    // The background refresh outlives this preparation, so it gets a runtime of its own;
    // without games to rescan there is no refresh to hand one to.
    const auto kept = runtime && !gamesNeedingScan.empty()
                          ? std::make_shared<const baseline::SteamBaselineRuntime>(*runtime)
                          : nullptr;
    // With a runtime but no games left to scan, `kept` is null, and so it is without a runtime.
    // Otherwise it owns a copy, because the raw pointer is only borrowed from the caller of the
    // preparation.
    coordinator::recordLaunches(routes, plans, inventory, kept, wineMetalGLExecutables, gamesNeedingScan, runRecords,
                                bottleURL, now);
  };
  return hooks;
}

// The result has three meanings that callers must keep apart: absent means the wanted set is
// unknown, an empty list means it is known that no recipe wants a native file, and a filled list
// names the recipes that do.
std::optional<std::vector<recipes::CompatibilityRecipe>> nativeFileRecipes(const LaunchInventory& inventory,
                                                                           std::chrono::system_clock::time_point now) {
  const auto verifier = recipes::CompatibilityRecipeCatalogVerifier::current();
  const recipes::CompatibilityRecipeCatalogStore store(core::AppPaths::compatibilityRecipesDir());
  std::optional<recipes::CompatibilityRecipeCatalog> catalog;
  try {
    catalog = store.loadCached(verifier, now);
  } catch (const std::exception&) {
    // The recipe preparation of the same run reports the catalog's trouble; here it
    // only means the wanted set is unknown.
    return std::nullopt;
  }
  std::vector<recipes::CompatibilityRecipe> matched;
  // A load that succeeds without yielding a catalog is not treated as a failure: `matched` stays
  // empty and still goes through the policy filter below.
  if (catalog) {
    matched = catalog->reconciliationRecipes(RegistryScopedRecipes::matchContext(verifier, inventory, now),
                                             RegistryScopedRecipes::installedAppIDs(inventory));
  }
  const auto inForce = recipes::CompatibilityRecipeLaunchCoordinator::policyRecipes(matched, recipes::CompatibilityRecipeExecutor());
  if (!inForce) return std::nullopt;
  std::vector<recipes::CompatibilityRecipe> withNativeFiles;
  for (const auto& recipe : *inForce) {
    for (const auto& action : recipe.actions) {
      if (action.type == recipes::CompatibilityRecipeAction::ActionType::nativeFileOverride) {
        withNativeFiles.push_back(recipe);
        // One matching action is enough. Without the break, a recipe with two native-file actions
        // would be listed twice.
        break;
      }
    }
  }
  return withNativeFiles;
}

LaunchPreparationSteps LaunchPreparationSteps::standard() { return standard(LaunchPreparationClosingHooks::standard()); }

LaunchPreparationSteps LaunchPreparationSteps::standard(const LaunchPreparationClosingHooks& hooks) {
  namespace installers = graphics::installers;
  namespace prefix = graphics::prefix;
  // Steps that dereference the runtime or a component without a check rely on the conditions in
  // runLaunchPreparation. Code that calls such a step directly has to test the same condition
  // first.
  LaunchPreparationSteps steps;

  // Its failure is logged, and turned into the preparation's end, by the sequence.
  steps.finishJournalArchive = [](LaunchPreparation& p) {
    LaunchJournalEnvironmentArchive::forHandoff(ScopedLaunchRecordHandoff::standard()).resume(p.now);
  };
  steps.listInstalledGames = [](LaunchPreparation& p) {
    p.inventory = library::SteamLibraryInventoryScanner::scan(p.bottleURL);
  };
  steps.closeWineMetalGLRetries = [](LaunchPreparation&) {
    // Closing comes before the plans are derived again because both calls use the same recovery
    // file. If closing throws, the second call is skipped too, and the sequence ignores the
    // failure of the pair.
    installers::WineMetalGLRecoveryStore::closeAllOpen("Steam was stopped when the next session was prepared",
                                                       std::chrono::system_clock::now(),
                                                       core::AppPaths::compatibilityWineMetalGLRecoveryURL());
    graphics::plans::GraphicsBackendPlanStore::rederivePlans(core::AppPaths::compatibilityBackendPlansURL(),
                                                             core::AppPaths::compatibilityWineMetalGLRecoveryURL());
  };
  steps.loadRunHistory = [](LaunchPreparation& p) {
    p.runRecords =
        history::LocalCompatibilityStore::loadSettingAsideUndecodable(core::AppPaths::localCompatibilityResultsURL());
  };
  steps.refreshPlans = [](LaunchPreparation& p) {
    // Reads the same plans file that closeWineMetalGLRetries has just derived again, so this step
    // has to stay behind it. It also needs the inventory from listInstalledGames; an empty one
    // would leave no games to plan for.
    auto result = graphics::plans::GraphicsBackendPlanStore::launchPreparation(
        p.inventory, p.runtime, std::nullopt, core::AppPaths::compatibilityBackendPlansURL(), p.now);
    p.plans = std::move(result.plans);
    p.gamesNeedingScan = std::move(result.gamesNeedingScan);
  };
  steps.locateComponents = [](LaunchPreparation& p) {
    // Both lookups take the runtime pointer as it is, null included. An absent DXMT component
    // later switches off the placeholder step, while the migration step receives both optionals
    // whatever they hold.
    p.dxmtComponent = prefix::DXMTComponentLocator::locate(p.runtime);
    p.dxvkComponent = prefix::DXVKComponentLocator::locate(p.runtime);
  };
  steps.revertFailedRuntimeTrials = revertFailedNWJSRuntimeTrials;
  steps.retireLegacyRuntimeProfiles = migrateLegacyNWJSRuntimeProfiles;
  steps.installManagedNWJS = [](LaunchPreparation& p) {
    (void)nwjs::NWJSRuntimeComponentInstaller::installIfNeeded(*p.runtime, p.bottleURL,
                                                               nwjs::NWJSRuntimeProfile::PolicyID::current());
  };
  steps.reconcileD3D12On7Guard = reconcileD3D12On7GuardEntries;
  steps.installInputSourceWrapper = installInputSourceLaunchWrapper;
  steps.installPlaceholderDLLs = [](LaunchPreparation& p) {
    (void)graphics::wiring::GraphicsBackendPlaceholderInstaller::installIfNeeded(p.dxmtComponent, p.bottleURL);
  };
  steps.removeRetiredMesaGL = [](LaunchPreparation& p) {
    graphics::wiring::GraphicsBackendPlaceholderInstaller::removeRetiredMesaGL(p.runtime->rootURL(), p.bottleURL);
  };
  steps.enableDisplayModeEmulation = [](LaunchPreparation& p) {
    (void)DisplayModeEmulation::ensure(p.bottleURL, p.wine.exportKey, p.wine.importer, true, p.stop);
  };
  steps.disableDirectXSetupMscoree = [](LaunchPreparation& p) {
    (void)DirectXSetupMscoreeOverride::ensure(p.bottleURL, p.wine.exportKey, p.wine.importer, true, p.stop);
  };
  steps.installWineMonoSupport = [](LaunchPreparation& p) {
    (void)WineMonoSupportPackage::ensure(p.bottleURL, p.runtime, p.wine.runCommand);
  };
  steps.setNWJSGpuPreference = [](LaunchPreparation& p) {
    (void)NWJSGpuPreference::ensure(p.bottleURL, p.wine.exportKey, p.wine.importer, true, p.stop);
  };
  steps.setConcrt140NativeFirst = [](LaunchPreparation& p) {
    (void)Concrt140NativeFirst::ensure(p.bottleURL, p.wine.exportKey, p.wine.importer, true, p.stop);
  };
  steps.applyWineMetalGL = [](LaunchPreparation& p) {
    // The assignment happens only when apply() returns. If it throws, the field keeps its absent
    // state, and recordLaunches can tell that from an empty set, which means the reconcile ran and
    // wired no executable.
    p.wineMetalGLExecutables =
        installers::WineMetalGLPrefix::apply(p.runtime, p.bottle, p.bottleURL, *p.runtimeLocator, p.plans, p.now, p.stop);
  };
  steps.clearNGXCorePath = [](LaunchPreparation& p) {
    (void)prefix::MetalFXSupport::clearNGXCorePath(p.bottleURL, p.wine.exportKey, p.wine.importer);
  };
  // The recipes are loaded here, when the step runs, and not when the steps are built. An absent
  // result is handed on as absent, so that an unreadable catalog does not look like a catalog
  // without native files.
  steps.setModLoaderProxies = [](LaunchPreparation& p) {
    (void)graphics::prefix::ModLoaderProxyOverrides::reconcile(p.bottleURL, p.inventory, p.plans,
                                                       nativeFileRecipes(p.inventory, p.now), std::nullopt,
                                                       p.wine.exportKey, p.wine.importer);
  };
  steps.setWebView2Compositing = reconcileWebView2CompositingPolicy;
  steps.applySteamCompatibilityFixes = [](LaunchPreparation& p) {
    // Unlike the steps guarded by `if (p.runtime)`, this one also runs without a runtime and
    // passes an absent root instead of dereferencing null.
    const auto runtimeRoot = p.runtime ? std::optional(p.runtime->rootURL()) : std::nullopt;
    (void)prefix::SteamCompatibilityFixInstaller::applyKnownFixes(runtimeRoot, p.bottleURL, p.inventory, p.wine.importer,
                                                                  p.now);
  };
  steps.prepareCompatibilityRecipes = prepareCompatibilityRecipeLaunchOptions;
  steps.refreshFontSubstitutes = [](LaunchPreparation& p) {
    (void)host::FontInstaller::refreshSubstitutes(p.bottle, *p.runtimeLocator, host::FontInstaller::defaultSubstitutes(),
                                                  p.stop);
  };
  steps.installDirectXRedist = [](LaunchPreparation& p) {
    installers::DirectXRedistInstaller::installIfNeeded(p.bottle, p.bottleURL, p.inventory, *p.runtimeLocator, p.stop);
  };
  // Uses the components found by locateComponents. It runs before route publishing, so a failure
  // here keeps new routes from being published on top of an unfinished migration.
  steps.migrateLegacyGraphics = [](LaunchPreparation& p) {
    (void)prefix::LegacyGraphicsMigration::runAfterRecoveringLaunchJournal(
        ScopedLaunchPreparationJournal::standard(p.bottle, p.bottleURL, *p.runtimeLocator), p.bottle, p.bottleURL,
        *p.runtimeLocator, p.dxmtComponent, p.dxvkComponent, {}, {}, p.stop);
  };
  // The hook is copied into the closure, so the steps stay usable after the caller's `hooks`
  // object is gone. An empty hook gives an empty route map, which recordLaunches then receives
  // like any other result.
  steps.publishGraphicsRoutes = [publish = hooks.publishGraphicsRoutes](LaunchPreparation& p) {
    p.routes = publish ? publish(p.plans, p.inventory, p.runtime, p.dxmtComponent, p.bottle, p.bottleURL,
                                 *p.runtimeLocator, p.stop)
                       : LaunchRoutes{};
  };
  steps.recordLaunches = [record = hooks.recordLaunches](LaunchPreparation& p) {
    if (record)
      record(p.routes, p.plans, p.inventory, p.runtime, p.wineMetalGLExecutables, p.gamesNeedingScan, p.runRecords,
             p.bottleURL, p.now);
  };
  return steps;
}

void runLaunchPreparation(LaunchPreparation& p, const LaunchPreparationSteps& steps) {
  const auto run = [&](const Step& step) {
    // An unset step counts as done. A test can therefore fill in only the steps it watches and
    // still run the whole sequence.
    if (step) step(p);
  };
  // Failure rules. abort: the error ends the preparation as it is.
  const auto logged = [&](const Step& step, std::string_view label) {
    // Swallows a cancellation along with every other error. The run then goes on until the next
    // mayContinue(), which is where a requested stop takes effect if no `shouldContinue` was
    // given.
    try {
      run(step);
    } catch (...) {
      core::KelmarLog::failure(label, std::current_exception());
    }
  };
  const auto cancellationAborts = [&](const Step& step, std::string_view label) {
    try {
      run(step);
    } catch (...) {
      const auto error = std::current_exception();
      // Throws a fresh CancellationError, so the caller sees one type however the step expressed
      // the cancellation. Any other error is logged and the sequence continues.
      if (isCancellationError(error)) throw CancellationError();
      core::KelmarLog::failure(label, error);
    }
  };
  // For steps whose failure is neither reported nor allowed to hold up the start. A cancellation
  // disappears here as well, so a question has to follow before longer work begins.
  const auto ignored = [&](const Step& step) {
    try {
      run(step);
    } catch (...) {
    }
  };

  if (!p.mayContinue()) return;
  try {
    run(steps.finishJournalArchive);
  } catch (...) {
    core::KelmarLog::failure("Finish an interrupted launch journal archive", std::current_exception());
    // Every failure of the archive step, a cancellation included, leaves as this one error.
    // Nothing else in the bottle may change while an earlier launch journal is still unsettled, so
    // there is no path that continues.
    throw LegacyGraphicsMigrationError::launchJournalUnrecovered();
  }
  // The bare run() calls in this block let an error end the preparation, since the steps after
  // them depend on the lists they fill. Only the closing of retries may fail unnoticed, as it
  // hands no value on.
  run(steps.listInstalledGames);
  ignored(steps.closeWineMetalGLRetries);
  run(steps.loadRunHistory);
  run(steps.refreshPlans);
  run(steps.locateComponents);
  if (!p.mayContinue()) return;

  // Trials are reverted before the older options are retired, and both before the recipe step
  // further down writes launch options again. An error from the revert ends the preparation; one
  // from the retirement is only logged.
  run(steps.revertFailedRuntimeTrials);
  logged(steps.retireLegacyRuntimeProfiles, "Retire legacy managed NW.js launch options");
  if (p.runtime) run(steps.installManagedNWJS);
  logged(steps.reconcileD3D12On7Guard, "Reconcile D3D12on7 guard");
  logged(steps.installInputSourceWrapper, "Install optional Steam launch wrapper");
  if (p.dxmtComponent) run(steps.installPlaceholderDLLs);
  if (p.runtime) run(steps.removeRetiredMesaGL);
  if (!p.mayContinue()) return;

  // From here on the steps are asked about one at a time, so a refusal takes effect after at most
  // one of them. What has already been written stays, because no step is rolled back.
  cancellationAborts(steps.enableDisplayModeEmulation, "Enable display mode emulation");
  if (!p.mayContinue()) return;
  cancellationAborts(steps.disableDirectXSetupMscoree, "Disable mscoree for the DirectX installer");
  if (!p.mayContinue()) return;
  cancellationAborts(steps.installWineMonoSupport, "Install Wine Mono support package");
  if (!p.mayContinue()) return;
  cancellationAborts(steps.setNWJSGpuPreference, "Set managed NW.js GPU preference");
  if (!p.mayContinue()) return;
  cancellationAborts(steps.setConcrt140NativeFirst, "Set concrt140 native-first load order");
  if (!p.mayContinue()) return;
  // Logs its own failures; only a cancellation is meant to come out of it.
  cancellationAborts(steps.applyWineMetalGL, "Reconcile WineMetalGL in the prefix");
  if (!p.mayContinue()) return;
  cancellationAborts(steps.clearNGXCorePath, "Clear the MetalFX NGX core path");
  if (!p.mayContinue()) return;

  // No question is asked between this step and the next two. A cancellation thrown by either of
  // the first two still ends the run at once, but a `shouldContinue` that turns false is noticed
  // only after the compatibility fixes.
  cancellationAborts(steps.setModLoaderProxies, "Set mod loader proxy DLLs native-first");
  cancellationAborts(steps.setWebView2Compositing, "Set WebView2 compositing policy");
  logged(steps.applySteamCompatibilityFixes, "Apply Steam compatibility fixes");
  if (!p.mayContinue()) return;
  // Runs without a catch, so any error that does get out ends the preparation before fonts,
  // redistributables and routes are touched.
  run(steps.prepareCompatibilityRecipes);
  if (!p.mayContinue()) return;
  ignored(steps.refreshFontSubstitutes);
  if (!p.mayContinue()) return;
  run(steps.installDirectXRedist);

  // Asked separately because mayContinue() ignores `stop` once a `shouldContinue` is set. With a
  // stop requested and a `shouldContinue` that still returns true, the next line alone would let
  // the run go on.
  if (p.stop.stop_requested()) return;
  if (!p.mayContinue()) return;
  // The last three steps run without a question in between, so that routes are not left published
  // without their records merely because the caller changed its mind. An error still ends the
  // chain: a failed migration publishes nothing, and failed publishing records nothing.
  run(steps.migrateLegacyGraphics);
  run(steps.publishGraphicsRoutes);
  run(steps.recordLaunches);
}

}  // namespace kelmar::launch
