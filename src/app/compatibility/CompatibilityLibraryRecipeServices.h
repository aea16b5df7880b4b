#pragma once
// The Library page's recipe switches and runtime-profile row over the application's
// documents and the Steam bottle: the recipe presentations, the recipe manifest's two
// per-game switches, the recipe control of a game's plan, the runtime profile's
// evaluation, claim release and rollback. Each use makes its executor, verifier and
// catalog store anew, so each reads the documents as they are at that moment.
#include <filesystem>
#include <functional>
#include <memory>

#include "app/compatibility/CompatibilityRecipePresentations.h"
#include "app/compatibility/CompatibilityRuntimeProfileViewModel.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "ui/library/CompatibilityRecipeToggles.h"

namespace kelmar::app::compatibility::CompatibilityLibraryRecipeServices {

struct Locations {
  std::filesystem::path steamPrefixURL;   // the Steam bottle
  std::filesystem::path backendPlansURL;  // backend-plans.json
  std::filesystem::path recipesDir;       // the catalog cache's folder
  CompatibilityRecipeViewModel::PresentationSources sources;
  static Locations standard();
};

struct Makers {
  std::function<recipes::CompatibilityRecipeExecutor()> executor;
  std::function<recipes::CompatibilityRecipeCatalogVerifier()> verifier;
  CompatibilityRuntimeProfileViewModel::EvaluationSeams evaluation;
  // The NW.js launch service's flag; the shared service's by default.
  std::function<bool()> automaticNWJSLaunchEnabled;
  static Makers standard();
};

std::shared_ptr<const ui::LibraryRecipeServices> files(Locations locations, Makers makers,
                                                       std::function<void()> launchSteam);
// The application's own locations and makers.
std::shared_ptr<const ui::LibraryRecipeServices> live(std::function<void()> launchSteam);

}  // namespace kelmar::app::compatibility::CompatibilityLibraryRecipeServices
