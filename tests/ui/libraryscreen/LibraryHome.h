#pragma once
// A temporary home for the Library store: a stand-in Steam bottle, the saved documents,
// the artwork folder, and a step-wise executor that holds every background job until
// the test runs it, by kind, so each interleaving at the hand-offs can be chosen.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/MainThread.h"
#include "core/AppPaths.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/plans/PlanFixtures.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "support/BottleFixture.h"
#include "support/RunRecordFixtures.h"
#include "support/TestSupport.h"
#include "recipes/CompatibilityRecipeCatalogStore.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "ui/library/CompatibilityLibraryModel.h"
#include "ui/library/CompatibilityRecipeToggles.h"

namespace kelmar::ui::testing_library {

namespace fs = std::filesystem;
using history::LocalCompatibilityRunRecord;
using Model = CompatibilityLibraryModel;

inline const Date kNoon = kelmar::testing::kRunNoon;

inline LocalCompatibilityRunRecord record(std::uint64_t app, Date startedAt, std::string gameName) {
  return kelmar::testing::finishedRun(app, startedAt, std::move(gameName));
}

inline graphics::plans::GraphicsBackendPlan plan(std::uint64_t app) {
  return graphics::plans::testing::minimalPlan(app, "Game " + std::to_string(app));
}

using CatalogPreferences =
    std::function<std::optional<LibraryRecipeServices::Preferences>(const LibraryRecipeServices::Inventory&)>;

// The backend choices of the application's cached catalog (none is cached in a test
// home, so the answer is known and empty).
inline std::optional<LibraryRecipeServices::Preferences> cachedCatalogPreferences(
    const LibraryRecipeServices::Inventory& inventory) {
  const auto facts = graphics::plans::GraphicsBackendPlanStore::recipeFacts(
      inventory, std::chrono::system_clock::now(), recipes::CompatibilityRecipeCatalogVerifier::current(),
      recipes::CompatibilityRecipeCatalogStore(core::AppPaths::compatibilityRecipesDir()));
  if (!facts) return std::nullopt;
  return facts->preferences;
}

// The catalog's state cannot be known: the plans' recipe fields decide.
inline std::optional<LibraryRecipeServices::Preferences> unknownCatalogPreferences(const LibraryRecipeServices::Inventory&) {
  return std::nullopt;
}

// The recipe switches over the application's real manifest; no presentations are
// computed, so no game has a recipe presentation. The backend choices come from
// `preferences`.
inline std::shared_ptr<const LibraryRecipeServices> manifestRecipeServices(
    CatalogPreferences preferences = cachedCatalogPreferences) {
  auto services = std::make_shared<LibraryRecipeServices>();
  services->recipePreferences = std::move(preferences);
  services->automaticNWJSLaunchEnabled = [] { return false; };
  services->presentations = [](const auto&, bool) { return CompatibilityLibraryModel::RecipePresentations{}; };
  services->setRecipeDisabled = [](bool disabled, std::uint64_t appID) {
    recipes::CompatibilityRecipeExecutor().setDisabled(disabled, appID);
  };
  return services;
}

// Background jobs held until the test runs them.
class StepExecutor {
 public:
  struct Job {
    std::string kind;
    std::function<void()> fn;
  };
  void push(std::string_view kind, std::function<void()> fn) { jobs_.push_back({std::string(kind), std::move(fn)}); }
  std::size_t pending(std::string_view kind) const {
    std::size_t n = 0;
    for (const auto& job : jobs_) n += job.kind == kind;
    return n;
  }
  std::size_t pendingTotal() const { return jobs_.size(); }
  // Runs the `index`-th held job of this kind, then whatever it posted to the main thread.
  void run(std::string_view kind, std::size_t index = 0) {
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
      if (it->kind != kind) continue;
      if (index-- > 0) continue;
      auto fn = std::move(it->fn);
      jobs_.erase(it);
      fn();
      main.drain();
      return;
    }
    ADD_FAILURE() << "no held job of kind " << kind;
  }
  // Runs every held job, oldest first, until none is left.
  void runAll() {
    while (!jobs_.empty()) {
      auto fn = std::move(jobs_.front().fn);
      jobs_.pop_front();
      fn();
      main.drain();
    }
  }
  async::RunLoopMainThread main;

 private:
  std::deque<Job> jobs_;
};

class LibraryHome : public ::testing::Test {
 protected:
  LibraryHome() {
    fs::create_directories(data);
    Model::Environment::Locations locations;
    locations.steamBottle = bottle.root;
    locations.resultsURL = data / "local-results.json";
    locations.plansURL = data / "backend-plans.json";
    locations.observedBackendsURL = data / "observed-backends.json";
    locations.launchSnapshotsURL = data / "launch-snapshots.json";
    locations.artworkDir = data / "artwork";
    resultsURL = locations.resultsURL;
    plansURL = locations.plansURL;
    artworkDir = locations.artworkDir;
    environment = Model::Environment::files(executor.main, locations,
                                            [this](const std::optional<baseline::SteamBaselineRuntime>&) {
                                              ++rebuilds;
                                              if (!nextRebuild) throw std::runtime_error("rebuild failed");
                                              return *nextRebuild;
                                            });
    environment.runInBackground = [this](std::string_view kind, std::function<void()> job) {
      executor.push(kind, std::move(job));
    };
  }

  Model& model() {
    if (!model_) {
      model_.emplace(environment);
      model_->setOnChange([this] { ++changes; });
    }
    return *model_;
  }

  // Saved as a rebuild would have saved them; the next rebuild gives them again.
  void saveRecords(const std::vector<LocalCompatibilityRunRecord>& records) {
    history::LocalCompatibilityStore::save(records, resultsURL, kNoon);
    nextRebuild = records;
  }
  void savePlans(const std::vector<graphics::plans::GraphicsBackendPlan>& plans) {
    graphics::plans::GraphicsBackendPlanStore::save(plans, plansURL, kNoon);
  }
  fs::path gameProcessLog() const { return bottle.steam / "logs/gameprocess_log.txt"; }
  void writeLog(Date modified) { bottle.write(gameProcessLog(), "", modified); }

  static std::vector<std::uint64_t> ids(const std::vector<CompatibilityGameSummary>& games) {
    std::vector<std::uint64_t> out;
    for (const auto& game : games) out.push_back(game.steamAppID());
    return out;
  }

  // The page's first task: load, then the full refresh reusing its scan.
  void firstLoadAndRefresh(LibraryTask task = {}) {
    const int generation = model().nextCacheLoadGeneration();
    model().loadCachedLocalData(generation, task, [this, task](std::optional<Model::CachedLoad> load) {
      loaded = load;
      if (load) model().refreshLocalData(load->inventory, load->pass, task, [this] { ++refreshesEnded; });
    });
  }

  library::fixture::Bottle bottle;
  fs::path data = bottle.temp / "data";
  fs::path resultsURL, plansURL, artworkDir;
  StepExecutor executor;
  Model::Environment environment;
  std::optional<std::vector<LocalCompatibilityRunRecord>> nextRebuild = std::vector<LocalCompatibilityRunRecord>{};
  int rebuilds = 0;
  int changes = 0;
  int refreshesEnded = 0;
  std::optional<std::optional<Model::CachedLoad>> loaded;

 private:
  std::optional<Model> model_;
};

}  // namespace kelmar::ui::testing_library
