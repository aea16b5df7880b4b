/*
 * Takes the cached catalog to applied state in a bottle, app policies first and launch options
 * second. prepare and applyRegistryScopedRecipes both start from loadAndMatch and narrow the
 * result with policyRecipes for the policy pass; only prepare checks for Steam and goes on to the
 * launch options, for which it passes the full matched list. applyAppPolicies works out the
 * desired state, compares it with the records read from system32, and then writes in a fixed
 * order: claim, registry import, path table, applied record.
 */
#include "recipes/reconciliation/CompatibilityRecipeLaunchPreparation.h"

#include <set>
#include <string>

#include "async/Cancellation.h"
#include "base/CancellationError.h"
#include "base/Json.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "core/WineBottleRuns.h"
#include "core/WineError.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/wiring/DXGIDriverVersionRuntimeInstaller.h"
#include "graphics/wiring/GraphicsBackendRouting.h"
#include "library/BottleDrives.h"
#include "platform/UserDefaults.h"
#include "recipes/CompatibilityRecipeAppPolicyInstaller.h"
#include "recipes/CompatibilityRecipeAppPolicyPaths.h"
#include "recipes/reconciliation/CompatibilityRecipeLaunchOptionReconciliation.h"
#include "steam/SteamProcessMonitorSnapshots.h"

namespace fs = std::filesystem;

namespace kelmar::recipes::CompatibilityRecipeLaunchCoordinator {

namespace {

namespace Installer = CompatibilityRecipeAppPolicyInstaller;
namespace dxgi = graphics::wiring::DXGIDriverVersionRuntimeInstaller;

constexpr std::string_view kRecipesLog = "Compatibility recipes";
constexpr std::string_view kPoliciesLog = "Compatibility recipe app policies";
constexpr std::string_view kPathPendingLog = "Compatibility recipe path policy pending";

bool steamBottleIsRunning() {
  return steam::SteamProcessMonitor::snapshotHere(steam::SteamProcessMonitor::steamPrefixRoot()).has_value();
}

// The opening bracket makes the length 1, so a longer text means that an ID is already there and a
// comma is due: {10, 20} gives "[10, 20]".
std::string appIDList(const std::set<std::uint64_t>& ids) {
  std::string text = "[";
  for (const auto id : ids) text += (text.size() > 1 ? ", " : "") + std::to_string(id);
  return text + "]";
}

// Only the app IDs of the conflicts are written. Their lists stay out of the log, as one may hold
// a user's whole launch line.
std::string summaryText(const CompatibilityRecipeApplySummary& summary) {
  std::set<std::uint64_t> conflicted;
  for (const auto& [appID, arguments] : summary.conflicts) conflicted.insert(appID);
  std::string accounts = "[";
  for (const auto& id : summary.failedSteamUserIDs) accounts += (accounts.size() > 1 ? ", " : "") + ("\"" + id + "\"");
  accounts += "]";
  return "Reconciled applied=" + appIDList(summary.appliedAppIDs) + " rollback=" + appIDList(summary.rolledBackAppIDs) +
         " conflicts=" + appIDList(conflicted) + " failedAccounts=" + accounts;
}

// A file name from a game folder, written so that the log line stays one line.
std::string quotedName(const std::string& name) {
  // As a JSON string a line break in the name comes out as an escape, and bytes that are not valid
  // UTF-8 are replaced, where the default handler would throw.
  return nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

PrepareHooks PrepareHooks::standard() {
  PrepareHooks hooks;
  hooks.reconcileLaunchOptions = [](const CompatibilityRecipeExecutor& executor, const Recipes& recipes,
                                    std::int64_t catalogRevision, const std::filesystem::path& steamPrefixURL,
                                    bool steamIsRunning, Date now) {
    return CompatibilityRecipeLaunchOptionReconciliation::reconcile(executor, recipes, catalogRevision, steamPrefixURL,
                                                                   steamIsRunning, now);
  };
  return hooks;
}

void applyAppPolicies(const Recipes& recipes, const fs::path& bottleURL, const core::WineRuntimeLocating* runtimeLocator,
                      const baseline::SteamBaselineRuntimeLayout* runtime, bool additiveOnly, std::stop_token stop) {
  // Callers also use this as a switch: they pass null when policyRecipes gives no result. An empty
  // recipe list would not do instead, because in a full pass it says that no policy is wanted.
  if (!runtimeLocator) return;
  const fs::path system32 = bottleURL / "drive_c/windows/system32";

  std::vector<graphics::plans::GraphicsBackendPlan> plans;
  try {
    plans = graphics::plans::GraphicsBackendPlanStore::load(core::AppPaths::compatibilityBackendPlansURL());
  } catch (const std::exception& error) {
    // Going on with an empty plan list would look as if no game needed a policy, so the pass ends
    // before anything is compared or written.
    core::KelmarLog::failure("Load backend plans for app policies; applied values kept", error);
    return;
  }
  const auto desired = Installer::desiredPolicies(recipes, plans);

  std::optional<fs::path> wineRoot;
  if (runtime) wineRoot = graphics::wiring::GraphicsBackendRouting::wineRoot(*runtime);
  const auto& defaults = platform::UserDefaults::standard();
  // Without a runtime there is no Wine root, and both readiness flags are false; the test of
  // wineRoot must stay first because the call dereferences it.
  const bool d3d12GuardReady = wineRoot && dxgi::d3d12GuardIsReady(*wineRoot, bottleURL, defaults);
  const auto bundledD3D11 = dxgi::bundledD3D11Wrapper();
  const bool d3d11WrapperReady =
      wineRoot && bundledD3D11 && dxgi::d3d11WrapperIsReady(*wineRoot, bottleURL, defaults, bundledD3D11);

  Installer::PathTable paths;
  // An additive pass leaves `paths` empty without having worked out what is wanted. The
  // reconciliation is given additiveOnly as well, so that it need not take the empty table for a
  // request to clear it.
  if (!additiveOnly) {
    const auto environment = Installer::pathEnvironment(
        recipes, [&] { return library::BottleDrives::drives(bottleURL); },
        [&] { return Installer::pathPoliciesSupported(wineRoot, bundledD3D11); });
    const auto wanted = Installer::desiredPathPolicies(recipes, plans, environment.drives);
    for (const auto& text : wanted.refused) core::KelmarLog::info(kPathPendingLog, text);
    if (environment.supported) {
      paths = wanted.entries;
      if (Installer::pathTableData(paths).size() > Installer::kPathTableLimit)
        core::KelmarLog::info(kPathPendingLog, "image path table exceeds the readers' size limit");
    } else if (!wanted.entries.empty()) {
      core::KelmarLog::info(kPathPendingLog, "runtime or wrapper lacks the image path table");
    }
  }

  // Both records are read before saveClaim writes, so they show what earlier passes left behind.
  const auto previousPaths = Installer::readPathRecord(system32);
  const auto previousState = Installer::readManifestState(system32);
  // Merged over all plans, so a name that two games share is held once.
  std::set<std::string> executablesInScope;
  for (const auto& plan : plans) executablesInScope.insert(plan.analysis.executableNames.begin(), plan.analysis.executableNames.end());
  const auto unsupported = Installer::runtimeUnsupportedPolicies(wineRoot, bottleURL);

  // File names from game folders that cannot name a key of their own are left out of
  // the pass (the reconciliation drops them); say which, so a missing policy is explained.
  for (const auto& name : Installer::refusedExecutableNames(desired, executablesInScope, previousState))
    core::KelmarLog::info(kPoliciesLog, "executable name skipped, it cannot name a registry key: " + quotedName(name));

  const auto result = Installer::reconciliation(desired, paths, previousPaths, previousState, executablesInScope,
                                                d3d12GuardReady, d3d11WrapperReady, unsupported, additiveOnly);
  // No result ends the pass before a claim is written or Wine is started.
  if (!result) return;
  const std::string bottle = bottleURL.filename().string();

  try {
    // The claim is saved before Wine is touched, the applied record after it. A pass cut short in
    // between leaves a trace of what it may have set; in the other order, values could end up in
    // the registry that no record names.
    Installer::saveClaim(*result, previousPaths, system32);
    // Starts true, so that a pass with nothing to import counts its registry part as done.
    bool imported = true;
    if (!result->content.empty()) {
      std::int32_t status = -1;
      try {
        status = core::WineRunner::importRegistryContent(result->content, bottle, *runtimeLocator, stop);
      } catch (const core::WineError& error) {
        // An import that outlived its limit may have done anything: as a failed one,
        // the claim stays and the final record is not written.
        if (error.kase() != core::WineError::Case::timedOut) throw;
        status = -1;
      }
      // A failed import does not stop the path table below; the two outcomes go to saveApplied as
      // separate flags.
      imported = status == 0;
      if (!imported) core::KelmarLog::info(kPoliciesLog, "reg import exited " + std::to_string(status));
    }
    bool tableApplied = false;
    if (result->table) {
      try {
        const auto status = runPathHelper(Installer::pathTableData(*result->table), system32, bottle, *runtimeLocator, stop);
        // Checked before the status is used, so that a helper run ended by cancellation is neither
        // logged as a failure nor recorded as applied.
        async::throwIfCancelled(stop);
        tableApplied = status == 0;
        if (!tableApplied)
          core::KelmarLog::info(kPathPendingLog,
                                "image path table helper exited " + std::to_string(status) + "; claim kept");
      } catch (...) {
        const auto error = std::current_exception();
        // Cancellation has to leave this inner handler, or the pass would carry on to saveApplied.
        // Other failures only leave the table unapplied, and the registry outcome is still
        // recorded.
        if (async::isCancellation(error)) throw;
        core::KelmarLog::failure("Image path table helper; claim kept", error);
        tableApplied = false;
      }
    }
    Installer::saveApplied(*result, imported, tableApplied, system32);
  } catch (...) {
    const auto error = std::current_exception();
    // Whatever form the cancellation took, it leaves here as this one type.
    if (async::isCancellation(error)) throw CancellationError();
    core::KelmarLog::failure("Apply compatibility recipe app policies", error);
  }
}

bool prepare(const fs::path& steamPrefixURL, const Inventory& inventory, const core::WineRuntimeLocating* runtimeLocator,
             const baseline::SteamBaselineRuntimeLayout* runtime, Date now, const CompatibilityRecipeCatalogVerifier& verifier,
             const CompatibilityRecipeCatalogStore& store, const CompatibilityRecipeExecutor& executor,
             const PrepareHooks& hooks, std::stop_token stop) {
  // Evaluated afresh at each call, because Steam may start while the catalog is being loaded and
  // matched.
  const auto steamIsRunning = [&] { return hooks.steamIsRunning ? hooks.steamIsRunning() : steamBottleIsRunning(); };
  try {
    if (steamIsRunning()) {
      core::KelmarLog::info(kRecipesLog, "Skipped because Steam is running");
      return false;
    }
    const auto matched = loadAndMatch(inventory, now, verifier, store);
    if (!matched) return false;
    if (steamIsRunning()) {
      core::KelmarLog::info(kRecipesLog, "Skipped because Steam started during local reconciliation");
      return false;
    }
    // This narrowing is for the app policies only. The launch options below get all matched
    // recipes, since reconcileUser leaves out disabled apps by the manifest. Without a result here
    // the policy pass does nothing, but the launch options still run.
    const auto inForce = policyRecipes(matched->recipes, executor);
    try {
      applyAppPolicies(inForce.value_or(Recipes{}), steamPrefixURL, inForce ? runtimeLocator : nullptr, runtime, false,
                       stop);
    } catch (...) {
      return false;  // cancelled: launch options stay as they are
    }

    // Not bound yet: the app policies are applied, the launch options did not run.
    if (!hooks.reconcileLaunchOptions) return false;
    CompatibilityRecipeApplySummary summary;
    try {
      // The false repeats the check above; reconcile asks the executor's steamRuns() again under
      // its lock, so a Steam started since then still stops it.
      summary = hooks.reconcileLaunchOptions(executor, matched->recipes, matched->revision, steamPrefixURL, false, now);
    } catch (const std::exception& error) {
      core::KelmarLog::failure("Apply compatibility recipes", error);
      return false;
    }
    if (summary.isDeferred) {
      core::KelmarLog::info(kRecipesLog, "Deferred: no Steam account configuration is available yet");
      return true;
    }
    // A pass that applied nothing, rolled nothing back and met no conflict or failed account
    // writes no log line.
    if (!summary.appliedAppIDs.empty() || !summary.rolledBackAppIDs.empty() || !summary.conflicts.empty() ||
        !summary.failedSteamUserIDs.empty())
      core::KelmarLog::info(kRecipesLog, summaryText(summary));
    return true;
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Apply compatibility recipes", error);
    return false;
  }
}

void applyRegistryScopedRecipes(const fs::path& steamPrefixURL, const Inventory& inventory,
                                const core::WineRuntimeLocating* runtimeLocator,
                                const baseline::SteamBaselineRuntimeLayout* runtime, Date now,
                                const CompatibilityRecipeCatalogVerifier& verifier,
                                const CompatibilityRecipeCatalogStore& store,
                                const CompatibilityRecipeExecutor& executor, std::stop_token stop,
                                const AppPolicyPass& pass) {
  // The handler at the end also takes the pass's CancellationError, so a caller learns of a
  // cancellation only from its own stop token.
  try {
    const auto matched = loadAndMatch(inventory, now, verifier, store);
    if (!matched) return;
    const auto inForce = policyRecipes(matched->recipes, executor);
    // An unreadable recipe switch list hands no locator on, which leaves the registry alone.
    const auto* locator = inForce ? runtimeLocator : nullptr;
    // The true is additiveOnly. `stop` is not handed to a custom pass, which has to bring its own
    // token if it is to be cancelled.
    if (pass)
      pass(inForce.value_or(Recipes{}), steamPrefixURL, locator, runtime, true);
    else
      applyAppPolicies(inForce.value_or(Recipes{}), steamPrefixURL, locator, runtime, true, stop);
  } catch (...) {
  }
}

}  // namespace kelmar::recipes::CompatibilityRecipeLaunchCoordinator
