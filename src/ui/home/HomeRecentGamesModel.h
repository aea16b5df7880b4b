#pragma once
// The Home page's store of the games played most recently: rebuilt on request from the
// stored run history and graphics backend plans (read off the main thread), with the
// missing artwork copied from Steam's library cache in the bottle. Main thread only;
// requests that arrive during a rebuild fold into exactly one more.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "async/MainThread.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "library/CompatibilityArtworkCache.h"
#include "ui/presentation/LocalCompatibilitySummarizer.h"

namespace kelmar::ui {

class HomeRecentGamesModel {
 public:
  static constexpr std::size_t kLimit = 4;

  struct Documents {
    std::vector<history::LocalCompatibilityRunRecord> records;
    std::vector<graphics::plans::GraphicsBackendPlan> plans;
  };

  struct Environment {
    async::MainThread* mainThread = nullptr;
    // Runs a job on a worker of utility priority.
    std::function<void(std::function<void()>)> runInBackground;
    // On the worker: the two documents, each empty when it cannot be read.
    std::function<Documents()> readDocuments;
    // On the main thread: the artwork cache's pictures.
    std::function<std::map<std::uint64_t, library::CompatibilityArtworkCache::CachedArtwork>()> cachedArtwork;
    // On the worker: copies the missing pictures of these apps; true when any was copied.
    std::function<bool(const std::set<std::uint64_t>&)> storeMissingArtwork;
    RunDateEnvironment dates;

    // Over the documents and folders at these places, on the shared worker pool.
    static Environment files(async::MainThread& mainThread, std::filesystem::path resultsURL,
                             std::filesystem::path plansURL, std::filesystem::path artworkDir,
                             std::filesystem::path steamBottle);
    // The application's own: AppPaths' documents and the Steam bottle.
    static Environment live(async::MainThread& mainThread);
  };

  explicit HomeRecentGamesModel(Environment environment);
  ~HomeRecentGamesModel();
  HomeRecentGamesModel(const HomeRecentGamesModel&) = delete;
  HomeRecentGamesModel& operator=(const HomeRecentGamesModel&) = delete;

  // Rebuilds the list; during a rebuild, asks for one more after it.
  void refresh();
  // Most recently played first, at most four.
  const std::vector<CompatibilityGameSummary>& games() const { return games_; }
  bool isLoading() const { return isLoading_; }
  // Called on the main thread each time `games` is set.
  void setOnGamesChanged(std::function<void()> onChange) { onGamesChanged_ = std::move(onChange); }

  // At most four of the games with runs, newest last-played first (stable), without
  // the games the summariser could not name ("Steam App <id>").
  static std::vector<CompatibilityGameSummary> mostRecent(const std::vector<CompatibilityGameSummary>& games);

 private:
  void load();
  void loaded(const std::shared_ptr<const Documents>& documents);
  void finishLoad();
  std::vector<CompatibilityGameSummary> build(const Documents& documents) const;
  void setGames(std::vector<CompatibilityGameSummary> games);

  Environment environment_;
  std::vector<CompatibilityGameSummary> games_;
  bool isLoading_ = false;
  bool needsReload_ = false;
  std::function<void()> onGamesChanged_;
  // Late answers of the workers find it expired once the model is gone.
  std::shared_ptr<HomeRecentGamesModel*> self_;
};

}  // namespace kelmar::ui
