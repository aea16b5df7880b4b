#pragma once
// Whether a game's recipe actions outside Steam's launch options are in force: the
// graphics backend preference, and the per-executable and image-path application
// policies. Pure rules over values the caller has read; the only files they read are
// the Steam bottle's WineMetalGL era and, for native-file actions, its user.reg.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/compatibility/CompatibilityRecipePresentation.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/plans/vocabulary/GraphicsBackendInstaller.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "library/SteamLibraryInventory.h"
#include "recipes/CompatibilityRecipe.h"
#include "recipes/CompatibilityRecipeAppPolicyInstaller.h"
#include "recipes/CompatibilityRecipeAppPolicyPaths.h"

namespace kelmar::app::compatibility::CompatibilityRecipeViewModel {

using State = CompatibilityRecipePresentation::State;
using Recipes = std::vector<recipes::CompatibilityRecipe>;
using Plans = std::vector<graphics::plans::GraphicsBackendPlan>;
using Date = std::chrono::system_clock::time_point;

// The Steam bottle's WineMetalGL era, which the run history is bound with.
using GlobalEraReader =
    std::function<std::optional<graphics::plans::GraphicsBackendPlanStore::WineMetalGLGlobalEra>()>;
GlobalEraReader standardGlobalEraReader();

// Absent when the recipes prefer no backend; otherwise active, pending, or the game's
// local graphics choice kept.
std::optional<State> graphicsRecipeState(const Recipes& recipes, const Plans& plans,
                                         const graphics::plans::GraphicsBackendInstaller::ManagedManifestState& manifest,
                                         Date catalogExpiry,
                                         const std::vector<history::LocalCompatibilityRunRecord>& records,
                                         const GlobalEraReader& globalEra = standardGlobalEraReader());

// Whether the bottle's per-application graphics defaults must change for the
// recipe's backend to take effect.
bool graphicsRecipeRequiresRestart(uint64_t appID, const Recipes& recipes,
                                   const graphics::plans::GraphicsBackendInstaller::ManagedManifestState& manifest);

// What the caller read for the registry-scoped state.
struct RegistryScopedInputs {
  Plans plans;
  recipes::CompatibilityRecipeAppPolicyInstaller::ManifestState policyManifest;
  // The image-path table last applied; absent without a record.
  std::optional<recipes::CompatibilityRecipeAppPolicyInstaller::PathTable> writtenPaths;
  bool d3d12GuardReady = false;
  bool d3d11WrapperReady = false;
  recipes::CompatibilityRecipeAppPolicyInstaller::PolicySet unsupported;
  std::vector<recipes::CompatibilityRecipeAppPolicyInstaller::Drive> drives;
  bool pathsSupported = false;
  // The path policies and the table of every enabled recipe of the catalog.
  std::optional<recipes::CompatibilityRecipeAppPolicyInstaller::PathPolicies> catalogPaths;
  std::optional<recipes::CompatibilityRecipeAppPolicyInstaller::PathTable> catalogTable;
  std::vector<library::SteamInstalledGame> inventory;
  std::optional<std::filesystem::path> steamPrefixURL;
};

// Active, pending or pathPolicyConflict.
State registryScopedState(const Recipes& recipes, const RegistryScopedInputs& inputs);

}  // namespace kelmar::app::compatibility::CompatibilityRecipeViewModel
