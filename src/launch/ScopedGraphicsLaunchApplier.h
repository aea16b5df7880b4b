#pragma once
// The scoped launch journal as the Steam launch preparation sees it before it changes
// a bottle: whether a journal is waiting on disk, whether it has been brought to rest,
// and the environment archive that the Steam environment rebuild may have left
// unfinished. Rolling an interrupted launch back and settling an archive are not done
// here yet: a waiting journal or a pending archive is reported as not at rest, so
// nothing that depends on a settled bottle goes ahead.
#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string_view>

#include "launch/ScopedLaunchTransaction.h"

namespace kelmar::launch {

// The journal file and the records it hands its launch over to.
struct ScopedLaunchRecordHandoff {
  std::filesystem::path transactionURL;
  std::filesystem::path snapshotsURL;
  std::filesystem::path backupsDirectory;

  // The application's locations under its compatibility folder.
  static ScopedLaunchRecordHandoff standard();

  // No file: none; a file that cannot be read: corrupt "unreadable"; one that does
  // not decode as a whole: corrupt "undecodable". Never fails, never changes the file.
  ScopedLaunchPendingState pendingState() const;
};

// Journals moved into a bottle just before the Steam environment rebuild moves the
// bottle aside, announced by an intent file outside the bottle.
struct LaunchJournalEnvironmentArchive {
  static constexpr std::string_view directoryName = ".kelmar-launch-journal-archive";

  ScopedLaunchRecordHandoff handoff;
  std::filesystem::path intentURL;
  std::filesystem::path recipeTransactionURL;
  std::filesystem::path recipeManifestURL;
  std::filesystem::path recipeBackupsDirectory;

  // <application data folder>/environment-journal-archive.json
  static std::filesystem::path defaultIntentURL();
  // The archive every caller uses: `handoff` with the application's default locations.
  static LaunchJournalEnvironmentArchive forHandoff(ScopedLaunchRecordHandoff handoff);

  // An intent file exists.
  bool isPending() const;

  // Settles an archive left behind. Nothing is pending without an intent file; a
  // pending archive cannot be finished or rolled back by this build, so it throws an
  // Error of the platform's Cocoa domain (code 512, file write unknown) naming the
  // intent file, and the caller keeps Steam from starting.
  void resume(std::chrono::system_clock::time_point now) const;
};

class ScopedGraphicsLaunchApplier {
 public:
  explicit ScopedGraphicsLaunchApplier(ScopedLaunchRecordHandoff handoff) : recordHandoff_(std::move(handoff)) {}
  static ScopedGraphicsLaunchApplier standard() {
    return ScopedGraphicsLaunchApplier(ScopedLaunchRecordHandoff::standard());
  }

  const ScopedLaunchRecordHandoff& recordHandoff() const { return recordHandoff_; }
  ScopedLaunchPendingState pendingState() const { return recordHandoff_.pendingState(); }

  // True when the journal is at rest (no journal file). A waiting or corrupt journal
  // is left on disk untouched for its rollback and answers false.
  bool recoverPendingIfNeeded(std::chrono::system_clock::time_point now, std::stop_token stop = {}) const;

 private:
  ScopedLaunchRecordHandoff recordHandoff_;
};

}  // namespace kelmar::launch
