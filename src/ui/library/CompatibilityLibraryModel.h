#pragma once
// The Library page's data store: the run history, the installed games, the plans, the
// observed backends, the linked launch snapshots and the game summaries built from
// them, with the operations that gather them. Main thread only. The slow file work runs
// through the environment's background runner and comes back as a posted call; every
// operation that waits does so in continuation style, so the only interleavings are at
// those hand-offs, and generation counters drop what was overtaken. Nothing here shows
// or logs a failure: each one turns into a fallback value.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "async/MainThread.h"
#include "baseline/SteamBaselineRuntime.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "launch/journal/LaunchSnapshot.h"
#include "library/CompatibilityArtworkCache.h"
#include "library/ObservedBackendRecord.h"
#include "library/SteamLibraryInventory.h"
#include "ui/library/CompatibilityGraphicsSeams.h"
#include "ui/detail/CompatibilityRecipePresentation.h"
#include "ui/presentation/LocalCompatibilitySummarizer.h"

namespace kelmar::ui {

// A cancellable page task. Copies share one flag; main thread only.
class LibraryTask {
 public:
  LibraryTask() : cancelled_(std::make_shared<bool>(false)) {}
  bool isCancelled() const { return *cancelled_; }
  void cancel() const { *cancelled_ = true; }

 private:
  std::shared_ptr<bool> cancelled_;
};

// The optimistic position of a game's recipe switch.
struct RecipeEnabledTarget {
  bool enabled = false;
  int sequence = 0;
  bool operator==(const RecipeEnabledTarget&) const = default;
};

class CompatibilityLibraryModel {
 public:
  using Records = std::vector<history::LocalCompatibilityRunRecord>;
  using Inventory = std::vector<library::SteamInstalledGame>;
  using Plans = std::vector<graphics::plans::GraphicsBackendPlan>;
  using ObservedBackends = std::map<std::uint64_t, library::ObservedBackendRecord>;
  using LinkedSnapshots = std::map<std::string, launch::LaunchSnapshot>;
  using ArtworkMap = std::map<std::uint64_t, library::CompatibilityArtworkCache::CachedArtwork>;

  // What the stores last saved; either half empty when it cannot be read.
  struct LocalDataSnapshot {
    Records records;
    Plans backendPlans;
    bool hasData() const { return !records.empty() || !backendPlans.empty(); }
  };

  struct CachedLoad {
    Inventory inventory;
    int pass = 0;
  };

  static constexpr std::string_view kJobObservedLoad = "observed-load";
  static constexpr std::string_view kJobSnapshot = "snapshot";
  static constexpr std::string_view kJobScan = "scan";
  static constexpr std::string_view kJobRebuild = "rebuild";
  static constexpr std::string_view kJobObservedRefresh = "observed-refresh";
  static constexpr std::string_view kJobArtwork = "artwork";
  static constexpr std::string_view kJobGraphicsSetting = "graphics-setting";
  static constexpr std::string_view kJobRecipePresentations = "recipe-presentations";
  static constexpr std::string_view kJobRuntimeProfile = "runtime-profile";
  // Runs at user-initiated priority.
  static constexpr std::string_view kJobRuntimeProfileAction = "runtime-profile-action";

  struct Environment {
    async::MainThread* mainThread = nullptr;
    // Runs a job on a worker of utility priority. `kind` names the work (one of the
    // kJob names), so that a test's executor can run the jobs in an order of its choice.
    std::function<void(std::string_view kind, std::function<void()>)> runInBackground;

    // On a worker.
    std::function<ObservedBackends()> loadObservedBackends;
    std::function<LocalDataSnapshot()> loadRecordsAndPlans;
    // Any failure gives an empty list.
    std::function<Inventory()> scanInventory;
    // Rebuilds the run history from Steam's logs; throws when the rebuild fails.
    std::function<Records(const std::optional<baseline::SteamBaselineRuntime>&)> rebuildRunHistory;
    // The observed backends refreshed for this inventory (the store reads the saved plans).
    std::function<ObservedBackends(const Inventory&)> refreshObservedBackends;
    // Stores the installed games' artwork, copies the missing pictures of the other kept
    // apps from Steam's cache, prunes the rest; true when any of the three changed the cache.
    std::function<bool(const Inventory&, const std::set<std::uint64_t>& keptAppIDs)> updateArtwork;

    // On the main thread.
    // The saved plans; absent when they cannot be read.
    std::function<std::optional<Plans>()> loadPlans;
    // Modification date of Steam's game-process log; absent when unreadable.
    std::function<std::optional<Date>()> logStamp;
    std::function<LinkedSnapshots()> linkedLaunchSnapshots;
    std::function<ArtworkMap()> cachedArtwork;
    RunDateEnvironment dates;
    // The per-game graphics settings' writes and reads.
    CompatibilityGraphicsSeams graphics;

    // The documents and folders named here, on the shared worker pool.
    struct Locations {
      std::filesystem::path steamBottle;
      std::filesystem::path resultsURL;
      std::filesystem::path plansURL;
      std::filesystem::path observedBackendsURL;
      std::filesystem::path launchSnapshotsURL;
      std::filesystem::path artworkDir;
    };
    // Rebuilds over `rebuild` (the application passes the run history's own refresh).
    static Environment files(async::MainThread& mainThread, Locations locations,
                             std::function<Records(const std::optional<baseline::SteamBaselineRuntime>&)> rebuild);
    // The application's own: AppPaths' documents, the Steam bottle, the run history's
    // refresh with the pending failure reports as its alias store.
    static Environment live(async::MainThread& mainThread);
  };

  explicit CompatibilityLibraryModel(Environment environment);
  ~CompatibilityLibraryModel();
  CompatibilityLibraryModel(const CompatibilityLibraryModel&) = delete;
  CompatibilityLibraryModel& operator=(const CompatibilityLibraryModel&) = delete;

  // Published fields.
  const Records& localRecords() const { return localRecords_; }
  const LinkedSnapshots& linkedLaunchSnapshots() const { return linkedLaunchSnapshots_; }
  const Inventory& localInventory() const { return *localInventory_; }
  const Plans& backendPlans() const { return backendPlans_; }
  const ObservedBackends& observedBackends() const { return observedBackends_; }
  const std::map<std::uint64_t, RecipeEnabledTarget>& recipeEnabledTargets() const { return recipeEnabledTargets_; }
  std::optional<std::uint64_t> applyingBackendAppID() const { return applyingBackendAppID_; }
  const std::vector<CompatibilityGameSummary>& gameSummaries() const { return gameSummaries_; }
  bool isRefreshing() const { return isRefreshing_; }
  bool hasLoadedInventory() const { return hasLoadedInventory_; }
  void setHasLoadedInventory() {
    hasLoadedInventory_ = true;
    changed();
  }

  // Plain fields.
  int cacheLoadGeneration() const { return cacheLoadGeneration_; }
  int nextCacheLoadGeneration() { return ++cacheLoadGeneration_; }
  int inventoryGeneration() const { return inventoryGeneration_; }
  bool inventoryDirty() const { return inventoryDirty_; }
  const std::optional<Date>& lastImportedLogStamp() const { return lastImportedLogStamp_; }
  std::size_t refreshWaiterCount() const { return refreshWaiters_.size(); }

  // The runtime handed to the run-history rebuild (the page's input).
  void setSteamBaselineRuntime(std::optional<baseline::SteamBaselineRuntime> runtime) {
    steamBaselineRuntime_ = std::move(runtime);
  }
  // The recipe presentations' refresh that the loads end with; calls its continuation
  // once done. Without one the loads go straight on.
  using RecipeRefresh = std::function<void(const Inventory&, std::function<void()> done)>;
  void setRecipeRefresh(RecipeRefresh refresh) { recipeRefresh_ = std::move(refresh); }
  // The recipe switches' state (CompatibilityRecipeToggles keeps it current): the
  // presentations, the optimistic targets and their two counters, which only grow.
  using RecipePresentations = std::map<std::uint64_t, CompatibilityRecipePresentation>;
  const RecipePresentations& recipePresentations() const { return recipePresentations_; }
  int recipeTargetSequence() const { return recipeTargetSequence_; }
  int recipePresentationGeneration() const { return recipePresentationGeneration_; }
  int nextRecipePresentationGeneration() { return ++recipePresentationGeneration_; }
  void setRecipeState(RecipePresentations presentations, std::map<std::uint64_t, RecipeEnabledTarget> targets);
  // The saved plans, or `fallback` when they cannot be read.
  Plans storedPlansOr(const Plans& fallback) const { return loadPlansOr(fallback); }
  // Runs `work` through the environment's background runner as `kind`, then the
  // continuation it returns on the main thread, unless the model is gone by then.
  void detach(std::string_view kind, std::function<std::function<void()>()> work);
  async::MainThread& mainThread() const { return *environment_.mainThread; }

  // Called on the main thread after any published field changed.
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

  // The quick first load. `done` gets nothing when the task was cancelled or a newer
  // load started (cacheLoadGeneration moved on).
  void loadCachedLocalData(int generation, LibraryTask task, std::function<void(std::optional<CachedLoad>)> done);
  // The full refresh, exclusive: a caller arriving while one runs waits for its end and
  // then runs with a fresh scan.
  void refreshLocalData(std::optional<Inventory> reusing, std::optional<int> scannedAt, LibraryTask task,
                        std::function<void()> done);
  void refreshInstalledGames(std::function<void()> done = {});
  void refreshRunRecords(std::function<void()> done = {});
  void rebuildSummaries();
  void applyCompatibilityData(Records records, Inventory inventory, Plans plans);
  // Reloads the plans after a graphics analysis: unreadable or unchanged plans change nothing.
  void reloadPlansAfterAnalysis();

  // Per-game graphics changes: the game whose change is being saved, the recipe switch's
  // optimistic targets, and the re-apply of the saved plans (unreadable plans keep the
  // current ones).
  const Environment& environment() const { return environment_; }
  void setApplyingBackendAppID(std::optional<std::uint64_t> appID);
  RecipeEnabledTarget showRecipeEnabledTarget(bool enabled, std::uint64_t appID);
  // Removes the game's target only while it is still `target`.
  void clearRecipeEnabledTarget(const RecipeEnabledTarget& target, std::uint64_t appID);
  void reloadAndApplyPlans();
  // Runs `work` as a job of `kind`, then `then` on the main thread with what it threw
  // (null when nothing), unless the model is gone by then.
  void runJob(std::string_view kind, std::function<void()> work, std::function<void(std::exception_ptr)> then);

 private:
  struct RefreshRun;
  using GroupedRuns = std::shared_ptr<const LocalCompatibilitySummarizer::GroupedRuns>;
  // The games as published, shared with the jobs that read them (never null).
  using SharedInventory = std::shared_ptr<const Inventory>;
  // A rebuilt run history with its sessions, grouped on the worker that rebuilt it.
  struct History {
    Records records;
    GroupedRuns grouped;
  };
  void scanLocalInventory(std::function<void(Inventory)> done);
  // The run history rebuilt off the main thread; absent when the rebuild failed.
  void rebuildRunHistory(std::function<void(std::optional<History>)> done);
  void reloadLinkedLaunchSnapshots();
  Plans loadPlansOr(const Plans& fallback) const;
  Records latestRecords(Records records, int pass) const;
  Inventory latestInventory(Inventory inventory, int pass) const;
  void runRecipeRefresh(const Inventory& inventory, std::function<void()> done);
  void startFullRefresh(std::optional<Inventory> reusing, std::optional<int> scannedAt, LibraryTask task,
                        std::function<void()> done);
  void refreshSucceeded(const std::shared_ptr<RefreshRun>& run, History rebuilt);
  void refreshFailed(const std::shared_ptr<RefreshRun>& run);
  // Publishes the refreshed data; `reloadPlans` reads the plans again first, as the
  // scan or the reused list came after they were read.
  void finishRefreshWith(const std::shared_ptr<RefreshRun>& run, Records records, GroupedRuns grouped,
                         Inventory inventory, Plans plans, bool reloadPlans);
  // applyCompatibilityData with the records' grouping when it is at hand (null when not).
  void publish(Records records, GroupedRuns grouped, SharedInventory inventory, Plans plans);
  // `then` with the early scan's games once they are in (at once when they are).
  void whenScanned(const std::shared_ptr<RefreshRun>& run, std::function<void(Inventory)> then);
  void exitRefresh(const std::shared_ptr<RefreshRun>& run);
  void startArtworkJob(SharedInventory inventory, std::set<std::uint64_t> kept);
  // Ends the hold on the artwork job and starts the one waiting, if none runs.
  void releaseArtwork();
  void changed();

  // Runs `work` on a worker and `then` with its result on the main thread, unless the
  // model is gone by then.
  template <class R>
  void background(std::string_view kind, std::function<R()> work, std::function<void(R)> then);
  void onMain(std::function<void()> fn);

  Environment environment_;
  Records localRecords_;
  // The grouping of localRecords_ into sessions, null until a rebuild of the summaries
  // needs it: the summaries share its sessions, so records published again (the history
  // over the old games, then over the scanned ones) are grouped once.
  GroupedRuns groupedRuns_;
  LinkedSnapshots linkedLaunchSnapshots_;
  SharedInventory localInventory_ = std::make_shared<const Inventory>();
  Plans backendPlans_;
  ObservedBackends observedBackends_;
  std::map<std::uint64_t, RecipeEnabledTarget> recipeEnabledTargets_;
  std::optional<std::uint64_t> applyingBackendAppID_;
  RecipePresentations recipePresentations_;
  int recipeTargetSequence_ = 0;
  int recipePresentationGeneration_ = 0;
  std::vector<CompatibilityGameSummary> gameSummaries_;
  bool isRefreshing_ = false;
  bool hasLoadedInventory_ = false;

  std::vector<std::function<void()>> refreshWaiters_;
  // The running full refresh's step that waits for its early scan.
  const RefreshRun* scanWaiterFor_ = nullptr;
  std::function<void()> scanWaiter_;
  int cacheLoadGeneration_ = 0;
  int inventoryGeneration_ = 0;
  int recordsGeneration_ = 0;
  bool inventoryDirty_ = false;
  std::optional<Date> lastImportedLogStamp_;

  // Artwork jobs run one at a time; an apply meanwhile leaves only its own job waiting,
  // since the newest kept set is the one that holds.
  bool artworkJobRunning_ = false;
  std::optional<std::pair<SharedInventory, std::set<std::uint64_t>>> pendingArtworkJob_;
  // While a full refresh shows the new history over the old games and its scan is still
  // to come, the artwork job waits too: over the old games it would look up every game
  // the scan is about to report installed. The refresh's last publication, or its end,
  // starts it.
  bool artworkHeld_ = false;

  std::optional<baseline::SteamBaselineRuntime> steamBaselineRuntime_;
  RecipeRefresh recipeRefresh_;
  std::function<void()> onChange_;
  // Late answers of the workers find it expired once the model is gone.
  std::shared_ptr<CompatibilityLibraryModel*> self_;
};

}  // namespace kelmar::ui
