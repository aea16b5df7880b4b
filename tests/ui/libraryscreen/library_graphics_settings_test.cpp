// A game's DXMT choice and MetalFX switch as the Library page saves them: over real
// plan and recipe-manifest files in a temporary home, the save held by the step-wise
// executor so that calls can land while it is under way.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "LibraryHome.h"
#include "core/AppPaths.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "ui/library/CompatibilityGraphicsSettings.h"
#include "ui/library/CompatibilityScreenState.h"

namespace kelmar::ui::testing_library {
namespace {

using graphics::plans::ForcedBackendPreference;
using graphics::plans::GraphicsBackend;
using graphics::plans::GraphicsBackendPlan;
using graphics::plans::GraphicsBackendPlanStore::RecipePreference;
using Preferences = LibraryRecipeServices::Preferences;
constexpr auto kSave = Model::kJobGraphicsSetting;
constexpr const char* kFailed = "The compatibility fix setting could not be saved.";

class LibraryGraphicsSettings : public LibraryHome {
 protected:
  LibraryGraphicsSettings() {
    // The recipe manifest is the application's, shared by the tests of this process.
    fs::remove(core::AppPaths::compatibilityRecipeManifestURL());
    fs::remove(core::AppPaths::compatibilityRecipeTransactionURL());
  }
  ~LibraryGraphicsSettings() override {
    fs::remove(core::AppPaths::compatibilityRecipeManifestURL());
    fs::remove(core::AppPaths::compatibilityRecipeTransactionURL());
  }

  // The page over the saved plans.
  CompatibilityScreenState& screen(const std::vector<GraphicsBackendPlan>& plans) {
    fs::remove_all(plansURL);
    savePlans(plans);
    model().applyCompatibilityData({}, {}, plans);
    CompatibilityScreenState::Actions actions;
    actions.requestFixRelease = [this](std::function<void()> release) { releases.push_back(std::move(release)); };
    screen_.emplace(model(), CompatibilityScreenState::PendingSelection{[] { return std::nullopt; }, [](auto) {}},
                    actions, nullptr);
    screen_->setRecipeServices(manifestRecipeServices(catalogPreferences));
    return *screen_;
  }
  GraphicsBackendPlan saved(std::uint64_t app) const {
    for (const auto& plan : graphics::plans::GraphicsBackendPlanStore::load(plansURL))
      if (plan.steamAppID == app) return plan;
    throw std::runtime_error("no saved plan");
  }
  static std::set<std::uint64_t> disabledRecipes() {
    return recipes::CompatibilityRecipeExecutor().loadManifest().disabledAppIDs;
  }
  static GraphicsBackendPlan recipePlan(std::uint64_t app) {
    auto p = plan(app);
    p.recipeBackendPreference = GraphicsBackend::d3DMetal;
    p.recipeBackendExpiresAt = kNoon - std::chrono::hours(24);  // the past does not matter
    return p;
  }
  // The plan document cannot be read: a folder stands in its place.
  void breakPlans() {
    fs::remove(plansURL);
    fs::create_directory(plansURL);
  }
  // A pending recipe job makes the manifest refuse every change.
  static void blockRecipeManifest() {
    std::ofstream(core::AppPaths::compatibilityRecipeTransactionURL()) << "{}";
  }

  std::vector<std::function<void()>> releases;
  CatalogPreferences catalogPreferences = cachedCatalogPreferences;
  std::optional<CompatibilityScreenState> screen_;
};

// What each choice writes, and that the page shows the saved plan once the save ends.
TEST_F(LibraryGraphicsSettings, EachChoiceWritesItsField) {
  struct Case {
    const char* name;
    std::function<void(CompatibilityScreenState&)> act;
    std::function<void(const GraphicsBackendPlan&)> check;
  };
  const Case cases[] = {
      {"DXMT", [](auto& s) { s.setUseDXMT(true, 620); },
       [](const GraphicsBackendPlan& p) {
         EXPECT_EQ(p.userBackendPreference, ForcedBackendPreference::dxmt);
         EXPECT_FALSE(p.dxmt.userOptOut);
         EXPECT_TRUE(p.userBackendPreferenceAt.has_value());
       }},
      // Never `auto`, whatever the game ran on.
      {"the other backend", [](auto& s) { s.setUseDXMT(false, 620); },
       [](const GraphicsBackendPlan& p) { EXPECT_EQ(p.userBackendPreference, ForcedBackendPreference::dxmtOff); }},
      {"MetalFX on", [](auto& s) { s.setMetalFX(true, 620); },
       [](const GraphicsBackendPlan& p) { EXPECT_EQ(p.metalFXRequested, std::optional<bool>(true)); }},
      // Cleared, not stored as false.
      {"MetalFX off", [](auto& s) { s.setMetalFX(false, 620); },
       [](const GraphicsBackendPlan& p) { EXPECT_EQ(p.metalFXRequested, std::nullopt); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = plan(620);
    start.metalFXRequested = true;
    start.dxmt.userOptOut = true;
    auto& page = screen({start, plan(730)});
    c.act(page);
    EXPECT_EQ(model().applyingBackendAppID(), std::optional<std::uint64_t>(620));
    EXPECT_EQ(saved(620), start);  // nothing written before the job runs
    executor.run(kSave);
    c.check(saved(620));
    EXPECT_EQ(saved(730), plan(730));
    EXPECT_EQ(model().backendPlans(), graphics::plans::GraphicsBackendPlanStore::load(plansURL));
    EXPECT_EQ(model().applyingBackendAppID(), std::nullopt);
    EXPECT_FALSE(page.errorMessagePresented());
    EXPECT_EQ(releases.size(), 0u);
  }
}

// One change at a time across all games; the call works again once the save ended.
TEST_F(LibraryGraphicsSettings, CallsWhileSavingAreDropped) {
  auto& page = screen({plan(620), plan(730)});
  page.setMetalFX(true, 620);
  page.setMetalFX(true, 730);
  page.setUseDXMT(true, 730);
  page.setUseDXMT(true, 620);
  page.applyUseDXMT(true, 620, true);
  EXPECT_EQ(executor.pending(kSave), 1u);
  EXPECT_TRUE(model().recipeEnabledTargets().empty());
  executor.run(kSave);
  EXPECT_EQ(saved(620).metalFXRequested, std::optional<bool>(true));
  EXPECT_EQ(saved(730), plan(730));
  EXPECT_TRUE(disabledRecipes().empty());
  EXPECT_FALSE(page.errorMessagePresented());

  page.setMetalFX(true, 730);
  executor.run(kSave);
  EXPECT_EQ(saved(730).metalFXRequested, std::optional<bool>(true));
}

TEST_F(LibraryGraphicsSettings, DXMTWaitsForAPendingRecipeChangeOfThatGame) {
  auto& page = screen({plan(620), plan(730)});
  model().showRecipeEnabledTarget(true, 620);
  page.setUseDXMT(true, 620);
  EXPECT_EQ(executor.pending(kSave), 0u);
  // The pending target holds only its own game.
  page.setUseDXMT(true, 730);
  EXPECT_EQ(executor.pending(kSave), 1u);
}

TEST_F(LibraryGraphicsSettings, WhichRecipeGovernsTheBackend) {
  const RecipePreference catalogs{GraphicsBackend::dxmt, kNoon};
  struct Case {
    const char* name;
    std::optional<Preferences> catalog;
    GraphicsBackendPlan plan;
    std::optional<RecipePreference> expected;
  };
  auto onlyPreference = plan(620);
  onlyPreference.recipeBackendPreference = GraphicsBackend::d3DMetal;
  const auto both = recipePlan(620);
  const Case cases[] = {
      {"the catalog's entry", Preferences{{620, catalogs}}, plan(620), catalogs},
      {"the catalog knows no entry: the plan's fields do not count", Preferences{{730, catalogs}}, both, std::nullopt},
      {"unknown catalog: a plan with both fields, expired", std::nullopt, both,
       RecipePreference{*both.recipeBackendPreference, *both.recipeBackendExpiresAt}},
      {"unknown catalog: one field is not enough", std::nullopt, onlyPreference, std::nullopt},
      {"unknown catalog, no plan of the game", std::nullopt, recipePlan(730), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Model library(environment);
    library.applyCompatibilityData({}, {}, {c.plan});
    GraphicsSettingsPage page;
    page.library = &library;
    page.recipePreferences = [&c] { return c.catalog; };
    EXPECT_EQ(CompatibilityGraphicsSettings::activeBackendRecipe(page, 620), c.expected);
  }
}

// The recipe switches' reading of the catalog decides whether a choice asks first:
// their answer stands even where the plans hold no recipe fields.
TEST_F(LibraryGraphicsSettings, TheRecipeSwitchesTellWhichRecipeGovernsTheChoice) {
  int asked = 0;
  catalogPreferences = [&asked](const LibraryRecipeServices::Inventory&) -> std::optional<Preferences> {
    ++asked;
    return Preferences{{620, RecipePreference{GraphicsBackend::dxmt, kNoon}}};
  };
  auto& page = screen({plan(620), plan(730)});
  page.setUseDXMT(true, 620);
  EXPECT_EQ(releases.size(), 1u);
  EXPECT_EQ(executor.pending(kSave), 0u);
  page.setUseDXMT(true, 730);
  EXPECT_EQ(releases.size(), 1u);
  EXPECT_EQ(executor.pending(kSave), 1u);
  EXPECT_EQ(asked, 2);
}

// Without a cached catalog the answer is known and empty: the page asks nothing even
// when the plan still holds both recipe fields.
TEST_F(LibraryGraphicsSettings, NoCatalogMeansNoRecipe) {
  auto& page = screen({recipePlan(620)});
  page.setUseDXMT(true, 620);
  EXPECT_EQ(releases.size(), 0u);
  EXPECT_EQ(executor.pending(kSave), 1u);
}

class LibraryFixRelease : public LibraryGraphicsSettings {
 protected:
  LibraryFixRelease() { catalogPreferences = unknownCatalogPreferences; }
};

TEST_F(LibraryFixRelease, CancelChangesNothing) {
  auto& page = screen({recipePlan(620)});
  page.setUseDXMT(true, 620);
  ASSERT_EQ(releases.size(), 1u);
  releases.clear();  // the dialog dropped the action
  EXPECT_EQ(executor.pending(kSave), 0u);
  EXPECT_EQ(saved(620), recipePlan(620));
  EXPECT_TRUE(disabledRecipes().empty());
  EXPECT_TRUE(model().recipeEnabledTargets().empty());
  EXPECT_EQ(model().applyingBackendAppID(), std::nullopt);
}

TEST_F(LibraryFixRelease, ChangeAnywayTurnsTheRecipeOffFirst) {
  auto& page = screen({recipePlan(620)});
  page.setUseDXMT(true, 620);
  ASSERT_EQ(releases.size(), 1u);
  releases.front()();
  // The recipe is off and shown off before the save runs.
  EXPECT_EQ(disabledRecipes(), std::set<std::uint64_t>{620});
  ASSERT_EQ(model().recipeEnabledTargets().count(620), 1u);
  EXPECT_FALSE(model().recipeEnabledTargets().at(620).enabled);
  EXPECT_EQ(model().applyingBackendAppID(), std::optional<std::uint64_t>(620));
  executor.run(kSave);
  const auto p = saved(620);
  EXPECT_EQ(p.userBackendPreference, ForcedBackendPreference::dxmt);
  EXPECT_EQ(p.recipeBackendPreference, std::nullopt);
  EXPECT_EQ(p.recipeBackendExpiresAt, std::nullopt);
  EXPECT_EQ(p.recipeRequiresWebView2, std::nullopt);
  EXPECT_FALSE(page.errorMessagePresented());
  EXPECT_EQ(model().applyingBackendAppID(), std::nullopt);
}

TEST_F(LibraryFixRelease, ChangeAnywayWhileAnotherSaveRunsDoesNothing) {
  auto& page = screen({recipePlan(620), plan(730)});
  page.setUseDXMT(true, 620);
  ASSERT_EQ(releases.size(), 1u);
  page.setMetalFX(true, 730);
  releases.front()();
  EXPECT_TRUE(disabledRecipes().empty());
  EXPECT_TRUE(model().recipeEnabledTargets().empty());
  executor.run(kSave);
  EXPECT_EQ(executor.pending(kSave), 0u);
  EXPECT_EQ(saved(620), recipePlan(620));
}

// The failure table: each failure shows the one text, repairs what it must and leaves
// the guard clear.
TEST_F(LibraryFixRelease, TheRecipeCannotBeTurnedOff) {
  auto& page = screen({recipePlan(620)});
  blockRecipeManifest();
  page.applyUseDXMT(true, 620, true);
  EXPECT_EQ(page.errorMessage(), kFailed);
  EXPECT_TRUE(page.errorMessagePresented());
  EXPECT_TRUE(model().recipeEnabledTargets().empty());
  EXPECT_EQ(model().applyingBackendAppID(), std::nullopt);
  EXPECT_EQ(executor.pending(kSave), 0u);
  EXPECT_EQ(saved(620), recipePlan(620));
}

TEST_F(LibraryFixRelease, TheSaveFailsAfterTheRecipeWasTurnedOff) {
  auto& page = screen({recipePlan(620)});
  page.applyUseDXMT(true, 620, true);
  const auto off = model().recipeEnabledTargets().at(620);
  ASSERT_EQ(disabledRecipes(), std::set<std::uint64_t>{620});
  breakPlans();
  executor.run(kSave);
  // Turned back on, and shown on by a newer target.
  EXPECT_TRUE(disabledRecipes().empty());
  const auto on = model().recipeEnabledTargets().at(620);
  EXPECT_TRUE(on.enabled);
  EXPECT_GT(on.sequence, off.sequence);
  EXPECT_EQ(page.errorMessage(), kFailed);
  // The reload failed too: the rows keep the plans they had.
  EXPECT_EQ(model().backendPlans(), std::vector<GraphicsBackendPlan>{recipePlan(620)});
  EXPECT_EQ(model().applyingBackendAppID(), std::nullopt);
}

TEST_F(LibraryGraphicsSettings, SaveFailuresShowTheOneText) {
  struct Case {
    const char* name;
    std::function<void(CompatibilityScreenState&)> act;
  };
  const Case cases[] = {
      {"DXMT", [](auto& s) { s.setUseDXMT(true, 620); }},
      {"MetalFX", [](auto& s) { s.setMetalFX(true, 620); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& page = screen({plan(620)});
    c.act(page);
    breakPlans();
    executor.run(kSave);
    EXPECT_EQ(page.errorMessage(), kFailed);
    EXPECT_EQ(model().backendPlans(), std::vector<GraphicsBackendPlan>{plan(620)});
    EXPECT_EQ(model().applyingBackendAppID(), std::nullopt);
    EXPECT_TRUE(model().recipeEnabledTargets().empty());
  }
}

TEST_F(LibraryGraphicsSettings, AGameWithoutAPlanSavesNothingSilently) {
  auto& page = screen({plan(730)});
  page.setMetalFX(true, 620);
  page.setUseDXMT(true, 620);  // dropped: the first is still saving
  executor.run(kSave);
  EXPECT_EQ(graphics::plans::GraphicsBackendPlanStore::load(plansURL), std::vector<GraphicsBackendPlan>{plan(730)});
  EXPECT_FALSE(page.errorMessagePresented());
  EXPECT_EQ(model().applyingBackendAppID(), std::nullopt);
}

// A save outlives the page that started it.
TEST_F(LibraryGraphicsSettings, ASaveRunsToItsEndAfterThePageWent) {
  auto& page = screen({plan(620)});
  page.setMetalFX(true, 620);
  screen_.reset();
  executor.run(kSave);
  EXPECT_EQ(saved(620).metalFXRequested, std::optional<bool>(true));
  EXPECT_EQ(model().applyingBackendAppID(), std::nullopt);
  EXPECT_EQ(model().backendPlans()[0].metalFXRequested, std::optional<bool>(true));
}

}  // namespace
}  // namespace kelmar::ui::testing_library
