#pragma once
// Targeted plan refreshes and the user's per-game graphics choices, one at a time on
// one process-wide serial queue. After a refresh it posts
// "GraphicsBackendAnalysisDidRefresh" on the main thread; the library screen listens.
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "async/SerialQueue.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"

namespace kelmar::baseline {
class SteamBaselineRuntimeLayout;
}

namespace kelmar::graphics::plans {

// The prepared runtime's layout, handed to the rebuild unread.
using BaselineRuntimeRef = std::shared_ptr<const baseline::SteamBaselineRuntimeLayout>;
using Games = std::vector<library::SteamInstalledGame>;

class GraphicsBackendPlanRefreshQueue {
 public:
  // What the queue drives. The observed-backend refresh and the plan rebuild belong
  // to the library scan and the plan rebuild; the application installs them.
  struct Dependencies {
    std::function<library::SteamInstalledGame(const library::SteamInstalledGame&)> refreshManifest;
    // Refreshes and saves the observed backends of the games; returns the full map
    // (opaque to the queue) that the rebuild takes. Never fails.
    std::function<std::shared_ptr<const void>(const Games&)> refreshObservedBackends;
    // Rebuilds and stores the games' plans, keeping other games' plans; returns them.
    std::function<GraphicsBackendPlanStore::Plans(const Games&, const BaselineRuntimeRef&,
                                                  const std::shared_ptr<const void>& observed)>
        rebuild;
    std::function<void(std::uint64_t, ForcedBackendPreference, bool)> setBackendPreference;
    std::function<void(std::uint64_t, bool)> setMetalFXPreference;
    // Posts the notification on the main thread.
    std::function<void()> postDidRefresh;

    // The store's writers on AppPaths' plans file, the manifest reader, and the main
    // thread's notification centre.
    static Dependencies standard();
  };

  explicit GraphicsBackendPlanRefreshQueue(Dependencies dependencies);
  static GraphicsBackendPlanRefreshQueue& shared();
  // Installs the refresh and rebuild the shared queue drives.
  static void installRebuild(std::function<std::shared_ptr<const void>(const Games&)> refreshObservedBackends,
                             decltype(Dependencies::rebuild) rebuild);

  // Never fails to the caller; failures are logged.
  std::future<void> refreshChangedGames(Games games, history::LocalCompatibilityRunRecord::StoredList records,
                                        BaselineRuntimeRef runtime);
  std::future<std::optional<GraphicsBackendPlan>> refreshGameForDiagnostics(
      library::SteamInstalledGame game, history::LocalCompatibilityRunRecord::StoredList records,
      BaselineRuntimeRef runtime);
  // Wait for their turn; throw the store's error after logging it.
  void setBackendPreference(std::uint64_t appID, ForcedBackendPreference preference, bool releasingRecipe);
  void setMetalFXPreference(std::uint64_t appID, bool enabled);

  // Blocks until everything queued so far has run.
  void drain() { queue_.drain(); }

 private:
  std::optional<Games> freshReadyGames(const Games& games, const char* operation);
  Dependencies dependencies_;
  async::SerialQueue queue_;
};

namespace GraphicsBackendPlanRefreshScheduler {
// Hands a refresh to the shared queue in the background and returns at once; nothing
// happens for no games.
void schedule(Games games, history::LocalCompatibilityRunRecord::StoredList records, BaselineRuntimeRef runtime);
}

}  // namespace kelmar::graphics::plans
