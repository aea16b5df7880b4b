/*
 * Reads the cached catalog, the managed manifest, the Steam accounts and the bottle's records,
 * then turns them into one presentation per app id. presentations() gathers these inputs and hands
 * them to evaluate() through Shared, so every game is judged against the same snapshot. evaluate()
 * settles the state first, by a fixed precedence, because the restart flag depends on it. An
 * unusable catalog or manifest ends in an empty result, while unreadable plans or run history
 * leave just that input empty. pendingAdvisorySnapshot() takes the same path over a fresh library
 * scan and narrows the outcome to advisory candidates.
 */
#include "app/compatibility/CompatibilityRecipePresentations.h"

#include <algorithm>
#include <map>
#include <string>

#include "app/compatibility/CompatibilityRecipeCatalogCache.h"
#include "app/compatibility/CompatibilityRecipeGraphicsState.h"
#include "app/compatibility/CompatibilityRuntimeProfileViewModel.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/plans/vocabulary/GraphicsBackendInstaller.h"
#include "graphics/wiring/DXGIDriverVersionRuntimeInstaller.h"
#include "graphics/wiring/GraphicsBackendRouting.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "library/BottleDrives.h"
#include "nwjs/NWJSRuntimeLaunchPreparation.h"
#include "platform/UserDefaults.h"
#include "recipes/CompatibilityRecipeAppPolicyInstaller.h"
#include "recipes/CompatibilityRecipeAppPolicyPaths.h"
#include "recipes/CompatibilityRecipeLaunchCoordinator.h"
#include "recipes/SteamLaunchOptions.h"

namespace kelmar::app::compatibility::CompatibilityRecipeViewModel {
namespace {

namespace fs = std::filesystem;
using recipes::CompatibilityRecipe;
using recipes::CompatibilityRecipeExecutor;
using recipes::CompatibilityRecipeManagedManifest;
using ActionType = recipes::CompatibilityRecipeAction::ActionType;
namespace Installer = recipes::CompatibilityRecipeAppPolicyInstaller;
namespace dxgi = graphics::wiring::DXGIDriverVersionRuntimeInstaller;

// Compared as a whole vector with the merged ensure list, so a recipe that ensures this marker
// plus one more argument is not profile-only.
const std::vector<std::string> kNWJSArguments{std::string(recipes::kNWJSRuntimeMarkerArgument)};

// Gathers the lists of one action type in recipe order, then action order, and merges them with
// the same call launchOptionsMatch uses, so both sides see arguments combined alike.
std::vector<std::string> mergedArguments(const std::vector<CompatibilityRecipe>& recipes, ActionType type) {
  std::vector<std::vector<std::string>> lists;
  for (const auto& recipe : recipes) {
    for (const auto& action : recipe.actions) {
      if (action.type == type) lists.push_back(action.arguments);
    }
  }
  return recipes::SteamLaunchOptions::merged(lists);
}

// What every game's evaluation shares.
struct Shared {
  // The reference members point at locals and parameters of presentations(), so a Shared must not
  // outlive that call.
  const CompatibilityRecipeManagedManifest& manifest;
  const std::vector<recipes::CompatibilityRecipeSteamUser>& users;
  int64_t catalogRevision;
  Date catalogExpiry;
  const RegistryScopedInputs& registry;
  const graphics::plans::GraphicsBackendInstaller::ManagedManifestState& graphicsManifest;
  const std::vector<history::LocalCompatibilityRunRecord>& records;
  bool automaticNWJSLaunchEnabled;
};

// Flattens the actions of all the game's recipes, checks the launch options account by account,
// then derives the state and finally the restart flag. The recipes passed in must all belong to
// appID, since nothing here checks it again.
CompatibilityRecipePresentation evaluate(uint64_t appID, const std::vector<CompatibilityRecipe>& recipes,
                                         const Shared& shared) {
  using State = CompatibilityRecipePresentation::State;
  const auto& manifest = shared.manifest;
  CompatibilityRecipePresentation presentation;
  std::vector<recipes::CompatibilityRecipeAction> actions;
  for (const auto& recipe : recipes) {
    for (const auto& action : recipe.actions) {
      actions.push_back(action);
      presentation.arguments.insert(presentation.arguments.end(), action.arguments.begin(), action.arguments.end());
    }
  }
  const auto ensured = mergedArguments(recipes, ActionType::ensure);
  const auto removed = mergedArguments(recipes, ActionType::remove);
  const bool launchActions = std::ranges::any_of(
      actions, [](const auto& action) { return action.type == ActionType::ensure || action.type == ActionType::remove; });
  const bool nwjsGame = recipes::LaunchOptionsOwnership::fromActions(actions).kind ==
                        recipes::LaunchOptionsOwnership::Kind::nwjsRuntimeWrapper;
  const bool nwjsProfileOnly = nwjsGame && ensured == kNWJSArguments && removed.empty();

  // Applied for every account, in order, stopping at the first that is not.
  bool applied = !shared.users.empty();
  // With no accounts applied starts false, so a game with launch actions cannot become active. If
  // the first of two accounts has no entry, the second is not looked at.
  for (const auto& user : shared.users) {
    if (!applied) break;
    const auto entry = std::ranges::find_if(manifest.entries, [&](const auto& e) {
      return e.appID == appID && e.steamUserID == user.id;
    });
    if (entry == manifest.entries.end()) {
      applied = false;
      break;
    }
    // For a profile-only game the text Steam holds now decides, not the catalog revision: an entry
    // written at revision 7 still counts under revision 8 while the text is what was last written.
    // If the launch options cannot be read, the check falls through to the manifest comparison
    // below.
    if (nwjsProfileOnly && entry->runtimePolicy) {
      if (const auto current = CompatibilityRuntimeProfileViewModel::readLaunchOptions(user.localConfigURL, appID);
          current.readable) {
        applied = preservedNWJSProfileSatisfiesRecipe(*entry, current.text);
        continue;
      }
    }
    applied = launchOptionsMatch(*entry, recipes, shared.catalogRevision);
  }

  const bool hasEntry = std::ranges::any_of(manifest.entries, [&](const auto& e) { return e.appID == appID; });
  // A trial counts only while no account has a managed entry for the game and the trial is not yet
  // accepted. It leaves the state alone and only holds back the restart flag.
  const bool trialPending =
      nwjsGame && !hasEntry && std::ranges::any_of(manifest.runtimeTrials, [&](const auto& trial) {
        return trial.identity.appID == appID && trial.state != recipes::ManagedRuntimeTrial::State::accepted;
      });

  // The first matching rule wins: disabled, then graphics, registry, conflict and last the launch
  // options. A disabled game with a recorded conflict therefore shows as disabled.
  const auto decide = [&]() -> State {
    if (manifest.disabledAppIDs.contains(appID)) return State::disabled;
    const auto graphics = graphicsRecipeState(recipes, shared.registry.plans, shared.graphicsManifest,
                                              shared.catalogExpiry, shared.records);
    // An absent graphics state means the recipes prefer no backend, so it passes on to the next
    // rule just as an active one does.
    if (graphics && *graphics != State::active) return *graphics;
    const State registry = registryScopedState(recipes, shared.registry);
    // Without launch actions the registry state is final. Going on would report such a game as
    // pending whenever an account lacks a manifest entry, though there is nothing to write for it.
    if (!launchActions || registry != State::active) return registry;
    // Conflicts recorded for accounts that are not among the discovered users are ignored.
    const bool conflict = std::ranges::any_of(manifest.conflicts, [&](const auto& c) {
      return c.appID == appID &&
             std::ranges::any_of(shared.users, [&](const auto& user) { return user.id == c.steamUserID; });
    });
    if (conflict) return State::conflict;
    return applied ? State::active : State::pending;
  };
  presentation.state = decide();

  // True when the automatic NW.js launch can stand in for the recipe: the recipes hold nothing but
  // ensure actions that merge to the marker, the feature is on, and the game is not excluded from
  // it.
  const bool automaticCovers =
      nwjsProfileOnly && std::ranges::all_of(actions, [](const auto& a) { return a.type == ActionType::ensure; }) &&
      shared.automaticNWJSLaunchEnabled && !manifest.nwjsDisabledAppIDs.contains(appID) && !shared.users.empty() &&
      std::ranges::all_of(shared.users, [&](const auto& user) {
        // One account whose configuration is not free is enough to bring the restart flag back
        // into play. The separate check for an empty user list is needed because all_of is true
        // for an empty range.
        return nwjs::NWJSRuntimeLaunchPreparation::automaticConfigurationIsFree(appID, user.id, manifest);
      });
  if (presentation.state == State::pending && !trialPending && !automaticCovers) {
    // Pending alone does not ask for a restart. If only the registry state is pending and the
    // launch options are already applied, the answer rests on the graphics defaults.
    presentation.requiresSteamRestart =
        (launchActions && !applied) || graphicsRecipeRequiresRestart(appID, recipes, shared.graphicsManifest);
  }
  return presentation;
}

}  // namespace

// The values follow the field order of PresentationSources. The first three are all paths, so
// swapping two would still compile.
PresentationSources PresentationSources::standard() {
  return {core::AppPaths::compatibilityBackendPlansURL(), core::AppPaths::localCompatibilityResultsURL(),
          core::AppPaths::runtimeDir(), dxgi::bundledD3D11Wrapper()};
}

Presentations presentations(const Inventory& inventory, const fs::path& steamPrefixURL, Date now,
                            const recipes::CompatibilityRecipeCatalogVerifier& verifier,
                            const recipes::CompatibilityRecipeCatalogStore& store, const CompatibilityRecipeExecutor& executor,
                            bool automaticNWJSLaunchEnabled, const PresentationSources& sources) {
  // 1 to 4.
  std::optional<recipes::CompatibilityRecipeCatalog> catalog;
  // A load that throws and a load that finds no catalog give the caller the same empty map.
  try {
    catalog = CompatibilityRecipeCatalogCache::shared().loadCached(store, verifier, now);
  } catch (const std::exception&) {
    return {};
  }
  if (!catalog) return {};
  const auto context = recipes::CompatibilityRecipeLaunchCoordinator::matchContext(verifier, inventory, now);
  CompatibilityRecipeManagedManifest manifest;
  // Without a readable manifest a disabled game could not be told from an enabled one, so no game
  // is judged.
  try {
    manifest = executor.loadManifest();
  } catch (const std::exception&) {
    return {};
  }
  const auto users = CompatibilityRecipeExecutor::discoverSteamUsers(steamPrefixURL);
  // 5. Recipes whose app id does not read as a number are left out.
  std::map<uint64_t, std::vector<CompatibilityRecipe>> groups;
  // The app id is parsed before the recipe is moved into its group. Several recipes for one app id
  // share a group and keep their catalog order.
  for (auto& recipe : catalog->activeRecipes(context)) {
    if (const auto appID = parseUnsignedDecimal(recipe.steamAppID, recipes::kCatalogDecimalSigns))
      groups[*appID].push_back(std::move(recipe));
  }
  // 6 to 9.
  RegistryScopedInputs registry;
  // Unreadable plans leave the list empty and the evaluation goes on.
  try {
    registry.plans = graphics::plans::GraphicsBackendPlanStore::load(sources.backendPlansURL);
  } catch (const std::exception&) {
  }
  const fs::path system32 = steamPrefixURL / "drive_c/windows/system32";
  registry.policyManifest = Installer::readManifestState(system32);
  // A claimed record gives an empty table, which is not the same as no record, where writtenPaths
  // stays absent.
  if (const auto record = Installer::readPathRecord(system32))
    registry.writtenPaths = record->claimed == true ? Installer::PathTable{} : record->appliedTable();
  std::vector<history::LocalCompatibilityRunRecord> records;
  try {
    // A missing history file is an ordinary case and leaves the records empty without an
    // exception.
    if (fs::exists(sources.localResultsURL)) records = history::LocalCompatibilityStore::load(sources.localResultsURL);
  } catch (const std::exception&) {
  }
  const auto graphicsManifest = graphics::plans::GraphicsBackendInstaller::readManagedManifestState(system32);
  // 10 to 12.
  std::optional<fs::path> wineRoot;
  if (const auto runtime = baseline::SteamBaselineRuntimeLocator::preferred(sources.runtimeDir, std::nullopt))
    wineRoot = graphics::wiring::GraphicsBackendRouting::wineRoot(*runtime);
  // Without a Wine root both readiness flags keep their default of false. The wrapper additionally
  // needs a bundled DLL to be known.
  if (wineRoot) {
    const auto& defaults = platform::UserDefaults::standard();
    registry.d3d12GuardReady = dxgi::d3d12GuardIsReady(*wineRoot, steamPrefixURL, defaults);
    registry.d3d11WrapperReady =
        sources.bundledD3D11Wrapper &&
        dxgi::d3d11WrapperIsReady(*wineRoot, steamPrefixURL, defaults, sources.bundledD3D11Wrapper);
  }
  registry.unsupported = Installer::runtimeUnsupportedPolicies(wineRoot, steamPrefixURL);
  // 13 to 15: the catalog-wide path policies of the enabled games.
  std::vector<CompatibilityRecipe> enabled;
  // Disabled games are dropped before the catalog-wide table is built, so their path policies take
  // no part in it. With games 10 and 20 and 20 disabled, only the recipes of 10 contribute.
  for (const auto& [appID, recipes] : groups) {
    if (!manifest.disabledAppIDs.contains(appID)) enabled.insert(enabled.end(), recipes.begin(), recipes.end());
  }
  // The drives and the path support are passed as callbacks, which leaves it to pathEnvironment
  // whether and when to read them.
  const auto environment = Installer::pathEnvironment(
      enabled, [&] { return library::BottleDrives::drives(steamPrefixURL); },
      [&] { return Installer::pathPoliciesSupported(wineRoot, sources.bundledD3D11Wrapper); });
  registry.drives = environment.drives;
  registry.pathsSupported = environment.supported;
  // Needs the plans and drives filled in above. The table that follows needs this result as well
  // as the readiness flags and the unsupported set, so these steps cannot trade places.
  registry.catalogPaths = Installer::desiredPathPolicies(enabled, registry.plans, registry.drives);
  registry.catalogTable = Installer::writtenPathTable(
      registry.catalogPaths->entries,
      Installer::unavailablePolicies(registry.d3d12GuardReady, registry.d3d11WrapperReady, registry.unsupported));
  registry.inventory = inventory;
  registry.steamPrefixURL = steamPrefixURL;

  // 16.
  const Shared shared{manifest, users, catalog->revision, catalog->expiresAt, registry, graphicsManifest, records,
                      automaticNWJSLaunchEnabled};
  // The registry inputs are complete by now, and evaluate() only reads them, so the order of the
  // games does not affect the outcome.
  Presentations result;
  for (const auto& [appID, recipes] : groups) result.emplace(appID, evaluate(appID, recipes, shared));
  return result;
}

std::optional<PendingAdvisorySnapshot> pendingAdvisorySnapshot(bool automaticNWJSLaunchEnabled) {
  const fs::path prefix = core::BottleManager::steamBottleURL();
  const auto inventory = library::SteamLibraryInventoryScanner::scan(prefix);
  // Taken once, so the catalog's expiry and the recipe matching are judged at the same moment.
  const auto now = std::chrono::system_clock::now();
  const auto verifier = recipes::CompatibilityRecipeCatalogVerifier::current();
  const recipes::CompatibilityRecipeCatalogStore store(core::AppPaths::compatibilityRecipesDir());
  const CompatibilityRecipeExecutor executor;
  const auto games = presentations(inventory, prefix, now, verifier, store, executor, automaticNWJSLaunchEnabled);
  PendingAdvisorySnapshot snapshot{advisoryCandidates(inventory, games), {}};
  // Every scanned game is entered, including those without a recipe and those still changing on
  // disk, which the candidates leave out.
  for (const auto& game : inventory) snapshot.installedAppIDs.insert(game.appID);
  return snapshot;
}

}  // namespace kelmar::app::compatibility::CompatibilityRecipeViewModel
