/*
 * Reads the journal file, ties it to the launch record of its run and deletes it once the bottle
 * is settled. pendingState turns the file into a value, owned compares its id with the caller's,
 * and release goes through owned before clear removes anything. finish and closeRecord touch only
 * the snapshot store, so a caller that closes the record first still has the journal if that
 * fails. Nothing is cached between calls: the disk is looked at again.
 */
#include "launch/journal/ScopedLaunchRecordHandoff.h"

#include <algorithm>
#include <system_error>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"

namespace kelmar::launch {

namespace fs = std::filesystem;
using launch::LaunchSnapshot;

namespace {

// A dangling link still names something that is there.
bool handoffItemExists(const fs::path& path) {
  // The error_code form keeps a failed lookup from throwing; pendingState makes this call outside
  // its try blocks.
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Keeps the order and skips what is there: {a, b} with {b, c} becomes {a, b, c}. Closing the same
// record twice therefore adds nothing the second time.
void appendMissing(std::vector<std::string>& into, const std::vector<std::string>& items) {
  for (const auto& item : items) {
    if (std::find(into.begin(), into.end(), item) == into.end()) into.push_back(item);
  }
}

}  // namespace

ScopedLaunchRecordHandoff ScopedLaunchRecordHandoff::standard() {
  return {core::AppPaths::compatibilityLaunchTransactionURL(), core::AppPaths::compatibilityLaunchSnapshotsURL(),
          core::AppPaths::compatibilityLaunchBackupsDir()};
}

ScopedLaunchPendingState ScopedLaunchRecordHandoff::pendingState() const {
  if (!handoffItemExists(transactionURL)) return ScopedLaunchPendingState::none();
  std::string bytes;
  try {
    bytes = AtomicFile::read(transactionURL);
  } catch (const std::exception&) {
    return ScopedLaunchPendingState::corrupt("unreadable");
  }
  try {
    return ScopedLaunchPendingState::pending(decodeScopedLaunchTransaction(Json::parse(bytes)));
  } catch (const std::exception&) {
    return ScopedLaunchPendingState::corrupt("undecodable");
  }
}

ScopedLaunchTransaction ScopedLaunchRecordHandoff::owned(const ScopedLaunchTransaction& journal) const {
  const auto state = pendingState();
  // A corrupt journal has no transaction either, so it ends in "no journal" just like an absent
  // one.
  if (const auto* onDisk = state.transaction()) {
    if (onDisk->id == journal.id) return *onDisk;
    throw ScopedLaunchTransactionError::journalTransitionRefused(journal.id + ": journal on disk is " + onDisk->id);
  }
  throw ScopedLaunchTransactionError::journalTransitionRefused(journal.id + ": no journal");
}

bool ScopedLaunchRecordHandoff::finish(const ScopedLaunchTransaction& journal, LaunchSnapshot::Cleanup cleanup,
                                       Date now) const {
  if (!journal.launchID) return true;
  return closeRecord(*journal.launchID, journal, cleanup, now);
}

bool ScopedLaunchRecordHandoff::closeRecord(const std::string& recordID, const ScopedLaunchTransaction& journal,
                                            LaunchSnapshot::Cleanup cleanup, Date now) const {
  const auto managedFiles = journal.touchedManagedFiles();
  const auto keyPaths = journal.confirmedRegistryKeyPaths();
  const auto updated = LaunchSnapshotStore::update(recordID, snapshotsURL, now, [&](LaunchSnapshot& record) {
    record.cleanup = cleanup;
    appendMissing(record.managedFiles, managedFiles);
    appendMissing(record.registryOverrideKeys, keyPaths);
    // A run already marked finished keeps that stage; only the others become interrupted.
    if (record.stage != LaunchSnapshot::Stage::finished) record.stage = LaunchSnapshot::Stage::interrupted;
    // An end time already in the record is passed on again, so a repeated close does not offer a
    // later one.
    record.finish(record.endedAt.value_or(now));
  });
  if (updated) return true;
  if (!journal.routedInstallRoot) return false;
  // A routed launch may never have stored its record: only a stored one must close.
  const auto records = LaunchSnapshotStore::load(snapshotsURL);
  // A list that cannot be loaded does not prove the record absent, so the close counts as failed.
  if (!records) return false;
  return std::none_of(records->begin(), records->end(), [&](const LaunchSnapshot& s) { return s.id == recordID; });
}

void ScopedLaunchRecordHandoff::release(const ScopedLaunchTransaction& journal) const {
  // The state is taken from the disk copy: a caller whose own copy has moved ahead cannot release
  // a journal that is still applying on disk.
  const auto onDisk = owned(journal);
  if (!isAwaitingRecord(onDisk.resolvedState())) {
    throw ScopedLaunchTransactionError::journalTransitionRefused(journal.id + ": release from " +
                                                                 std::string(rawValue(onDisk.resolvedState())));
  }
  clear(journal);
}

bool ScopedLaunchRecordHandoff::released(const ScopedLaunchTransaction& journal) const {
  try {
    release(journal);
    return true;
  } catch (const std::exception&) {
    core::KelmarLog::failure("Release recovered scoped launch journal", std::current_exception());
    return false;
  }
}

void ScopedLaunchRecordHandoff::clear(const ScopedLaunchTransaction& journal) const {
  // The journal goes before its backups. In the other order, a failure in between would leave a
  // journal pointing at backups that are gone; this way only an unused folder can remain.
  if (handoffItemExists(transactionURL)) fs::remove(transactionURL);
  if (handoffItemExists(transactionURL)) {
    throw ScopedLaunchTransactionError::restoreIncomplete(transactionURL.string());
  }
  // An id that is no plain folder name names no backup folder of this journal.
  if (!isPlainFolderName(journal.id)) return;
  // An empty id would make the joined path the backups directory itself, and ".." its parent, so
  // the name check has to come before this removal.
  std::error_code ec;
  fs::remove_all(backupFolder(journal.id), ec);
}

}  // namespace kelmar::launch
