/*
 * Builds the table of callbacks through which the Library page reads and changes recipe and
 * runtime-profile state. The builder binds the callbacks to one set of paths and one set of
 * factories, both held in shared constant objects that outlive the call. A callback runs its
 * factories only when it is invoked, then passes the results and the matching path to the view
 * model, plan store or executor that does the work. Absent results are handed back to the page as
 * they are.
 */
#include "app/compatibility/CompatibilityLibraryRecipeServices.h"

#include <chrono>
#include <utility>

#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/KelmarLog.h"
#include "graphics/plans/GraphicsBackendRecipeFacts.h"
#include "nwjs/NWJSRuntimeLaunchService.h"
#include "recipes/CompatibilityRecipeCatalogStore.h"

namespace kelmar::app::compatibility::CompatibilityLibraryRecipeServices {
namespace Plans = graphics::plans::GraphicsBackendPlanStore;
using Services = ui::LibraryRecipeServices;

Locations Locations::standard() {
  return {core::BottleManager::steamBottleURL(), core::AppPaths::compatibilityBackendPlansURL(),
          core::AppPaths::compatibilityRecipesDir(), CompatibilityRecipeViewModel::PresentationSources::standard()};
}

// The evaluation seams are built here at once. The other three members are lambdas, so the shared
// NW.js service is not touched until its flag is asked for.
Makers Makers::standard() {
  Makers makers;
  makers.executor = [] { return recipes::CompatibilityRecipeExecutor(); };
  makers.verifier = [] { return recipes::CompatibilityRecipeCatalogVerifier::current(); };
  makers.evaluation = CompatibilityRuntimeProfileViewModel::EvaluationSeams::standard();
  makers.automaticNWJSLaunchEnabled = [] { return nwjs::NWJSRuntimeLaunchService::shared().automaticLaunchEnabled(); };
  return makers;
}

std::shared_ptr<const Services> files(Locations locations, Makers makers, std::function<void()> launchSteam) {
  auto services = std::make_shared<Services>();
  // The callbacks capture these pointers, not the values, so copying the table or one of its
  // functions copies no paths and every copy keeps using the same locations.
  const auto at = std::make_shared<const Locations>(std::move(locations));
  const auto make = std::make_shared<const Makers>(std::move(makers));
  services->automaticNWJSLaunchEnabled = [make] { return make->automaticNWJSLaunchEnabled(); };
  services->presentations = [at, make](const Services::Inventory& inventory, bool automatic) {
    const recipes::CompatibilityRecipeCatalogStore store(at->recipesDir);
    // The time is taken inside the callback, so each call judges the catalog against the moment of
    // that call and not against the moment the table was built.
    return CompatibilityRecipeViewModel::presentations(inventory, at->steamPrefixURL, std::chrono::system_clock::now(),
                                                       make->verifier(), store, make->executor(), automatic,
                                                       at->sources);
  };
  services->setRecipeDisabled = [make](bool disabled, std::uint64_t appID) {
    CompatibilityRecipeViewModel::setDisabled(disabled, appID, make->executor());
  };
  services->recipePreferences = [at, make](const Services::Inventory& inventory) -> std::optional<Services::Preferences> {
    const recipes::CompatibilityRecipeCatalogStore store(at->recipesDir);
    const auto facts =
        Plans::recipeFacts(inventory, std::chrono::system_clock::now(), make->verifier(), store, make->executor());
    // Absent facts stay distinguishable from facts with empty preferences: the first gives
    // nullopt, the second an empty value.
    if (!facts) return std::nullopt;
    return facts->preferences;
  };
  services->setRecipeControl = [at](std::uint64_t appID, const std::optional<Services::RecipePreference>& recipe) {
    // This switch goes to the backend plans document and needs no executor, unlike the recipe and
    // NW.js switches, which go through one.
    Plans::setRecipeControl(appID, recipe, at->backendPlansURL);
  };
  services->runtimeProfilePresentation = [at, make](const library::SteamInstalledGame& game,
                                                    const std::optional<Services::Plan>& plan, bool steamMayBeUsing,
                                                    std::optional<bool> automatic) {
    return CompatibilityRuntimeProfileViewModel::presentation(game, plan, steamMayBeUsing, at->steamPrefixURL,
                                                              make->executor(), automatic, make->evaluation);
  };
  services->setNWJSAutomaticDisabled = [make](bool disabled, std::uint64_t appID) {
    make->executor().setNWJSAutomaticDisabled(disabled, appID);
  };
  services->releaseRuntimeProfileClaim = [at, make](std::uint64_t appID) {
    return make->executor().releaseRuntimeProfileClaim(appID, at->steamPrefixURL);
  };
  services->restoreRuntimeProfile = [at, make](std::uint64_t appID) {
    return CompatibilityRuntimeProfileViewModel::rollback(appID, at->steamPrefixURL, make->executor());
  };
  // An empty function passed in stays empty in the table.
  services->launchSteam = std::move(launchSteam);
  services->logFailure = [](std::string_view operation, const std::exception_ptr& error) {
    core::KelmarLog::failure(operation, error);
  };
  return services;
}

std::shared_ptr<const Services> live(std::function<void()> launchSteam) {
  return files(Locations::standard(), Makers::standard(), std::move(launchSteam));
}

}  // namespace kelmar::app::compatibility::CompatibilityLibraryRecipeServices
