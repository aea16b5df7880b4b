/*
 * Runs a fixed sequence of fixes over one shared job object, each step reading what earlier ones
 * stored in it. The game list feeds the plans, both feed the session routes, and the confirmed
 * routes decide whether launch records are written. The sequence itself is separate from the work:
 * steps are replaceable functions, and the route and record steps call through hooks that can be
 * replaced on their own. The first two steps are required, while a failure in a later one is
 * logged and leaves the rest to run.
 */
#include "launch/preparation/RegistryScopedCompatibilityFixes.h"

#include <exception>

#include "async/Cancellation.h"
#include "baseline/SteamBaselineRuntime.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "graphics/plans/services/GraphicsBackendLaunchPreparation.h"
#include "graphics/prefix/ModLoaderProxyOverrides.h"
#include "launch/GraphicsLaunchRecordsStep.h"
#include "launch/preparation/RegistryScopedRecipes.h"
#include "launch/SessionGraphicsRoutes.h"

namespace kelmar::launch {

namespace {
constexpr std::string_view kRegistryScopedFixesLabel = "Apply registry-scoped compatibility fixes";
}

// Connects the hooks to the real route and record code. The first hook takes the baseline runtime
// but ignores it, and the second passes on only whether there is one.
RegistryScopedFixHooks RegistryScopedFixHooks::standard() {
  RegistryScopedFixHooks hooks;
  hooks.addSessionGraphicsRoutes = [](const LaunchPlans& plans, const LaunchInventory& games,
                                      const baseline::SteamBaselineRuntime*, const std::string& bottle,
                                      const std::filesystem::path& bottleURL,
                                      const core::WineRuntimeLocating& runtimeLocator, std::stop_token stop) {
    SessionGraphicsRoutes::add(games, plans, bottle, bottleURL, runtimeLocator, {}, stop);
  };
  hooks.confirmedRoutes = [](const LaunchPlans& plans, const baseline::SteamBaselineRuntime* runtime,
                             const std::filesystem::path& bottleURL) -> std::optional<LaunchRoutes> {
    return SessionGraphicsRoutes::confirmedRoutes(plans, bottleURL, runtime != nullptr);
  };
  hooks.recordAdditiveLaunches = [](const LaunchRoutes& routes, const LaunchPlans& plans, const LaunchInventory& games,
                                    const std::filesystem::path& bottleURL, std::chrono::system_clock::time_point now) {
    GraphicsBackendSteamLaunchCoordinator::recordAdditiveLaunches(routes, plans, games, bottleURL, now);
  };
  return hooks;
}

RegistryScopedFixSteps RegistryScopedFixSteps::standard() { return standard(RegistryScopedFixHooks::standard()); }

// The hooks are copied into the step functions, so the hooks object need not outlive the steps. An
// empty hook turns its step into one that does nothing, or, for the confirmed routes, one that
// yields no routes.
RegistryScopedFixSteps RegistryScopedFixSteps::standard(const RegistryScopedFixHooks& hooks) {
  RegistryScopedFixSteps steps;
  steps.listInstalledGames = [](RegistryScopedFixes& f) {
    f.games = library::SteamLibraryInventoryScanner::scan(f.bottleURL);
  };
  steps.refreshPlans = [](RegistryScopedFixes& f) {
    f.plans = graphics::plans::GraphicsBackendPlanStore::launchPreparation(
                  f.games, f.runtime, std::nullopt, core::AppPaths::compatibilityBackendPlansURL(), f.now)
                  .plans;
  };
  steps.addSessionRoutes = [add = hooks.addSessionGraphicsRoutes](RegistryScopedFixes& f) {
    // The locator is dereferenced here, so it must be set in the job whenever this hook is
    // present.
    if (add) add(f.plans, f.games, f.runtime, f.bottle, f.bottleURL, *f.runtimeLocator, f.stop);
  };
  steps.confirmRoutes = [confirm = hooks.confirmedRoutes](RegistryScopedFixes& f) {
    // Assigned only after the hook returns. If it throws, the routes keep the value they had,
    // which is empty in a fresh job, and no launch records are written.
    f.routes = confirm ? confirm(f.plans, f.runtime, f.bottleURL) : std::nullopt;
  };
  steps.recordAdditiveLaunches = [record = hooks.recordAdditiveLaunches](RegistryScopedFixes& f) {
    // The routes are tested here as well as in the runner, so the step can also be called by
    // itself without dereferencing an empty optional.
    if (record && f.routes) record(*f.routes, f.plans, f.games, f.bottleURL, f.now);
  };
  steps.applyRecipeAppPolicies = [](RegistryScopedFixes& f) {
    RegistryScopedRecipes::applyRegistryScopedRecipes(
        f.bottleURL, f.games, f.runtimeLocator, f.runtime, f.now, recipes::CompatibilityRecipeCatalogVerifier::current(),
        recipes::CompatibilityRecipeCatalogStore(core::AppPaths::compatibilityRecipesDir()),
        recipes::CompatibilityRecipeExecutor());
  };
  // Needs the games and the refreshed plans, and is the one step that uses the job's own Wine
  // adapters, so the exporter and importer must be filled in before the job starts.
  steps.setModLoaderProxies = [](RegistryScopedFixes& f) {
    (void)graphics::prefix::ModLoaderProxyOverrides::reconcile(f.bottleURL, f.games, f.plans, nativeFileRecipes(f.games, f.now),
                                                       std::nullopt, f.wine.exportKey, f.wine.importer);
  };
  return steps;
}

void runRegistryScopedFixes(RegistryScopedFixes& f, const RegistryScopedFixSteps& steps) {
  // An empty step is skipped, because calling an empty std::function would throw. This lets a
  // caller supply only some of the steps.
  const auto run = [&](const RegistryScopedFixSteps::Step& step) {
    if (step) step(f);
  };
  const auto logged = [&](const RegistryScopedFixSteps::Step& step, std::string_view label) {
    try {
      run(step);
    } catch (...) {
      core::KelmarLog::failure(label, std::current_exception());
    }
  };
  // These two share one handler because the later steps work from the game list and the plans.
  // Carrying on with either one missing would apply fixes for an incomplete set of games.
  try {
    run(steps.listInstalledGames);
    run(steps.refreshPlans);
  } catch (...) {
    core::KelmarLog::failure(kRegistryScopedFixesLabel, std::current_exception());
    return;
  }
  logged(steps.addSessionRoutes, "Add session graphics routes");
  // Cannot fail by design; a fault inside must still not take the later steps with it.
  logged(steps.confirmRoutes, kRegistryScopedFixesLabel);
  if (f.routes) logged(steps.recordAdditiveLaunches, "Record additive graphics backend preparation");
  logged(steps.applyRecipeAppPolicies, kRegistryScopedFixesLabel);
  // Handled apart from the other steps because the label depends on the error: a cancellation is
  // logged under the job's general label, any other failure under the proxy step's own.
  try {
    run(steps.setModLoaderProxies);
  } catch (...) {
    const auto error = std::current_exception();
    if (async::isCancellation(error))
      core::KelmarLog::failure(kRegistryScopedFixesLabel, CancellationError());
    else
      core::KelmarLog::failure("Set mod loader proxy DLLs native-first", error);
  }
}

}  // namespace kelmar::launch
