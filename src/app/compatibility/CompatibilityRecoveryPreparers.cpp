/*
 * Builds the callbacks that prepare a game's graphics plan again, one for the WineMetalGL backend
 * and one for native-first mod loader DLLs. Each factory fills the missing parts of its Context
 * once and captures the result together with the prefix. When called, a preparer reads its input,
 * passes the common gate for permission and runtime, and then applies the change. The result is
 * true only if something was applied; the WineMetalGL preparer also records the launch either way
 * once it has tried.
 */
#include "app/compatibility/CompatibilityRecoveryPreparers.h"

#include <exception>
#include <utility>
#include <vector>

#include "async/Cancellation.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "baseline/SteamBaselineRuntimePreparer.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "graphics/installers/WineMetalGLPrefix.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/prefix/ModLoaderProxyOverrides.h"
#include "host/Preset.h"
#include "launch/GraphicsBackendLaunchRecords.h"
#include "launch/preparation/LaunchPreparationSteps.h"
#include "recipes/CompatibilityRecipe.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::app::compatibility::CompatibilityRecoveryPreparers {

namespace {

namespace fs = std::filesystem;
namespace Prefix = graphics::installers::WineMetalGLPrefix;
namespace PlanStore = graphics::plans::GraphicsBackendPlanStore;

// Filled once, so every preparer reads the same defaults.
struct Filled {
  // Complete except for mayPrepare, which withDefaults leaves as given.
  Context context;
  explicit Filled(Context given) : context(withDefaults(std::move(given))) {}
};

// The common start: the model allows it and a prepared runtime is found.
std::optional<baseline::SteamBaselineRuntime> commonStart(const Context& context) {
  // An unset mayPrepare refuses just as one that returns false does, so a caller has to supply it
  // for anything to be prepared.
  if (!context.mayPrepare || !context.mayPrepare()) return std::nullopt;
  return context.runtime();
}

}  // namespace

// Replaces only what the caller left unset, so single parts can be substituted. After it the
// optional members that the preparers dereference hold a value.
Context withDefaults(Context context) {
  if (!context.runtime)
    context.runtime = [] {
      return baseline::SteamBaselineRuntimeLocator::preferred(
          core::AppPaths::runtimeDir(), baseline::SteamBaselineRuntimePreparer::currentRequiredFingerprint(std::nullopt));
    };
  // Works on a clone, and the preparers keep the returned pointer in a local for as long as they
  // use it.
  if (!context.wineRuntime)
    context.wineRuntime = [](const baseline::SteamBaselineRuntime& runtime) { return runtime.clone(); };
  if (!context.bottle) context.bottle = host::Preset::steamGateway().id;
  if (!context.plansURL) context.plansURL = core::AppPaths::compatibilityBackendPlansURL();
  if (!context.launchesURL) context.launchesURL = core::AppPaths::compatibilityBackendLaunchesURL();
  if (!context.now) context.now = [] { return std::chrono::system_clock::now(); };
  return context;
}

// The filled context is shared and const, so copies of the preparer use the same one. The paths
// and bottle are fixed when the preparer is made, while the plans, runtime and time are read on
// each call.
Preparer makeWineMetalGLPreparer(const fs::path& prefixURL, Context given) {
  return [filled = std::make_shared<const Filled>(std::move(given)), prefixURL](
             const graphics::plans::GraphicsBackendPlan& plan, std::stop_token stop) {
    const Context& context = filled->context;
    PlanStore::Plans plans;
    // If the plans cannot be loaded, or the gate below refuses, the call ends before the prefix is
    // touched and no launch is recorded.
    try {
      plans = PlanStore::load(*context.plansURL);
    } catch (const std::exception&) {
      return false;
    }
    const auto runtime = commonStart(context);
    if (!runtime) return false;
    const auto locator = context.wineRuntime(*runtime);
    const bool applied = Prefix::applyLive(plan, plans, &*runtime, *context.bottle, prefixURL, *locator, context.now(), stop);
    // The clock is read again because applying may take time. This one date then serves the
    // targets, the record and the append, so they agree.
    const Date recordDate = context.now();
    // On success the record names WineMetalGL with its targets. Otherwise it names the plan's
    // stable backend with the analysed executables, so the history does not credit a backend that
    // was not applied.
    const auto record = applied ? Prefix::launchRecord(plan, graphics::plans::GraphicsBackend::wineMetalGL,
                                                       Prefix::targets(plan, recordDate), recordDate)
                                : Prefix::launchRecord(plan, plan.stableBackend, plan.analysis.executableNames, recordDate);
    // A record that cannot be written is logged and does not change the result, since the prefix
    // has already been prepared or not by then.
    try {
      const auto kept = launch::GraphicsBackendSteamLaunchCoordinator::withoutLegacyOverrides({record}, prefixURL);
      PlanStore::appendLaunchRecords(kept, *context.launchesURL, recordDate);
    } catch (const std::exception& error) {
      core::KelmarLog::failure("Record WineMetalGL launch preparation", error);
    }
    return applied;
  };
}

// Reads the inventory before the common gate and gives up quietly if the scan fails.
Preparer makeNativeFilePreparer(const fs::path& prefixURL, Context given) {
  return [filled = std::make_shared<const Filled>(std::move(given)), prefixURL](
             const graphics::plans::GraphicsBackendPlan& plan, std::stop_token stop) {
    const Context& context = filled->context;
    std::vector<library::SteamInstalledGame> inventory;
    try {
      inventory = library::SteamLibraryInventoryScanner::scan(prefixURL);
    } catch (const std::exception&) {
      return false;
    }
    const auto runtime = commonStart(context);
    if (!runtime) return false;
    const auto locator = context.wineRuntime(*runtime);
    try {
      const auto recipes = launch::nativeFileRecipes(inventory, context.now());
      // Hands over the whole inventory but only this one plan and its app id. An empty result
      // means nothing was set and is reported as false.
      return !graphics::prefix::ModLoaderProxyOverrides::apply(*context.bottle, prefixURL, inventory, {plan}, recipes, *locator,
                                                       plan.steamAppID, stop)
                  .empty();
    } catch (...) {
      // Cancellation also ends in false, but it is an expected outcome and so stays out of the
      // log. Catching everything keeps any exception from apply from reaching the caller.
      const std::exception_ptr error = std::current_exception();
      if (!async::isCancellation(error)) core::KelmarLog::failure("Set mod loader proxy DLLs native-first", error);
      return false;
    }
  };
}

}  // namespace kelmar::app::compatibility::CompatibilityRecoveryPreparers
