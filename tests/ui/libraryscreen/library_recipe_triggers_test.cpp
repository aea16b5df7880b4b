// The Library page's state with the recipe switches and the runtime-profile row: the
// loads end with every game's recipe presentations, the detail page receives them with
// the switch's target and the selected game's profile row, its callbacks reach the
// operations, and the page's triggers ask the row again (selection, Steam state, the
// installed games, the recipe catalog's refresh).
#include <gtest/gtest.h>

#include "LibraryHome.h"
#include "ui/library/CompatibilityScreenState.h"

namespace kelmar::ui::testing_library {
namespace {

using K = Model;
using core::SteamGatewaySteamState;
using Presentation = CompatibilityRuntimeProfilePresentation;

// Runs the Library page's state over the fixture's model, with recipe services made of small
// lambdas that read and write the fixture's own fields. A flip on the detail page goes through its
// callback into the disabled set, and the next presentations run reads that set back. The model's
// change callback then tells the page, which hands out new detail inputs. Work waits in the
// executor until a test drains the main queue and runs the jobs, so the tests can look at the
// state both before and after the answers arrive.
class LibraryRecipeTriggers : public LibraryHome {
 protected:
  LibraryRecipeTriggers() {
    auto services = std::make_shared<LibraryRecipeServices>();
    services->automaticNWJSLaunchEnabled = [] { return false; };
    // The states are worked out from the disabled set at the moment of the run, so a flip shows
    // only after another run. With 7 in the set and games 7 and 8 in the inventory, 7 comes out
    // disabled and 8 active.
    services->presentations = [this](const Model::Inventory& inventory, bool) {
      ++presentationRuns;
      Model::RecipePresentations out;
      for (const auto& game : inventory)
        out[game.appID].state = disabled.contains(game.appID) ? CompatibilityRecipePresentation::State::disabled
                                                              : CompatibilityRecipePresentation::State::active;
      return out;
    };
    services->setRecipeDisabled = [this](bool off, std::uint64_t appID) {
      if (off) disabled.insert(appID);
      else disabled.erase(appID);
    };
    services->recipePreferences = [](const Model::Inventory&) { return std::nullopt; };
    services->setRecipeControl = [](std::uint64_t, const auto&) {};
    // Each call appends the app ID, repeats included, so comparing the vector with {7} proves one
    // evaluation of game 7 and none of another game. The answer is the same for every game; a
    // missing row therefore comes from the page's choice and not from here.
    services->runtimeProfilePresentation = [this](const library::SteamInstalledGame& game, const auto&, bool,
                                                  std::optional<bool>) {
      evaluated.push_back(game.appID);
      return std::optional<Presentation>(Presentation{Presentation::State::of(Presentation::Kind::applied), true,
                                                      false, std::nullopt});
    };
    services->launchSteam = [this] { ++steamLaunches; };
    services_ = services;
  }

  // Makes the page on the first call and returns the same one afterwards. After a test resets
  // screen_, another call would build a new page and hook it up again, so the part of a test that
  // needs the page gone must not call this.
  CompatibilityScreenState& screen() {
    if (!screen_) {
      screen_.emplace(model(),
                      CompatibilityScreenState::PendingSelection{[this] { return pending; },
                                                                 [this](auto id) { pending = id; }},
                      CompatibilityScreenState::Actions{}, nullptr);
      screen_->setRecipeServices(services_);
      screen_->setOnChange([this] { ++pageChanges; });
      // As the screen model does: the page hears of every change the store publishes.
      model().setOnChange([this] {
        // The model keeps this callback when the page is reset, so without the check a later load
        // would call into an empty optional.
        if (screen_) screen_->libraryChanged();
      });
    }
    return *screen_;
  }
  // Throws for an unknown app instead of returning a fallback, so a wrong ID ends the test at the
  // lookup.
  const CompatibilityGameSummary& summary(std::uint64_t app) {
    for (const auto& game : model().gameSummaries())
      if (game.steamAppID() == app) return game;
    throw std::runtime_error("no summary");
  }
  void appearAndLoadAll(CompatibilityScreenInputs inputs = {}) {
    screen().appear(inputs);
    executor.runAll();
  }

  std::shared_ptr<const LibraryRecipeServices> services_;
  std::set<std::uint64_t> disabled;
  int presentationRuns = 0;
  std::vector<std::uint64_t> evaluated;
  int steamLaunches = 0;
  int pageChanges = 0;
  std::optional<std::uint64_t> pending;
  // Optional so that a test can destroy the page while the model lives on. It is declared last and
  // so is destroyed first, before the fields its lambdas refer to.
  std::optional<CompatibilityScreenState> screen_;
};

TEST_F(LibraryRecipeTriggers, TheLoadsPresentEveryGamesRecipeAndTheDetailPageFlipsIt) {
  bottle.game(7, "Seven");
  bottle.game(8, "Eight");
  appearAndLoadAll();
  ASSERT_GE(presentationRuns, 1);
  EXPECT_EQ(model().recipePresentations().size(), 2u);
  auto in = screen().detailPage(summary(7));
  ASSERT_TRUE(in.recipePresentation);
  EXPECT_EQ(in.recipePresentation->state, CompatibilityRecipePresentation::State::active);
  EXPECT_EQ(in.recipeEnabledTarget, std::nullopt);

  screen().detailCallbacks(summary(7)).onRecipeEnabledChange(false);
  // The service is called within the callback itself: 7 is in the set before any queued work has
  // run.
  EXPECT_EQ(disabled, (std::set<std::uint64_t>{7}));
  // Until new presentations arrive, the target carries the wanted position (false) while the
  // presentation may still hold the old state. Once they arrive, the target is empty again and the
  // state alone tells the position.
  EXPECT_EQ(screen().detailPage(summary(7)).recipeEnabledTarget, false);
  executor.main.drain();
  executor.runAll();
  in = screen().detailPage(summary(7));
  EXPECT_EQ(in.recipeEnabledTarget, std::nullopt);
  EXPECT_EQ(in.recipePresentation->state, CompatibilityRecipePresentation::State::disabled);
  // The store outlives the page: a later load goes on without the page's refresh.
  screen_.reset();
  // Taken after the page is gone, so any run counted from here on would have been started without
  // it.
  const int runs = presentationRuns;
  model().refreshInstalledGames();
  bottle.game(9, "Nine");
  executor.runAll();
  EXPECT_EQ(presentationRuns, runs);
}

TEST_F(LibraryRecipeTriggers, TheSelectedGamesProfileRowFollowsThePagesTriggers) {
  bottle.game(7, "Seven");
  bottle.game(8, "Eight");
  appearAndLoadAll();
  EXPECT_TRUE(evaluated.empty()) << "nothing selected";
  screen().open(summary(7));
  // Opening the game only queues the evaluation; the row has no value until the executor has run.
  EXPECT_EQ(screen().runtimeProfile()->presentation(), std::nullopt);
  executor.main.drain();
  executor.runAll();
  EXPECT_EQ(evaluated, (std::vector<std::uint64_t>{7}));
  EXPECT_TRUE(screen().detailPage(summary(7)).runtimeProfilePresentation);
  EXPECT_FALSE(screen().detailPage(summary(8)).runtimeProfilePresentation) << "only the selected game's";
  EXPECT_GT(pageChanges, 0);

  struct Case {
    const char* name;
    std::function<void()> trigger;
  };
  // The cases share one page and run in order: game 7 stays selected throughout, and the game 9
  // added by the second case is still installed in the third.
  const std::vector<Case> cases{
      {"the Steam state changed", [this] { screen().setInputs({std::nullopt, SteamGatewaySteamState::running}); }},
      {"the installed games changed",
       [this] {
         bottle.game(9, "Nine");
         screen().steamLibraryDidChange();
       }},
      {"the recipe catalog was refreshed", [this] { screen().recipeCatalogDidRefresh(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each trigger, so the evaluations made by the opening or by an earlier case
    // can't satisfy this one.
    evaluated.clear();
    const int runs = presentationRuns;
    c.trigger();
    executor.main.drain();
    executor.runAll();
    EXPECT_EQ(evaluated, (std::vector<std::uint64_t>{7}));
    // Only the catalog refresh has its presentations counted, and it must cost exactly one run,
    // since one run covers the whole inventory.
    if (std::string(c.name) == "the recipe catalog was refreshed") { EXPECT_EQ(presentationRuns, runs + 1); }
  }

  // The row's Open Steam reaches the composition's start of Steam.
  screen().detailCallbacks(summary(7)).onRuntimeProfileAction({Presentation::Action::Kind::openSteam});
  EXPECT_EQ(steamLaunches, 1);
  screen().closeDetail();
  // Closing empties the row at once, without a turn of the executor.
  EXPECT_EQ(screen().runtimeProfile()->presentation(), std::nullopt);
}

}  // namespace
}  // namespace kelmar::ui::testing_library
