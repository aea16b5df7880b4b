/*
 * Runs plan refreshes and preference changes as jobs on one serial queue, so two of them cannot
 * interleave. A refresh job re-reads the manifests, keeps the games that are ready, refreshes
 * their observed backends, passes both to the rebuild and posts the notification once the rebuild
 * has returned. The observed-backend refresh and the rebuild sit in two process-wide slots under
 * one lock, and the standard dependencies look them up at each call, so they may be installed
 * after the shared queue exists. A failed refresh is logged and ends its job; a failed preference
 * change is logged and thrown to the waiting caller.
 */
#include "graphics/plans/GraphicsBackendPlanRefreshQueue.h"

#include <mutex>

#include "async/MainThread.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "platform/NotificationCenter.h"

namespace kelmar::graphics::plans {

namespace {

// Log labels of the two refresh jobs. freshReadyGames is handed one, so a manifest failure is
// logged under the job that met it.
constexpr const char* kRefreshOperation = "Refresh changed graphics backend plans";
constexpr const char* kDiagnosticsOperation = "Refresh diagnostics game protection";

// Thrown by the standard rebuild while its slot is empty, so a refresh that runs before
// installRebuild ends without plans and without a notification.
class RebuildUnavailable : public Error {
 public:
  RebuildUnavailable() : Error("Kelmar.GraphicsBackendPlanRefreshQueue", 1, "no plan rebuild is installed") {}
};

// Guards both slots below. It is held only to copy or replace a function, not while one runs.
std::mutex& installLock() {
  static std::mutex lock;
  return lock;
}
// The reference binds to a heap object that is not deleted, so a job still running at process exit
// finds the slot intact.
std::function<std::shared_ptr<const void>(const Games&)>& installedObserved() {
  static auto& f = *new std::function<std::shared_ptr<const void>(const Games&)>();
  return f;
}
decltype(GraphicsBackendPlanRefreshQueue::Dependencies::rebuild)& installedRebuild() {
  static auto& f = *new decltype(GraphicsBackendPlanRefreshQueue::Dependencies::rebuild)();
  return f;
}

}  // namespace

GraphicsBackendPlanRefreshQueue::Dependencies GraphicsBackendPlanRefreshQueue::Dependencies::standard() {
  Dependencies d;
  d.refreshManifest = [](const library::SteamInstalledGame& game) {
    return library::SteamLibraryInventoryScanner::refreshManifest(game);
  };
  d.refreshObservedBackends = [](const Games& games) -> std::shared_ptr<const void> {
    std::function<std::shared_ptr<const void>(const Games&)> observed;
    {
      // Copied under the lock and called outside it, so a long refresh does not hold up
      // installRebuild.
      std::lock_guard guard(installLock());
      observed = installedObserved();
    }
    // With nothing installed the rebuild simply receives a null map; a missing rebuild, in
    // contrast, is an error because there would be no plans to return.
    return observed ? observed(games) : nullptr;
  };
  d.rebuild = [](const Games& games, const BaselineRuntimeRef& runtime, const std::shared_ptr<const void>& observed) {
    decltype(Dependencies::rebuild) rebuild;
    {
      std::lock_guard guard(installLock());
      rebuild = installedRebuild();
    }
    if (!rebuild) throw RebuildUnavailable();
    return rebuild(games, runtime, observed);
  };
  d.setBackendPreference = [](std::uint64_t appID, ForcedBackendPreference preference, bool releasing) {
    // The plans path is asked for at each call, not captured when the dependencies are built.
    GraphicsBackendPlanStore::setBackendPreference(appID, preference, releasing, core::AppPaths::compatibilityBackendPlansURL());
  };
  d.setMetalFXPreference = [](std::uint64_t appID, bool enabled) {
    GraphicsBackendPlanStore::setMetalFXPreference(appID, enabled, core::AppPaths::compatibilityBackendPlansURL());
  };
  d.postDidRefresh = [] {
    async::mainThread().post([] { platform::NotificationCenter::defaultCenter().post(graphicsBackendAnalysisDidRefresh); });
  };
  return d;
}

// Jobs reach dependencies_ through this. It is declared before queue_, so it is built first and
// destroyed last.
GraphicsBackendPlanRefreshQueue::GraphicsBackendPlanRefreshQueue(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), queue_(async::Priority::utility) {}

GraphicsBackendPlanRefreshQueue& GraphicsBackendPlanRefreshQueue::shared() {
  static auto* queue = new GraphicsBackendPlanRefreshQueue(Dependencies::standard());  // lives for the process
  return *queue;
}

void GraphicsBackendPlanRefreshQueue::installRebuild(
    std::function<std::shared_ptr<const void>(const Games&)> refreshObservedBackends, decltype(Dependencies::rebuild) rebuild) {
  // One hold of the lock replaces both slots. A job that has already copied a function finishes
  // with that copy.
  std::lock_guard guard(installLock());
  installedObserved() = std::move(refreshObservedBackends);
  installedRebuild() = std::move(rebuild);
}

// Re-reads every manifest first: one that fails stops the whole batch.
std::optional<Games> GraphicsBackendPlanRefreshQueue::freshReadyGames(const Games& games, const char* operation) {
  Games fresh;
  try {
    // Collected apart from the ready list, so a throw at the third of five games leaves nothing
    // half done.
    for (const auto& game : games) fresh.push_back(dependencies_.refreshManifest(game));
  } catch (const std::exception& error) {
    core::KelmarLog::failure(operation, error);
    return std::nullopt;
  }
  Games ready;
  // Games that are not ready are dropped without a log entry and the rest keep their order. No
  // value means a manifest failed; an empty list means nothing was ready.
  for (auto& game : fresh)
    if (game.isReadyForAnalysis()) ready.push_back(std::move(game));
  return ready;
}

std::future<void> GraphicsBackendPlanRefreshQueue::refreshChangedGames(Games games,
                                                                       history::LocalCompatibilityRunRecord::StoredList,
                                                                       BaselineRuntimeRef runtime) {
  // The job owns its games and runtime because the caller may be gone when it runs; it holds only
  // a plain pointer to the queue object, which must outlive it.
  return queue_.enqueue([this, games = std::move(games), runtime = std::move(runtime)](std::stop_token) {
    auto ready = freshReadyGames(games, kRefreshOperation);
    if (!ready || ready->empty()) return;
    // Stands outside the try because this dependency promises not to fail; only the rebuild's
    // errors are caught here.
    const auto observed = dependencies_.refreshObservedBackends(*ready);
    try {
      dependencies_.rebuild(*ready, runtime, observed);
    } catch (const std::exception& error) {
      core::KelmarLog::failure(kRefreshOperation, error);
      // Leaves before the notification: listeners would reload for plans that were not rebuilt.
      return;
    }
    dependencies_.postDidRefresh();
  });
}

std::future<std::optional<GraphicsBackendPlan>> GraphicsBackendPlanRefreshQueue::refreshGameForDiagnostics(
    library::SteamInstalledGame game, history::LocalCompatibilityRunRecord::StoredList, BaselineRuntimeRef runtime) {
  return queue_.enqueue([this, game = std::move(game), runtime = std::move(runtime)](
                            std::stop_token) -> std::optional<GraphicsBackendPlan> {
    auto ready = freshReadyGames({game}, kDiagnosticsOperation);
    if (!ready || ready->empty()) return std::nullopt;
    const auto observed = dependencies_.refreshObservedBackends(*ready);
    GraphicsBackendPlanStore::Plans plans;
    try {
      plans = dependencies_.rebuild(*ready, runtime, observed);
    } catch (const std::exception& error) {
      core::KelmarLog::failure(kDiagnosticsOperation, error);
      return std::nullopt;
    }
    // Posted before the search below, so listeners hear of the rebuild even when it returned no
    // plan for this game.
    dependencies_.postDidRefresh();
    // Searched by app ID, so the order of the returned plans and any plans of other games do not
    // matter.
    for (auto& plan : plans)
      if (plan.steamAppID == ready->front().appID) return std::move(plan);
    return std::nullopt;
  });
}

// Blocks in get() until the job has run, which is also what keeps the by-reference captures alive.
// Calling it from a job of this same queue would wait for itself.
void GraphicsBackendPlanRefreshQueue::setBackendPreference(std::uint64_t appID, ForcedBackendPreference preference,
                                                           bool releasingRecipe) {
  queue_
      .enqueue([&](std::stop_token) {
        try {
          dependencies_.setBackendPreference(appID, preference, releasingRecipe);
        } catch (const std::exception& error) {
          core::KelmarLog::failure("Set graphics backend preference", error);
          // Rethrown so that get() raises it in the caller; swallowing it would make a failed save
          // look like a success.
          throw;
        }
      })
      .get();
}

void GraphicsBackendPlanRefreshQueue::setMetalFXPreference(std::uint64_t appID, bool enabled) {
  queue_
      .enqueue([&](std::stop_token) {
        try {
          dependencies_.setMetalFXPreference(appID, enabled);
        } catch (const std::exception& error) {
          core::KelmarLog::failure("Set MetalFX preference", error);
          throw;
        }
      })
      .get();
}

namespace GraphicsBackendPlanRefreshScheduler {
void schedule(Games games, history::LocalCompatibilityRunRecord::StoredList records, BaselineRuntimeRef runtime) {
  // Checked before shared(), so an empty request neither creates the queue nor occupies a turn on
  // it.
  if (games.empty()) return;
  // Nobody waits for the outcome; the queue logs failures itself.
  (void)GraphicsBackendPlanRefreshQueue::shared().refreshChangedGames(std::move(games), std::move(records),
                                                                      std::move(runtime));
}
}  // namespace GraphicsBackendPlanRefreshScheduler

}  // namespace kelmar::graphics::plans
