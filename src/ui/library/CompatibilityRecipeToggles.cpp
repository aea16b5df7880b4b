/*
 * Puts a recipe flip on screen before its writes are done, then lets freshly computed
 * presentations take over. Shared state sits in the library model: a generation number decides
 * which refresh may land, and a sequence number decides which shown targets outlast it. A flip
 * goes in a fixed order: show the target, write the manifest, align the plan, start a refresh. A
 * failed write withdraws the target and raises the page's alert. Work handed to the main thread
 * for later reaches this object through a weak handle, while a worker's result goes straight to
 * the model.
 */
#include "ui/library/CompatibilityRecipeToggles.h"

#include <utility>

#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui {
namespace {
constexpr std::string_view kNotSaved = "The compatibility fix setting could not be saved.";
}

// self_ owns a small heap cell that holds this pointer. Posted tasks keep only a weak_ptr to the
// cell, so once this object is destroyed their lock() fails and they do nothing.
CompatibilityRecipeToggles::CompatibilityRecipeToggles(CompatibilityLibraryModel& library,
                                                       std::shared_ptr<const LibraryRecipeServices> services, Page page)
    : library_(library),
      services_(std::move(services)),
      page_(std::move(page)),
      self_(std::make_shared<CompatibilityRecipeToggles*>(this)) {}

CompatibilityRecipeToggles::~CompatibilityRecipeToggles() = default;

// Reads the generation, the target sequence and the automatic-launch setting here on the main
// thread, because the job runs on a worker and must not touch the model. The returned function
// carries the result back and applies it.
void CompatibilityRecipeToggles::refreshRecipePresentations(const Inventory& inventory, std::function<void()> done) {
  const int generation = library_.nextRecipePresentationGeneration();
  const int sequenceAtStart = library_.recipeTargetSequence();
  const bool automatic = services_->automaticNWJSLaunchEnabled && services_->automaticNWJSLaunchEnabled();
  auto* library = &library_;
  library_.detach(CompatibilityLibraryModel::kJobRecipePresentations,
                  [services = services_, inventory, automatic, library, generation, sequenceAtStart,
                   done = std::move(done)]() -> std::function<void()> {
                    auto presentations = std::make_shared<CompatibilityLibraryModel::RecipePresentations>();
                    // On an exception the shared result stays empty, and an empty result that is
                    // still current replaces the presentations shown before.
                    try {
                      *presentations = services->presentations(inventory, automatic);
                    } catch (...) {
                      // Reads only; a failure shows as no presentations.
                    }
                    return [library, generation, sequenceAtStart, presentations, done] {
                      // Another refresh started meanwhile has raised the generation, so this
                      // result is dropped. With generation 7 here and 8 in the model, nothing is
                      // written, yet done still runs below.
                      if (library->recipePresentationGeneration() == generation) {
                        // Targets of flips after this refresh began stay until a later one.
                        std::map<std::uint64_t, RecipeEnabledTarget> kept;
                        for (const auto& [appID, target] : library->recipeEnabledTargets()) {
                          // With sequenceAtStart 4, a target numbered 4 is dropped because these
                          // presentations were computed after it, while one numbered 5 came later
                          // and stays on show.
                          if (target.sequence > sequenceAtStart) kept.emplace(appID, target);
                        }
                        library->setRecipeState(std::move(*presentations), std::move(kept));
                      }
                      if (done) done();
                    };
                  });
}

void CompatibilityRecipeToggles::refreshRecipePresentations() {
  // Raising the generation now, before the posted task runs, keeps a result already under way from
  // landing in between and showing the state before the flip. The posted refresh raises it once
  // more for itself.
  library_.nextRecipePresentationGeneration();
  std::weak_ptr<CompatibilityRecipeToggles*> weak = self_;
  library_.mainThread().post([weak, inventory = library_.localInventory()] {
    if (const auto self = weak.lock()) (*self)->refreshRecipePresentations(inventory);
  });
}

RecipeEnabledTarget CompatibilityRecipeToggles::showRecipeEnabledTarget(bool enabled, std::uint64_t appID) {
  return library_.showRecipeEnabledTarget(enabled, appID);
}

void CompatibilityRecipeToggles::clearRecipeEnabledTarget(const RecipeEnabledTarget& target, std::uint64_t appID) {
  library_.clearRecipeEnabledTarget(target, appID);
}

std::optional<LibraryRecipeServices::Preferences> CompatibilityRecipeToggles::recipePreferences() const {
  return services_->recipePreferences(library_.localInventory());
}

// Turning off passes no preference, which takes the plan from the recipe. Turning on passes the
// game's catalog preference, or none if the catalog has no entry for it. An exception from reading
// the preferences or from writing gives false, which makes setRecipeEnabled undo its manifest
// write.
bool CompatibilityRecipeToggles::alignPlan(bool enabled, std::uint64_t appID) {
  try {
    if (!enabled) {
      services_->setRecipeControl(appID, std::nullopt);
      return true;
    }
    // Unknown facts leave the plan as it is.
    const auto preferences = recipePreferences();
    if (!preferences) return true;
    const auto found = preferences->find(appID);
    services_->setRecipeControl(appID, found == preferences->end()
                                           ? std::nullopt
                                           : std::optional<LibraryRecipeServices::RecipePreference>(found->second));
    return true;
  } catch (...) {
    return false;
  }
}

void CompatibilityRecipeToggles::setRecipeEnabled(bool enabled, std::uint64_t appID) {
  // One graphics change of a game at a time; nothing else is checked here.
  if (library_.applyingBackendAppID() == appID) return;
  // Kept so that a failure withdraws exactly this target and not one set by a later flip.
  const auto target = showRecipeEnabledTarget(enabled, appID);
  try {
    services_->setRecipeDisabled(!enabled, appID);
  } catch (...) {
    clearRecipeEnabledTarget(target, appID);
    page_.showError(L10n::tr(kNotSaved));
    return;
  }
  const bool planWritten = alignPlan(enabled, appID);
  if (!planWritten) {
    try {
      // Reverses the manifest write so that manifest and plan agree again. Turning on first wrote
      // disabled = false, so this writes disabled = true.
      services_->setRecipeDisabled(enabled, appID);
    } catch (...) {
      // The manifest stays as the flip left it; the refresh below shows what holds.
    }
    clearRecipeEnabledTarget(target, appID);
  }
  // Only posts the refresh, which therefore starts after the rest of this function, and runs after
  // a failed plan write too.
  refreshRecipePresentations();
  library_.applyCompatibilityData(library_.localRecords(), library_.localInventory(),
                                  library_.storedPlansOr(library_.backendPlans()));
  if (!planWritten) {
    page_.showError(L10n::tr(kNotSaved));
    return;
  }
  std::weak_ptr<CompatibilityRecipeToggles*> weak = self_;
  library_.mainThread().post([weak] {
    if (const auto self = weak.lock(); self && (*self)->page_.refreshRuntimeProfilePresentation)
      (*self)->page_.refreshRuntimeProfilePresentation();
  });
}

// Leaves the plan alone, unlike setRecipeEnabled. The caller keeps the returned target and hands
// it to restoreReleasedRecipe if its own save fails.
std::optional<RecipeEnabledTarget> CompatibilityRecipeToggles::releaseRecipe(std::uint64_t appID) {
  const auto target = showRecipeEnabledTarget(false, appID);
  try {
    services_->setRecipeDisabled(true, appID);
  } catch (...) {
    clearRecipeEnabledTarget(target, appID);
    page_.showError(L10n::tr(kNotSaved));
    return std::nullopt;
  }
  refreshRecipePresentations();
  return target;
}

void CompatibilityRecipeToggles::restoreReleasedRecipe(const RecipeEnabledTarget& target, std::uint64_t appID) {
  try {
    services_->setRecipeDisabled(false, appID);
  } catch (...) {
    // The refresh below shows what the manifest holds.
  }
  clearRecipeEnabledTarget(target, appID);
  // Shown before the posted refresh reads the sequence, so that refresh's presentations can
  // replace this target.
  showRecipeEnabledTarget(true, appID);
  refreshRecipePresentations();
  page_.showError(L10n::tr(kNotSaved));
}

}  // namespace kelmar::ui
