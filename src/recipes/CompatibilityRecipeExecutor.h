#pragma once
// The executor of recipes against Steam's files: the bottle's Steam accounts, the
// managed launch-options manifest, the per-account transaction journal that makes an
// account's localconfig.vdf and the manifest change together or not at all, and the
// per-account write context every launch-option change goes through.
//
// Every operation that reads, changes or writes those files runs under
// CompatibilityRecipeMutationGate::lock(); the ones named "...Unlocked" and the journal's
// commit and recovery expect the caller to hold it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "recipes/CompatibilityRecipe.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"
#include "recipes/SteamKeyValuesDocument.h"

namespace kelmar::recipes {

// The file operations the executor's writes go through, so a test can make one of them
// fail or stop the process at a chosen step.
struct CompatibilityRecipeFileManager {
  std::function<void(const std::filesystem::path&, std::string_view)> writeAtomically;
  std::function<void(const std::filesystem::path&)> removeFile;  // throws when it cannot remove
  static CompatibilityRecipeFileManager standard();
};

// The request hosts that will answer the launch wrapper during the Steam session whose
// launch options a reconciliation writes. A wrapper line without its host in front of a
// game only holds the game back until the wrapper gives up.
struct CompatibilityRecipeWrapperHosts {
  bool inputSource = false;  // the input-source gate (`requests`)
  bool nwjs = false;         // the NW.js launch handling (`nwjs-requests`)
  bool operator==(const CompatibilityRecipeWrapperHosts&) const = default;
};

class CompatibilityRecipeExecutor {
 public:
  using WrapperHosts = CompatibilityRecipeWrapperHosts;
  using SteamUser = CompatibilityRecipeSteamUser;
  using Manifest = CompatibilityRecipeManagedManifest;
  using Summary = CompatibilityRecipeApplySummary;
  using Body = std::function<void(const SteamUser&, Manifest&, Summary&)>;

  // The application's manifest, journal and backup folder, asking the process table
  // whether Steam runs and the environment move's intent file whether it is under way.
  CompatibilityRecipeExecutor();
  CompatibilityRecipeExecutor(std::filesystem::path manifestURL, std::filesystem::path backupsDir,
                              std::filesystem::path transactionURL);

  const std::filesystem::path& manifestURL() const { return manifestURL_; }
  const std::filesystem::path& backupsDir() const { return backupsDir_; }
  const std::filesystem::path& transactionURL() const { return transactionURL_; }

  CompatibilityRecipeFileManager fileManager = CompatibilityRecipeFileManager::standard();
  // Whether Windows Steam runs now. Until one is given the answer counts as yes, so an
  // executor nobody wired refuses to touch Steam's files.
  std::function<bool()> steamRunningProvider;
  // Whether the Steam environment's journals are set aside right now; none: never.
  std::function<bool()> environmentArchivePending;
  // Which hosts the coming Steam session activates; empty: none. By default what the
  // starter of Steam sessions declared through setSessionWrapperHosts.
  std::function<WrapperHosts()> wrapperHosts = [] { return sessionWrapperHosts(); };
  // What the one that activates the request hosts for each Steam session (the Steam
  // session model) declares before it starts Steam; none until it does. Any thread.
  static void setSessionWrapperHosts(WrapperHosts hosts);
  static WrapperHosts sessionWrapperHosts();
  // The time a set-aside journal's name is stamped with.
  std::function<Date()> clock = [] { return std::chrono::system_clock::now(); };

  // The bottle's Windows Steam accounts: numeric folders of userdata that hold
  // config/localconfig.vdf, ascending by name as text. Never fails.
  static std::vector<SteamUser> discoverSteamUsers(const std::filesystem::path& bottle);

  // Runs `body` for each account of `users` in order, isolating each failure: an error
  // that aborts reconciliation is thrown on at once; any other puts `manifest` and
  // `summary` back as they were before that account, lists the account in
  // failedSteamUserIDs, logs it under `failureText` and goes on.
  static void isolatingEachSteamUser(const std::vector<SteamUser>& users, Manifest& manifest, Summary& summary,
                                     std::string_view failureText, const Body& body);

  // One whole locked run over the bottle's accounts: refuses while Steam runs or the
  // environment is set aside, recovers a pending journal, loads the manifest, discovers
  // the accounts (none: isDeferred) and runs `body` for each through
  // isolatingEachSteamUser. The body commits its own changes.
  Summary withBottleSteamUsers(const std::filesystem::path& bottle, const Body& body) const;

  // Journals the stored states, writes the new account file (when given) and the new
  // manifest (when given), then drops the journal; on a failure after the journal is
  // written, restores at once and throws the failure, or transactionRecoveryFailed when
  // that restore fails. The caller holds the lock.
  void commitTransaction(std::string_view originalConfiguration, const std::optional<std::string>& updatedConfiguration,
                         const std::filesystem::path& localConfigURL,
                         const std::optional<std::string>& originalManifestData,
                         const std::optional<Manifest>& manifest) const;
  // Puts back what a pending journal recorded, or sets an unreadable journal aside as
  // "<name>.corrupt-<stamp>.json". The caller holds the lock.
  void recoverPendingTransactionIfNeeded() const;

  // A missing file is the empty manifest. Throws transactionRecoveryFailed while a
  // journal is pending (the manifest may be half-changed), invalidManagedManifest when
  // it cannot be read, decoded or breaks an invariant.
  Manifest loadManifest() const;
  Manifest loadManifestUnlocked() const;
  void saveManifest(const Manifest& manifest) const;
  // One entry and one conflict per account and app, one trial per identity, at most
  // one wrapper kind per entry; throws invalidManagedManifest.
  static void validateManifestUniqueness(const Manifest& manifest);

  // Withdraws one managed entry of an account in memory (see rollbackTarget); a wrapper
  // entry whose launch options the user changed stays, as a conflict, and sets `blocked`.
  static void withdraw(const CompatibilityRecipeManagedEntry& entry, std::uint64_t appID, const SteamUser& user,
                       const std::optional<std::string>& current,
                       std::map<std::uint64_t, CompatibilityRecipeManagedEntry>& userEntries,
                       std::map<std::uint64_t, CompatibilityRecipeManagedConflict>& userConflicts,
                       std::map<std::uint64_t, std::optional<std::string>>& launchOptionUpdates, Summary& summary,
                       bool& blocked);
  // The launch-option reconciliation over this executor stands above the launch
  // wrapper's hosts: recipes/reconciliation/CompatibilityRecipeLaunchOptionReconciliation.h.

  // Managed runtime trials and the per-game switches (CompatibilityRecipeRuntimeTrials.cpp).
  // The record operations change the manifest alone, in one locked read-change-write
  // that writes nothing when nothing changed; they do not ask whether Steam runs, and
  // refuse while a journal is pending (transactionRecoveryFailed).

  // Recipes switched off (or on) for the app.
  void setDisabled(bool disabled, std::uint64_t appID) const;
  // The automatic managed NW.js launch switched off (or on) for the app.
  void setNWJSAutomaticDisabled(bool disabled, std::uint64_t appID) const;
  // Records a pending trial for `identity`, replacing any earlier record of it; an
  // accepted one stays as it is. Refused (invalidManagedManifest) for an automatic
  // trial of a game whose automatic launch is off, and for a wrapper trial of a game
  // with recipes off or without an NW.js wrapper entry in any account.
  void beginRuntimeWrapperTrial(const ManagedRuntimeTrial::Identity& identity, Date now, bool automatic) const;
  // Settles the first trial of `identity`; an unknown identity changes nothing.
  void setRuntimeTrialState(const ManagedRuntimeTrial::Identity& identity, ManagedRuntimeTrial::State state,
                            Date now) const;
  // Gives every account's runtime-owned launch options of the app back (see
  // rollbackRuntimeProfileForUser), over the whole locked run.
  Summary rollbackRuntimeProfile(std::uint64_t appID, const std::filesystem::path& steamPrefixURL) const;
  // The same for the accounts whose entry of the app runs the NW.js recipe wrapper.
  Summary rollbackRuntimeRecipeWrapper(std::uint64_t appID, const std::filesystem::path& steamPrefixURL) const;
  // One account: drops the app's runtime entry, restoring its launch options through
  // withdraw when either the current or the original options hold anything; a wrapper
  // line the user changed stays, as a conflict.
  void rollbackRuntimeProfileForUser(const SteamUser& user, std::uint64_t appID, Manifest& manifest,
                                     Summary& summary) const;
  // Stops owning the app's launch options in every account whose options no longer
  // start one of the system's launch programs; the options themselves stay.
  Summary releaseRuntimeProfileClaim(std::uint64_t appID, const std::filesystem::path& steamPrefixURL) const;
  // Rolls back, game by game in ascending order, the profiles of the older runtime
  // policy mechanism whose launch options are still the ones the system wrote.
  void migrateLegacyRuntimeProfiles(const std::filesystem::path& steamPrefixURL) const;
  // Whether `options` still start the managed NW.js runtime or the launch wrapper.
  static bool runsKelmar(const std::optional<std::string>& options);

  // The launch options that undo only the system's own edits of `current`.
  static std::optional<std::string> rollbackTarget(const CompatibilityRecipeManagedEntry& entry,
                                                   const std::optional<std::string>& current);
  static std::vector<std::string> launchOptionsPath(std::uint64_t appID);

  // `document`'s text with the staged LaunchOptions values set (absent: removed).
  static std::string applyingLaunchOptionUpdates(const std::map<std::uint64_t, std::optional<std::string>>& updates,
                                                 const SteamKeyValuesDocument& document);
  // Removes the "localconfig-" files of the backups folder that no entry names.
  void deleteUnreferencedBackups(const Manifest& manifest) const;

  // Whether Steam runs, by the provider (none: yes).
  bool steamRuns() const { return steamRunningProvider ? steamRunningProvider() : true; }

  // The one way an account's launch options change: read once, staged, backed up once,
  // committed with the manifest through the journal, or discarded.
  class UserWriteContext {
   public:
    // Reads and parses the account's localconfig.vdf; its failures propagate.
    UserWriteContext(SteamUser user, const Manifest& manifest, const CompatibilityRecipeExecutor& executor);
    // A backup written for changes that were never committed goes with the context,
    // whether the work returned early or threw.
    ~UserWriteContext();
    UserWriteContext(const UserWriteContext&) = delete;
    UserWriteContext& operator=(const UserWriteContext&) = delete;

    SteamUser user;
    std::string originalFileText;
    SteamKeyValuesDocument document;
    std::map<std::uint64_t, CompatibilityRecipeManagedEntry> entries;
    std::map<std::uint64_t, CompatibilityRecipeManagedConflict> conflicts;
    std::map<std::uint64_t, std::optional<std::string>> updates;
    std::optional<std::string> backupFileName;
    bool committed = false;

    std::optional<std::string> currentLaunchOptions(std::uint64_t appID) const;
    // The backup's name, written the first time only.
    std::string backup(std::string_view label);
    // Merges this account into `manifest` (entries and conflicts kept in account, then
    // app order) and writes what changed; nothing when nothing did. A backup that no
    // write came to use is removed before it returns or throws.
    void commit(Manifest& manifest);

   private:
    void discardUncommittedBackup();

    const CompatibilityRecipeExecutor* executor_;
  };

 private:
  void mutateManifest(const std::function<void(Manifest&)>& change) const;
  void setAsideUnreadableJournal() const;

  std::filesystem::path manifestURL_;
  std::filesystem::path backupsDir_;
  std::filesystem::path transactionURL_;
};

}  // namespace kelmar::recipes
