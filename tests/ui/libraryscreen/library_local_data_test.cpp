// The Library store's gathering: the first load, the exclusive full refresh with its
// waiters, the two narrow refreshes and the publishing rules, each over real documents
// and a stand-in bottle, with the background jobs run in the orders that matter.
#include <gtest/gtest.h>

#include "LibraryHome.h"
#include "historyrefresh/LocalCompatibilityRefresh.h"
#include "library/CompatibilityArtworkCache.h"

namespace kelmar::ui::testing_library {
namespace {

using std::chrono::hours;
using K = Model;

// The load takes three jobs in a fixed order: observed backends, snapshot, scan. Its result comes
// back with the scan, and the full refresh is then already under way with a rebuild queued. With
// the bottle's folder gone each of them finds nothing, and an empty result still has to count as a
// finished load.
TEST_F(LibraryHome, FirstOpenWithNothingSavedEndsEmptyAndReusesTheFirstScan) {
  fs::remove_all(bottle.root);
  firstLoadAndRefresh();
  executor.run(K::kJobObservedLoad);
  executor.run(K::kJobSnapshot);
  executor.run(K::kJobScan);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_TRUE((*loaded)->inventory.empty());
  ASSERT_TRUE(model().isRefreshing());
  executor.run(K::kJobRebuild);
  // The rebuild succeeded: the load's empty inventory is reused, no second scan.
  EXPECT_EQ(executor.pending(K::kJobScan), 0u);
  // The remaining jobs have to bring the refresh to its end even though there is nothing to show,
  // and its callback must run exactly once.
  executor.runAll();
  EXPECT_FALSE(model().isRefreshing());
  EXPECT_TRUE(model().gameSummaries().empty());
  EXPECT_EQ(refreshesEnded, 1);
}

TEST_F(LibraryHome, FailedRebuildOnFirstOpenRescans) {
  fs::remove_all(bottle.root);
  // An empty nextRebuild makes the rebuild job report failure, as opposed to an empty vector,
  // which is a successful rebuild without records.
  nextRebuild.reset();
  firstLoadAndRefresh();
  executor.run(K::kJobObservedLoad);
  executor.run(K::kJobSnapshot);
  executor.run(K::kJobScan);
  executor.run(K::kJobRebuild);
  // After a failed rebuild the refresh queues a second snapshot job, to fall back on the saved
  // documents. The choice between reusing the load's inventory and scanning again comes after that
  // snapshot.
  executor.run(K::kJobSnapshot);
  // No rows yet: the failure path scans again rather than reuse.
  EXPECT_EQ(executor.pending(K::kJobScan), 1u);
  executor.runAll();
  EXPECT_FALSE(model().isRefreshing());
  EXPECT_TRUE(model().gameSummaries().empty());
}

// Each stage adds to the rows without taking away what the stage before showed: {10} from the
// saved records, {10, 20} once the scan finds the installed game, {10, 20, 30} once the rebuild
// brings the new record.
TEST_F(LibraryHome, FirstLoadShowsSavedDataThenTheScannedGamesThenTheRebuiltHistory) {
  bottle.game(20, "Installed");
  saveRecords({record(10, kNoon - hours(2), "Saved Run")});
  savePlans({plan(10)});
  nextRebuild = std::vector<LocalCompatibilityRunRecord>{record(10, kNoon - hours(2), "Saved Run"),
                                                         record(30, kNoon - hours(1), "Rebuilt Run")};
  firstLoadAndRefresh();
  executor.run(K::kJobObservedLoad);
  executor.run(K::kJobSnapshot);
  EXPECT_EQ(ids(model().gameSummaries()), (std::vector<std::uint64_t>{10}));
  ASSERT_EQ(model().backendPlans().size(), 1u);
  executor.run(K::kJobScan);
  // By name: the plan names app 10 "Game 10".
  EXPECT_EQ(ids(model().gameSummaries()), (std::vector<std::uint64_t>{10, 20}));
  executor.run(K::kJobRebuild);
  // Rows sort by name: "Game 10", "Installed", "Rebuilt Run". Game 30 therefore comes last
  // although its run is the most recent.
  EXPECT_EQ(ids(model().gameSummaries()), (std::vector<std::uint64_t>{10, 20, 30}));
  executor.runAll();
  EXPECT_FALSE(model().isRefreshing());
}

TEST_F(LibraryHome, AnOvertakenFirstLoadReturnsNothingAndLeavesWhatItPublished) {
  saveRecords({record(10, kNoon, "Saved")});
  const int first = model().nextCacheLoadGeneration();
  // The outer optional tells whether the callback ran, the inner one whether the load has a
  // result. An overtaken load still calls back, with an empty inner value, so its caller is never
  // left waiting.
  std::optional<std::optional<Model::CachedLoad>> firstResult;
  model().loadCachedLocalData(first, {}, [&](auto load) { firstResult = load; });
  executor.run(K::kJobObservedLoad);
  model().nextCacheLoadGeneration();  // the page's task started again
  executor.run(K::kJobSnapshot);
  ASSERT_TRUE(firstResult);
  EXPECT_FALSE(*firstResult);
  // The snapshot job ran and the record of app 10 was there to read, but the generation had moved
  // on, so nothing of it is published.
  EXPECT_TRUE(model().gameSummaries().empty());
  // The load stops at the job where it finds itself overtaken: the scan that would come next is
  // not queued.
  EXPECT_EQ(executor.pendingTotal(), 0u);

  // A cancelled task is dropped the same way.
  LibraryTask cancelled;
  const int second = model().nextCacheLoadGeneration();
  std::optional<std::optional<Model::CachedLoad>> secondResult;
  model().loadCachedLocalData(second, cancelled, [&](auto load) { secondResult = load; });
  // The generation is still the current one here, so the cancellation alone ends the load, and it
  // does so after the first job, without a snapshot.
  cancelled.cancel();
  executor.run(K::kJobObservedLoad);
  ASSERT_TRUE(secondResult);
  EXPECT_FALSE(*secondResult);
}

TEST_F(LibraryHome, RowsShownAndAnEmptySnapshotStillApplyTheScannedGames) {
  saveRecords({record(10, kNoon, "Saved")});
  nextRebuild = std::vector<LocalCompatibilityRunRecord>{record(10, kNoon, "Saved")};
  firstLoadAndRefresh();
  executor.runAll();
  ASSERT_EQ(ids(model().gameSummaries()), (std::vector<std::uint64_t>{10}));
  // With the results file gone the next snapshot has no records, while the model still shows app
  // 10. Taking that empty snapshot as news would clear the row.
  fs::remove(resultsURL);
  bottle.game(20, "Installed");
  const int generation = model().nextCacheLoadGeneration();
  model().loadCachedLocalData(generation, {}, [](auto) {});
  executor.run(K::kJobObservedLoad);
  executor.run(K::kJobSnapshot);
  EXPECT_EQ(ids(model().gameSummaries()), (std::vector<std::uint64_t>{10}));
  executor.run(K::kJobScan);
  // Game 20 joins from the scan and app 10 stays on the records the model already holds.
  // "Installed" sorts before "Saved", hence 20 first.
  EXPECT_EQ(ids(model().gameSummaries()), (std::vector<std::uint64_t>{20, 10}));
}

TEST_F(LibraryHome, ASecondFullRefreshWaitsThenRunsCompletelyWithAFreshScan) {
  model().refreshLocalData(std::nullopt, std::nullopt, {}, [this] { ++refreshesEnded; });
  // A list passed with the current inventory generation normally spares the refresh its scan. This
  // caller has to wait for another refresh first, and the offer does not outlast the wait.
  model().refreshLocalData(Model::Inventory{}, model().inventoryGeneration(), {}, [this] { ++refreshesEnded; });
  EXPECT_EQ(model().refreshWaiterCount(), 1u);
  // The waiting refresh has queued no work of its own: the one rebuild belongs to the first
  // caller.
  EXPECT_EQ(executor.pending(K::kJobRebuild), 1u);
  executor.run(K::kJobRebuild);
  executor.run(K::kJobScan);
  executor.run(K::kJobObservedRefresh);
  // Only the first caller's callback has run. The second one's has to wait for the end of its own
  // refresh, not for the end of the one it queued behind.
  EXPECT_EQ(refreshesEnded, 1);
  // The woken caller started its own refresh, which scans although it was given a list.
  EXPECT_TRUE(model().isRefreshing());
  executor.run(K::kJobRebuild);
  EXPECT_EQ(executor.pending(K::kJobScan), 1u);
  executor.runAll();
  EXPECT_EQ(refreshesEnded, 2);
  EXPECT_EQ(rebuilds, 2);
}

TEST_F(LibraryHome, AWaitingRefreshWhoseTaskIsCancelledReturnsWithoutRefreshing) {
  model().refreshLocalData(std::nullopt, std::nullopt, {}, [] {});
  LibraryTask waiting;
  bool returned = false;
  model().refreshLocalData(std::nullopt, std::nullopt, waiting, [&] { returned = true; });
  // The waiter is cancelled while it sleeps. When the first refresh ends it is woken, finds its
  // task cancelled and calls back at once; the rebuild count staying at 1 shows that it started
  // nothing.
  waiting.cancel();
  executor.runAll();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(model().isRefreshing());
  EXPECT_EQ(rebuilds, 1);
}

TEST_F(LibraryHome, ACancelledFullRefreshStillRunsItsExitStep) {
  bottle.game(20, "Installed");
  LibraryTask task;
  model().refreshLocalData(std::nullopt, std::nullopt, task, [this] { ++refreshesEnded; });
  bool waiterRan = false;
  model().refreshLocalData(std::nullopt, std::nullopt, {}, [&] { waiterRan = true; });
  task.cancel();
  // The cancelled refresh ends when its rebuild comes back, without waiting for its scan. Its exit
  // step has to run all the same: it clears the refreshing state and wakes the waiter, which would
  // otherwise sleep for good.
  executor.run(K::kJobRebuild);
  EXPECT_EQ(refreshesEnded, 1);
  // The waiter was woken and runs its own refresh.
  EXPECT_TRUE(model().isRefreshing());
  // The scan the cancelled refresh started beside its rebuild publishes nothing.
  executor.run(K::kJobScan, 0);
  // Game 20 is installed, so a scan that was applied would show a row here. The row at the end of
  // the test comes from the waiter's own scan.
  EXPECT_TRUE(model().gameSummaries().empty());
  executor.runAll();
  EXPECT_TRUE(waiterRan);
  EXPECT_EQ(ids(model().gameSummaries()), (std::vector<std::uint64_t>{20}));
}

// With nothing to reuse the scan runs beside the rebuild. Whichever ends first, the
// refresh ends with both; when the scan is in before the history, the rows go straight
// to the final state, never showing the new history over the old games.
TEST_F(LibraryHome, AFullRefreshScansBesideTheRebuild) {
  struct Case {
    const char* name;
    bool scanFirst;
    std::vector<std::vector<std::uint64_t>> shown;  // each distinct state of the rows
  };
  // By name the final order is Installed (20), Rebuilt Run (30), Saved Run (10). When the rebuild
  // ends first, {30, 10} shows until the scan adds 20; when the scan ends first, the only state
  // seen is {20, 30, 10}.
  const Case cases[] = {{"the scan ends first", true, {{20, 30, 10}}},
                        {"the rebuild ends first", false, {{30, 10}, {20, 30, 10}}}};
  saveRecords({record(10, kNoon - hours(2), "Saved Run")});
  bottle.game(20, "Installed");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nextRebuild = std::vector<LocalCompatibilityRunRecord>{record(10, kNoon - hours(2), "Saved Run"),
                                                           record(30, kNoon - hours(1), "Rebuilt Run")};
    // A new model for each case starts without rows. The executor is shared between the cases, so
    // it is run empty at the end of each round, or jobs left over would spoil the counts of the
    // next.
    Model local(environment);
    std::vector<std::vector<std::uint64_t>> shown;
    local.setOnChange([&] {
      auto now = ids(local.gameSummaries());
      // The change callback may fire without the rows having changed. Only a non-empty list that
      // differs from the last one kept is recorded, so the result is the sequence of states a
      // person would see.
      if (!now.empty() && (shown.empty() || shown.back() != now)) shown.push_back(std::move(now));
    });
    bool ended = false;
    local.refreshLocalData(std::nullopt, std::nullopt, {}, [&] { ended = true; });
    EXPECT_EQ(executor.pending(K::kJobScan), 1u) << "the scan does not wait for the rebuild";
    EXPECT_EQ(executor.pending(K::kJobRebuild), 1u);
    executor.run(c.scanFirst ? K::kJobScan : K::kJobRebuild);
    // One of the two jobs is back, whichever it is, and the refresh must still be waiting for the
    // other.
    EXPECT_FALSE(ended);
    executor.run(c.scanFirst ? K::kJobRebuild : K::kJobScan);
    executor.runAll();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(local.isRefreshing());
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(executor.pending(K::kJobScan), 0u) << "one scan only";
  }
}

// A full refresh whose history comes before its scan shows it over the old games, but
// updates the artwork once, for the games the scan finds: over the old games the job
// would look up every recorded game as uninstalled. A refresh cancelled before its scan
// still updates the artwork for what it showed.
TEST_F(LibraryHome, AFullRefreshUpdatesTheArtworkOnceForTheScannedGames) {
  saveRecords({record(10, kNoon - hours(2), "Saved Run")});
  bottle.game(20, "Installed");
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled before the scan" : "to its end");
    nextRebuild = std::vector<LocalCompatibilityRunRecord>{record(10, kNoon - hours(2), "Saved Run"),
                                                           record(30, kNoon - hours(1), "Rebuilt Run")};
    Model local(environment);
    LibraryTask task;
    bool ended = false;
    local.refreshLocalData(std::nullopt, std::nullopt, task, [&] { ended = true; });
    executor.run(K::kJobRebuild);
    EXPECT_EQ(ids(local.gameSummaries()), (std::vector<std::uint64_t>{30, 10})) << "the history shows at once";
    EXPECT_EQ(executor.pending(K::kJobArtwork), 0u) << "no artwork job over the old games";
    // The cancellation falls between the history's publication and the scan's return, when rows
    // are already shown but their artwork job has been put off until the scan.
    if (cancelled) task.cancel();
    executor.run(K::kJobScan);
    // In both rounds the job is queued when the scan returns: to its end for the scanned games,
    // cancelled for the history already shown. Dropping it on cancellation would leave app 30,
    // just shown, without an artwork lookup.
    EXPECT_EQ(executor.pending(K::kJobArtwork), 1u);
    executor.run(K::kJobArtwork);
    executor.runAll();
    EXPECT_TRUE(ended);
    // The cancelled round keeps {30, 10}: the scan that found game 20 came back too late to be
    // applied.
    EXPECT_EQ(ids(local.gameSummaries()),
              cancelled ? (std::vector<std::uint64_t>{30, 10}) : (std::vector<std::uint64_t>{20, 30, 10}));
    EXPECT_EQ(executor.pending(K::kJobArtwork), 0u) << "one artwork job for the refresh";
  }
}

// The observed backends read the games and the saved plans only: their refresh does not
// wait for the recipe presentations, and the full refresh ends once both have.
TEST_F(LibraryHome, TheObservedBackendsRefreshRunsBesideTheRecipePresentations) {
  for (const bool recipesFirst : {true, false}) {
    SCOPED_TRACE(recipesFirst ? "the recipes end first" : "the observed backends end first");
    Model local(environment);
    std::function<void()> recipesDone;
    local.setRecipeRefresh([&](const Model::Inventory&, std::function<void()> done) { recipesDone = std::move(done); });
    bool ended = false;
    local.refreshLocalData(std::nullopt, std::nullopt, {}, [&] { ended = true; });
    executor.run(K::kJobRebuild);
    executor.run(K::kJobScan);
    ASSERT_TRUE(recipesDone);
    EXPECT_EQ(executor.pending(K::kJobObservedRefresh), 1u) << "started without waiting for the recipes";
    // The callback is moved out of the variable before it is called, so the call does not depend
    // on recipesDone staying unchanged while it runs.
    if (recipesFirst) std::exchange(recipesDone, {})();
    EXPECT_FALSE(ended);
    executor.run(K::kJobObservedRefresh);
    // With the recipes already done, the observed backends are the last of the two and end the
    // refresh. In the other round the refresh goes on until recipesDone is called below.
    EXPECT_EQ(ended, recipesFirst);
    if (!recipesFirst) {
      EXPECT_TRUE(local.isRefreshing());
      recipesDone();
    }
    EXPECT_TRUE(ended);
    EXPECT_FALSE(local.isRefreshing());
    executor.runAll();
  }
}

// A library change during a full refresh: before the scan decision the refresh scans
// itself and clears the request; after it, one installed-games refresh follows the end.
TEST_F(LibraryHome, ALibraryChangeDuringAFullRefreshIsCarriedToItsScanOrItsEnd) {
  struct Case {
    const char* name;
    bool beforeScanDecision;
    std::size_t scansDuringRefresh;
    std::size_t scansAfterEnd;
  };
  // During the rebuild, the request marks the inventory dirty, so the refresh scans once despite
  // the list it was given and nothing is left for its end: 1, then 0. Later, the list has already
  // been reused without a scan, and the request becomes one scan after the end: 0, then 1.
  const Case cases[] = {{"during the rebuild", true, 1, 0}, {"during the observed-backend refresh", false, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StepExecutor& ex = executor;
    Model local(environment);
    // The list with its current generation would let this refresh do without a scan, so each scan
    // counted below is owed to the library change.
    local.refreshLocalData(Model::Inventory{}, local.inventoryGeneration(), {}, [] {});
    if (c.beforeScanDecision) local.refreshInstalledGames();
    EXPECT_EQ(local.inventoryDirty(), c.beforeScanDecision);
    ex.run(K::kJobRebuild);
    EXPECT_EQ(ex.pending(K::kJobScan), c.scansDuringRefresh);
    while (ex.pending(K::kJobScan) > 0) ex.run(K::kJobScan);
    if (!c.beforeScanDecision) local.refreshInstalledGames();
    // The observed-backend job is the last of this refresh. Its return ends the refresh, and a
    // request still pending is turned into an installed-games scan and its flag cleared in the
    // same step.
    ex.run(K::kJobObservedRefresh);
    EXPECT_FALSE(local.isRefreshing());
    EXPECT_FALSE(local.inventoryDirty());
    EXPECT_EQ(ex.pending(K::kJobScan), c.scansAfterEnd);
    ex.runAll();
  }
}

TEST_F(LibraryHome, ARunRecordsRefreshDuringAFullRefreshIsIgnored) {
  // The model has not imported this log, so the run-records refresh would have reason to rebuild.
  // That it does not is due to the full refresh in progress alone.
  writeLog(kNoon);
  model().refreshLocalData(std::nullopt, std::nullopt, {}, [] {});
  model().refreshRunRecords();
  EXPECT_EQ(executor.pending(K::kJobRebuild), 1u);
  executor.runAll();
  EXPECT_EQ(rebuilds, 1);
}

// The log stamp gates the run-records refresh; two absent stamps count as equal.
TEST_F(LibraryHome, RunRecordsAreRebuiltOnlyWhenTheLogStampChanged) {
  struct Case {
    const char* name;
    std::optional<Date> before;  // the log at the full refresh
    std::optional<Date> now;
    bool rebuilds;
  };
  const Case cases[] = {
      {"absent before and now", std::nullopt, std::nullopt, false},
      {"unchanged", kNoon, kNoon, false},
      {"present before, gone now", kNoon, std::nullopt, true},
      {"newer", kNoon, kNoon + hours(1), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(gameProcessLog());
    if (c.before) writeLog(*c.before);
    Model local(environment);
    // The full refresh remembers the stamp of the log it imported, and that is what the later call
    // compares with. Without a log it remembers none.
    local.refreshLocalData(std::nullopt, std::nullopt, {}, [] {});
    executor.runAll();
    EXPECT_EQ(local.lastImportedLogStamp().has_value(), c.before.has_value());
    fs::remove(gameProcessLog());
    if (c.now) writeLog(*c.now);
    local.refreshRunRecords();
    // The count is taken before any job runs: the stamps are compared in the call itself, and an
    // unchanged log costs no background work.
    EXPECT_EQ(executor.pending(K::kJobRebuild), c.rebuilds ? 1u : 0u);
    executor.runAll();
  }
}

TEST_F(LibraryHome, OfTwoOverlappingRebuildsOnlyTheLastStartedIsPublished) {
  writeLog(kNoon);
  model().refreshRunRecords();
  writeLog(kNoon + hours(1));
  model().refreshRunRecords();
  ASSERT_EQ(executor.pending(K::kJobRebuild), 2u);
  nextRebuild = std::vector<LocalCompatibilityRunRecord>{record(2, kNoon, "Newer")};
  // The index picks among the waiting jobs of one kind in the order they were queued, so 1 is the
  // second refresh and it ends first. The older rebuild then returns last and must not replace the
  // newer rows.
  executor.run(K::kJobRebuild, 1);
  nextRebuild = std::vector<LocalCompatibilityRunRecord>{record(1, kNoon, "Older")};
  executor.run(K::kJobRebuild, 0);
  EXPECT_EQ(ids(model().gameSummaries()), (std::vector<std::uint64_t>{2}));
  // The stamp kept belongs to the rebuild that was published, kNoon plus one hour. If the dropped
  // one put kNoon back, the next refresh would take the log for changed and rebuild it again.
  EXPECT_EQ(model().lastImportedLogStamp(), historyrefresh::LocalCompatibilityRefresh::gameProcessLogModifiedAt(bottle.root));
}

TEST_F(LibraryHome, AFailedRunRecordsRebuildChangesNothingAndTriesAgainNextTime) {
  writeLog(kNoon);
  nextRebuild.reset();
  model().refreshRunRecords();
  executor.runAll();
  // The stamp is stored only with a successful rebuild. The log is not written again below, so a
  // stamp kept from the failure would make the second refresh skip its work.
  EXPECT_FALSE(model().lastImportedLogStamp());
  nextRebuild = std::vector<LocalCompatibilityRunRecord>{record(1, kNoon, "Run")};
  model().refreshRunRecords();
  executor.runAll();
  EXPECT_EQ(rebuilds, 2);
  EXPECT_EQ(ids(model().gameSummaries()), (std::vector<std::uint64_t>{1}));
}

TEST_F(LibraryHome, InstalledGamesAreAppliedOnlyWhenTheFullyInstalledSetChanges) {
  bottle.game(41, "Installed");
  auto downloading = bottle.game(40, "Downloading");
  testing::writeFile(downloading.manifestURL,
                     "\"AppState\"\n{\n\t\"appid\"\t\t\"40\"\n\t\"name\"\t\t\"Downloading\"\n\t\"StateFlags\"\t\t\"1026\"\n"
                     "\t\"installdir\"\t\t\"Downloading\"\n}\n");
  model().refreshInstalledGames();
  executor.runAll();
  // Both games are in the inventory, but with StateFlags 1026 app 40 does not count as fully
  // installed, so the set compared by later refreshes is {41}.
  ASSERT_EQ(model().localInventory().size(), 2u);
  EXPECT_EQ(LocalCompatibilitySummarizer::fullyInstalledAppIDs(model().localInventory()),
            (std::set<std::uint64_t>{41}));

  // Finished downloading: applied.
  bottle.game(40, "Downloading");
  // The set grows from {41} to {40, 41}, which is the change that gets a scan applied.
  model().refreshInstalledGames();
  executor.runAll();
  EXPECT_EQ(LocalCompatibilitySummarizer::fullyInstalledAppIDs(model().localInventory()),
            (std::set<std::uint64_t>{40, 41}));

  // Renamed in place with the same flags: not picked up.
  testing::writeFile(downloading.manifestURL,
                     "\"AppState\"\n{\n\t\"appid\"\t\t\"40\"\n\t\"name\"\t\t\"Renamed\"\n\t\"StateFlags\"\t\t\"4\"\n"
                     "\t\"installdir\"\t\t\"Downloading\"\n}\n");
  model().refreshInstalledGames();
  executor.runAll();
  // The set is {40, 41} before and after the rename, so the scan's result is dropped whole and the
  // inventory keeps the old name.
  for (const auto& game : model().localInventory()) EXPECT_NE(game.name, "Renamed");
}

TEST_F(LibraryHome, AnOvertakenInstalledGamesScanIsDropped) {
  bottle.game(40, "First");
  model().refreshInstalledGames();
  model().refreshInstalledGames();
  // The first scan is out of date as soon as the second has been asked for, even though that one
  // has not returned and the model has no games yet.
  executor.run(K::kJobScan, 0);
  EXPECT_TRUE(model().localInventory().empty());
  executor.runAll();
  EXPECT_EQ(model().localInventory().size(), 1u);
}

TEST_F(LibraryHome, EqualDataWhileRowsExistRepublishWithoutRebuildOrArtworkJob) {
  model().applyCompatibilityData({record(1, kNoon, "Run")}, {}, {});
  // The first apply's artwork job is run off here, so the count of 0 below speaks for the second
  // apply alone.
  executor.runAll();
  ASSERT_EQ(model().gameSummaries().size(), 1u);
  // This is a copy of the summary, yet its name is compared by address below. That holds because
  // copies share their data: an equal address means the same data, where equal text could also
  // come from a rebuild.
  const auto before = model().gameSummaries().front();
  model().applyCompatibilityData({record(1, kNoon, "Run")}, {}, {});
  EXPECT_EQ(executor.pending(K::kJobArtwork), 0u);
  // The same summary object: nothing was rebuilt.
  EXPECT_EQ(&model().gameSummaries().front().name(), &before.name());
}

TEST_F(LibraryHome, ArtworkOfRecordedGamesIsKeptAndOfForgottenGamesDeleted) {
  // App 5 is uninstalled but recorded, its pictures still in Steam's cache; app 6 is
  // neither installed nor recorded but cached by an earlier apply.
  const auto cache = bottle.steam / "appcache/librarycache";
  for (const std::uint64_t app : {5u, 6u}) {
    testing::writeFile(cache / std::to_string(app) / "library_600x900.jpg", "capsule");
  }
  // Recording only app 6 first gets its picture into the artwork folder, so that the second apply,
  // which records only app 5, has something to delete.
  model().applyCompatibilityData({record(6, kNoon, "Forgotten")}, {}, {});
  executor.runAll();
  ASSERT_TRUE(library::CompatibilityArtworkCache::cachedArtwork(artworkDir).contains(6));
  model().applyCompatibilityData({record(5, kNoon, "Recorded")}, {}, {});
  executor.runAll();
  const auto cached = library::CompatibilityArtworkCache::cachedArtwork(artworkDir);
  EXPECT_TRUE(cached.contains(5));
  EXPECT_FALSE(cached.contains(6));
  ASSERT_EQ(model().gameSummaries().size(), 1u);
  // The picture also has to reach the row: the finished job's result is put into the summaries,
  // not just onto the disk.
  EXPECT_TRUE(model().gameSummaries().front().artworkURL().has_value());
}

TEST_F(LibraryHome, ArtworkJobsRunOneAtATime) {
  model().applyCompatibilityData({record(1, kNoon, "One")}, {}, {});
  model().applyCompatibilityData({record(2, kNoon, "Two")}, {}, {});
  model().applyCompatibilityData({record(3, kNoon, "Three")}, {}, {});
  // The first apply's job is queued at once. The second's waits behind it and is replaced by the
  // third's, so three applies cost two jobs.
  EXPECT_EQ(executor.pending(K::kJobArtwork), 1u);
  executor.run(K::kJobArtwork);
  // Only the newest apply's job waited.
  EXPECT_EQ(executor.pending(K::kJobArtwork), 1u);
  executor.run(K::kJobArtwork);
  EXPECT_EQ(executor.pending(K::kJobArtwork), 0u);
}

TEST_F(LibraryHome, ARebuildFailureAfterASuccessShowsSavedDataAndKeepsStampAndBackends) {
  writeLog(kNoon);
  nextRebuild = std::vector<LocalCompatibilityRunRecord>{record(1, kNoon, "Rebuilt")};
  model().refreshLocalData(std::nullopt, std::nullopt, {}, [] {});
  executor.runAll();
  const auto stamp = model().lastImportedLogStamp();
  ASSERT_TRUE(stamp);
  saveRecords({record(2, kNoon, "Saved")});
  nextRebuild.reset();
  writeLog(kNoon + hours(1));
  model().refreshLocalData(std::nullopt, std::nullopt, {}, [] {});
  executor.runAll();
  // The fallback reads the saved documents as they are now, so app 2 replaces app 1 from the
  // earlier rebuild.
  EXPECT_EQ(ids(model().gameSummaries()), (std::vector<std::uint64_t>{2}));
  // The log is an hour newer than the stamp kept, so the next run-records refresh will still find
  // it changed and try again.
  EXPECT_EQ(model().lastImportedLogStamp(), stamp);
  EXPECT_EQ(executor.pending(K::kJobObservedRefresh), 0u);
}

TEST_F(LibraryHome, AFailedRebuildWithNothingSavedNeverClearsRowsShown) {
  model().refreshLocalData(std::nullopt, std::nullopt, {}, [] {});
  // The rebuild job reads nextRebuild when it runs, not when it is queued, so setting it after the
  // call is in time.
  nextRebuild = std::vector<LocalCompatibilityRunRecord>{record(1, kNoon, "Run")};
  executor.runAll();
  fs::remove(resultsURL);
  ASSERT_EQ(model().gameSummaries().size(), 1u);
  // The failure path's snapshot is empty; the rows stay.
  nextRebuild.reset();
  model().refreshLocalData(Model::Inventory{}, model().inventoryGeneration(), {}, [] {});
  executor.runAll();
  EXPECT_EQ(ids(model().gameSummaries()), (std::vector<std::uint64_t>{1}));
}

TEST_F(LibraryHome, PlansReloadedAfterAnAnalysisRebuildOnlyWhenTheyChanged) {
  savePlans({plan(1)});
  // The rows are applied without plans while one is saved, so the first reload finds a difference
  // and publishes it.
  model().applyCompatibilityData({record(1, kNoon, "Run")}, {}, {});
  executor.runAll();
  model().reloadPlansAfterAnalysis();
  ASSERT_EQ(model().backendPlans().size(), 1u);
  const int afterChange = changes;
  // The first reload made the summaries anew, so the address is taken after it. If it is the same
  // after the second reload, they were left alone.
  const auto* name = &model().gameSummaries().front().name();
  model().reloadPlansAfterAnalysis();
  EXPECT_EQ(changes, afterChange);
  EXPECT_EQ(&model().gameSummaries().front().name(), name);
}

// The sessions the summaries show follow the records published, whichever way they
// come; every publication of the same records shares one grouping of them (the history
// over the old games, then over the scanned ones, or over games that changed).
TEST_F(LibraryHome, SummariesShowThePublishedRecordsSessionsGroupedOncePerRecords) {
  bottle.game(20, "Installed");
  // The sessions are handed out by address because the test is about sharing: two groupings of the
  // same records would be equal in content but lie at different addresses. An app without a row
  // gives null.
  const auto runsOf = [this](std::uint64_t app) -> const std::vector<history::LocalCompatibilityRunSession>* {
    for (const auto& game : model().gameSummaries())
      if (game.steamAppID() == app) return &game.runs();
    return nullptr;
  };
  const auto namesOf = [&](std::uint64_t app) {
    std::vector<std::string> names;
    if (const auto* runs = runsOf(app))
      for (const auto& session : *runs)
        for (const auto& run : session.records) names.push_back(run.gameName);
    return names;
  };
  nextRebuild = std::vector<LocalCompatibilityRunRecord>{record(10, kNoon - hours(2), "Rebuilt Run")};
  model().refreshLocalData(std::nullopt, std::nullopt, {}, [] {});
  executor.run(K::kJobRebuild);
  const auto* early = runsOf(10);
  ASSERT_TRUE(early) << "the history shows over the old games";
  executor.run(K::kJobScan);
  executor.runAll();
  ASSERT_TRUE(runsOf(20));
  EXPECT_EQ(runsOf(10), early) << "the scanned games' publication shares the history's sessions";
  EXPECT_EQ(namesOf(10), (std::vector<std::string>{"Rebuilt Run"}));

  // Other records for the same app must bring a new grouping; reusing the old one would still show
  // "Rebuilt Run".
  model().applyCompatibilityData({record(10, kNoon - hours(1), "Applied Run")}, model().localInventory(),
                                 model().backendPlans());
  EXPECT_EQ(namesOf(10), (std::vector<std::string>{"Applied Run"})) << "records applied";
  writeLog(kNoon);
  nextRebuild = std::vector<LocalCompatibilityRunRecord>{record(10, kNoon, "Imported Run")};
  model().refreshRunRecords();
  executor.runAll();
  EXPECT_EQ(namesOf(10), (std::vector<std::string>{"Imported Run"})) << "records rebuilt";
  const auto* imported = runsOf(10);
  // A new fully installed game changes the set from {20} to {20, 30}, so the scan is applied and
  // the summaries are published again over unchanged records.
  bottle.game(30, "Another");
  model().refreshInstalledGames();
  executor.runAll();
  ASSERT_TRUE(runsOf(30));
  EXPECT_EQ(runsOf(10), imported) << "new games over the same records keep their sessions";
  EXPECT_EQ(namesOf(10), (std::vector<std::string>{"Imported Run"}));
}

}  // namespace
}  // namespace kelmar::ui::testing_library
