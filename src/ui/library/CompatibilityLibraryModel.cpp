/*
 * Gathers the library's data on workers, publishes it on the main thread and rebuilds the game
 * summaries from it. A full refresh runs from startFullRefresh through the history rebuild to
 * refreshSucceeded or refreshFailed and ends in exitRefresh, which wakes the callers that waited.
 * Records, games and plans meet in publish, which compares them with what is shown and, on a
 * difference, asks for an artwork job and new summaries. A scan or history rebuild takes a number
 * from a generation counter first; if the counter has moved on when the result is in, a newer pass
 * has overtaken it. While isRefreshing_ is set the narrow refreshes do no work of their own, and a
 * request for a scan is only noted in inventoryDirty_.
 */
#include "ui/library/CompatibilityLibraryModel.h"

#include <memory>
#include <utility>

#include "async/WorkerPool.h"

namespace kelmar::ui {

namespace {

// What the store replaced is freed on a worker: dropping 20,000 records and the
// summaries made of them would hold the main thread for a frame or more.
template <class T>
void releaseOffMain(T value) {
  if (value.empty()) return;
  // Behind a shared pointer the closure can be copied for the price of a pointer, and the
  // container itself is never copied on its way to the worker.
  auto held = std::make_shared<T>(std::move(value));
  async::WorkerPool::shared().detach(async::Priority::utility, [held = std::move(held)]() mutable { held.reset(); });
}

// For values already shared: only this reference is dropped on the worker. If a job still reads
// the object, the last holder frees it.
template <class T>
void releaseOffMain(std::shared_ptr<T> value) {
  if (!value) return;
  async::WorkerPool::shared().detach(async::Priority::utility, [held = std::move(value)]() mutable { held.reset(); });
}

}  // namespace

// One full refresh in flight: what its steps share across the hand-offs.
struct CompatibilityLibraryModel::RefreshRun {
  // Absent means the refresh has to scan; present, its games may be used without a scan.
  std::optional<Inventory> reusing;
  // The value of recordsGeneration_ when this refresh began; a different value later means its
  // records are overtaken.
  int recordsPass = 0;
  int inventoryPass = 0;
  // Read before the rebuild starts, so a log written to during the rebuild still counts as new
  // afterwards.
  std::optional<Date> logStamp;
  LibraryTask task;
  std::function<void()> done;
  // The scan started beside the history's rebuild, when the refresh was sure to scan:
  // its pass (0 when none was started) and its result once in. What waits for it is
  // the model's, so a refresh the model outlives holds nothing of itself.
  int scanPass = 0;
  std::optional<Inventory> scanned;
};

// self_ exists for its lifetime alone: callbacks hold it weakly and test whether it has expired,
// and do not read the pointer inside.
CompatibilityLibraryModel::CompatibilityLibraryModel(Environment environment)
    : environment_(std::move(environment)), self_(std::make_shared<CompatibilityLibraryModel*>(this)) {}

CompatibilityLibraryModel::~CompatibilityLibraryModel() = default;

// Runs `work` on a worker, then posts `then` with the result. `work` must not touch the model,
// which may change or go away meanwhile, so callers capture copies of the environment's functions
// and of the data they need.
template <class R>
void CompatibilityLibraryModel::background(std::string_view kind, std::function<R()> work,
                                           std::function<void(R)> then) {
  std::weak_ptr<CompatibilityLibraryModel*> weak = self_;
  // Copied out of the environment because the worker may finish after the model is gone, when
  // environment_ can no longer be read.
  auto* mainThread = environment_.mainThread;
  environment_.runInBackground(kind, [weak, mainThread, work = std::move(work), then = std::move(then)]() mutable {
    auto result = std::make_shared<R>(work());
    mainThread->post([weak, result, then = std::move(then)]() mutable {
      // Tested on the main thread, where the model lives, right before the continuation uses it; a
      // test on the worker could be outdated by the time the post runs.
      if (weak.lock()) then(std::move(*result));
    });
  });
}

// Defers `fn` even when called on the main thread, so the caller finishes its own step before `fn`
// runs.
void CompatibilityLibraryModel::onMain(std::function<void()> fn) {
  std::weak_ptr<CompatibilityLibraryModel*> weak = self_;
  environment_.mainThread->post([weak, fn = std::move(fn)] {
    if (weak.lock()) fn();
  });
}

// The returned closure carries the worker's result with it, so no result type is needed here. An
// empty closure means there is nothing to do on the main thread.
void CompatibilityLibraryModel::detach(std::string_view kind, std::function<std::function<void()>()> work) {
  background<std::function<void()>>(kind, std::move(work), [](std::function<void()> then) {
    if (then) then();
  });
}

void CompatibilityLibraryModel::setRecipeState(RecipePresentations presentations,
                                               std::map<std::uint64_t, RecipeEnabledTarget> targets) {
  if (presentations == recipePresentations_ && targets == recipeEnabledTargets_) return;
  recipePresentations_ = std::move(presentations);
  recipeEnabledTargets_ = std::move(targets);
  changed();
}

void CompatibilityLibraryModel::changed() {
  if (onChange_) onChange_();
}

// MARK: helpers

CompatibilityLibraryModel::Records CompatibilityLibraryModel::latestRecords(Records records, int pass) const {
  // With pass 3 and the counter still at 3 the given records stand; with the counter at 4 they are
  // dropped for the ones shown now.
  return recordsGeneration_ == pass ? std::move(records) : localRecords_;
}

CompatibilityLibraryModel::Inventory CompatibilityLibraryModel::latestInventory(Inventory inventory, int pass) const {
  return inventoryGeneration_ == pass ? std::move(inventory) : *localInventory_;
}

// A failed read leaves the map empty, and that empty map is then published like any other. This
// differs from the plans, where a failed read keeps the fallback.
void CompatibilityLibraryModel::reloadLinkedLaunchSnapshots() {
  LinkedSnapshots snapshots;
  try {
    snapshots = environment_.linkedLaunchSnapshots();
  } catch (const std::exception&) {
  }
  if (snapshots == linkedLaunchSnapshots_) return;
  linkedLaunchSnapshots_ = std::move(snapshots);
  changed();
}

// A throw and an absent result both give the fallback. An empty list that was read is a real
// answer and is returned as such.
CompatibilityLibraryModel::Plans CompatibilityLibraryModel::loadPlansOr(const Plans& fallback) const {
  std::optional<Plans> plans;
  try {
    plans = environment_.loadPlans();
  } catch (const std::exception&) {
  }
  return plans ? std::move(*plans) : fallback;
}

// A scan that throws arrives as an empty list, so `done` cannot tell it from a library without
// games. The caller takes its inventory pass before calling this.
void CompatibilityLibraryModel::scanLocalInventory(std::function<void(Inventory)> done) {
  background<Inventory>(
      kJobScan, [scan = environment_.scanInventory]() -> Inventory {
        try {
          return scan();
        } catch (const std::exception&) {
          return {};
        }
      },
      std::move(done));
}

// Without a recipe refresh `done` runs before this returns, so callers must have finished their
// own work by then.
void CompatibilityLibraryModel::runRecipeRefresh(const Inventory& inventory, std::function<void()> done) {
  if (recipeRefresh_) {
    recipeRefresh_(inventory, std::move(done));
  } else {
    done();
  }
}

// MARK: first load

void CompatibilityLibraryModel::loadCachedLocalData(int generation, LibraryTask task,
                                                    std::function<void(std::optional<CachedLoad>)> done) {
  // Tested again after each hand-off, since the task can be cancelled or a newer load begin while
  // a worker runs.
  auto current = [this, generation, task] { return !task.isCancelled() && cacheLoadGeneration_ == generation; };
  // The records as they were at the start, kept to notice whether something else published
  // different ones before the snapshot is in.
  auto initialRecords = std::make_shared<const Records>(localRecords_);
  background<ObservedBackends>(
      kJobObservedLoad, [load = environment_.loadObservedBackends]() -> ObservedBackends {
        try {
          return load();
        } catch (const std::exception&) {
          return {};
        }
      },
      [this, current, initialRecords, done](ObservedBackends observed) {
        if (!current()) return done(std::nullopt);
        if (observed != observedBackends_) {
          observedBackends_ = std::move(observed);
          changed();
        }
        background<LocalDataSnapshot>(kJobSnapshot, environment_.loadRecordsAndPlans, [this, current, initialRecords,
                                                                          done](LocalDataSnapshot snapshot) {
          if (!current()) return done(std::nullopt);
          reloadLinkedLaunchSnapshots();
          // The two halves fall back separately: saved records with no saved plans are shown with
          // the plans already held, and the other way round.
          Records records = snapshot.records.empty() ? localRecords_ : snapshot.records;
          Plans plans = snapshot.backendPlans.empty() ? backendPlans_ : snapshot.backendPlans;
          if (snapshot.hasData() || gameSummaries_.empty()) {
            // Another operation published newer records meanwhile: they win.
            if (localRecords_ != *initialRecords) records = localRecords_;
            publish(records, nullptr, localInventory_, plans);
          }
          // Taken after the snapshot is published and before the scan starts, so a scan begun
          // later gets a higher number and wins.
          const int pass = ++inventoryGeneration_;
          scanLocalInventory([this, current, done, pass, plans](Inventory scanned) {
            if (!current()) return done(std::nullopt);
            Inventory inventory = latestInventory(scanned, pass);
            // Uses the records held now, not those of the snapshot, since the scan may have taken
            // long enough for newer ones to arrive. The plans are read again for the same reason.
            applyCompatibilityData(localRecords_, inventory, loadPlansOr(plans));
            runRecipeRefresh(inventory, [this, current, done, scanned, pass] {
              if (!current()) return done(std::nullopt);
              // Chosen anew because another scan may have started during the recipe refresh. The
              // pass goes out with the games so that the receiver can tell how old they are.
              done(CachedLoad{latestInventory(scanned, pass), pass});
            });
          });
        });
      });
}

// MARK: full refresh

void CompatibilityLibraryModel::refreshLocalData(std::optional<Inventory> reusing, std::optional<int> scannedAt,
                                                 LibraryTask task, std::function<void()> done) {
  if (isRefreshing_) {
    // Woken by the exit step of the running refresh; tests the flag again, and always
    // rescans since what it was given may be stale by then.
    refreshWaiters_.push_back([this, scannedAt, task, done] {
      // A cancelled waiter still gets its `done`, so a caller counting on it is not left hanging.
      if (task.isCancelled()) return done();
      refreshLocalData(std::nullopt, scannedAt, task, done);
    });
    return;
  }
  if (task.isCancelled()) return done();
  startFullRefresh(std::move(reusing), scannedAt, std::move(task), std::move(done));
}

void CompatibilityLibraryModel::startFullRefresh(std::optional<Inventory> reusing, std::optional<int> scannedAt,
                                                 LibraryTask task, std::function<void()> done) {
  // Set before any hand-off, so that a second caller arriving while a worker runs queues up
  // instead of starting beside this one.
  isRefreshing_ = true;
  changed();
  auto run = std::make_shared<RefreshRun>();
  run->reusing = std::move(reusing);
  run->recordsPass = ++recordsGeneration_;
  // Games scanned at pass 5 are kept while inventoryGeneration_ is 5. If another scan has raised
  // it to 6, latestInventory drops the reused list and takes the published games.
  run->inventoryPass = scannedAt.value_or(inventoryGeneration_);
  run->task = std::move(task);
  run->done = std::move(done);
  try {
    run->logStamp = environment_.logStamp();
  } catch (const std::exception&) {
  }
  // With nothing to reuse, either way out of the rebuild scans: the scan runs beside
  // the rebuild rather than after it.
  if (!run->reusing) {
    run->scanPass = ++inventoryGeneration_;
    scanLocalInventory([this, run](Inventory scanned) {
      // Stored even when no step waits yet: the rebuild may still be running, and whenScanned then
      // finds the result here.
      run->scanned = std::move(scanned);
      if (scanWaiterFor_ != run.get()) return;
      scanWaiterFor_ = nullptr;
      // Taken out of the member before the call, as the step goes on to finish the refresh and
      // must not find itself still registered.
      if (auto next = std::exchange(scanWaiter_, {})) next();
    });
  }
  rebuildRunHistory([this, run](std::optional<History> rebuilt) {
    if (rebuilt) {
      refreshSucceeded(run, std::move(*rebuilt));
    } else {
      refreshFailed(run);
    }
  });
}

void CompatibilityLibraryModel::whenScanned(const std::shared_ptr<RefreshRun>& run,
                                            std::function<void(Inventory)> then) {
  auto take = [this, run, then = std::move(then)] {
    // Moves the games out of the run, so this may run only once. The pass is compared here rather
    // than on arrival, which covers a scan started in between.
    then(latestInventory(std::move(*run->scanned), run->scanPass));
  };
  if (run->scanned) return take();
  // Used for comparison only. The closure stored next holds the run, so the address stays valid
  // for as long as it is registered.
  scanWaiterFor_ = run.get();
  scanWaiter_ = std::move(take);
}

void CompatibilityLibraryModel::rebuildRunHistory(std::function<void(std::optional<History>)> done) {
  // The error itself is dropped: a failed rebuild is a value here. The sessions are
  // grouped here too, off the main thread, which then only names and orders the games.
  struct Rebuilt {
    std::optional<History> history;
  };
  // The runtime is copied when the job is queued; one set later takes effect with the next
  // rebuild.
  background<Rebuilt>(
      kJobRebuild,
      [rebuild = environment_.rebuildRunHistory, runtime = steamBaselineRuntime_]() -> Rebuilt {
        Records records;
        try {
          records = rebuild(runtime);
        } catch (const std::exception&) {
          return {};
        }
        // Has to come before the return, which moves the records away.
        auto grouped = LocalCompatibilitySummarizer::groupedRuns(records);
        return {History{std::move(records), std::move(grouped)}};
      },
      [done = std::move(done)](Rebuilt rebuilt) { done(std::move(rebuilt.history)); });
}

// Takes one of three ways to the games: the early scan, a new scan when the installed games were
// reported changed meanwhile, or the reused list. Each ends in finishRefreshWith unless the task
// is cancelled.
void CompatibilityLibraryModel::refreshSucceeded(const std::shared_ptr<RefreshRun>& run, History rebuilt) {
  if (run->task.isCancelled()) return exitRefresh(run);
  // Overtaken, the rebuild gives way to the records shown, and its grouping to theirs.
  const bool latest = recordsGeneration_ == run->recordsPass;
  Records records = latest ? std::move(rebuilt.records) : localRecords_;
  GroupedRuns grouped = latest ? std::move(rebuilt.grouped) : groupedRuns_;
  lastImportedLogStamp_ = run->logStamp;
  reloadLinkedLaunchSnapshots();
  Plans plans = loadPlansOr(backendPlans_);
  if (run->scanPass != 0 && run->scanned) {
    // The scan is in already: publishing the history over the old games and then the
    // games would happen in this one turn, so one publication holds both.
    return whenScanned(run, [this, run, records = std::move(records), grouped = std::move(grouped),
                             plans = std::move(plans)](Inventory inventory) mutable {
      // The plans were read in this same turn, so they are not read again.
      finishRefreshWith(run, std::move(records), std::move(grouped), std::move(inventory), std::move(plans), false);
    });
  }
  // The history over the old games; the artwork waits for the scanned ones.
  artworkHeld_ = run->scanPass != 0 || inventoryDirty_;
  // Copies are passed because the same records and plans are needed again once the games are
  // known. The hold set just above makes this publication queue its artwork job instead of
  // starting it.
  publish(records, grouped, localInventory_, plans);
  if (run->scanPass != 0) {
    return whenScanned(run, [this, run, records = std::move(records), grouped = std::move(grouped),
                             plans = std::move(plans)](Inventory inventory) mutable {
      // A refresh cancelled during the wait leaves the new history published over the old games.
      if (run->task.isCancelled()) return exitRefresh(run);
      finishRefreshWith(run, std::move(records), std::move(grouped), std::move(inventory), std::move(plans), true);
    });
  }
  if (inventoryDirty_) {
    // Cleared before the scan starts: a change reported while it runs sets the flag again, and
    // exitRefresh then schedules another scan.
    inventoryDirty_ = false;
    const int pass = ++inventoryGeneration_;
    scanLocalInventory([this, run, records = std::move(records), grouped = std::move(grouped),
                        plans = std::move(plans), pass](Inventory scanned) mutable {
      if (run->task.isCancelled()) return exitRefresh(run);
      finishRefreshWith(run, std::move(records), std::move(grouped), latestInventory(std::move(scanned), pass),
                        std::move(plans), true);
    });
    return;
  }
  if (run->task.isCancelled()) return exitRefresh(run);
  // No early scan was started, which means `reusing` is present and can be read without a test.
  finishRefreshWith(run, std::move(records), std::move(grouped), latestInventory(*run->reusing, run->inventoryPass),
                    std::move(plans), true);
}

void CompatibilityLibraryModel::finishRefreshWith(const std::shared_ptr<RefreshRun>& run, Records records,
                                                  GroupedRuns grouped, Inventory inventory, Plans plans,
                                                  bool reloadPlans) {
  // The observed backends read the inventory and the saved plans only, so their refresh
  // runs while this thread publishes and the recipe presentations refresh; they are
  // published once both are done.
  auto observed = std::make_shared<std::optional<ObservedBackends>>();
  // Counts the two jobs down from 2: the first to end leaves 1 and returns, the second reaches 0
  // and ends the refresh. A plain int is enough, as both finish on the main thread.
  auto waiting = std::make_shared<int>(2);
  auto finish = [this, run, observed, waiting] {
    if (--*waiting > 0) return;
    if (!run->task.isCancelled() && *observed && **observed != observedBackends_) {
      observedBackends_ = std::move(**observed);
      changed();
    }
    exitRefresh(run);
  };
  // One list of the games for the publication and both jobs: copying 2,000 of them
  // costs more than the observation's own work.
  auto games = std::make_shared<const Inventory>(std::move(inventory));
  background<ObservedBackends>(
      kJobObservedRefresh, [refresh = environment_.refreshObservedBackends, games]() -> ObservedBackends {
        try {
          return refresh(*games);
        } catch (const std::exception&) {
          return {};
        }
      },
      [observed, finish](ObservedBackends result) {
        *observed = std::move(result);
        finish();
      });
  // Cleared before publishing, or the artwork job of these final games would be queued as well.
  artworkHeld_ = false;
  publish(std::move(records), std::move(grouped), games, reloadPlans ? loadPlansOr(plans) : std::move(plans));
  // When the scanned games equal the old ones, publish returns early and asks for no job. The one
  // queued by the history's publication is then still waiting, and is started here.
  releaseArtwork();
  runRecipeRefresh(*games, finish);
}

// Falls back to the saved records and plans. lastImportedLogStamp_ is left alone, so a later
// refreshRunRecords can still see the log as not yet imported.
void CompatibilityLibraryModel::refreshFailed(const std::shared_ptr<RefreshRun>& run) {
  if (run->task.isCancelled()) return exitRefresh(run);
  background<LocalDataSnapshot>(kJobSnapshot, environment_.loadRecordsAndPlans, [this, run](LocalDataSnapshot snapshot) {
    if (run->task.isCancelled()) return exitRefresh(run);
    reloadLinkedLaunchSnapshots();
    // Records saved as empty give way to the ones shown, and so do records whose pass was
    // overtaken.
    Records records =
        latestRecords(snapshot.records.empty() ? localRecords_ : std::move(snapshot.records), run->recordsPass);
    Plans plans = snapshot.backendPlans.empty() ? backendPlans_ : std::move(snapshot.backendPlans);
    auto apply = [this, run](Records records, Inventory inventory, Plans plans) {
      // A failed rebuild with nothing saved never clears rows already shown.
      if (gameSummaries_.empty() || !records.empty() || !plans.empty() || !inventory.empty()) {
        applyCompatibilityData(std::move(records), inventory, std::move(plans));
        // The refresh stays exclusive until the recipe presentations are done.
        runRecipeRefresh(inventory, [this, run] { exitRefresh(run); });
        return;
      }
      exitRefresh(run);
    };
    if (run->scanPass != 0) {
      return whenScanned(run, [this, run, apply, records = std::move(records), plans = std::move(plans)](Inventory inventory) mutable {
        if (run->task.isCancelled()) return exitRefresh(run);
        apply(std::move(records), std::move(inventory), std::move(plans));
      });
    }
    // With rows on screen and no reported change the published games are good enough, and they are
    // used rather than the reused list. Without rows a scan is made even if a list was given.
    if (run->reusing && !gameSummaries_.empty() && !inventoryDirty_) {
      if (run->task.isCancelled()) return exitRefresh(run);
      return apply(std::move(records), *localInventory_, std::move(plans));
    }
    inventoryDirty_ = false;
    const int pass = ++inventoryGeneration_;
    scanLocalInventory([this, run, apply, records, plans, pass](Inventory scanned) {
      if (run->task.isCancelled()) return exitRefresh(run);
      apply(records, latestInventory(std::move(scanned), pass), plans);
    });
  });
}

// The common way out, cancelled or not. Skipping it would leave isRefreshing_ set and the waiters
// asleep.
void CompatibilityLibraryModel::exitRefresh(const std::shared_ptr<RefreshRun>& run) {
  // A step left registered would keep the run alive and could carry it on after its end.
  if (scanWaiterFor_ == run.get()) {
    scanWaiterFor_ = nullptr;
    scanWaiter_ = {};
  }
  isRefreshing_ = false;
  releaseArtwork();
  changed();
  // The list is emptied first because a woken waiter may queue again. With A, B and C waiting, A
  // starts its refresh and sets the flag, then B and C find it set and go back into the list.
  auto waiters = std::exchange(refreshWaiters_, {});
  for (auto& waiter : waiters) onMain(std::move(waiter));
  if (inventoryDirty_) {
    inventoryDirty_ = false;
    // Posted after the waiters: if one of them has started a full refresh by then, this call only
    // marks the inventory dirty again.
    onMain([this] { refreshInstalledGames(); });
  }
  // Comes last, when the flag is already down, so `done` may itself start a new refresh.
  if (run->done) run->done();
}

// MARK: narrow refreshes

void CompatibilityLibraryModel::refreshInstalledGames(std::function<void()> done) {
  if (!done) done = [] {};
  if (isRefreshing_) {
    // The running full refresh schedules the scan when it ends.
    inventoryDirty_ = true;
    // Returns to the caller at once, before the postponed scan has been made.
    return done();
  }
  const int pass = ++inventoryGeneration_;
  scanLocalInventory([this, pass, done](Inventory scanned) {
    if (inventoryGeneration_ != pass) return done();
    // Only the set of fully installed app IDs counts. A scan that differs in other details is not
    // published and costs no new summaries.
    if (LocalCompatibilitySummarizer::fullyInstalledAppIDs(scanned) ==
        LocalCompatibilitySummarizer::fullyInstalledAppIDs(*localInventory_)) {
      return done();
    }
    applyCompatibilityData(localRecords_, scanned, loadPlansOr(backendPlans_));
    runRecipeRefresh(scanned, done);
  });
}

void CompatibilityLibraryModel::refreshRunRecords(std::function<void()> done) {
  if (!done) done = [] {};
  // The running full refresh rebuilds the history itself.
  if (isRefreshing_) return done();
  reloadLinkedLaunchSnapshots();
  std::optional<Date> stamp;
  try {
    stamp = environment_.logStamp();
  } catch (const std::exception&) {
  }
  // Two absent stamps are equal too: if the log has been unreadable from the start, no rebuild is
  // made.
  if (stamp == lastImportedLogStamp_) return done();
  const int pass = ++recordsGeneration_;
  rebuildRunHistory([this, pass, stamp, done](std::optional<History> rebuilt) {
    // A failure leaves the stamp, so the next call tries again.
    if (!rebuilt || recordsGeneration_ != pass) return done();
    // The stamp read before the rebuild, not a new one. If the log read 10:00 then and changed at
    // 10:01 during the rebuild, the next call sees 10:01 against 10:00 and rebuilds again.
    lastImportedLogStamp_ = stamp;
    reloadLinkedLaunchSnapshots();
    if (rebuilt->records != localRecords_) {
      releaseOffMain(std::exchange(localRecords_, std::move(rebuilt->records)));
      // Replaced together with the records, since the summaries are made from the grouping and the
      // two must describe the same runs.
      releaseOffMain(std::exchange(groupedRuns_, std::move(rebuilt->grouped)));
      rebuildSummaries();
    }
    done();
  });
}

// MARK: publishing

void CompatibilityLibraryModel::rebuildSummaries() {
  ArtworkMap artwork;
  try {
    artwork = environment_.cachedArtwork();
  } catch (const std::exception&) {
  }
  // Groups on the main thread only when no worker has supplied a grouping. The result is kept, so
  // later rebuilds over the same records skip this step.
  if (!groupedRuns_) groupedRuns_ = LocalCompatibilitySummarizer::groupedRuns(localRecords_);
  auto previous = std::exchange(gameSummaries_, LocalCompatibilitySummarizer::gamesOfRuns(*groupedRuns_, *localInventory_,
                                                                                          backendPlans_, artwork,
                                                                                          environment_.dates));
  releaseOffMain(std::move(previous));
  changed();
}

// Passes no grouping, so publish keeps the current one if the records are the same and drops it if
// not. The new pointer never equals the published one, so the games are compared by content.
void CompatibilityLibraryModel::applyCompatibilityData(Records records, Inventory inventory, Plans plans) {
  publish(std::move(records), nullptr, std::make_shared<const Inventory>(std::move(inventory)), std::move(plans));
}

// `inventory` must not be null, as it is dereferenced for the comparison. The arguments are taken
// by value, so a caller may pass the model's own fields while they are being replaced.
void CompatibilityLibraryModel::publish(Records records, GroupedRuns grouped, SharedInventory inventory,
                                        Plans plans) {
  // The records last: they are the longest to compare, and most often what matches.
  const bool unchanged = !gameSummaries_.empty() && (inventory == localInventory_ || *inventory == *localInventory_) &&
                         plans == backendPlans_ && records == localRecords_;
  // The grouping follows the records: the one given with them, else the one made of
  // the same records, else none until the summaries are rebuilt.
  if (grouped) {
    releaseOffMain(std::exchange(groupedRuns_, std::move(grouped)));
  } else if (!unchanged && records != localRecords_) {
    // Must come before the records are exchanged, as it compares the new ones with the old.
    // Otherwise the summaries would be built from sessions of the earlier records.
    releaseOffMain(std::exchange(groupedRuns_, nullptr));
  }
  releaseOffMain(std::exchange(localRecords_, std::move(records)));
  releaseOffMain(std::exchange(localInventory_, std::move(inventory)));
  backendPlans_ = std::move(plans);
  // Observers are told here with the new data but the old summaries, and again from
  // rebuildSummaries once those are replaced.
  changed();
  if (unchanged) return;
  std::set<std::uint64_t> kept;
  // Artwork is kept for installed games and for games with history. Installed 10 and 20 with
  // records of 20 and 30 give 10, 20 and 30.
  for (const auto& game : *localInventory_) kept.insert(game.appID);
  for (const auto& record : localRecords_) kept.insert(record.steamAppID);
  startArtworkJob(localInventory_, std::move(kept));
  rebuildSummaries();
}

void CompatibilityLibraryModel::startArtworkJob(SharedInventory inventory, std::set<std::uint64_t> kept) {
  if (artworkJobRunning_ || artworkHeld_) {
    // Replaces a job already waiting, so at most one is held.
    pendingArtworkJob_.emplace(std::move(inventory), std::move(kept));
    return;
  }
  // A job held for an earlier publication is overtaken by this one.
  pendingArtworkJob_.reset();
  artworkJobRunning_ = true;
  background<bool>(
      kJobArtwork, [update = environment_.updateArtwork, inventory = std::move(inventory), kept = std::move(kept)]() -> bool {
        try {
          return update(*inventory, kept);
        } catch (const std::exception&) {
          return false;
        }
      },
      [this](bool changedCache) {
        // Lowered before the next job is started, or startArtworkJob would only queue it again.
        artworkJobRunning_ = false;
        if (changedCache) rebuildSummaries();
        if (pendingArtworkJob_) {
          // Moved out and cleared before the call, because startArtworkJob puts the job back here
          // when the artwork is held.
          auto next = std::move(*pendingArtworkJob_);
          pendingArtworkJob_.reset();
          startArtworkJob(std::move(next.first), std::move(next.second));
        }
      });
}

void CompatibilityLibraryModel::releaseArtwork() {
  artworkHeld_ = false;
  // A job that is running picks up the waiting one when it ends, so nothing needs starting here.
  if (artworkJobRunning_ || !pendingArtworkJob_) return;
  auto next = std::move(*pendingArtworkJob_);
  pendingArtworkJob_.reset();
  startArtworkJob(std::move(next.first), std::move(next.second));
}

void CompatibilityLibraryModel::reloadPlansAfterAnalysis() {
  std::optional<Plans> plans;
  try {
    plans = environment_.loadPlans();
  } catch (const std::exception&) {
  }
  if (!plans || *plans == backendPlans_) return;
  backendPlans_ = std::move(*plans);
  changed();
  // Records and games are untouched, so the existing grouping is used again and no artwork job is
  // asked for.
  rebuildSummaries();
}

}  // namespace kelmar::ui

namespace kelmar::ui {

void CompatibilityLibraryModel::setApplyingBackendAppID(std::optional<std::uint64_t> appID) {
  applyingBackendAppID_ = appID;
  changed();
}
RecipeEnabledTarget CompatibilityLibraryModel::showRecipeEnabledTarget(bool enabled, std::uint64_t appID) {
  // The number tells equal positions apart. After on, off, on with numbers 1, 2 and 3, clearing
  // the first target leaves the third in place although both say on.
  const RecipeEnabledTarget target{enabled, ++recipeTargetSequence_};
  recipeEnabledTargets_[appID] = target;
  changed();
  return target;
}
void CompatibilityLibraryModel::clearRecipeEnabledTarget(const RecipeEnabledTarget& target, std::uint64_t appID) {
  const auto found = recipeEnabledTargets_.find(appID);
  if (found == recipeEnabledTargets_.end() || found->second != target) return;
  recipeEnabledTargets_.erase(found);
  changed();
}
void CompatibilityLibraryModel::reloadAndApplyPlans() {
  // Hands the current grouping back along with its records, so changed plans do not cause the
  // sessions to be grouped again.
  publish(localRecords_, groupedRuns_, localInventory_, loadPlansOr(backendPlans_));
}
void CompatibilityLibraryModel::runJob(std::string_view kind, std::function<void()> work,
                                       std::function<void(std::exception_ptr)> then) {
  background<std::exception_ptr>(
      kind,
      [work = std::move(work)]() -> std::exception_ptr {
        // Catches everything, not only std::exception, because the exception has to travel to the
        // main thread as a value for `then` to examine.
        try {
          work();
        } catch (...) {
          return std::current_exception();
        }
        return nullptr;
      },
      std::move(then));
}

}  // namespace kelmar::ui
