/*
 * Rebuilds the short list of recently played games in two background trips, each ending in a post
 * back to the main thread. The first trip reads the documents and the list is published at once;
 * the second copies missing artwork, and the list is built again only if something was copied. The
 * loading flag spans both trips, so a request made at any point between waits for the end.
 */
#include "ui/home/HomeRecentGamesModel.h"

#include <algorithm>
#include <string>

#include "async/WorkerPool.h"
#include "base/Error.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::ui {
namespace fs = std::filesystem;

HomeRecentGamesModel::Environment HomeRecentGamesModel::Environment::files(async::MainThread& mainThread,
                                                                           fs::path resultsURL, fs::path plansURL,
                                                                           fs::path artworkDir, fs::path steamBottle) {
  Environment environment;
  environment.mainThread = &mainThread;
  environment.runInBackground = [](std::function<void()> job) {
    async::WorkerPool::shared().detach(async::Priority::utility, std::move(job));
  };
  // The paths are captured by value because the job runs on a worker, after this function has
  // returned.
  environment.readDocuments = [resultsURL, plansURL] {
    Documents documents;
    // Each document on its own: plans that cannot be read leave the runs.
    try {
      documents.records = history::LocalCompatibilityStore::load(resultsURL);
    } catch (const std::exception&) {
    }
    try {
      documents.plans = graphics::plans::GraphicsBackendPlanStore::load(plansURL);
    } catch (const std::exception&) {
    }
    return documents;
  };
  environment.cachedArtwork = [artworkDir] { return library::CompatibilityArtworkCache::cachedArtwork(artworkDir); };
  environment.storeMissingArtwork = [artworkDir, steamBottle](const std::set<std::uint64_t>& appIDs) {
    return library::CompatibilityArtworkCache::storeMissing(
        appIDs, [&](std::uint64_t appID) { return library::SteamLibraryInventoryScanner::artwork(appID, steamBottle); },
        artworkDir);
  };
  return environment;
}

HomeRecentGamesModel::Environment HomeRecentGamesModel::Environment::live(async::MainThread& mainThread) {
  return files(mainThread, core::AppPaths::localCompatibilityResultsURL(), core::AppPaths::compatibilityBackendPlansURL(),
               core::AppPaths::compatibilityArtworkDir(), core::BottleManager::steamBottleURL());
}

// self_ holds the model's own address, and jobs keep only a weak reference to it. The reference is
// locked in the main thread post, the thread the model lives on, so the model cannot go away
// between the check and the call.
HomeRecentGamesModel::HomeRecentGamesModel(Environment environment)
    : environment_(std::move(environment)), self_(std::make_shared<HomeRecentGamesModel*>(this)) {}

HomeRecentGamesModel::~HomeRecentGamesModel() = default;

void HomeRecentGamesModel::refresh() {
  if (isLoading_) {
    needsReload_ = true;
    return;
  }
  isLoading_ = true;
  load();
}

void HomeRecentGamesModel::load() {
  // Cleared before the read starts, so a request that arrives while the documents are being read
  // sets it again and is not lost.
  needsReload_ = false;
  std::weak_ptr<HomeRecentGamesModel*> weak = self_;
  auto* mainThread = environment_.mainThread;
  // The job takes a copy of the reader instead of reaching through the model, which may be
  // destroyed while the worker runs.
  environment_.runInBackground([weak, mainThread, read = environment_.readDocuments] {
    auto documents = std::make_shared<const Documents>(read());
    mainThread->post([weak, documents] {
      if (const auto self = weak.lock()) (*self)->loaded(documents);
    });
  });
}

void HomeRecentGamesModel::loaded(const std::shared_ptr<const Documents>& documents) {
  // With no runs there is nothing to look up artwork for, so the second trip is skipped.
  if (documents->records.empty()) {
    setGames({});
    finishLoad();
    return;
  }
  setGames(build(*documents));
  std::set<std::uint64_t> appIDs;
  // Taken from the published list, so artwork is copied for at most kLimit games and not for the
  // whole history.
  for (const auto& game : games_) appIDs.insert(game.steamAppID());
  std::weak_ptr<HomeRecentGamesModel*> weak = self_;
  auto* mainThread = environment_.mainThread;
  environment_.runInBackground([weak, mainThread, documents, appIDs, store = environment_.storeMissingArtwork] {
    // A failed copy leaves this false and the post below still runs. Without that, isLoading_
    // would stay true and later refreshes would only set the reload flag.
    bool copied = false;
    try {
      copied = store(appIDs);
    } catch (const std::exception&) {
    }
    mainThread->post([weak, documents, copied] {
      const auto self = weak.lock();
      if (!self) return;
      // Building again reads the artwork cache anew, which is how the copied pictures reach the
      // list.
      if (copied) (*self)->setGames((*self)->build(*documents));
      (*self)->finishLoad();
    });
  });
}

void HomeRecentGamesModel::finishLoad() {
  if (needsReload_) {
    // Calls load() and not refresh(): isLoading_ is still true here, so refresh() would only set
    // the flag again and start nothing.
    load();
    return;
  }
  isLoading_ = false;
}

std::vector<CompatibilityGameSummary> HomeRecentGamesModel::build(const Documents& documents) const {
  return mostRecent(LocalCompatibilitySummarizer::games(documents.records, {}, documents.plans,
                                                        environment_.cachedArtwork(), environment_.dates));
}

void HomeRecentGamesModel::setGames(std::vector<CompatibilityGameSummary> games) {
  games_ = std::move(games);
  if (onGamesChanged_) onGamesChanged_();
}

std::vector<CompatibilityGameSummary> HomeRecentGamesModel::mostRecent(
    const std::vector<CompatibilityGameSummary>& games) {
  struct Played {
    Date at;
    // Points into the caller's vector, which outlives this call; games are copied only once the
    // final few are chosen.
    const CompatibilityGameSummary* game;
  };
  std::vector<Played> played;
  for (const auto& game : games) {
    if (game.runs().empty()) continue;
    // Drops placeholder names: app 1234567 named "Steam App 1234567" is left out, and the same app
    // with a real title stays.
    if (game.name() == "Steam App " + std::to_string(game.steamAppID())) continue;
    Date latest = game.runs().front().startedAt;
    // Scans every run, so the runs need not be in date order.
    for (const auto& run : game.runs()) latest = std::max(latest, run.startedAt);
    played.push_back({latest, &game});
  }
  std::stable_sort(played.begin(), played.end(), [](const Played& a, const Played& b) { return a.at > b.at; });
  std::vector<CompatibilityGameSummary> result;
  for (std::size_t i = 0; i < played.size() && i < kLimit; ++i) result.push_back(*played[i].game);
  return result;
}

}  // namespace kelmar::ui
