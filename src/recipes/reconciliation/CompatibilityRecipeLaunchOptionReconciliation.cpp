/*
 * Brings the launch options of the discovered Steam accounts into line with the matched recipes.
 * reconcile takes the mutation lock, settles whether wrapper lines may be written at all, and
 * hands the accounts one by one to reconcileUser. There, for each app, the ownership the recipes
 * ask for is compared with the ownership recorded in the managed entry, and the app is withdrawn,
 * rewritten, recorded as a conflict or left alone. The results collect in the write context's
 * entries, conflicts and updates until the single commit at the end, so an exception on the way
 * skips that commit for the account.
 */
#include "recipes/reconciliation/CompatibilityRecipeLaunchOptionReconciliation.h"

#include <algorithm>
#include <map>
#include <set>

#include "async/MainThread.h"
#include "core/KelmarLog.h"
#include "launch/InputSourceLaunchService.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "launch/InputSourceRecipeLaunchOptions.h"
#include "nwjs/NWJSRuntimeLaunchPreparation.h"
#include "nwjs/NWJSRuntimeLaunchService.h"
#include "nwjs/NWJSRuntimeLaunchWrapper.h"
#include "recipes/CompatibilityRecipeError.h"
#include "recipes/CompatibilityRecipeMutationGate.h"
#include "recipes/SteamLaunchOptions.h"

namespace kelmar::recipes::CompatibilityRecipeLaunchOptionReconciliation {

namespace {

using Executor = CompatibilityRecipeExecutor;
using Summary = CompatibilityRecipeApplySummary;
using Manifest = CompatibilityRecipeManagedManifest;
using SteamUser = CompatibilityRecipeSteamUser;
using WrapperHosts = CompatibilityRecipeWrapperHosts;

using ReconcileCode = CompatibilityRecipeError::Code;
using ReconcileEntry = CompatibilityRecipeManagedEntry;
using ReconcileConflict = CompatibilityRecipeManagedConflict;
using OwnershipKind = LaunchOptionsOwnership::Kind;

// An ID that does not parse gives nullopt. reconcileUser then skips the recipe, while the install
// scan in reconcile looks it up in the disabled set as 0.
std::optional<std::uint64_t> reconcileAppID(const CompatibilityRecipe& recipe) {
  return parseUnsignedDecimal(recipe.steamAppID, kCatalogDecimalSigns);
}

// Some action, of any type, lists `marker` among its arguments.
bool recipeCarriesMarker(const CompatibilityRecipe& recipe, std::string_view marker) {
  return std::any_of(recipe.actions.begin(), recipe.actions.end(), [&](const CompatibilityRecipeAction& action) {
    return std::find(action.arguments.begin(), action.arguments.end(), marker) != action.arguments.end();
  });
}

// The kind follows from which field of the stored entry is set, tested in this order; with none
// set the entry counts as plain arguments.
LaunchOptionsOwnership entryOwnership(const ReconcileEntry& entry) {
  if (entry.inputSourceWrapper) return {OwnershipKind::inputSourceWrapper, std::nullopt};
  if (entry.nwjsRuntimeWrapper) return {OwnershipKind::nwjsRuntimeWrapper, std::nullopt};
  if (entry.runtimePolicy) return LaunchOptionsOwnership::runtime(*entry.runtimePolicy);
  return {OwnershipKind::arguments, std::nullopt};
}

bool isWrapperOwnership(const LaunchOptionsOwnership& ownership) {
  return ownership.kind == OwnershipKind::inputSourceWrapper || ownership.kind == OwnershipKind::nwjsRuntimeWrapper;
}

// Kinds without a wrapper need no host and count as answered, so the caller can ask this for every
// app.
bool hostWillAnswer(const LaunchOptionsOwnership& ownership, const CompatibilityRecipeWrapperHosts& hosts) {
  if (ownership.kind == OwnershipKind::inputSourceWrapper) return hosts.inputSource;
  if (ownership.kind == OwnershipKind::nwjsRuntimeWrapper) return hosts.nwjs;
  return true;
}


// The markers only select a wrapper and must not reach the game's own arguments: {marker,
// "-novid"} leaves {"-novid"}. The entry still records the full list, markers included, because
// that is what the next pass compares with.
std::vector<std::string> withoutWrapperMarkers(std::vector<std::string> arguments) {
  std::erase_if(arguments, [](const std::string& argument) {
    return argument == kInputSourceMarkerArgument || argument == kNWJSRuntimeMarkerArgument;
  });
  return arguments;
}

}  // namespace

CompatibilityRecipeApplySummary reconcile(const CompatibilityRecipeExecutor& executor,
                                          const std::vector<CompatibilityRecipe>& recipes, std::int64_t catalogRevision,
                                          const std::filesystem::path& steamPrefixURL, bool steamIsRunning, Date now) {
  // Held until return, so the recovery, the manifest load and the commits of all accounts happen
  // without another holder of this gate in between.
  std::lock_guard lock(CompatibilityRecipeMutationGate::lock());
  if (executor.environmentArchivePending && executor.environmentArchivePending())
    throw CompatibilityRecipeError(ReconcileCode::environmentArchivePending);
  if (steamIsRunning || executor.steamRuns()) throw CompatibilityRecipeError(ReconcileCode::steamRunning);
  // Recovery comes before the load, so that the manifest read next reflects the recovered state.
  executor.recoverPendingTransactionIfNeeded();
  Manifest manifest = executor.loadManifestUnlocked();
  const auto users = Executor::discoverSteamUsers(steamPrefixURL);
  if (users.empty()) {
    Summary deferred;
    deferred.isDeferred = true;
    return deferred;
  }

  // A game whose managed NW.js trial failed does not get the NW.js wrapper again.
  std::vector<CompatibilityRecipe> kept;
  // The whole recipe is dropped, its ordinary arguments included. If no other recipe names the
  // app, reconcileUser sees it as unwanted and withdraws the entry it may have.
  for (const auto& recipe : recipes) {
    if (recipeCarriesMarker(recipe, kNWJSRuntimeMarkerArgument)) {
      const auto appID = reconcileAppID(recipe);
      if (appID && nwjs::NWJSRuntimeLaunchPreparation::hasFailedTrial(*appID, steamPrefixURL, manifest)) continue;
    }
    kept.push_back(recipe);
  }

  // True also when no recipe wants a wrapper. The scan stops at the first enabled recipe with
  // either marker, since one install serves both kinds. A failed install does not end the pass:
  // wrapper apps get a conflict, and plain arguments are still reconciled.
  bool installed = true;
  for (const auto& recipe : kept) {
    if (manifest.disabledAppIDs.count(reconcileAppID(recipe).value_or(0))) continue;
    if (!recipeCarriesMarker(recipe, kInputSourceMarkerArgument) && !recipeCarriesMarker(recipe, kNWJSRuntimeMarkerArgument))
      continue;
    try {
      launch::InputSourceLaunchWrapper::install(steamPrefixURL);
    } catch (const std::exception& error) {
      core::KelmarLog::failure("Install input source launch wrapper", error);
      installed = false;
    }
    break;
  }
  const WrapperHosts hosts = executor.wrapperHosts ? executor.wrapperHosts() : WrapperHosts{};

  Summary summary;
  Executor::isolatingEachSteamUser(users, manifest, summary, "Apply compatibility recipes for a Steam account",
                         [&](const SteamUser& user, Manifest& userManifest, Summary& userSummary) {
                           reconcileUser(executor, user, kept, catalogRevision, installed, hosts, userManifest, userSummary, now);
                         });

  // The request hosts read the launch options afresh; nobody waits for them.
  async::mainThread().post([] {
    launch::InputSourceLaunchService::shared().refresh();
    nwjs::NWJSRuntimeLaunchService::shared().refresh();
  });
  return summary;
}

void reconcileUser(const CompatibilityRecipeExecutor& executor, const CompatibilityRecipeSteamUser& user,
                   const std::vector<CompatibilityRecipe>& recipes, std::int64_t catalogRevision, bool wrapperInstalled,
                   const CompatibilityRecipeWrapperHosts& hosts, CompatibilityRecipeManagedManifest& manifest,
                   CompatibilityRecipeApplySummary& summary, Date now) {
  Executor::UserWriteContext context(user, manifest, executor);
  // The summary gets a copy first because the second statement moves the list away.
  const auto recordConflict = [&](std::uint64_t appID, std::vector<std::string> list) {
    summary.conflicts[appID] = list;
    context.conflicts[appID] = ReconcileConflict{appID, user.id, std::move(list)};
  };
  const std::string backupLabel = "revision-" + std::to_string(catalogRevision);

  // Pointers into `recipes`, grouped by app in recipe order. A disabled app is left out here and
  // so is treated like one that no recipe names: its entry is withdrawn below.
  std::map<std::uint64_t, std::vector<const CompatibilityRecipe*>> wanted;
  for (const auto& recipe : recipes) {
    const auto appID = reconcileAppID(recipe);
    if (!appID || manifest.disabledAppIDs.count(*appID)) continue;
    wanted[*appID].push_back(&recipe);
  }

  // Apps with an entry are visited too, or changes made for a recipe that is gone would never be
  // taken back. With wanted apps {10, 20} and entries {20, 30}, the loop visits 10, 20 and 30, and
  // a stored conflict for 40 is dropped. As a separate set of keys it also lets the loop erase and
  // insert entries freely.
  std::set<std::uint64_t> visited;
  for (const auto& [appID, ignored] : wanted) visited.insert(appID);
  for (const auto& [appID, ignored] : context.entries) visited.insert(appID);
  std::erase_if(context.conflicts, [&](const auto& item) { return !visited.count(item.first); });

  for (const std::uint64_t appID : visited) {
    const auto wantedRecipes = wanted.find(appID);
    std::vector<CompatibilityRecipeAction> actions;
    if (wantedRecipes != wanted.end())
      for (const auto* recipe : wantedRecipes->second)
        actions.insert(actions.end(), recipe->actions.begin(), recipe->actions.end());
    const LaunchOptionsOwnership ownership =
        wantedRecipes == wanted.end() ? LaunchOptionsOwnership{} : LaunchOptionsOwnership::fromActions(actions);

    // A copy, because the map's own element is erased before the entry is passed to withdraw.
    std::optional<ReconcileEntry> entry;
    if (const auto found = context.entries.find(appID); found != context.entries.end()) entry = found->second;

    // A managed runtime profile keeps the launch options to itself.
    if (entry && entry->runtimePolicy) {
      // Only a request for the input-source wrapper is recorded as a conflict. Whatever the
      // recipes ask, the entry and its line stay, even when no recipe names the app any more.
      if (ownership.kind == OwnershipKind::inputSourceWrapper)
        recordConflict(appID, {std::string(kInputSourceMarkerArgument)});
      continue;
    }
    // One wrapper does not replace the other. This must come before the ownership change below,
    // which would otherwise withdraw the first and go on to write the second.
    if (entry && ((entry->inputSourceWrapper && ownership.kind == OwnershipKind::nwjsRuntimeWrapper) ||
                  (entry->nwjsRuntimeWrapper && ownership.kind == OwnershipKind::inputSourceWrapper))) {
      recordConflict(appID, {std::string(kWrapperConflictArgument)});
      continue;
    }
    const bool answered = hostWillAnswer(ownership, hosts);
    if (isWrapperOwnership(ownership) && (!wrapperInstalled || !answered)) {
      // The wrapper is not available. Without its host, a line of it that an earlier
      // session got goes too: nothing would answer it in this one.
      bool blocked = false;
      // A missing host withdraws only a line of the same wrapper kind. If the host is there and
      // just the install failed, the earlier line stays and the conflict is recorded.
      if (!answered && entry && entryOwnership(*entry) == ownership) {
        context.entries.erase(appID);
        Executor::withdraw(*entry, appID, user, context.currentLaunchOptions(appID), context.entries, context.conflicts,
                 context.updates, summary, blocked);
      }
      if (!blocked) recordConflict(appID, {std::string(kInputSourceMarkerArgument)});
      continue;
    }
    // Also the way out for an app without recipes: its ownership is none, which no entry reads as,
    // so its entry is withdrawn here and the next check ends its turn. If the withdrawal is
    // blocked, nothing new is put on top of the old line.
    if (entry && ownership != entryOwnership(*entry)) {
      context.entries.erase(appID);
      bool blocked = false;
      Executor::withdraw(*entry, appID, user, context.currentLaunchOptions(appID), context.entries, context.conflicts,
               context.updates, summary, blocked);
      if (blocked) continue;
    }
    // Guards the use of wantedRecipes below: an app without recipes has ownership none and does
    // not get past this line.
    if (ownership.kind == OwnershipKind::none) continue;

    std::vector<std::string> patterns;
    std::vector<std::vector<std::string>> ensureLists;
    std::vector<std::vector<std::string>> removeLists;
    std::vector<std::string> recipeIDs;
    for (const auto* recipe : wantedRecipes->second) {
      recipeIDs.push_back(recipe->id);
      for (const auto& action : recipe->actions) {
        patterns.insert(patterns.end(), action.conflictsWith.begin(), action.conflictsWith.end());
        if (action.type == CompatibilityRecipeAction::ActionType::ensure) ensureLists.push_back(action.arguments);
        if (action.type == CompatibilityRecipeAction::ActionType::remove) removeLists.push_back(action.arguments);
      }
    }
    // Sorted, so that the same recipes arriving as {b, a} instead of {a, b} still match the stored
    // record.
    std::sort(recipeIDs.begin(), recipeIDs.end());
    const auto ensure = SteamLaunchOptions::merged(ensureLists);
    const auto remove = SteamLaunchOptions::merged(removeLists);

    // Looked up again because a withdrawal above may have removed the entry; the old copy must not
    // serve as the base for new changes.
    entry.reset();
    if (const auto found = context.entries.find(appID); found != context.entries.end()) entry = found->second;
    const std::optional<std::string> current = context.currentLaunchOptions(appID);
    // Compares what was asked for, not the launch options themselves, so both branches below also
    // check the current line before they skip an app. appliedAt is left out, as it differs from
    // pass to pass.
    const bool sameRecord = entry && entry->recipeIDs == recipeIDs && entry->catalogRevision == catalogRevision &&
                            entry->ensuredArguments == ensure && entry->removedArguments == remove;

    ReconcileEntry fresh;
    fresh.appID = appID;
    fresh.steamUserID = user.id;
    fresh.recipeIDs = recipeIDs;
    fresh.catalogRevision = catalogRevision;
    fresh.ensuredArguments = ensure;
    fresh.removedArguments = remove;
    fresh.appliedAt = now;

    if (ownership.kind == OwnershipKind::arguments) {
      // Nothing is rewritten and no backup is made when the record matches, no pattern collides
      // and applying the lists again would leave the line as it is.
      if (sameRecord && SteamLaunchOptions::conflicts(current, patterns).empty() &&
          SteamLaunchOptions::applying(current, ensure, remove) == current) {
        context.conflicts.erase(appID);
        continue;
      }
      // For a managed app the new arguments go onto the rolled back line, not onto the current
      // one, so that arguments of an earlier recipe do not pile up or get recorded as the
      // original.
      const std::optional<std::string> base = entry ? Executor::rollbackTarget(*entry, current) : current;
      const auto found = SteamLaunchOptions::conflicts(base, patterns);
      context.entries.erase(appID);
      if (!found.empty()) {
        // The user's edit collides with the recipe: only the system's own changes go.
        if (base != current) context.updates[appID] = base;
        recordConflict(appID, found);
        continue;
      }
      context.conflicts.erase(appID);
      const auto updated = SteamLaunchOptions::applying(base, ensure, remove);
      // An unchanged line is not queued, but the entry is still renewed. When only the catalog
      // revision goes from 4 to 5, the new entry carries 5 and the next pass can skip the app.
      if (updated != current) context.updates[appID] = updated;
      fresh.backupFileName = context.backup(backupLabel);
      fresh.originalLaunchOptions = base;
      fresh.lastAppliedLaunchOptions = updated;
      context.entries[appID] = fresh;
      summary.appliedAppIDs.insert(appID);
      continue;
    }

    // Either wrapper.
    if (entry) {
      // A wrapper line is all or nothing: once it has been edited or removed, no rollback is
      // attempted, and both the entry and the user's line stay. A removed line gives an empty
      // conflict list, an edited one is listed whole.
      if (!current && entry->lastAppliedLaunchOptions) {
        recordConflict(appID, {});
        continue;
      }
      if (current && current != entry->lastAppliedLaunchOptions) {
        recordConflict(appID, {*current});
        continue;
      }
    }
    // The text from before the wrapper, not the wrapped line; wrapping `current` again would nest
    // one wrapper inside another.
    const std::optional<std::string> base = entry ? entry->originalLaunchOptions : current;
    if (!launch::InputSourceRecipeLaunchOptions::accepts(base)) {
      recordConflict(appID, base ? std::vector<std::string>{*base} : std::vector<std::string>{});
      continue;
    }
    if (const auto found = SteamLaunchOptions::conflicts(base, patterns); !found.empty()) {
      recordConflict(appID, found);
      continue;
    }
    const auto inner = SteamLaunchOptions::applying(base, withoutWrapperMarkers(ensure), remove);
    std::string line;
    if (ownership.kind == OwnershipKind::nwjsRuntimeWrapper) {
      const auto account = parseUnsignedDecimal(user.id, kCatalogDecimalSigns);
      // The account number is built into the line, so a missing or zero one throws and leaves the
      // whole account uncommitted.
      if (!account || *account == 0) throw CompatibilityRecipeError(ReconcileCode::invalidManagedManifest);
      line = nwjs::NWJSRuntimeLaunchWrapper::launchOptions(appID, *account, inner);
    } else {
      line = launch::InputSourceLaunchWrapper::launchOptions(appID, inner);
    }
    context.conflicts.erase(appID);
    // A missing or different line is written and recorded. The right line with an outdated record
    // only renews the record, and when both match the app is skipped without a backup.
    if (!current || *current != line) {
      context.updates[appID] = line;
    } else if (sameRecord) {
      continue;
    }
    fresh.backupFileName = context.backup(backupLabel);
    fresh.originalLaunchOptions = base;
    fresh.lastAppliedLaunchOptions = line;
    // entryOwnership reads these flags on the next pass. With neither set, the entry would pass
    // for plain arguments and the wrapper line would be withdrawn as a change of ownership.
    fresh.inputSourceWrapper = ownership.kind == OwnershipKind::inputSourceWrapper;
    fresh.nwjsRuntimeWrapper = ownership.kind == OwnershipKind::nwjsRuntimeWrapper;
    context.entries[appID] = fresh;
    summary.appliedAppIDs.insert(appID);
  }
  context.commit(manifest);
}

}  // namespace kelmar::recipes::CompatibilityRecipeLaunchOptionReconciliation
