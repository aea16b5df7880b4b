#pragma once
// The hand-off between the scoped launch journal and the launch record of its run: the
// only code that reads, checks and deletes the journal file. It tells what the journal
// location holds, makes sure a caller works on the journal actually on disk, closes the
// run's launch record with what the journal knows, and deletes a settled journal with
// its backup folder. It keeps no state between calls.
#include <chrono>
#include <filesystem>
#include <string>

#include "launch/journal/LaunchSnapshot.h"
#include "launch/journal/ScopedLaunchTransaction.h"

namespace kelmar::launch {

struct ScopedLaunchRecordHandoff {
  using Date = std::chrono::system_clock::time_point;

  std::filesystem::path transactionURL;
  std::filesystem::path snapshotsURL;
  // A journal's backups are in its subfolder named by the journal id.
  std::filesystem::path backupsDirectory;

  // The application's locations under its compatibility folder.
  static ScopedLaunchRecordHandoff standard();

  // No file: none; a file that cannot be read: corrupt "unreadable"; one that does
  // not decode as a whole: corrupt "undecodable". Never fails, never changes the file.
  ScopedLaunchPendingState pendingState() const;

  // The journal on disk when it has the caller's id (the disk copy wins). Throws
  // journalTransitionRefused "<id>: journal on disk is <other id>" or "<id>: no journal".
  ScopedLaunchTransaction owned(const ScopedLaunchTransaction& journal) const;

  // Closes the journal's launch record with `cleanup`; true when it was closed or needs
  // no closing (no launch id; a routed journal whose record is not stored).
  bool finish(const ScopedLaunchTransaction& journal, launch::LaunchSnapshot::Cleanup cleanup, Date now) const;
  bool closeRecord(const std::string& recordID, const ScopedLaunchTransaction& journal,
                   launch::LaunchSnapshot::Cleanup cleanup, Date now) const;

  // Deletes the journal and its backup folder when the journal on disk awaits its
  // record; else throws journalTransitionRefused "<id>: release from <state>".
  void release(const ScopedLaunchTransaction& journal) const;
  // release, logging its failure as "Release recovered scoped launch journal".
  bool released(const ScopedLaunchTransaction& journal) const;
  // Removes the journal file (restoreIncomplete when it survives), then the backup
  // folder, whose failure is ignored.
  void clear(const ScopedLaunchTransaction& journal) const;

  // <backupsDirectory>/<journal id>.
  std::filesystem::path backupFolder(const std::string& journalID) const { return backupsDirectory / journalID; }
};

}  // namespace kelmar::launch
