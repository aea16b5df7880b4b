#pragma once
// A game's recipe standing per Steam account and the library-driven advisory
// candidates: whether a managed-manifest entry still describes what the recipes would
// write, whether Steam still holds what was written for an NW.js runtime entry, the
// games whose pending recipe needs a Steam restart, the protected games, and the
// user's switch of a game's recipes.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/compatibility/CompatibilityRecipePresentation.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "library/SteamLibraryInventory.h"
#include "recipes/CompatibilityRecipe.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"
#include "ui/presentation/CompatibilityRecipeAdvisory.h"

namespace kelmar::app::compatibility::CompatibilityRecipeViewModel {

using Presentations = std::map<uint64_t, CompatibilityRecipePresentation>;
using Inventory = std::vector<library::SteamInstalledGame>;

// The catalog revision, every launch recipe's id, and the ensured and removed arguments
// as the executor merges them.
bool launchOptionsMatch(const recipes::CompatibilityRecipeManagedEntry& entry,
                        const std::vector<recipes::CompatibilityRecipe>& recipes, int64_t catalogRevision);

// An NW.js runtime entry whose account still holds the launch options last written.
bool preservedNWJSProfileSatisfiesRecipe(const recipes::CompatibilityRecipeManagedEntry& entry,
                                         const std::optional<std::string>& currentLaunchOptions);

// Games at rest whose pending recipe needs a Steam restart, by app id.
std::vector<ui::CompatibilityRecipeAdvisoryCandidate> advisoryCandidates(const Inventory& inventory,
                                                                         const Presentations& presentations);

// Fully installed games whose plan reports high-confidence anti-cheat protection, by
// app id, labelled with the providers.
std::vector<ui::CompatibilityRecipeAdvisoryCandidate> protectedGameAdvisoryCandidates(
    const Inventory& inventory, const std::vector<graphics::plans::GraphicsBackendPlan>& plans);

// Turns the game's recipes off (true) or on again; throws the executor's error.
void setDisabled(bool disabled, uint64_t appID,
                 const recipes::CompatibilityRecipeExecutor& executor = recipes::CompatibilityRecipeExecutor());

}  // namespace kelmar::app::compatibility::CompatibilityRecipeViewModel
