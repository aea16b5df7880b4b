// The recipe side of the input-source gate: whether a game needs the US layout before
// a Play launch, the selection with its errors, and which of a user's own launch
// options may stay behind the wrapper.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "async/Cancellation.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "launch/InputSourceRecipeLaunchOptions.h"
#include "launch/InputSourceRecipePreparation.h"
#include "recipes/CompatibilityRecipe.h"
#include "recipes/CompatibilityRecipeError.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace {

namespace Preparation = kelmar::launch::InputSourceRecipePreparation;
using kelmar::recipes::CompatibilityRecipe;
using kelmar::recipes::CompatibilityRecipeAction;
using kelmar::recipes::CompatibilityRecipeError;
using Manifest = kelmar::recipes::CompatibilityRecipeManagedManifest;
using Recipes = std::vector<CompatibilityRecipe>;
using Clock = std::chrono::system_clock;

// A fixed instant keeps the expiry cases independent of the real clock.
const Clock::time_point kNow = Clock::time_point(std::chrono::hours(500000));

// The baseline that the cases below alter one property at a time. Status and expiry keep their
// defaults, which have to count as active and unexpired for the first case to hold.
CompatibilityRecipe abcRecipe(const std::string& appID = "620") {
  CompatibilityRecipe recipe;
  recipe.steamAppID = appID;
  CompatibilityRecipeAction action;
  action.type = CompatibilityRecipeAction::ActionType::ensure;
  // The marker stands second, behind an ordinary option, so it has to be found among several
  // arguments.
  action.arguments = {"-novid", "--kelmar-input-source=abc"};
  recipe.actions.push_back(action);
  return recipe;
}

Manifest wrapperEntry() {
  Manifest manifest;
  manifest.entries.push_back({});
  manifest.entries.back().appID = 620;
  manifest.entries.back().inputSourceWrapper = true;
  return manifest;
}

// Gives the code of a recipe error, or nullopt when nothing was thrown. Another exception type is
// not caught here and fails the calling test.
template <typename F>
std::optional<CompatibilityRecipeError::Code> recipeErrorOf(F&& f) {
  try {
    f();
  } catch (const CompatibilityRecipeError& error) {
    return error.recipeCode();
  }
  return std::nullopt;
}

TEST(InputSourceGateRecipes, RequiresABCOnlyForAnActiveUnexpiredRecipeThatAsksForIt) {
  auto paused = abcRecipe();
  paused.status = CompatibilityRecipe::Status::paused;
  auto revoked = abcRecipe();
  revoked.status = CompatibilityRecipe::Status::revoked;
  auto expired = abcRecipe();
  // The expiry instant itself already counts as expired: expiresAt equal to kNow gives false,
  // while one second later gives true.
  expired.expiresAt = kNow;
  auto later = abcRecipe();
  later.expiresAt = kNow + std::chrono::seconds(1);
  auto removing = abcRecipe();
  removing.actions[0].type = CompatibilityRecipeAction::ActionType::remove;
  auto lookalike = abcRecipe();
  // The trailing space makes this a different argument, so the marker has to match exactly.
  lookalike.actions[0].arguments = {"--kelmar-input-source=abc "};
  Manifest disabled;
  disabled.disabledAppIDs.insert(620);
  const struct {
    const char* why;
    Recipes recipes;
    Manifest manifest;
    bool required;
  } cases[] = {
      {"an active recipe", {abcRecipe()}, {}, true},
      {"the app ID with a plus sign", {abcRecipe("+620")}, {}, true},
      {"an expiry still ahead", {later}, {}, true},
      {"another game's recipe", {abcRecipe("621")}, {}, false},
      {"an app ID that is not a number", {abcRecipe("620x")}, {}, false},
      {"a paused recipe", {paused}, {}, false},
      {"a revoked recipe", {revoked}, {}, false},
      {"an expired recipe", {expired}, {}, false},
      {"a remove action", {removing}, {}, false},
      {"another argument", {lookalike}, {}, false},
      {"a disabled app", {abcRecipe()}, disabled, false},
      {"no recipes", {}, wrapperEntry(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Preparation::requiresABC(620, c.recipes, c.manifest, kNow), c.required);
  }
}

TEST(InputSourceGateRecipes, ContradictoryStatesAreErrors) {
  Manifest conflict;
  // The conflict names the same app as the recipe. The error below carries only the marker
  // argument, not the recipe's "-novid" and not the conflicting option text.
  conflict.conflicts.push_back({620, "1", {"-w \"x\""}});
  try {
    Preparation::requiresABC(620, Recipes{abcRecipe()}, conflict, kNow);
    // Reached only when requiresABC returns normally; without it, a missing exception would pass
    // unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const CompatibilityRecipeError& error) {
    EXPECT_EQ(error.recipeCode(), CompatibilityRecipeError::Code::launchOptionConflict);
    EXPECT_EQ(error.arguments(), std::vector<std::string>{"--kelmar-input-source=abc"});
  }
  // A conflict does not matter when no recipe asks.
  EXPECT_FALSE(Preparation::requiresABC(620, Recipes{}, conflict, kNow));

  // An untrusted catalog with a wrapper entry for the app.
  EXPECT_EQ(recipeErrorOf([] { Preparation::requiresABC(620, std::nullopt, wrapperEntry(), kNow); }),
            CompatibilityRecipeError::Code::invalidCatalog);
  // An absent catalog differs from an empty recipe list: with the same wrapper entry, the empty
  // list simply gives false. The absent one is an error only if the manifest has an entry for the
  // app asked about, so an empty manifest and app 621 both give false.
  EXPECT_FALSE(Preparation::requiresABC(620, std::nullopt, Manifest{}, kNow));
  EXPECT_FALSE(Preparation::requiresABC(621, std::nullopt, wrapperEntry(), kNow));
}

// The called flag tells a callback that never came from one that reported false. Neither selected
// nor an error is a valid result: no recipe asked for the layout.
struct RecipeOutcome {
  bool called = false;
  bool selected = false;
  std::exception_ptr error;
};

// Runs prepare() for app 620 with a scripted selection that completes at once. The outcome is read
// as soon as prepare() returns, so the final callback has to arrive before that; otherwise called
// stays false.
RecipeOutcome prepareWith(std::optional<bool> selection, const Recipes& recipes, const Manifest& manifest,
                          std::stop_token stop = {}, int* selections = nullptr) {
  RecipeOutcome outcome;
  Preparation::prepare(
      620, recipes, manifest, kNow,
      [&](std::function<void(bool)> done) {
        if (selections) ++*selections;
        // The selection must hold a value whenever the recipe leads this far, since it is
        // dereferenced without a check.
        done(*selection);
      },
      [&](bool selected, std::exception_ptr error) {
        outcome = {true, selected, error};
      },
      stop);
  return outcome;
}

TEST(InputSourceGateRecipes, PrepareSelectsAndLogsOnlyWhenTheRecipeAsks) {
  kelmar::testing::LogLines log;
  int selections = 0;
  auto outcome = prepareWith(true, {abcRecipe()}, {}, {}, &selections);
  ASSERT_TRUE(outcome.called);
  EXPECT_TRUE(outcome.selected);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(selections, 1);
  EXPECT_TRUE(log.has("Prepare game input source: ABC confirmed before Steam launch appID=620"));

  // The scripted selection would again report true, so a false result together with the unchanged
  // count shows that it was not consulted for the recipe of app 621.
  outcome = prepareWith(true, {abcRecipe("621")}, {}, {}, &selections);
  EXPECT_FALSE(outcome.selected);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(selections, 1);  // nothing selected
}

TEST(InputSourceGateRecipes, PrepareFailsClosed) {
  // Not selected: the wrapper's unavailable failure, not the selection's code.
  auto outcome = prepareWith(false, {abcRecipe()}, {});
  // The assertion ends the test when there is no error, because rethrowing a null exception
  // pointer is undefined.
  ASSERT_TRUE(outcome.error);
  try {
    std::rethrow_exception(outcome.error);
  } catch (const kelmar::launch::InputSourceLaunchWrapper::Failure& failure) {
    EXPECT_EQ(failure.kase(), kelmar::launch::InputSourceLaunchWrapper::Failure::Case::unavailable);
  } catch (...) {
    ADD_FAILURE() << "another error";
  }

  // A conflict stops the launch before any selection.
  Manifest conflict;
  // The conflict lists no arguments here; its app ID alone is enough to stop the launch.
  conflict.conflicts.push_back({620, "1", {}});
  int selections = 0;
  outcome = prepareWith(true, {abcRecipe()}, conflict, {}, &selections);
  EXPECT_EQ(selections, 0);
  EXPECT_EQ(recipeErrorOf([&] { std::rethrow_exception(outcome.error); }),
            CompatibilityRecipeError::Code::launchOptionConflict);

  // A cancelled launch selects nothing.
  std::stop_source stop;
  // The stop is requested before prepare() starts, so its token is already stopped on entry. The
  // counter is shared with the conflict run above and has to remain 0 through both.
  stop.request_stop();
  outcome = prepareWith(true, {abcRecipe()}, {}, stop.get_token(), &selections);
  EXPECT_EQ(selections, 0);
  // Cancellation arrives through the callback's error, like the other failures, and is not thrown
  // out of prepare().
  EXPECT_TRUE(kelmar::async::isCancellation(outcome.error));
}

// Absent and empty options are accepted, and both spaces and tabs may separate flags. Shell
// punctuation, quotes, the %command% placeholder and non-ASCII bytes are refused. So are options
// with the --kelmar- prefix, whatever their letter case and also behind another flag, as in "-x
// --kelmar-runtime=nwjs".
TEST(InputSourceGateRecipes, LaunchOptionsBehindTheWrapperArePlainFlags) {
  const struct {
    std::optional<std::string> options;
    bool accepted;
  } cases[] = {
      {std::nullopt, true},
      {"", true},
      {"-novid -w 1920", true},
      {"+fps_max 60\t-high", true},
      {"-novid; rm -rf /", false},
      {"%command% -novid", false},
      {"-w \"1920\"", false},
      {"--KELMAR-input-source=abc", false},
      {"-x --kelmar-runtime=nwjs", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kelmar::launch::InputSourceRecipeLaunchOptions::accepts(c.options), c.accepted)
        << c.options.value_or("(absent)");
  }
}

}  // namespace
