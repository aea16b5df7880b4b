/*
 * Saves a game's two graphics settings and builds the functions that carry the writes. A DXMT
 * change first looks for a recipe that governs the game's backend and, if there is one, asks
 * before releasing it; a MetalFX change goes straight to the write. Both writes run as library
 * jobs through a plan refresh queue, and both end in finishSave. The library's
 * applyingBackendAppID is the shared guard: it is set before the job starts and cleared when the
 * job's completion has run.
 */
#include "ui/library/CompatibilityGraphicsSettings.h"

#include <exception>
#include <memory>
#include <utility>

#include "core/AppPaths.h"
#include "graphics/plans/GraphicsBackendPlanRefreshQueue.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/prefix/metalfx/MetalFXSupport.h"

namespace kelmar::ui {

namespace fs = std::filesystem;
using graphics::plans::ForcedBackendPreference;
using graphics::plans::GraphicsBackendPlanRefreshQueue;

namespace {

// The DLSS scan, common to both forms.
CompatibilityGraphicsSeams scanSeams(const fs::path& plansURL) {
  // Only the scan is filled in here; the caller must add the two preference writers, which stay
  // empty functions until then.
  CompatibilityGraphicsSeams seams;
  seams.scanDLSS = [plansURL](const library::SteamInstalledGame& game) {
    // Called on a worker of the shared pool: the scan runs right here.
    return graphics::prefix::MetalFXSupport::shipsDLSSNow(game, plansURL);
  };
  return seams;
}

}  // namespace

// Two layers: the dependencies are what the queue runs to write the store at this path, and the
// seams are what the page calls to get into the queue.
CompatibilityGraphicsSeams CompatibilityGraphicsSeams::files(const fs::path& plansURL) {
  auto seams = scanSeams(plansURL);
  GraphicsBackendPlanRefreshQueue::Dependencies dependencies;
  dependencies.setBackendPreference = [plansURL](std::uint64_t appID, ForcedBackendPreference preference, bool releasing) {
    graphics::plans::GraphicsBackendPlanStore::setBackendPreference(appID, preference, releasing, plansURL);
  };
  dependencies.setMetalFXPreference = [plansURL](std::uint64_t appID, bool enabled) {
    graphics::plans::GraphicsBackendPlanStore::setMetalFXPreference(appID, enabled, plansURL);
  };
  // Both writers share this one queue, so backend and MetalFX changes take turns with each other.
  // The shared pointer keeps it alive as long as a copy of either function exists.
  auto queue = std::make_shared<GraphicsBackendPlanRefreshQueue>(std::move(dependencies));
  seams.setBackendPreference = [queue](std::uint64_t appID, ForcedBackendPreference preference, bool releasing) {
    queue->setBackendPreference(appID, preference, releasing);
  };
  seams.setMetalFXPreference = [queue](std::uint64_t appID, bool enabled) { queue->setMetalFXPreference(appID, enabled); };
  return seams;
}

// The shared queue is looked up at each write, not when the seams are built.
CompatibilityGraphicsSeams CompatibilityGraphicsSeams::live() {
  auto seams = scanSeams(core::AppPaths::compatibilityBackendPlansURL());
  seams.setBackendPreference = [](std::uint64_t appID, ForcedBackendPreference preference, bool releasing) {
    GraphicsBackendPlanRefreshQueue::shared().setBackendPreference(appID, preference, releasing);
  };
  seams.setMetalFXPreference = [](std::uint64_t appID, bool enabled) {
    GraphicsBackendPlanRefreshQueue::shared().setMetalFXPreference(appID, enabled);
  };
  return seams;
}

namespace CompatibilityGraphicsSettings {

namespace {

// The end of every save: the saved plans re-applied, then the guard cleared.
void finishSave(CompatibilityLibraryModel& library) {
  // Reloading comes before clearing, so anything the reload sets off still finds the guard set and
  // cannot start another save.
  library.reloadAndApplyPlans();
  library.setApplyingBackendAppID(std::nullopt);
}

}  // namespace

void setUseDXMT(const GraphicsSettingsPage& page, bool enabled, std::uint64_t appID) {
  auto& library = *page.library;
  if (library.applyingBackendAppID()) return;
  // A pending on/off change of the game's recipe comes first.
  if (library.recipeEnabledTargets().count(appID)) return;
  // With no recipe in charge there is nothing to release, so the choice is saved without a
  // question.
  if (!activeBackendRecipe(page, appID)) {
    applyUseDXMT(page, enabled, appID, false);
    return;
  }
  // Without a way to ask there is no consent, and the change is dropped.
  if (!page.requestFixRelease) return;
  // The page is captured by value because the answer may come after this call has returned. The
  // guard is not held while the question is open, which is why applyUseDXMT checks it again.
  page.requestFixRelease([page, enabled, appID] { applyUseDXMT(page, enabled, appID, true); });
}

std::optional<RecipePreference> activeBackendRecipe(const GraphicsSettingsPage& page, std::uint64_t appID) {
  const auto& library = *page.library;
  // A page without this function counts as one whose catalog state is unknown, and the plans
  // decide.
  const auto preferences = page.recipePreferences ? page.recipePreferences() : std::nullopt;
  // A known answer decides alone, even against recipe fields left in the plan.
  if (preferences) {
    const auto found = preferences->find(appID);
    if (found == preferences->end()) return std::nullopt;
    return found->second;
  }
  for (const auto& plan : library.backendPlans()) {
    if (plan.steamAppID != appID) continue;
    // Both fields are needed; a plan with only one of them counts as no recipe. The first plan
    // found for the game settles it either way.
    if (plan.recipeBackendPreference && plan.recipeBackendExpiresAt)
      return RecipePreference{*plan.recipeBackendPreference, *plan.recipeBackendExpiresAt};
    return std::nullopt;
  }
  return std::nullopt;
}

void applyUseDXMT(const GraphicsSettingsPage& page, bool enabled, std::uint64_t appID, bool releasingRecipe) {
  auto& library = *page.library;
  if (library.applyingBackendAppID()) return;
  const auto& seams = library.environment().graphics;
  std::optional<RecipeEnabledTarget> kept;
  // The release comes before the guard is set, so giving up here leaves nothing to clear.
  if (releasingRecipe) {
    if (page.releaseRecipe) kept = page.releaseRecipe(appID);
    if (!kept) {
      // Only a page that has no release function gets the alert here; a release that failed has
      // already told the user.
      if (!page.releaseRecipe && page.showError) page.showError(kSaveFailed);
      return;
    }
  }
  library.setApplyingBackendAppID(appID);
  // Switching off is saved as a choice of its own, dxmtOff, not as the absence of one.
  const auto preference = enabled ? ForcedBackendPreference::dxmt : ForcedBackendPreference::dxmtOff;
  library.runJob(
      CompatibilityLibraryModel::kJobGraphicsSetting,
      [save = seams.setBackendPreference, appID, preference, releasingRecipe] { save(appID, preference, releasingRecipe); },
      [page, appID, kept](std::exception_ptr failure) {
        auto& library = *page.library;
        if (failure) {
          // Putting the recipe back also reports the failure, so the alert is left to the other
          // case; otherwise the user would be told twice.
          if (kept && page.restoreReleasedRecipe) {
            page.restoreReleasedRecipe(*kept, appID);
          } else if (page.showError) {
            page.showError(kSaveFailed);
          }
        }
        // Runs after success and failure alike; if it were skipped, the guard would stay set and
        // later changes for every game would be dropped.
        finishSave(library);
      });
}

// Recipes are not consulted, as they govern only the backend. The guard is the one the DXMT choice
// uses, so a save of either setting holds off the other, for all games.
void setMetalFX(const GraphicsSettingsPage& page, bool enabled, std::uint64_t appID) {
  auto& library = *page.library;
  if (library.applyingBackendAppID()) return;
  library.setApplyingBackendAppID(appID);
  library.runJob(
      CompatibilityLibraryModel::kJobGraphicsSetting,
      [save = library.environment().graphics.setMetalFXPreference, appID, enabled] { save(appID, enabled); },
      [page](std::exception_ptr failure) {
        if (failure && page.showError) page.showError(kSaveFailed);
        finishSave(*page.library);
      });
}

}  // namespace CompatibilityGraphicsSettings

}  // namespace kelmar::ui
