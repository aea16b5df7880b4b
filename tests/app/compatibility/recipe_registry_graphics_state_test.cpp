// The recipe actions outside Steam's launch options: whether a graphics backend
// preference is in force, waits, or gives way to the game's local choice, and when it
// needs a restart; and whether the per-executable and image-path policies are written,
// waiting, or in conflict with another game's.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/compatibility/CompatibilityRecipeGraphicsState.h"
#include "graphics/plans/PlanFixtures.h"
#include "support/RecipeCatalogFixtures.h"
#include "support/TestSupport.h"

namespace kelmar::app::compatibility {
namespace {

namespace VM = CompatibilityRecipeViewModel;
namespace AppPolicies = recipes::CompatibilityRecipeAppPolicyInstaller;
using State = CompatibilityRecipePresentation::State;
using recipes::CompatibilityRecipeAction;
using Policy = CompatibilityRecipeAction::AppPolicy;
using Preference = CompatibilityRecipeAction::GraphicsPreference;
using graphics::plans::GraphicsBackend;
using graphics::plans::ManagedGraphicsManifest;
using Manifest = graphics::plans::GraphicsBackendInstaller::ManagedManifestState;

// A year ahead, so that expiry plays no part unless a test passes another time.
const auto kCatalogExpiry = std::chrono::system_clock::now() + std::chrono::hours(24 * 365);
// A reader that reports no value, for tests in which the era should have no influence.
const VM::GlobalEraReader kNoEra = [] { return std::nullopt; };

// Builds a recipe with a single graphics action. Passing no preference leaves the action without a
// backend, which is a case of its own below, and the game ID is text so that a malformed one such
// as x620 can be tried.
recipes::CompatibilityRecipe graphicsRecipe(std::optional<Preference> preference, std::string appID = "620") {
  CompatibilityRecipeAction action;
  action.type = CompatibilityRecipeAction::ActionType::graphicsBackend;
  action.backend = preference;
  return recipes::testing::recipeOfApp(std::move(appID), {action});
}

// Wraps the defaults as a manifest that was found and read, which the tests keep apart from
// Manifest::none() and Manifest::unreadable().
Manifest defaultsOf(std::vector<ManagedGraphicsManifest::AppDefault> defaults) {
  ManagedGraphicsManifest manifest;
  manifest.appDefaults = std::move(defaults);
  return Manifest::present(std::move(manifest));
}

// Each row checks two functions with the same recipes and manifest. The state also depends on the
// plans, while the restart answer is worked out without them, so a pending state does not imply a
// restart.
TEST(RecipeGraphicsState, StateAndRestartByPreferencePlanAndDefaults) {
  const auto plan = graphics::plans::testing::minimalPlan(620);  // analyses Game.exe
  auto protectedPlan = plan;
  // Only the override policy differs from the normal plan, so this alone turns the DXMT recipe
  // from active into a kept local preference.
  protectedPlan.overridePolicy = graphics::plans::GraphicsOverridePolicy::blockedProtectedGame;
  auto unscoped = plan;
  // The list is not empty but holds one blank name, which must count as having no executable to
  // scope the preference to.
  unscoped.analysis.executableNames = {""};
  struct Case {
    const char* name;
    std::vector<recipes::CompatibilityRecipe> recipes;
    std::vector<graphics::plans::GraphicsBackendPlan> plans;
    Manifest manifest;
    // No value means there is no graphics preference to report, which differs from one that is
    // pending.
    std::optional<State> state;
    bool restart;
  };
  using AD = ManagedGraphicsManifest::AppDefault;
  // Defaults count only for their own game: x.exe belongs to game 7, so game 620 has none and DXMT
  // is active. A restart is due when a default of game 620 names a backend other than the wanted
  // one, as with wineMetalGL under a DXMT recipe. Tool.exe already has DXMT but was not analysed,
  // so the state is pending without a restart. An unreadable manifest gives the same pair, since
  // nothing can be confirmed from it.
  const std::vector<Case> cases{
      {"no graphics recipe", {recipes::testing::recipeOfApp("620", {})}, {plan}, Manifest::none(), std::nullopt, false},
      {"a graphics action without preference", {graphicsRecipe(std::nullopt)}, {plan}, Manifest::none(), std::nullopt,
       false},
      {"an app id that is no number", {graphicsRecipe(Preference::dxmt, "x620")}, {plan}, Manifest::none(),
       State::pending, false},
      {"no plan for the game", {graphicsRecipe(Preference::dxmt)}, {}, Manifest::none(), State::pending, false},
      {"a plan without executable scope", {graphicsRecipe(Preference::dxmt)}, {unscoped}, Manifest::none(),
       State::pending, false},
      {"a protected game", {graphicsRecipe(Preference::dxmt)}, {protectedPlan}, Manifest::none(),
       State::localGraphicsPreferenceKept, false},
      {"D3DMetal without defaults", {graphicsRecipe(Preference::d3dmetal)}, {plan}, Manifest::none(), State::active,
       false},
      {"D3DMetal while a default remains", {graphicsRecipe(Preference::d3dmetal)}, {plan},
       defaultsOf({AD{"Game.exe", GraphicsBackend::dxmt, {}, 620}}), State::pending, true},
      {"DXMT without defaults", {graphicsRecipe(Preference::dxmt)}, {plan}, defaultsOf({AD{"x.exe", GraphicsBackend::d3DMetal, {}, 7}}),
       State::active, false},
      {"DXMT defaults for analysed names in another case", {graphicsRecipe(Preference::dxmt)}, {plan},
       defaultsOf({AD{"GAME.EXE", GraphicsBackend::dxmt, {}, 620}}), State::active, false},
      {"a DXMT default for an executable not analysed", {graphicsRecipe(Preference::dxmt)}, {plan},
       defaultsOf({AD{"Game.exe", GraphicsBackend::dxmt, {}, 620}, AD{"Tool.exe", GraphicsBackend::dxmt, {}, 620}}),
       State::pending, false},
      {"a default of another backend", {graphicsRecipe(Preference::dxmt)}, {plan},
       defaultsOf({AD{"Game.exe", GraphicsBackend::wineMetalGL, {}, 620}}), State::pending, true},
      {"an unreadable manifest", {graphicsRecipe(Preference::dxmt)}, {plan}, Manifest::unreadable(), State::pending,
       false},
      {"the first graphics recipe counts",
       {recipes::testing::recipeOfApp("620", {}), graphicsRecipe(Preference::d3dmetal), graphicsRecipe(Preference::dxmt)},
       {plan}, defaultsOf({AD{"Game.exe", GraphicsBackend::dxmt, {}, 620}}), State::pending, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VM::graphicsRecipeState(c.recipes, c.plans, c.manifest, kCatalogExpiry, {}, kNoEra), c.state);
    EXPECT_EQ(VM::graphicsRecipeRequiresRestart(620, c.recipes, c.manifest), c.restart);
  }
}

// The recipe's preference has to win when the plan is evaluated with it. If the plan ends on
// another backend, the result is the kept local choice and not pending, because waiting would not
// bring the recipe into force.
TEST(RecipeGraphicsState, ARecipeTheRunHistoryOrThePlanDoesNotRecommendKeepsTheLocalChoice) {
  // The game's plan cannot serve DXMT: the recipe is not what it will run.
  auto plan = graphics::plans::testing::minimalPlan(620);
  // DXMT is ruled out both as a candidate and through its component, so the recipe cannot move the
  // plan to it.
  plan.dxmt = graphics::plans::BackendCandidateState::initial(false, false);
  plan.component.available = false;
  EXPECT_EQ(VM::graphicsRecipeState({graphicsRecipe(Preference::dxmt)}, {plan}, Manifest::none(), kCatalogExpiry, {},
                                    kNoEra),
            State::localGraphicsPreferenceKept);
  // An expired catalog ends the recipe's preference, so the plan keeps its own backend.
  const auto fresh = graphics::plans::testing::minimalPlan(620);
  // The expiry, one hour in the past, is the only input that differs from the next call, which
  // returns active. That pins the change of state on the expiry.
  EXPECT_EQ(VM::graphicsRecipeState({graphicsRecipe(Preference::dxmt)}, {fresh}, Manifest::none(),
                                    std::chrono::system_clock::now() - std::chrono::hours(1), {}, kNoEra),
            State::localGraphicsPreferenceKept);
  // Reuses the plan from the call above. Had that evaluation altered it, this result could differ.
  EXPECT_EQ(VM::graphicsRecipeState({graphicsRecipe(Preference::dxmt)}, {fresh}, Manifest::none(), kCatalogExpiry, {},
                                    kNoEra),
            State::active)
      << "the caller's plans are copied, not changed";
}

// A game whose plan analysed Game.exe, installed on drive C: of a temporary bottle.
struct RegistryGame {
  // Owns the directory that the paths in inputs point into, so a RegistryGame must live as long as
  // its inputs are used.
  kelmar::testing::TempDir temp;
  VM::RegistryScopedInputs inputs;
  RegistryGame() {
    graphics::plans::GraphicsBackendPlan plan;
    // Matches the recipes made for "10"; a recipe for "99" finds no plan here.
    plan.steamAppID = 10;
    // A host path inside the folder mapped to drive C:. The mapping turns drive_c/Games/G with
    // Bin/Game.exe into C:\Games\G\Bin\Game.exe, the form in which the image-path table names it.
    plan.installRootPath = (temp / "drive_c/Games/G").string();
    plan.analysis.executableNames = {"Game.exe"};
    plan.analysis.executableRelativePaths = {"Bin/Game.exe"};
    // The executable really exists at the planned relative path, in contrast to Bin/None.exe,
    // which a later test uses for a refused action.
    kelmar::testing::writeFile(temp / "drive_c/Games/G/Bin/Game.exe", "MZ");
    inputs.plans = {plan};
    inputs.drives = {AppPolicies::Drive{'C', temp / "drive_c", {}}};
    // Every capability starts out ready, so a case that switches one off tests that one alone.
    inputs.pathsSupported = true;
    inputs.d3d12GuardReady = true;
    inputs.d3d11WrapperReady = true;
  }
  // Makes a policy manifest that was read successfully and lists the given value names per
  // executable. It covers policies keyed by executable name; the image-path table is a separate
  // input.
  static AppPolicies::ManifestState written(AppPolicies::ValueNames names) {
    AppPolicies::ManifestState state;
    state.kind = AppPolicies::ManifestState::Kind::present;
    state.manifest.executables = std::move(names);
    return state;
  }
};

// Policies without an image path are looked up by executable name, and the name must match
// exactly: game.exe does not stand for Game.exe. An enabled policy must also be one the bottle and
// runtime can honour, whereas a disabled one is active with nothing written and the guard not
// ready.
TEST(RegistryScopedState, PerExecutablePoliciesAreActiveOnlyWhenWrittenUnderTheirName) {
  using recipes::testing::appPolicyAction;
  using recipes::testing::recipeOfApp;
  // No path is given, which makes this a policy for the executable's name, not for one image.
  const auto compat = recipeOfApp("10", {appPolicyAction(Policy::d3d12CompatFixes, true)});
  struct Case {
    const char* name;
    std::vector<recipes::CompatibilityRecipe> recipes;
    std::function<void(VM::RegistryScopedInputs&)> change;
    State state;
  };
  const std::vector<Case> cases{
      {"no recipes", {}, nullptr, State::active},
      {"written under the executable's name", {compat},
       [](auto& in) { in.policyManifest = RegistryGame::written({{"Game.exe", {"D3D12CompatFixes"}}}); }, State::active},
      {"nothing written yet", {compat}, nullptr, State::pending},
      {"written under another case of the name", {compat},
       [](auto& in) { in.policyManifest = RegistryGame::written({{"game.exe", {"D3D12CompatFixes"}}}); }, State::pending},
      {"an unreadable manifest", {compat},
       [](auto& in) { in.policyManifest.kind = AppPolicies::ManifestState::Kind::unreadable; }, State::pending},
      {"an enabled policy the bottle cannot honour", {compat},
       [](auto& in) {
         // The value is written correctly here, so the state would be active if the guard were
         // ready. Without this line the case would be pending merely because nothing was written.
         in.policyManifest = RegistryGame::written({{"Game.exe", {"D3D12CompatFixes"}}});
         in.d3d12GuardReady = false;
       },
       State::pending},
      {"the same policy disabled while the guard is not ready",
       {recipeOfApp("10", {appPolicyAction(Policy::d3d12CompatFixes, false)})},
       [](auto& in) { in.d3d12GuardReady = false; }, State::active},
      {"an enabled policy without a plan to place it", {recipeOfApp("99", {appPolicyAction(Policy::standardDisplayMode, true)})},
       nullptr, State::pending},
      {"a runtime that cannot honour it", {compat},
       [](auto& in) {
         in.policyManifest = RegistryGame::written({{"Game.exe", {"D3D12CompatFixes"}}});
         // The bottle is ready and the value is written; the runtime's lack of support is enough
         // to hold the state at pending.
         in.unsupported = {Policy::d3d12CompatFixes};
       },
       State::pending},
      {"a game among the catalog's path conflicts", {compat},
       [](auto& in) {
         in.policyManifest = RegistryGame::written({{"Game.exe", {"D3D12CompatFixes"}}});
         // Game 10 stands in the list of conflicting games. The conflict is reported even though
         // the executable's own policy is written as wanted.
         in.catalogPaths = AppPolicies::PathPolicies{{}, {}, {10}};
       },
       State::pathPolicyConflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh game for each case keeps one case's changes out of the next.
    RegistryGame game;
    // Cases that keep the default inputs carry a null change, and calling an empty std::function
    // would throw.
    if (c.change) c.change(game.inputs);
    EXPECT_EQ(VM::registryScopedState(c.recipes, game.inputs), c.state);
  }
}

// Image paths are compared without regard to ASCII case, unlike the executable names in the test
// above. The policies listed for a path must agree too, so the right path with rosettaCpuFidelity
// instead of standardDisplayMode stays pending.
TEST(RegistryScopedState, ImagePathPoliciesAreActiveWhenTheWrittenTableMatchesIgnoringASCIICase) {
  using recipes::testing::appPolicyAction;
  using recipes::testing::recipeOfApp;
  // The third argument, relative to the game's install folder, makes this an image-path policy.
  const auto paths = recipeOfApp("10", {appPolicyAction(Policy::standardDisplayMode, true, "Bin/Game.exe")});
  // The expected table key: drive C: from the fixture, then its install folder, then the recipe's
  // relative path.
  const std::string image = "C:\\Games\\G\\Bin\\Game.exe";
  struct Case {
    const char* name;
    std::function<void(VM::RegistryScopedInputs&)> change;
    State state;
  };
  const std::vector<Case> cases{
      {"written as wanted", [&](auto& in) { in.writtenPaths = AppPolicies::PathTable{{image, {Policy::standardDisplayMode}}}; },
       State::active},
      {"written in another ASCII case",
       [&](auto& in) {
         // Drive letter, folders and file name all differ in case from the wanted image, yet the
         // entry counts as the same one.
         in.writtenPaths = AppPolicies::PathTable{{"c:\\GAMES\\g\\bin\\game.EXE", {Policy::standardDisplayMode}}};
       },
       State::active},
      {"no written table", nullptr, State::pending},
      {"written with other policies",
       [&](auto& in) { in.writtenPaths = AppPolicies::PathTable{{image, {Policy::rosettaCpuFidelity}}}; },
       State::pending},
      {"a runtime that does not read the table",
       [&](auto& in) {
         in.writtenPaths = AppPolicies::PathTable{{image, {Policy::standardDisplayMode}}};
         // The table is written exactly as wanted, but an entry the runtime does not read has no
         // effect, so it must not be shown as active.
         in.pathsSupported = false;
       },
       State::pending},
      {"the catalog's table is empty while entries are wanted",
       [&](auto& in) {
         in.writtenPaths = AppPolicies::PathTable{{image, {Policy::standardDisplayMode}}};
         // Set but empty, which is not the same as leaving it unset as the other cases do. The
         // written table fits the recipe, yet the catalog's own table lacks the wanted entry, and
         // that keeps the state pending.
         in.catalogTable = AppPolicies::PathTable{};
       },
       State::pending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryGame game;
    if (c.change) c.change(game.inputs);
    EXPECT_EQ(VM::registryScopedState({paths}, game.inputs), c.state);
  }
  // A refused image-path action keeps the state pending.
  RegistryGame game;
  // The first action is fully satisfied by this table. Only the second, for an executable that
  // neither the plan nor the disk has, holds the result back, so one refused action is not hidden
  // by another that succeeded.
  game.inputs.writtenPaths = AppPolicies::PathTable{{image, {Policy::standardDisplayMode}}};
  EXPECT_EQ(VM::registryScopedState({recipeOfApp("10", {appPolicyAction(Policy::standardDisplayMode, true, "Bin/Game.exe"),
                                                         appPolicyAction(Policy::rosettaCpuFidelity, true, "Bin/None.exe")})},
                                    game.inputs),
            State::pending);
}

// RegistryGame fills in plans, drives and readiness flags but no bottle. A native file action
// cannot be confirmed from those, so it is reported as pending and not passed over as if there
// were nothing to do.
TEST(RegistryScopedState, NativeFileActionsNeedTheBottle) {
  CompatibilityRecipeAction action;
  action.type = CompatibilityRecipeAction::ActionType::nativeFileOverride;
  RegistryGame game;
  EXPECT_EQ(VM::registryScopedState({recipes::testing::recipeOfApp("10", {action})}, game.inputs), State::pending);
}

}  // namespace
}  // namespace kelmar::app::compatibility
