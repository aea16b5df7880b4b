// The library store's environment over real documents and folders.
#include <chrono>
#include <exception>
#include <utility>

#include "async/WorkerPool.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "historyrefresh/LocalCompatibilityRefresh.h"
#include "library/ObservedBackendStore.h"
#include "reports/DiagnosticsFailureReportStore.h"
#include "ui/library/CompatibilityLibraryModel.h"

namespace kelmar::ui {
namespace fs = std::filesystem;

// Fills the environment with functions that each hold their own copy of the paths they need, so
// they can run on a worker after this call has returned. The main thread object is kept only as a
// pointer and must outlive the environment.
CompatibilityLibraryModel::Environment CompatibilityLibraryModel::Environment::files(
    async::MainThread& mainThread, Locations locations,
    std::function<Records(const std::optional<baseline::SteamBaselineRuntime>&)> rebuild) {
  Environment environment;
  environment.mainThread = &mainThread;
  environment.runInBackground = [](std::string_view kind, std::function<void()> job) {
    // A runtime profile action goes ahead of the rest; other kinds of job, the graphics setting's
    // included, run at utility priority.
    const auto priority =
        kind == kJobRuntimeProfileAction ? async::Priority::userInitiated : async::Priority::utility;
    async::WorkerPool::shared().detach(priority, std::move(job));
  };
  environment.loadObservedBackends = [url = locations.observedBackendsURL] {
    return library::ObservedBackendStore::load(url);
  };
  environment.loadRecordsAndPlans = [results = locations.resultsURL, plans = locations.plansURL] {
    LocalDataSnapshot snapshot;
    // Each half on its own: plans that cannot be read leave the records.
    try {
      snapshot.records = history::LocalCompatibilityStore::load(results);
    } catch (const std::exception&) {
    }
    // If this read fails, the records loaded above are still returned and the plans stay as the
    // snapshot was constructed.
    try {
      snapshot.backendPlans = graphics::plans::GraphicsBackendPlanStore::load(plans);
    } catch (const std::exception&) {
    }
    return snapshot;
  };
  environment.scanInventory = [bottle = locations.steamBottle] {
    return library::SteamLibraryInventoryScanner::scan(bottle);
  };
  // Supplied by the caller, since rebuilding the history can need more than the locations given
  // here.
  environment.rebuildRunHistory = std::move(rebuild);
  environment.refreshObservedBackends = [url = locations.observedBackendsURL](const Inventory& inventory) {
    return library::ObservedBackendStore::refresh(inventory, std::nullopt, url, std::chrono::system_clock::now());
  };
  // Stores artwork for installed games, then fills gaps for kept games that are not installed,
  // then prunes by the full kept set. The result tells whether any step reported a change.
  environment.updateArtwork = [dir = locations.artworkDir, bottle = locations.steamBottle](
                                  const Inventory& inventory, const std::set<std::uint64_t>& kept) {
    std::set<std::uint64_t> notInstalled = kept;
    // With 10, 20 and 30 kept and only 20 installed, 10 and 30 remain. Erasing an id that is not
    // in the set does nothing.
    for (const auto& game : inventory) notInstalled.erase(game.appID);
    // All three run whatever the others report.
    bool changed = false;
    try {
      // The call stands to the left of the "or" so that it is made whatever the flag holds; the
      // other way round, an earlier true would skip it. The next two steps keep the same order.
      changed = library::CompatibilityArtworkCache::store(inventory, dir) || changed;
    } catch (const std::exception&) {
    }
    try {
      changed = library::CompatibilityArtworkCache::storeMissing(
                    notInstalled,
                    [&](std::uint64_t appID) { return library::SteamLibraryInventoryScanner::artwork(appID, bottle); },
                    dir) ||
                changed;
    } catch (const std::exception&) {
    }
    try {
      // Takes the whole kept set, not notInstalled, so kept games that are installed count as kept
      // here too.
      changed = library::CompatibilityArtworkCache::prune(kept, dir) || changed;
    } catch (const std::exception&) {
    }
    return changed;
  };
  environment.loadPlans = [url = locations.plansURL]() -> std::optional<Plans> {
    try {
      return graphics::plans::GraphicsBackendPlanStore::load(url);
    } catch (const std::exception&) {
      // Absent means that the plans could not be read, which the caller can tell from a successful
      // read that found none.
      return std::nullopt;
    }
  };
  environment.logStamp = [bottle = locations.steamBottle] {
    return historyrefresh::LocalCompatibilityRefresh::gameProcessLogModifiedAt(bottle);
  };
  environment.linkedLaunchSnapshots = [url = locations.launchSnapshotsURL] {
    return launch::LaunchSnapshotStore::linkedLaunchSnapshots(std::nullopt, url);
  };
  environment.cachedArtwork = [dir = locations.artworkDir] {
    return library::CompatibilityArtworkCache::cachedArtwork(dir);
  };
  // These seams have a refresh queue of their own, separate from the shared one.
  environment.graphics = CompatibilityGraphicsSeams::files(locations.plansURL);
  return environment;
}

// The paths are read once, here; the functions built from them do not ask AppPaths or
// BottleManager again.
CompatibilityLibraryModel::Environment CompatibilityLibraryModel::Environment::live(async::MainThread& mainThread) {
  Locations locations;
  locations.steamBottle = core::BottleManager::steamBottleURL();
  locations.resultsURL = core::AppPaths::localCompatibilityResultsURL();
  locations.plansURL = core::AppPaths::compatibilityBackendPlansURL();
  locations.observedBackendsURL = core::AppPaths::compatibilityObservedBackendsURL();
  locations.launchSnapshotsURL = core::AppPaths::compatibilityLaunchSnapshotsURL();
  locations.artworkDir = core::AppPaths::compatibilityArtworkDir();
  // The rebuild takes its places from RefreshLocations::standard(), not from the locations above.
  // The report store is made anew for each run and lives until the refresh returns.
  auto environment = files(mainThread, std::move(locations), [](const std::optional<baseline::SteamBaselineRuntime>& runtime) {
    reports::DiagnosticsFailureReportStore failureReports;
    return historyrefresh::LocalCompatibilityRefresh::refreshFromSteamLogs(
        historyrefresh::LocalCompatibilityRefresh::RefreshLocations::standard(), failureReports, runtime,
        std::chrono::system_clock::now());
  });
  // Replaces the seams that files() made. Both write the same plans, and a private queue would not
  // take turns with writes that go through the shared one.
  environment.graphics = CompatibilityGraphicsSeams::live();
  return environment;
}

}  // namespace kelmar::ui
