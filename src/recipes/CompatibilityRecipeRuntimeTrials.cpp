// Managed runtime trials, the per-game switches, and the rollbacks and releases of the
// system's claim on a game's launch options when it runs on the managed NW.js runtime.
#include <algorithm>
#include <set>

#include "base/Text.h"
#include "launch/requests/InputSourceLaunchWrapperLocation.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "recipes/CompatibilityRecipeError.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeMutationGate.h"

namespace kelmar::recipes {

namespace {

using TrialCode = CompatibilityRecipeError::Code;
using TrialState = ManagedRuntimeTrial::State;

// Looks at the path itself without following a link, so a dangling symbolic link still counts as
// present.
bool fileIsPresent(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// A runtime claim has two forms, a stored policy or the NW.js wrapper flag. An entry with only the
// input-source wrapper is not one, so the rollback and release below leave it alone.
bool belongsToRuntime(const CompatibilityRecipeManagedEntry& entry) {
  return entry.runtimePolicy.has_value() || entry.nwjsRuntimeWrapper;
}

// The launch wrapper's folder name, taken from its Windows path.
std::string launchWrapperFolderName() {
  std::string path(launch::InputSourceLaunchWrapper::kWindowsExecutable);
  // A backslash is no separator for std::filesystem outside Windows; without this step the whole
  // path would be one file name. For example, C:\a\b\c.exe becomes C:/a/b/c.exe and yields "b".
  std::replace(path.begin(), path.end(), '\\', '/');
  return std::filesystem::path(path).parent_path().filename().string();
}

}  // namespace

// The read, change and write happen under one hold of the mutation gate, so no other holder's
// update is lost between them. The callback edits a copy: if it throws, nothing is saved, and if
// the copy ends up equal to what was loaded, the file is not rewritten.
void CompatibilityRecipeExecutor::mutateManifest(const std::function<void(Manifest&)>& change) const {
  std::lock_guard lock(CompatibilityRecipeMutationGate::lock());
  if (environmentArchivePending && environmentArchivePending())
    throw CompatibilityRecipeError(TrialCode::environmentArchivePending);
  // A journal still on disk means a launch-options transaction has not been settled, so the
  // manifest is neither read nor changed until it is gone.
  if (fileIsPresent(transactionURL_)) throw CompatibilityRecipeError(TrialCode::transactionRecoveryFailed);
  const Manifest loaded = loadManifestUnlocked();
  Manifest changed = loaded;
  change(changed);
  if (changed != loaded) saveManifest(changed);
}

// Changes the switch alone; launch options already written are not touched here. Setting the value
// it already has leaves the manifest equal, so nothing is written.
void CompatibilityRecipeExecutor::setDisabled(bool disabled, std::uint64_t appID) const {
  mutateManifest([&](Manifest& manifest) {
    if (disabled) manifest.disabledAppIDs.insert(appID);
    else manifest.disabledAppIDs.erase(appID);
  });
}

void CompatibilityRecipeExecutor::setNWJSAutomaticDisabled(bool disabled, std::uint64_t appID) const {
  mutateManifest([&](Manifest& manifest) {
    if (disabled) manifest.nwjsDisabledAppIDs.insert(appID);
    else manifest.nwjsDisabledAppIDs.erase(appID);
  });
}

// Records a pending trial for this exact identity, or throws without saving when the preconditions
// for its kind are not met. Identities compare on all their fields, so a new build ID or a
// different flags digest gets its own trial beside the earlier one.
void CompatibilityRecipeExecutor::beginRuntimeWrapperTrial(const ManagedRuntimeTrial::Identity& identity, Date now,
                                                           bool automatic) const {
  mutateManifest([&](Manifest& manifest) {
    const std::uint64_t appID = identity.appID;
    if (automatic) {
      if (manifest.nwjsDisabledAppIDs.count(appID)) throw CompatibilityRecipeError(TrialCode::invalidManagedManifest);
    } else {
      // A trial of the recipe's wrapper needs an entry with that wrapper for at least one account,
      // whichever it is, and the game's recipes switched on. An automatic trial needs no entry and
      // looks only at the NW.js switch.
      const bool wrapped = std::any_of(manifest.entries.begin(), manifest.entries.end(), [&](const auto& entry) {
        return entry.appID == appID && entry.nwjsRuntimeWrapper;
      });
      if (!wrapped || manifest.disabledAppIDs.count(appID))
        throw CompatibilityRecipeError(TrialCode::invalidManagedManifest);
    }
    auto& trials = manifest.runtimeTrials;
    const bool accepted = std::any_of(trials.begin(), trials.end(), [&](const ManagedRuntimeTrial& trial) {
      return trial.identity == identity && trial.state == TrialState::accepted;
    });
    // An accepted trial stays accepted, with its date and flags unchanged; starting again must not
    // put it back to pending.
    if (accepted) return;
    // Trials of this identity in the other states, rejected included, are replaced by the new
    // pending one, which keeps a single trial per identity.
    std::erase_if(trials, [&](const ManagedRuntimeTrial& trial) { return trial.identity == identity; });
    ManagedRuntimeTrial trial;
    trial.identity = identity;
    trial.state = TrialState::pending;
    trial.updatedAt = now;
    trial.automaticLaunch = automatic;
    trial.recipeWrapper = !automatic;
    trials.push_back(std::move(trial));
  });
}

// Sets the state without checking which one came before. An unknown identity is ignored and leaves
// the file unwritten, while repeating the same state with a later date still saves.
void CompatibilityRecipeExecutor::setRuntimeTrialState(const ManagedRuntimeTrial::Identity& identity,
                                                       ManagedRuntimeTrial::State state, Date now) const {
  mutateManifest([&](Manifest& manifest) {
    const auto trial = std::find_if(manifest.runtimeTrials.begin(), manifest.runtimeTrials.end(),
                                    [&](const ManagedRuntimeTrial& t) { return t.identity == identity; });
    if (trial == manifest.runtimeTrials.end()) return;
    trial->state = state;
    trial->updatedAt = now;
  });
}

// Ends the runtime claim of one account on one game. The edits are made on the context and reach
// the manifest through the commit at the end; the early return for a missing or non-runtime entry
// skips that commit.
void CompatibilityRecipeExecutor::rollbackRuntimeProfileForUser(const SteamUser& user, std::uint64_t appID,
                                                                Manifest& manifest, Summary& summary) const {
  UserWriteContext context(user, manifest, *this);
  const auto found = context.entries.find(appID);
  if (found == context.entries.end() || !belongsToRuntime(found->second)) return;
  // Copied because the erase below destroys the element, while withdraw still needs its original
  // and applied options.
  const CompatibilityRecipeManagedEntry entry = found->second;
  const auto current = context.document.string(launchOptionsPath(appID));
  context.entries.erase(found);
  if (nwjs::NWJSRuntimeProfile::conflictsWithExisting(current) ||
      nwjs::NWJSRuntimeProfile::conflictsWithExisting(entry.originalLaunchOptions)) {
    bool blocked = false;
    withdraw(entry, appID, user, current, context.entries, context.conflicts, context.updates, summary, blocked);
  } else {
    // Nothing to give back: the options stay as they are, only the claim goes.
    context.conflicts.erase(appID);
    summary.rolledBackAppIDs.insert(appID);
  }
  context.commit(manifest);
}

CompatibilityRecipeApplySummary CompatibilityRecipeExecutor::rollbackRuntimeProfile(
    std::uint64_t appID, const std::filesystem::path& steamPrefixURL) const {
  return withBottleSteamUsers(steamPrefixURL, [&](const SteamUser& user, Manifest& manifest, Summary& summary) {
    rollbackRuntimeProfileForUser(user, appID, manifest, summary);
  });
}

// Narrower than rollbackRuntimeProfile: only accounts whose entry has the wrapper flag are rolled
// back, so an entry held by a runtime policy alone stays.
CompatibilityRecipeApplySummary CompatibilityRecipeExecutor::rollbackRuntimeRecipeWrapper(
    std::uint64_t appID, const std::filesystem::path& steamPrefixURL) const {
  return withBottleSteamUsers(steamPrefixURL, [&](const SteamUser& user, Manifest& manifest, Summary& summary) {
    const bool wrapped = std::any_of(manifest.entries.begin(), manifest.entries.end(), [&](const auto& entry) {
      return entry.appID == appID && entry.steamUserID == user.id && entry.nwjsRuntimeWrapper;
    });
    if (wrapped) rollbackRuntimeProfileForUser(user, appID, manifest, summary);
  });
}

// Gives up the claim without writing launch options. While the current options still name the
// managed runtime or the launch wrapper, the entry is kept, since dropping it would lose the
// record of what to restore.
CompatibilityRecipeApplySummary CompatibilityRecipeExecutor::releaseRuntimeProfileClaim(
    std::uint64_t appID, const std::filesystem::path& steamPrefixURL) const {
  return withBottleSteamUsers(steamPrefixURL, [&](const SteamUser& user, Manifest& manifest, Summary& summary) {
    UserWriteContext context(user, manifest, *this);
    const auto found = context.entries.find(appID);
    if (found != context.entries.end() && belongsToRuntime(found->second) &&
        !runsKelmar(context.document.string(launchOptionsPath(appID)))) {
      // The user replaced the options; they stay, the system stops owning them.
      context.entries.erase(found);
      context.conflicts.erase(appID);
      summary.rolledBackAppIDs.insert(appID);
      context.commit(manifest);
    }
  });
}

void CompatibilityRecipeExecutor::migrateLegacyRuntimeProfiles(const std::filesystem::path& steamPrefixURL) const {
  const Manifest manifest = loadManifest();
  // A set, because entries are per account: a game claimed for two accounts is listed once, and
  // the loop below then visits each account for it.
  std::set<std::uint64_t> appIDs;
  for (const auto& entry : manifest.entries)
    if (entry.runtimePolicy && !manifest.nwjsDisabledAppIDs.count(entry.appID)) appIDs.insert(entry.appID);
  for (const std::uint64_t appID : appIDs) {
    withBottleSteamUsers(steamPrefixURL, [&](const SteamUser& user, Manifest& run, Summary& summary) {
      // The list came from an earlier read of the manifest, so the switch and the entry are
      // checked again on the manifest this run works with.
      if (run.nwjsDisabledAppIDs.count(appID)) return;
      const auto legacy = std::find_if(run.entries.begin(), run.entries.end(), [&](const auto& entry) {
        return entry.appID == appID && entry.steamUserID == user.id && entry.runtimePolicy.has_value();
      });
      if (legacy == run.entries.end()) return;
      const auto lastApplied = legacy->lastAppliedLaunchOptions;
      // This temporary context only reads the options and is never committed; the rollback builds
      // its own. Two absent values compare equal, so options that were never set count as
      // unchanged.
      const auto current = UserWriteContext(user, run, *this).currentLaunchOptions(appID);
      // Options the user changed since keep their legacy profile.
      if (current == lastApplied) rollbackRuntimeProfileForUser(user, appID, run, summary);
    });
  }
}

// Tells whether launch options still go through the system's files, by looking for either folder
// name anywhere in the text. Both sides are lower-cased because Windows paths ignore case, so
// "Kelmar-Managed-NWJS" matches too; absent options give false.
bool CompatibilityRecipeExecutor::runsKelmar(const std::optional<std::string>& options) {
  if (!options) return false;
  const std::string lower = Text::lowercased(*options);
  // The managed runtime's folder, "kelmar-managed-nwjs".
  const std::string managedRoot = std::filesystem::path(nwjs::NWJSRuntimeProfile::kManagedRootSubpath).filename().string();
  return lower.find(Text::lowercased(managedRoot)) != std::string::npos ||
         lower.find(Text::lowercased(launchWrapperFolderName())) != std::string::npos;
}

}  // namespace kelmar::recipes
