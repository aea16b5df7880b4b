#pragma once
// When the Steam environment is rebuilt the bottle folder is moved aside. The journals
// kept outside the bottle (the scoped launch journal with its backups, the recipe
// transaction journal with its backups) and the part of the recipe manifest that
// belongs to the bottle's Steam accounts still describe the old bottle: the archive
// moves them into a folder inside the bottle just before the move, so they leave with
// it, and leaves an intent file outside. Afterwards it finishes (the moved
// environment's launch records are marked archived) or, when the bottle did not move,
// puts everything back.
#include <chrono>
#include <filesystem>
#include <string_view>

#include "launch/journal/LaunchJournalArchiveIntent.h"
#include "launch/journal/ScopedLaunchRecordHandoff.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"

namespace kelmar::launch {

struct LaunchJournalEnvironmentArchive {
  using Date = std::chrono::system_clock::time_point;
  static constexpr std::string_view directoryName = ".kelmar-launch-journal-archive";

  // The intent file: compact JSON, dates as seconds since 2001-01-01.
  struct Intent {
    std::string archivePath;
    std::optional<Date> beganAt;
    bool operator==(const Intent&) const = default;
  };

  ScopedLaunchRecordHandoff handoff;
  std::filesystem::path intentURL;
  std::filesystem::path recipeTransactionURL;
  std::filesystem::path recipeManifestURL;
  std::filesystem::path recipeBackupsDirectory;

  // <application data folder>/environment-journal-archive.json.
  static std::filesystem::path defaultIntentURL() { return LaunchJournalArchiveIntent::defaultURL(); }
  // The archive every caller uses: `handoff` with the application's default locations.
  static LaunchJournalEnvironmentArchive forHandoff(ScopedLaunchRecordHandoff handoff);

  // The records obligation beside the intent: "<intent stem>.unclosed.json".
  std::filesystem::path unclosedURL() const;
  // An intent file exists.
  bool isPending() const;

  // Settles an earlier archive, then moves the journals, the backups and a copy of the
  // recipe manifest into <bottle>/.kelmar-launch-journal-archive and reduces the live
  // manifest, under the recipe mutation lock.
  void begin(const std::filesystem::path& bottleURL, Date now) const;
  // Settles an archive left behind: finishes it when its folder has gone with the
  // bottle, rolls it back when the folder is still there. An intent file that does not
  // decode or names no archive folder is set aside (AtomicFile::setAside) with a log
  // line, and nothing is pending any more.
  void resume(Date now) const;
  void finish(Date now) const;
  void rollBack() const;

  // Entries, conflicts and the waiting trials (pending, restore pending).
  static void removeEnvironmentPart(recipes::CompatibilityRecipeManagedManifest& manifest);
  static void putEnvironmentPart(const recipes::CompatibilityRecipeManagedManifest& archived,
                                 recipes::CompatibilityRecipeManagedManifest& into);

 private:
  void setAside(const std::filesystem::path& folder) const;
  void save(const Intent& intent) const;
  void setAsideIntent() const;
  Intent readIntent() const;
  std::filesystem::path validated(const Intent& intent) const;
  void splitRecipeManifest(const std::filesystem::path& archive) const;
  void mergeRecipeManifest(const std::filesystem::path& archive) const;
  void putBack(const std::filesystem::path& item, const std::filesystem::path& location) const;
  void closeRecords(Date before, Date now) const;
  void owe(Date recordsBefore) const;
};

}  // namespace kelmar::launch
