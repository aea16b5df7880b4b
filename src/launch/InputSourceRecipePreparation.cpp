/*
 * Decides whether a game needs the US layout and, if so, runs the selection before the launch may
 * go on. The outer prepare reads the recipes and manifest through currentState, hands them to the
 * inner prepare, and reads both again once the selection has succeeded. requiresABC makes the
 * decision both times from the values it is given, without reading any files. Failures travel as
 * exceptions inside a step and reach the caller as an exception_ptr through the callback.
 */
#include "launch/InputSourceRecipePreparation.h"

#include <algorithm>
#include <memory>
#include <string>

#include "async/Cancellation.h"
#include "base/DecimalParsing.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/KelmarLog.h"
#include "launch/InputSourceLaunchService.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "library/SteamLibraryInventory.h"
#include "recipes/CompatibilityRecipe.h"
#include "recipes/CompatibilityRecipeCatalogStore.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"
#include "recipes/CompatibilityRecipeError.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeLaunchCoordinator.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"

namespace kelmar::launch::InputSourceRecipePreparation {

namespace {

using recipes::CompatibilityRecipe;
using recipes::CompatibilityRecipeAction;
using recipes::CompatibilityRecipeError;
using Manifest = recipes::CompatibilityRecipeManagedManifest;
using Recipes = std::vector<CompatibilityRecipe>;
using Clock = std::chrono::system_clock;

struct State {
  // Absent means the wanted recipes are unknown, while an empty list means that none apply;
  // requiresABC treats the two differently.
  std::optional<Recipes> recipes;
  Manifest manifest;
};

bool asksForABC(const CompatibilityRecipe& recipe, std::uint64_t appID) {
  // The recipe holds its app ID as text, so it is parsed and compared as a number.
  if (parseUnsignedDecimal(recipe.steamAppID) != appID) return false;
  return std::any_of(recipe.actions.begin(), recipe.actions.end(), [](const CompatibilityRecipeAction& action) {
    return action.type == CompatibilityRecipeAction::ActionType::ensure &&
           std::find(action.arguments.begin(), action.arguments.end(), recipes::kInputSourceMarkerArgument) !=
               action.arguments.end();
  });
}

State currentState(std::uint64_t appID, const std::optional<library::SteamInstalledGame>& fallbackGame) {
  // The game as the Steam bottle lists it now; the caller's when the scan fails.
  std::vector<library::SteamInstalledGame> inventory;
  try {
    // The inventory gets at most this one game, so the recipes are matched against it alone. When
    // the scan succeeds without finding the game, the list stays empty and the caller's copy is
    // not used.
    for (const auto& game : library::SteamLibraryInventoryScanner::scan(core::BottleManager::steamBottleURL())) {
      if (game.appID == appID) {
        inventory.push_back(game);
        break;
      }
    }
  } catch (...) {
    if (fallbackGame) inventory.push_back(*fallbackGame);
  }

  const Clock::time_point now = Clock::now();
  const auto verifier = recipes::CompatibilityRecipeCatalogVerifier::current();
  const recipes::CompatibilityRecipeCatalogStore store(core::AppPaths::compatibilityRecipesDir());
  State state;
  std::optional<recipes::CompatibilityRecipeCatalog> catalog;
  bool unknown = false;
  try {
    catalog = store.loadCached(verifier, now);
  } catch (...) {
    core::KelmarLog::failure("Load compatibility recipe catalog", std::current_exception());
    // Rethrown only to learn the error's type: a recipe error says itself whether the desired set
    // is unknown. After a different error `unknown` stays false and the missing catalog counts as
    // an empty recipe list.
    try {
      throw;
    } catch (const CompatibilityRecipeError& error) {
      unknown = error.leavesDesiredSetUnknown();
    } catch (...) {
    }
  }
  if (!unknown) {
    state.recipes = catalog ? catalog->reconciliationRecipes(
                                  recipes::CompatibilityRecipeLaunchCoordinator::matchContext(verifier, inventory, now),
                                  recipes::CompatibilityRecipeLaunchCoordinator::installedAppIDs(inventory))
                            : Recipes{};
  }

  if (state.recipes) {
    // The manifest matters only when some recipe of the app asks for the layout.
    const bool asked = std::any_of(state.recipes->begin(), state.recipes->end(),
                                   [&](const CompatibilityRecipe& recipe) { return asksForABC(recipe, appID); });
    // A load error here leaves the function and fails the launch, unlike in the branch below,
    // because a recipe does ask for the layout and a disabled app or a conflict could not be seen.
    if (asked) state.manifest = recipes::CompatibilityRecipeExecutor().loadManifest();
  } else {
    try {
      state.manifest = recipes::CompatibilityRecipeExecutor().loadManifest();
    } catch (...) {
      // Nothing wraps the game that is known of; an empty manifest asks for nothing.
    }
  }
  return state;
}

}  // namespace

bool requiresABC(std::uint64_t appID, const std::optional<Recipes>& recipes, const Manifest& manifest,
                 Clock::time_point now) {
  // Without recipes the manifest is the only evidence. An entry showing that the wrapper is
  // already in place for this app contradicts the unknown state, so the launch is refused;
  // otherwise the game starts without the layout.
  if (!recipes) {
    const bool wrapped = std::any_of(manifest.entries.begin(), manifest.entries.end(), [&](const auto& entry) {
      return entry.appID == appID && entry.inputSourceWrapper;
    });
    if (wrapped) throw CompatibilityRecipeError(CompatibilityRecipeError::Code::invalidCatalog);
    return false;
  }
  // A disabled app is settled before conflicts are looked at, so a recorded conflict cannot block
  // its launch.
  if (manifest.disabledAppIDs.count(appID)) return false;
  const bool qualifies = std::any_of(recipes->begin(), recipes->end(), [&](const CompatibilityRecipe& recipe) {
    // The expiry is exclusive: a recipe that expires exactly at `now` no longer counts. One
    // without an expiry stays valid as long as it is active.
    return recipe.status == CompatibilityRecipe::Status::active && (!recipe.expiresAt || *recipe.expiresAt > now) &&
           asksForABC(recipe, appID);
  });
  if (!qualifies) return false;
  const bool conflict = std::any_of(manifest.conflicts.begin(), manifest.conflicts.end(),
                                    [&](const auto& c) { return c.appID == appID; });
  // Reached only when a recipe really asks for the layout, so a conflict on an app that does not
  // need it raises no error.
  if (conflict) {
    throw CompatibilityRecipeError(CompatibilityRecipeError::Code::launchOptionConflict,
                                   {std::string(recipes::kInputSourceMarkerArgument)});
  }
  return true;
}

void prepare(std::uint64_t appID, const std::optional<Recipes>& recipes, const Manifest& manifest,
             Clock::time_point now, const Selector& selectABC,
             std::function<void(bool selected, std::exception_ptr error)> done, std::stop_token stop) {
  try {
    async::throwIfCancelled(stop);
    if (!requiresABC(appID, recipes, manifest, now)) {
      done(false, nullptr);
      return;
    }
  } catch (...) {
    done(false, std::current_exception());
    return;
  }
  // The callback may run after this function has returned, so it holds copies of the app ID,
  // `done` and the stop token and none of the reference parameters. That lets the outer prepare
  // pass a local State.
  selectABC([appID, done = std::move(done), stop](bool selected) {
    try {
      // A failed selection is reported as unavailable even if the launch was cancelled meanwhile,
      // since this check comes first.
      if (!selected) throw InputSourceLaunchWrapper::Failure::unavailable();
      async::throwIfCancelled(stop);
      core::KelmarLog::info("Prepare game input source",
                            "ABC confirmed before Steam launch appID=" + std::to_string(appID));
      done(true, nullptr);
    } catch (...) {
      done(false, std::current_exception());
    }
  });
}

void prepare(std::uint64_t appID, const std::optional<library::SteamInstalledGame>& fallbackGame, Done done,
             std::stop_token stop) {
  State state;
  try {
    state = currentState(appID, fallbackGame);
  } catch (...) {
    done(std::current_exception());
    return;
  }
  prepare(
      appID, state.recipes, state.manifest, Clock::now(), InputSourceLaunchService::selectABC,
      [appID, fallbackGame, done = std::move(done)](bool selected, std::exception_ptr error) {
        // No error with `selected` false means that the layout was not needed: done(nullptr) lets
        // the launch go on without a second reading.
        if (error || !selected) {
          done(error);
          return;
        }
        // The recipes may have changed while the selection ran; the second reading decides.
        try {
          const State again = currentState(appID, fallbackGame);
          // A recipe that was withdrawn, disabled or expired during the selection ends the launch
          // as cancelled; a conflict that appeared meanwhile is thrown by requiresABC and reaches
          // `done` through the catch below.
          if (!requiresABC(appID, again.recipes, again.manifest, Clock::now())) throw CancellationError();
          done(nullptr);
        } catch (...) {
          done(std::current_exception());
        }
      },
      stop);
}

}  // namespace kelmar::launch::InputSourceRecipePreparation
