/*
 * Changes Steam launch options in a bottle's localconfig.vdf files together with the manifest that
 * records them, as one recoverable transaction per account. withBottleSteamUsers takes the
 * mutation lock, refuses while Steam runs, settles a leftover journal, loads the manifest and
 * hands each account to the body through isolatingEachSteamUser. A UserWriteContext gathers one
 * account's staged updates, entries and conflicts, and its commit passes them to
 * commitTransaction, which writes a journal before touching either file. The manifest is shared by
 * reference between accounts, so a failed account's edits must be undone before the next one runs.
 */
#include "recipes/CompatibilityRecipeExecutor.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <tuple>
#include <unordered_set>

#include <openssl/evp.h>

#include "base/AtomicFile.h"
#include "base/AtomicFileSweep.h"
#include "base/Json.h"
#include "base/OutsideFile.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "launch/journal/LaunchJournalArchiveIntent.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"
#include "recipes/CompatibilityRecipeError.h"
#include "recipes/CompatibilityRecipeMutationGate.h"
#include "recipes/SteamLaunchOptions.h"
#include "steam/SteamProcessMonitorSnapshots.h"

namespace kelmar::recipes {

namespace fs = std::filesystem;
using Code = CompatibilityRecipeError::Code;
using Entry = CompatibilityRecipeManagedEntry;
using Conflict = CompatibilityRecipeManagedConflict;

CompatibilityRecipeFileManager CompatibilityRecipeFileManager::standard() {
  return {[](const fs::path& path, std::string_view bytes) { AtomicFile::write(path, bytes); },
          [](const fs::path& path) {
            // remove returns false without an error code when the file is already gone, so a
            // missing file counts as removed and only a real failure throws.
            std::error_code ec;
            if (!fs::remove(path, ec) && ec) throw fs::filesystem_error("cannot remove", path, ec);
          }};
}

CompatibilityRecipeExecutor::CompatibilityRecipeExecutor()
    : CompatibilityRecipeExecutor(core::AppPaths::compatibilityRecipeManifestURL(),
                                  core::AppPaths::compatibilityRecipeBackupsDir(),
                                  core::AppPaths::compatibilityRecipeTransactionURL()) {
  steamRunningProvider = [] { return steam::SteamProcessMonitor::isRunningSync(); };
  environmentArchivePending = [] {
    std::error_code ec;
    return fs::exists(fs::symlink_status(launch::LaunchJournalArchiveIntent::defaultURL(), ec));
  };
}

CompatibilityRecipeExecutor::CompatibilityRecipeExecutor(fs::path manifestURL, fs::path backupsDir,
                                                         fs::path transactionURL)
    : manifestURL_(std::move(manifestURL)), backupsDir_(std::move(backupsDir)), transactionURL_(std::move(transactionURL)) {}

namespace {

// Both host flags share one atomic integer, so a reader can't see one flag from an earlier call
// and the other from a later one. Zero, the value before any call, means neither host.
std::atomic<int>& sessionHosts() {
  static std::atomic<int> hosts{0};
  return hosts;
}

}  // namespace

void CompatibilityRecipeExecutor::setSessionWrapperHosts(WrapperHosts hosts) {
  // Input source is bit 1 and NW.js bit 2, so a session with only the second stores 2 and one with
  // both stores 3. sessionWrapperHosts must unpack the same bits.
  sessionHosts().store((hosts.inputSource ? 1 : 0) | (hosts.nwjs ? 2 : 0));
}

CompatibilityRecipeWrapperHosts CompatibilityRecipeExecutor::sessionWrapperHosts() {
  const int hosts = sessionHosts().load();
  return {(hosts & 1) != 0, (hosts & 2) != 0};
}

// Accounts.

std::vector<CompatibilityRecipeSteamUser> CompatibilityRecipeExecutor::discoverSteamUsers(const fs::path& bottle) {
  std::vector<SteamUser> users;
  std::error_code ec;
  fs::directory_iterator it(bottle / "drive_c/Program Files (x86)/Steam/userdata", ec);
  // A bottle without a userdata folder gives an empty list, not an error, and withBottleSteamUsers
  // then reports the work as deferred.
  if (ec) return users;
  for (const auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    if (!parseUnsignedDecimal(name, DecimalSigns{.leadingPlus = true})) continue;
    const fs::path config = it->path() / "config/localconfig.vdf";
    std::error_code existsError;
    // An account folder with no localconfig.vdf is left out, as there is no file to edit.
    if (!fs::exists(config, existsError)) continue;
    users.push_back({name, config});
  }
  // Directory order is unspecified, so sorting makes runs repeatable. The ids compare as text:
  // "10" comes before "9".
  std::stable_sort(users.begin(), users.end(), [](const SteamUser& a, const SteamUser& b) { return a.id < b.id; });
  return users;
}

// Runs the body for each account and lets one account fail without stopping the rest. If the first
// of two accounts throws an ordinary error, its changes to manifest and summary are dropped, its
// id is recorded as failed, and the second starts from the state before the first. Only the values
// in memory are rolled back here; files on disk are commitTransaction's concern.
void CompatibilityRecipeExecutor::isolatingEachSteamUser(const std::vector<SteamUser>& users, Manifest& manifest,
                                                         Summary& summary, std::string_view failureText,
                                                         const Body& body) {
  for (const auto& user : users) {
    const Manifest keptManifest = manifest;
    const Summary keptSummary = summary;
    try {
      body(user, manifest, summary);
    } catch (const CompatibilityRecipeError& error) {
      // These conditions concern the whole run, not one account, so trying the next account would
      // be pointless. The manifest and summary are not restored on this way out.
      if (error.abortsReconciliation()) throw;
      manifest = keptManifest;
      summary = keptSummary;
      // Must follow the restore, which would otherwise wipe the id out of the summary again.
      summary.failedSteamUserIDs.insert(user.id);
      core::KelmarLog::failure(failureText, error);
    } catch (const std::exception& error) {
      manifest = keptManifest;
      summary = keptSummary;
      summary.failedSteamUserIDs.insert(user.id);
      core::KelmarLog::failure(failureText, error);
    }
  }
}

// The order matters. The lock is held until the last account is done, and both refusals come
// before anything is written. Recovery has to precede loading, because it may put an older
// manifest back on disk, and a manifest read earlier would carry the interrupted change into the
// next commit.
CompatibilityRecipeApplySummary CompatibilityRecipeExecutor::withBottleSteamUsers(const fs::path& bottle,
                                                                                  const Body& body) const {
  std::lock_guard lock(CompatibilityRecipeMutationGate::lock());
  if (steamRuns()) throw CompatibilityRecipeError(Code::steamRunning);
  if (environmentArchivePending && environmentArchivePending())
    throw CompatibilityRecipeError(Code::environmentArchivePending);
  recoverPendingTransactionIfNeeded();
  // The unlocked variant, since this thread already holds the lock that loadManifest would take.
  Manifest manifest = loadManifestUnlocked();
  Summary summary;
  const auto users = discoverSteamUsers(bottle);
  if (users.empty()) {
    summary.isDeferred = true;
    return summary;
  }
  isolatingEachSteamUser(users, manifest, summary, "Restore a runtime profile for a Steam account", body);
  return summary;
}

// The journal.

namespace {

// EVP_EncodeBlock writes a closing NUL after the text, hence the extra byte. Five input bytes need
// 4 * ((5 + 2) / 3) = 8 characters, so 9 are allocated and the string is then cut to the returned
// 8. Empty input gives an empty string.
std::string encodeBase64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The state to go back to. An absent originalManifest means there was no manifest file before the
// transaction, so recovery deletes the one it finds.
struct DecodedJournal {
  fs::path localConfigPath;
  std::string originalConfiguration;
  std::optional<std::string> originalManifest;
};

// Absent for anything that doesn't fit completely: broken JSON, a missing key, a wrong type or bad
// Base64. Nothing is restored from a half-readable journal; the caller sets it aside instead.
std::optional<DecodedJournal> decodeJournal(std::string_view bytes) {
  try {
    const auto document = Json::parse(bytes);
    if (!document.is_object()) return std::nullopt;
    const auto path = document.find("localConfigPath");
    const auto configuration = document.find("originalConfigurationBase64");
    const auto existed = document.find("manifestExisted");
    if (path == document.end() || !path->is_string() || configuration == document.end() ||
        !configuration->is_string() || existed == document.end() || !existed->is_boolean())
      return std::nullopt;
    DecodedJournal journal;
    journal.localConfigPath = path->get<std::string>();
    auto original = decodeStrictBase64(configuration->get<std::string>());
    if (!original) return std::nullopt;
    journal.originalConfiguration = std::move(*original);
    // A journal that claims a manifest existed but lacks its bytes is rejected, since reading it
    // as "no manifest" would make recovery delete the real one.
    if (existed->get<bool>()) {
      const auto manifest = document.find("originalManifestBase64");
      if (manifest == document.end() || !manifest->is_string()) return std::nullopt;
      journal.originalManifest = decodeStrictBase64(manifest->get<std::string>());
      if (!journal.originalManifest) return std::nullopt;
    }
    return journal;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool isFolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Looks at the name itself without following links, so a dangling symbolic link still counts as
// present.
bool fileExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

// Writes the configuration and the manifest as a unit. The journal goes to disk first with the old
// content of both, then the new files are written, and removing the journal is what completes the
// transaction. If the process dies in between, the journal remains and the next
// withBottleSteamUsers rolls back. An absent updatedConfiguration or manifest means that file is
// unchanged and isn't written.
void CompatibilityRecipeExecutor::commitTransaction(std::string_view originalConfiguration,
                                                    const std::optional<std::string>& updatedConfiguration,
                                                    const fs::path& localConfigURL,
                                                    const std::optional<std::string>& originalManifestData,
                                                    const std::optional<Manifest>& manifest) const {
  // Base64 carries the old bytes through JSON exactly, whatever they contain, so recovery can
  // restore the files byte for byte.
  nlohmann::json journal = {{"localConfigPath", localConfigURL.string()},
                            {"originalConfigurationBase64", encodeBase64(originalConfiguration)},
                            {"manifestExisted", originalManifestData.has_value()}};
  if (originalManifestData) journal["originalManifestBase64"] = encodeBase64(*originalManifestData);
  fs::create_directories(transactionURL_.parent_path());
  fileManager.writeAtomically(transactionURL_, Json::write(journal));
  ::chmod(transactionURL_.c_str(), 0600);
  try {
    if (updatedConfiguration) fileManager.writeAtomically(localConfigURL, *updatedConfiguration);
    if (manifest) saveManifest(*manifest);
    fileManager.removeFile(transactionURL_);
  } catch (const std::exception&) {
    // Kept so that, once the rollback succeeds, the caller sees the failure that caused it. If the
    // rollback fails too, transactionRecoveryFailed replaces it, which stops the work on all
    // further accounts.
    const auto failure = std::current_exception();
    try {
      recoverPendingTransactionIfNeeded();
    } catch (const std::exception&) {
      throw CompatibilityRecipeError(Code::transactionRecoveryFailed, {}, std::current_exception());
    }
    std::rethrow_exception(failure);
  }
}

// Rolls an interrupted transaction back to the content held in the journal; without a journal it
// does nothing. The journal is deleted last, so if a step fails or the process dies, the next call
// repeats the whole restore, which is harmless because it writes the same bytes again.
void CompatibilityRecipeExecutor::recoverPendingTransactionIfNeeded() const {
  if (!fileExists(transactionURL_)) return;
  if (steamRuns()) throw CompatibilityRecipeError(Code::steamRunning);
  std::string bytes;
  try {
    bytes = AtomicFile::read(transactionURL_);
  } catch (const std::exception&) {
    // A journal that can't be read stays in place, unlike one that was read but doesn't decode,
    // because its content may still be needed.
    throw CompatibilityRecipeError(Code::transactionRecoveryFailed, {}, std::current_exception());
  }
  const auto journal = decodeJournal(bytes);
  if (!journal) {
    setAsideUnreadableJournal();
    return;
  }
  try {
    // When the account's folder has been removed there is nothing to restore the file into. The
    // manifest is still restored and the journal cleared, so this can't block later runs.
    if (isFolder(journal->localConfigPath.parent_path())) {
      fileManager.writeAtomically(journal->localConfigPath, journal->originalConfiguration);
    } else {
      core::KelmarLog::info("Compatibility recipes", "Skipped restoring a removed account's localconfig.vdf");
    }
    if (journal->originalManifest) {
      fileManager.writeAtomically(manifestURL_, *journal->originalManifest);
    } else if (fileExists(manifestURL_)) {
      fileManager.removeFile(manifestURL_);
    }
    fileManager.removeFile(transactionURL_);
  } catch (const std::exception&) {
    throw CompatibilityRecipeError(Code::transactionRecoveryFailed, {}, std::current_exception());
  }
}

// Renames the journal instead of deleting it, which keeps its bytes for inspection and frees the
// path so later runs aren't stopped by it. Colons in the time become hyphens, as in 10-20-30. If
// the rename fails the run aborts, because the next commit would overwrite the journal.
void CompatibilityRecipeExecutor::setAsideUnreadableJournal() const {
  std::string stamp = Json::iso8601(clock());
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  const std::string name = transactionURL_.stem().string() + ".corrupt-" + stamp + ".json";
  std::error_code ec;
  fs::rename(transactionURL_, transactionURL_.parent_path() / name, ec);
  if (ec)
    throw CompatibilityRecipeError(Code::transactionRecoveryFailed, {},
                                   std::make_exception_ptr(fs::filesystem_error("cannot set aside", transactionURL_, ec)));
  core::KelmarLog::info("Compatibility recipes", "Set aside an unreadable transaction journal as " + name);
}

// The manifest.

CompatibilityRecipeManagedManifest CompatibilityRecipeExecutor::loadManifest() const {
  std::lock_guard lock(CompatibilityRecipeMutationGate::lock());
  // A journal on disk means the manifest may belong to an unfinished change. This reader doesn't
  // repair it, so it refuses instead.
  if (fileExists(transactionURL_)) throw CompatibilityRecipeError(Code::transactionRecoveryFailed);
  return loadManifestUnlocked();
}

CompatibilityRecipeManagedManifest CompatibilityRecipeExecutor::loadManifestUnlocked() const {
  // No file means nothing is managed yet, which is different from a damaged file: that throws, so
  // it is never mistaken for an empty manifest and overwritten.
  if (!fileExists(manifestURL_)) return {};
  Manifest manifest;
  try {
    manifest = CompatibilityRecipeManagedManifestCodec::decode(AtomicFile::read(manifestURL_));
  } catch (const std::exception&) {
    throw CompatibilityRecipeError(Code::invalidManagedManifest, {}, std::current_exception());
  }
  validateManifestUniqueness(manifest);
  return manifest;
}

void CompatibilityRecipeExecutor::saveManifest(const Manifest& manifest) const {
  fs::create_directories(manifestURL_.parent_path());
  fileManager.writeAtomically(manifestURL_, CompatibilityRecipeManagedManifestCodec::encode(manifest));
}

// Entries and conflicts are each unique per account and app, and trials by identity.
// UserWriteContext relies on this, as it files records in maps by app, where a duplicate would
// silently replace the first. An entry and a conflict may share a key, because withdraw keeps both
// when it is blocked.
void CompatibilityRecipeExecutor::validateManifestUniqueness(const Manifest& manifest) {
  const auto invalid = [] { throw CompatibilityRecipeError(Code::invalidManagedManifest); };
  std::set<std::pair<std::string, std::uint64_t>> entryKeys;
  for (const auto& entry : manifest.entries) {
    if (!entryKeys.emplace(entry.steamUserID, entry.appID).second) invalid();
    // An entry may carry at most one of the two wrappers or a runtime policy; two at once add up
    // to 2 and are refused.
    if (int(entry.inputSourceWrapper) + int(entry.nwjsRuntimeWrapper) + int(entry.runtimePolicy.has_value()) > 1)
      invalid();
  }
  std::set<std::pair<std::string, std::uint64_t>> conflictKeys;
  for (const auto& conflict : manifest.conflicts)
    if (!conflictKeys.emplace(conflict.steamUserID, conflict.appID).second) invalid();
  std::unordered_set<ManagedRuntimeTrial::Identity, ManagedRuntimeTrialIdentityHash> identities;
  for (const auto& trial : manifest.runtimeTrials)
    if (!identities.insert(trial.identity).second) invalid();
}

// Withdrawal.

std::vector<std::string> CompatibilityRecipeExecutor::launchOptionsPath(std::uint64_t appID) {
  return {"UserLocalConfigStore", "Software", "Valve", "Steam", "apps", std::to_string(appID), "LaunchOptions"};
}

// If the options are still what was last applied, the original comes back exactly, including
// "absent". Otherwise they were edited since, so the change is taken back argument by argument on
// top of the current text, and the edit isn't overwritten by the old original.
std::optional<std::string> CompatibilityRecipeExecutor::rollbackTarget(const Entry& entry,
                                                                       const std::optional<std::string>& current) {
  if (current == entry.lastAppliedLaunchOptions) return entry.originalLaunchOptions;
  return SteamLaunchOptions::applying(current, SteamLaunchOptions::restoring(entry.removedArguments, entry.originalLaunchOptions),
                                      entry.ensuredArguments);
}

// Stages the removal of one managed entry; nothing reaches the disk until the context commits. On
// success it clears the conflict but doesn't touch userEntries, so dropping the entry there is up
// to the caller. blocked is only ever set to true, so the caller must start it at false.
void CompatibilityRecipeExecutor::withdraw(const Entry& entry, std::uint64_t appID, const SteamUser& user,
                                           const std::optional<std::string>& current,
                                           std::map<std::uint64_t, Entry>& userEntries,
                                           std::map<std::uint64_t, Conflict>& userConflicts,
                                           std::map<std::uint64_t, std::optional<std::string>>& launchOptionUpdates,
                                           Summary& summary, bool& blocked) {
  if (entry.isWrapperEntry()) {
    // A wrapper entry is undone only as a whole. If the options differ from what was applied, they
    // stay as they are, the entry is kept so a later run can try again, and the current text is
    // reported as a conflict, with an empty list when there are no options.
    if (current != entry.lastAppliedLaunchOptions) {
      userEntries[appID] = entry;
      std::vector<std::string> arguments;
      if (current) arguments.push_back(*current);
      summary.conflicts[appID] = arguments;
      userConflicts[appID] = Conflict{appID, user.id, arguments};
      blocked = true;
      return;
    }
    // Staged only when it differs, so options that already match cause no write.
    if (entry.originalLaunchOptions != current) launchOptionUpdates[appID] = entry.originalLaunchOptions;
  } else {
    const auto target = rollbackTarget(entry, current);
    if (target != current) launchOptionUpdates[appID] = target;
  }
  userConflicts.erase(appID);
  summary.rolledBackAppIDs.insert(appID);
}

// Backups and rendering.

std::string CompatibilityRecipeExecutor::applyingLaunchOptionUpdates(
    const std::map<std::uint64_t, std::optional<std::string>>& updates, const SteamKeyValuesDocument& document) {
  std::vector<SteamKeyValuesDocument::ChildStringUpdate> list;
  for (const auto& [appID, value] : updates) list.push_back({std::to_string(appID), value});
  return document.settingChildStrings(std::move(list), {"UserLocalConfigStore", "Software", "Valve", "Steam", "apps"},
                                      "LaunchOptions");
}

// Keeps a backup as long as an entry of any account names it, so it needs the full merged
// manifest, not one account's part. Files without the "localconfig-" prefix are left alone. Errors
// are ignored, since leftovers are picked up by a later clean-up.
void CompatibilityRecipeExecutor::deleteUnreferencedBackups(const Manifest& manifest) const {
  std::set<std::string> named;
  for (const auto& entry : manifest.entries) named.insert(entry.backupFileName);
  std::error_code ec;
  fs::directory_iterator it(backupsDir_, ec);
  if (ec) return;
  // Collected first and deleted afterwards, so the folder doesn't change while it is being
  // iterated.
  std::vector<fs::path> doomed;
  for (const auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.starts_with("localconfig-") && !named.count(name)) doomed.push_back(it->path());
  }
  for (const auto& path : doomed) fs::remove(path, ec);
  // Each backup is written once under a name of its own, so no later write of it sweeps
  // what a killed write left.
  AtomicFile::removeAbandonedTemporaries(backupsDir_, "localconfig-");
}

// The per-account write context.

namespace {

// The account's configuration in the bottle, read under the recipe lock: a pipe at its
// name is refused at once rather than stalling every later Steam start.
std::string readUTF8(const fs::path& path) {
  std::string text;
  try {
    text = readOutsideFileOrThrow(path, SteamKeyValuesDocument::kMaximumFileBytes);
  } catch (const PosixError& error) {
    core::KelmarLog::unreadableFile("Compatibility recipes", path, static_cast<int>(error.code()));
    throw;
  }
  // Text that isn't valid UTF-8 is refused before it is parsed, so such a file is never edited or
  // rewritten.
  if (!Text::isValidUTF8(text)) throw PosixError(EILSEQ, path.string());
  return text;
}

// Entries and conflicts of every account, in account then app order, so that an
// unchanged account merged back leaves the list exactly as it was.
template <class Record>
std::vector<Record> mergedInStableOrder(const std::vector<Record>& all, const std::string& userID,
                                        const std::map<std::uint64_t, Record>& ofUser) {
  std::vector<Record> out;
  for (const auto& record : all)
    if (record.steamUserID != userID) out.push_back(record);
  for (const auto& [appID, record] : ofUser) out.push_back(record);
  std::stable_sort(out.begin(), out.end(), [](const Record& a, const Record& b) {
    return std::tie(a.steamUserID, a.appID) < std::tie(b.steamUserID, b.appID);
  });
  return out;
}

}  // namespace

// Each initializer uses the one before it, so the members must be declared in this order. The
// executor is held by pointer and has to outlive the context.
CompatibilityRecipeExecutor::UserWriteContext::UserWriteContext(SteamUser user_, const Manifest& manifest,
                                                                const CompatibilityRecipeExecutor& executor)
    : user(std::move(user_)),
      originalFileText(readUTF8(user.localConfigURL)),
      document(originalFileText),
      executor_(&executor) {
  for (const auto& entry : manifest.entries)
    if (entry.steamUserID == user.id) entries[entry.appID] = entry;
  for (const auto& conflict : manifest.conflicts)
    if (conflict.steamUserID == user.id) conflicts[conflict.appID] = conflict;
}

std::optional<std::string> CompatibilityRecipeExecutor::UserWriteContext::currentLaunchOptions(std::uint64_t appID) const {
  // Staged values win over the file, so a second change to the same app builds on the first. A
  // staged removal is returned as absent and doesn't fall back to the document.
  if (auto staged = updates.find(appID); staged != updates.end()) return staged->second;
  return document.string(launchOptionsPath(appID));
}

// Saves the file as it was when the context was built, whatever has been staged since. There is
// one backup per context: later calls return the first name and ignore their label.
std::string CompatibilityRecipeExecutor::UserWriteContext::backup(std::string_view label) {
  if (backupFileName) return *backupFileName;
  const std::string name = "localconfig-" + user.id + "-" + std::string(label) + "-" + Uuid::random() + ".vdf";
  fs::create_directories(executor_->backupsDir());
  executor_->fileManager.writeAtomically(executor_->backupsDir() / name, originalFileText);
  backupFileName = name;
  return name;
}

CompatibilityRecipeExecutor::UserWriteContext::~UserWriteContext() {
  try {
    discardUncommittedBackup();
  } catch (...) {
    // Only the path's allocation can throw here; an orphan backup is swept by the
    // next commit's clean-up.
  }
}

void CompatibilityRecipeExecutor::UserWriteContext::discardUncommittedBackup() {
  // After a commit the manifest may name the backup, so it must stay. Before that nothing on disk
  // refers to it.
  if (committed || !backupFileName) return;
  std::error_code ec;
  fs::remove(executor_->backupsDir() / *backupFileName, ec);
  backupFileName.reset();
}

// Merges the account into the manifest and writes what changed. The manifest is altered before the
// write can fail and isn't put back here; isolatingEachSteamUser restores its copy when this
// throws.
void CompatibilityRecipeExecutor::UserWriteContext::commit(Manifest& manifest) {
  const auto previousEntries = manifest.entries;
  const auto previousConflicts = manifest.conflicts;
  manifest.entries = mergedInStableOrder(manifest.entries, user.id, entries);
  manifest.conflicts = mergedInStableOrder(manifest.conflicts, user.id, conflicts);
  try {
    const std::string newText = applyingLaunchOptionUpdates(updates, document);
    const bool textChanged = newText != originalFileText;
    const bool manifestChanged = manifest.entries != previousEntries || manifest.conflicts != previousConflicts;
    // Returns without a journal or any write when both results equal the old ones. The backup goes
    // too, as no stored entry names it.
    if (!textChanged && !manifestChanged) {
      discardUncommittedBackup();
      return;
    }
    // Checked again right before writing, because Steam may have started since
    // withBottleSteamUsers looked.
    if (executor_->steamRuns()) throw CompatibilityRecipeError(Code::steamRunning);
    std::optional<std::string> storedManifest;
    // The raw bytes from disk, not a new encoding of the old manifest, so a rollback restores the
    // file exactly.
    if (fileExists(executor_->manifestURL())) storedManifest = AtomicFile::read(executor_->manifestURL());
    executor_->commitTransaction(originalFileText, textChanged ? std::optional(newText) : std::nullopt,
                                 user.localConfigURL, storedManifest,
                                 manifestChanged ? std::optional(manifest) : std::nullopt);
  } catch (...) {
    discardUncommittedBackup();
    throw;
  }
  // Set before the clean-up, so that the destructor won't delete a backup the stored manifest now
  // names, even if the clean-up throws.
  committed = true;
  executor_->deleteUnreferencedBackups(manifest);
}

}  // namespace kelmar::recipes
