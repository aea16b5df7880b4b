// The recipe launch coordinator without Wine: the Steam checks, the catalog states, the
// hand-over to the launch-option reconciliation and its summary line, the filters and
// the Direct3D 11 decision.
#include <gtest/gtest.h>

#include "support/RecipeCatalogFixtures.h"
#include "graphics/wiring/DXGIDriverVersionRuntimeInstaller.h"
#include "recipes/CompatibilityRecipeLaunchCoordinator.h"
#include "recipes/reconciliation/CompatibilityRecipeLaunchPreparation.h"
#include "support/FixedWineRuntime.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace kelmar::recipes {
namespace {

namespace fs = std::filesystem;
namespace Coordinator = CompatibilityRecipeLaunchCoordinator;
using namespace kelmar::recipes::testing;

// The hooks capture this object, so a fixture has to outlive the hooks it hands out. Member order
// matters too: the directory and the key come first because the later members are built from them
// in declaration order.
struct RecipeCoordinatorFixture {
  kelmar::testing::TempDir temp;
  SigningKey key;
  CompatibilityRecipeCatalogVerifier verifier = verifierFor(key);
  CompatibilityRecipeCatalogStore store{temp / "recipes"};
  CompatibilityRecipeExecutor executor{temp / "manifest.json", temp / "backups", temp / "pending-transaction.json"};
  struct Call {
    size_t recipes = 0;
    std::int64_t revision = -1;
    bool steamIsRunning = true;
  };
  std::vector<Call> calls;
  // The bound reconciliation returns a copy of this, so a test fills it in before calling prepare.
  CompatibilityRecipeApplySummary summary;
  std::vector<bool> steamAnswers;  // consumed in order; then "not running"

  Coordinator::PrepareHooks hooks() {
    Coordinator::PrepareHooks hooks;
    // The hook records its arguments before it answers, which lets a test see both whether prepare
    // got as far as the reconciliation and what it handed over.
    hooks.reconcileLaunchOptions = [this](const CompatibilityRecipeExecutor&, const Coordinator::Recipes& recipes,
                                          std::int64_t revision, const fs::path&, bool running, Date) {
      calls.push_back({recipes.size(), revision, running});
      return summary;
    };
    // With {false, true} the first check hears "not running", the second "running", and any later
    // one "not running" again.
    hooks.steamIsRunning = [this] {
      if (steamAnswers.empty()) return false;
      const bool answer = steamAnswers.front();
      steamAnswers.erase(steamAnswers.begin());
      return answer;
    };
    return hooks;
  }
  bool prepare(const Coordinator::PrepareHooks& h) {
    return Coordinator::prepare(temp / "bottle", {}, nullptr, nullptr, std::chrono::system_clock::now(), verifier, store,
                                executor, h);
  }
};

TEST(RecipeCoordinatorPrepare, SteamChecksAndCatalogStatesDecideWhetherLaunchOptionsAreReconciled) {
  {
    RecipeCoordinatorFixture f;
    // The first check already stops prepare, before any catalog is looked at or the hook is
    // called.
    f.steamAnswers = {true};
    kelmar::testing::LogLines log;
    EXPECT_FALSE(f.prepare(f.hooks()));
    EXPECT_TRUE(f.calls.empty());
    EXPECT_EQ(log.count("Compatibility recipes: Skipped because Steam is running"), 1u);
  }
  {
    RecipeCoordinatorFixture f;
    // Steam is absent at the first check and present at the second, so prepare gives up between
    // its start and the reconciliation.
    f.steamAnswers = {false, true};
    kelmar::testing::LogLines log;
    EXPECT_FALSE(f.prepare(f.hooks()));
    EXPECT_TRUE(f.calls.empty());
    // Counting, rather than looking for the text, also proves the message is not logged twice.
    EXPECT_EQ(log.count("Compatibility recipes: Skipped because Steam started during local reconciliation"), 1u);
  }
  {
    // Nothing cached: everything managed is withdrawn through an empty recipe list.
    RecipeCoordinatorFixture f;
    kelmar::testing::LogLines log;
    EXPECT_TRUE(f.prepare(f.hooks()));
    // The size must be certain before calls[0] is read, so this check ends the test when it fails.
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(f.calls[0].recipes, 0u);
    // Revision 0 stands for having no catalog; a verified one passes its own number, as the 7
    // below shows.
    EXPECT_EQ(f.calls[0].revision, 0);
    EXPECT_FALSE(f.calls[0].steamIsRunning);
    // An empty cache is an ordinary state and leaves no line in the log.
    EXPECT_TRUE(log.lines().empty());
  }
  {
    // A cache that does not verify leaves the wanted set unknown: nothing is touched.
    RecipeCoordinatorFixture f;
    // The text is valid JSON but no signed envelope. The cache path depends on the verifier's
    // environment, so the file has to be placed through the same verifier that prepare uses.
    kelmar::testing::writeFile(f.store.cacheURL(f.verifier.expectedEnvironment), "{\"not\":\"an envelope\"}");
    kelmar::testing::LogLines log;
    EXPECT_FALSE(f.prepare(f.hooks()));
    EXPECT_TRUE(f.calls.empty());
    // Only the fixed start of the message is matched; the error text that follows it is left open.
    EXPECT_EQ(log.count("Load compatibility recipe catalog failed: "), 1u);
  }
  {
    // A verified catalog hands its revision on.
    RecipeCoordinatorFixture f;
    // The envelope is signed with the fixture's own key, the one its verifier was made for.
    cache(f.store, signedEnvelope(f.key, catalogJSON(7, "2026-01-01T00:00:00Z", "2099-01-01T00:00:00Z")));
    EXPECT_TRUE(f.prepare(f.hooks()));
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(f.calls[0].revision, 7);
  }
}

TEST(RecipeCoordinatorPrepare, ReconciliationOutcomesAndTheSummaryLine) {
  {
    RecipeCoordinatorFixture f;
    // A deferred run counts as success: prepare returns true and merely logs that there was no
    // account to work on.
    f.summary.isDeferred = true;
    kelmar::testing::LogLines log;
    EXPECT_TRUE(f.prepare(f.hooks()));
    EXPECT_EQ(log.count("Compatibility recipes: Deferred: no Steam account configuration is available yet"), 1u);
  }
  {
    RecipeCoordinatorFixture f;
    // App IDs print in numeric order, so {20, 3} becomes [3, 20]. Account IDs are text, so "100"
    // comes before "20" in the same line.
    f.summary.appliedAppIDs = {20, 3};
    // The conflicting option text stays out of the log line, which names just app 100.
    f.summary.conflicts = {{100, {"--x"}}};
    f.summary.failedSteamUserIDs = {"20", "100"};
    kelmar::testing::LogLines log;
    EXPECT_TRUE(f.prepare(f.hooks()));
    EXPECT_EQ(log.count("Compatibility recipes: Reconciled applied=[3, 20] rollback=[] conflicts=[100] "
                        "failedAccounts=[\"100\", \"20\"]"),
              1u)
        << (log.lines().empty() ? "" : log.lines().front());
  }
  {
    RecipeCoordinatorFixture f;
    auto hooks = f.hooks();
    // The generic parameter pack takes whatever arguments the hook is called with. The exception
    // must not leave prepare: it becomes a log line and a false result.
    hooks.reconcileLaunchOptions = [](auto&&...) -> CompatibilityRecipeApplySummary {
      throw std::runtime_error("accounts unreadable");
    };
    kelmar::testing::LogLines log;
    EXPECT_FALSE(f.prepare(hooks));
    EXPECT_EQ(log.count("Apply compatibility recipes failed: "), 1u);
  }
  {
    // Without a reconciliation bound, prepare says it did not run.
    RecipeCoordinatorFixture f;
    auto hooks = f.hooks();
    hooks.reconcileLaunchOptions = nullptr;
    EXPECT_FALSE(f.prepare(hooks));
  }
}

// Builds a recipe with a single policy action. The switch is optional so that a test can tell an
// absent value from an explicit false.
CompatibilityRecipe recipeCoordinatorRecipe(std::string appID, CompatibilityRecipe::Status status,
                                            std::optional<bool> enabled) {
  CompatibilityRecipe recipe;
  recipe.steamAppID = std::move(appID);
  recipe.status = status;
  CompatibilityRecipeAction action;
  action.type = CompatibilityRecipeAction::ActionType::appPolicy;
  action.policy = CompatibilityRecipeAction::AppPolicy::d3d11VideoInterfaces;
  action.enabled = enabled;
  recipe.actions = {action};
  return recipe;
}

TEST(RecipeCoordinatorFilters, PolicyRecipesAndTheD3D11Request) {
  RecipeCoordinatorFixture f;
  using S = CompatibilityRecipe::Status;
  // Four recipes go in and two come out: the empty ID and "abc" are no numbers, while "+10" reads
  // as one. The order is kept, and so is the text of the ID, sign included.
  const auto filtered = Coordinator::policyRecipes(
      {recipeCoordinatorRecipe("+10", S::active, true), recipeCoordinatorRecipe("", S::active, true),
       recipeCoordinatorRecipe("abc", S::active, true), recipeCoordinatorRecipe("20", S::active, true)},
      f.executor);
  ASSERT_TRUE(filtered);
  ASSERT_EQ(filtered->size(), 2u);
  EXPECT_EQ((*filtered)[0].steamAppID, "+10");
  // An unreadable manifest gives no value at all instead of an empty list, so the caller can tell
  // "unknown" from "no recipes".
  kelmar::testing::writeFile(f.executor.manifestURL(), "{broken");
  EXPECT_FALSE(Coordinator::policyRecipes({recipeCoordinatorRecipe("10", S::active, true)}, f.executor));

  EXPECT_TRUE(Coordinator::requestsD3D11VideoInterfaces({recipeCoordinatorRecipe("1", S::active, true)}));
  // A request needs an active recipe and an explicit true; false, an absent value and a paused
  // recipe each fall short.
  for (const auto& recipe : {recipeCoordinatorRecipe("1", S::active, false),
                             recipeCoordinatorRecipe("1", S::active, std::nullopt),
                             recipeCoordinatorRecipe("1", S::paused, true)})
    EXPECT_FALSE(Coordinator::requestsD3D11VideoInterfaces({recipe}));
}

// The same question is asked with different files on disk. An unknown wanted state keeps whatever
// is there, so a wrapper in place stays and a missing one is not added.
TEST(RecipeCoordinatorFilters, D3D11DecisionKeepsTheWrapperInPlaceWhenTheWantedStateIsUnknown) {
  RecipeCoordinatorFixture f;
  namespace dxgi = graphics::wiring::DXGIDriverVersionRuntimeInstaller;
  const fs::path wineRoot = f.temp / "wine";
  const auto now = std::chrono::system_clock::now();
  // The inventory is unknown and no wrapper exists yet, so there is nothing to keep.
  EXPECT_FALSE(Coordinator::d3d11VideoRecipeActive(wineRoot, std::nullopt, now, f.verifier, f.store, f.executor));
  // The marker inside the DLL's bytes is what identifies the wrapper. The next call has the same
  // arguments as the one before, and only this file turns its answer to true.
  kelmar::testing::writeFile(dxgi::derivedDirectory(wineRoot) / "x86_64-windows/d3d11.dll",
                             std::string("MZ..") + dxgi::d3d11Marker + "..");
  EXPECT_TRUE(Coordinator::d3d11VideoRecipeActive(wineRoot, std::nullopt, now, f.verifier, f.store, f.executor));
  // Known inventory and no catalog: nothing asks for it, so it goes.
  EXPECT_FALSE(Coordinator::d3d11VideoRecipeActive(wineRoot, Coordinator::Inventory{}, now, f.verifier, f.store,
                                                   f.executor));
  // The inventory is known this time, but a cache that fails verification makes the wanted state
  // unknown again, so the wrapper stays.
  kelmar::testing::writeFile(f.store.cacheURL(f.verifier.expectedEnvironment), "{\"not\":\"an envelope\"}");
  EXPECT_TRUE(Coordinator::d3d11VideoRecipeActive(wineRoot, Coordinator::Inventory{}, now, f.verifier, f.store,
                                                  f.executor));
}

TEST(RecipeCoordinatorPathHelper, WithoutTheToolNothingIsWritten) {
  kelmar::testing::TempDir temp;
  // The locator holds no Wine runtime. The missing tool has to be noticed before a runtime is
  // needed, or a different error would arrive.
  kelmar::testing::FixedWineRuntime locator{std::nullopt};
  fs::create_directories(temp / "system32");
  try {
    Coordinator::runPathHelper(std::nullopt, "", temp / "system32", "bottle", locator);
    FAIL() << "ran without the tool";
  } catch (const fs::filesystem_error& error) {
    // The error names the bare tool file, not a full path, because no location for it was given.
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(error.path1(), fs::path("kelmar-app-policy-paths.exe"));
  }
  // The directory was made beforehand because is_empty throws on a path that does not exist.
  EXPECT_TRUE(fs::is_empty(temp / "system32"));
}

}  // namespace
}  // namespace kelmar::recipes
