// The plan refresh queue: one operation at a time, whole batches or nothing, failures
// logged rather than passed on, and the refresh notification after a rebuild only.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "PlanFixtures.h"
#include "async/MainThread.h"
#include "core/AppPaths.h"
#include "graphics/plans/GraphicsBackendPlanRefreshQueue.h"
#include "platform/NotificationCenter.h"
#include "support/TestSupport.h"

namespace refresh_queue_test {

using namespace kelmar::graphics::plans;
using namespace kelmar::graphics::plans::testing;
using kelmar::library::SteamInstalledGame;
using kelmar::testing::TempDir;

namespace {

// Stands in for everything the queue calls and records it. The callbacks hold `this`, so a harness
// must be declared before its queue and outlive it. The mutex covers `calls` alone: tests change
// the maps and `rebuildFails` only when no refresh is in flight.
struct Harness {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::set<std::uint64_t> missingManifests;
  std::map<std::uint64_t, std::int64_t> stateFlags;
  bool rebuildFails = false;
  std::atomic<int> posts{0};
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};

  void note(std::string call) {
    std::lock_guard guard(mutex);
    calls.push_back(std::move(call));
  }
  GraphicsBackendPlanRefreshQueue::Dependencies dependencies() {
    GraphicsBackendPlanRefreshQueue::Dependencies d;
    d.refreshManifest = [this](const SteamInstalledGame& game) {
      // Stands for a manifest that can no longer be read. Flags replace the game's own only where
      // the test set some; a game without an entry keeps its defaults, which the queue takes as
      // ready.
      if (missingManifests.count(game.appID)) throw std::runtime_error("manifest gone");
      auto fresh = game;
      if (auto it = stateFlags.find(game.appID); it != stateFlags.end()) fresh.stateFlags = it->second;
      return fresh;
    };
    d.refreshObservedBackends = [this](const Games& games) {
      note("observed " + std::to_string(games.size()));
      return std::shared_ptr<const void>();
    };
    d.rebuild = [this](const Games& games, const BaselineRuntimeRef&, const std::shared_ptr<const void>&) {
      const int now = ++running;
      int seen = maxRunning;
      // Raises the maximum without a lock. A failed exchange reloads `seen`, and the loop ends
      // once the stored value is at least `now`. Two overlapping rebuilds would leave 2 here.
      while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
      }
      note("rebuild " + std::to_string(games.size()));
      // Counted down before the possible throw, so a failing rebuild does not look as if it were
      // still running.
      --running;
      if (rebuildFails) throw std::runtime_error("rebuild failed");
      GraphicsBackendPlanStore::Plans plans;
      for (const auto& g : games) plans.push_back(minimalPlan(g.appID, g.name));
      return plans;
    };
    d.setBackendPreference = [this](std::uint64_t appID, ForcedBackendPreference, bool) {
      note("preference " + std::to_string(appID));
      if (appID == 0) throw std::runtime_error("unwritable");
    };
    d.setMetalFXPreference = [this](std::uint64_t appID, bool) { note("metalfx " + std::to_string(appID)); };
    d.postDidRefresh = [this] { ++posts; };
    return d;
  }
};

SteamInstalledGame game(std::uint64_t id) {
  SteamInstalledGame g;
  g.appID = id;
  g.name = "Game " + std::to_string(id);
  return g;
}

}  // namespace

TEST(GraphicsBackendPlanRefreshQueue, BatchesRefreshWholeOrNotAtAll) {
  Harness h;
  GraphicsBackendPlanRefreshQueue queue(h.dependencies());
  // An empty batch ends before any dependency is recorded and posts nothing, the same as a batch
  // whose only game is updating.
  queue.refreshChangedGames({}, {}, nullptr).get();
  h.stateFlags[1] = 1026;  // updating: not ready
  queue.refreshChangedGames({game(1)}, {}, nullptr).get();
  EXPECT_TRUE(h.calls.empty());
  EXPECT_EQ(h.posts, 0);

  // Game 1 still carries 1026 and is left out, so two of the three games go on, with one
  // notification for the batch.
  queue.refreshChangedGames({game(1), game(2), game(3)}, {}, nullptr).get();
  EXPECT_EQ(h.calls, (std::vector<std::string>{"observed 2", "rebuild 2"}));
  EXPECT_EQ(h.posts, 1);

  h.calls.clear();
  // A missing manifest is harsher than an updating game: game 2 could be refreshed, but the whole
  // batch is given up. `get()` still returns normally.
  h.missingManifests = {3};
  queue.refreshChangedGames({game(2), game(3)}, {}, nullptr).get();
  EXPECT_TRUE(h.calls.empty());
  EXPECT_EQ(h.posts, 1);

  h.missingManifests.clear();
  h.rebuildFails = true;
  queue.refreshChangedGames({game(2)}, {}, nullptr).get();
  EXPECT_EQ(h.calls, (std::vector<std::string>{"observed 1", "rebuild 1"}));  // observed stays refreshed
  EXPECT_EQ(h.posts, 1);
}

TEST(GraphicsBackendPlanRefreshQueue, DiagnosticsRefreshReturnsTheGamesPlan) {
  Harness h;
  GraphicsBackendPlanRefreshQueue queue(h.dependencies());
  auto plan = queue.refreshGameForDiagnostics(game(7), {}, nullptr).get();
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->steamAppID, 7u);
  EXPECT_EQ(h.posts, 1);
  h.stateFlags[8] = 1026;
  // Both a game that is not ready and a failed rebuild give an empty result, not an exception, and
  // neither adds a post.
  EXPECT_FALSE(queue.refreshGameForDiagnostics(game(8), {}, nullptr).get());
  h.rebuildFails = true;
  EXPECT_FALSE(queue.refreshGameForDiagnostics(game(7), {}, nullptr).get());
  EXPECT_EQ(h.posts, 1);
}

TEST(GraphicsBackendPlanRefreshQueue, OperationsRunOneAtATimeInOrder) {
  Harness h;
  GraphicsBackendPlanRefreshQueue queue(h.dependencies());
  std::vector<std::future<void>> refreshes;
  // Queued without waiting, so the refreshes have the chance to overlap if the queue allowed it.
  for (int i = 0; i < 6; ++i) refreshes.push_back(queue.refreshChangedGames({game(1)}, {}, nullptr));
  queue.setMetalFXPreference(1, true);  // waits its turn behind the refreshes
  for (auto& f : refreshes) f.get();
  EXPECT_EQ(h.maxRunning, 1);
  // Six refreshes note two calls each, observed and rebuild, and the MetalFX write adds one: 6 × 2
  // + 1 = 13.
  EXPECT_EQ(h.calls.size(), 13u);  // two full refreshes of the same game are not merged
  EXPECT_EQ(h.calls.back(), "metalfx 1");
  EXPECT_EQ(h.posts, 6);

  queue.setBackendPreference(5, ForcedBackendPreference::dxmt, false);
  // Unlike a failed refresh, a failed preference write reaches the caller.
  EXPECT_THROW(queue.setBackendPreference(0, ForcedBackendPreference::dxmt, false), std::runtime_error);
  EXPECT_EQ(h.posts, 6);  // preference writes post nothing
}

TEST(GraphicsBackendPlanRefreshQueue, StandardPreferenceWritesAndTheMainThreadNotification) {
  // The shared queue writes the application's plans file and posts on the main thread.
  auto plan = minimalPlan(42, "Answer");
  // Saved first, because a preference write changes an existing plan and does not create one, as
  // app 43 shows.
  GraphicsBackendPlanStore::save({plan}, kelmar::core::AppPaths::compatibilityBackendPlansURL(), plan.updatedAt);
  GraphicsBackendPlanRefreshQueue::shared().setMetalFXPreference(42, true);
  GraphicsBackendPlanRefreshQueue::shared().setMetalFXPreference(43, true);  // no plan: nothing, no error
  EXPECT_EQ(GraphicsBackendPlanStore::load(kelmar::core::AppPaths::compatibilityBackendPlansURL())[0].metalFXRequested, true);

  std::atomic<int> heard{0};
  auto token = kelmar::platform::NotificationCenter::defaultCenter().addObserver(
      graphicsBackendAnalysisDidRefresh, [&](const auto&) { ++heard; });
  // Replaces the rebuild of the shared queue, which outlives this test, so the callbacks capture
  // nothing local. `games.front()` needs a batch that is not empty.
  GraphicsBackendPlanRefreshQueue::installRebuild(
      [](const Games&) { return std::shared_ptr<const void>(); },
      [](const Games& games, const BaselineRuntimeRef&, const std::shared_ptr<const void>&) {
        return GraphicsBackendPlanStore::Plans{minimalPlan(games.front().appID)};
      });
  // An empty batch must neither reach that rebuild nor post; otherwise the count of one below
  // would not hold.
  GraphicsBackendPlanRefreshScheduler::schedule({}, {}, nullptr);
  // A real manifest for the standard manifest reader.
  TempDir library;
  auto installed = game(42);
  installed.libraryURL = library.path();
  installed.manifestURL = library / "steamapps/appmanifest_42.acf";
  installed.installDir = "Answer";
  // Has to be on disk before the game is scheduled, since the standard reader opens it. A
  // `StateFlags` of 4 passes as ready, where 1026 did not.
  kelmar::testing::writeFile(installed.manifestURL,
                             "\"AppState\"\n{\n\t\"appid\"\t\t\"42\"\n\t\"name\"\t\t\"Answer\"\n"
                             "\t\"installdir\"\t\t\"Answer\"\n\t\"StateFlags\"\t\t\"4\"\n}\n");
  GraphicsBackendPlanRefreshScheduler::schedule({installed}, {}, nullptr);
  // The notification is delivered on the main thread, so this thread has to run that work while it
  // waits; merely blocking would hold it up.
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return heard.load() == 1; }, std::chrono::seconds(30)));
  // Lets the shared queue finish before the temporary library goes away, then checks that the
  // count is still one.
  GraphicsBackendPlanRefreshQueue::shared().drain();
  EXPECT_EQ(heard, 1);
}

}  // namespace refresh_queue_test
