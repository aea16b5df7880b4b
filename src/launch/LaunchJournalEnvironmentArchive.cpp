/*
 * Moves launch journals, backups and the environment's part of the recipe manifest into a folder
 * inside the bottle, so that they go wherever the bottle goes. An intent file outside that folder
 * is written before the first move and removed after the last step, which makes an interrupted run
 * recoverable. begin starts a move, finish closes the launch records once the bottle has gone, and
 * rollBack puts the items back. resume picks between those two by whether the archive folder still
 * exists. Records that could not be closed are remembered in a second file beside the intent and
 * tried again by the next resume.
 */
#include "launch/LaunchJournalEnvironmentArchive.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/Text.h"
#include "localization/L10n.h"
#include "base/Uuid.h"
#include "core/AppPaths.h"
#include "core/CocoaFileError.h"
#include "core/KelmarLog.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeMutationGate.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::launch {

namespace fs = std::filesystem;
using recipes::CompatibilityRecipeManagedManifest;
using recipes::ManagedRuntimeTrial;
namespace ManifestCodec = recipes::CompatibilityRecipeManagedManifestCodec;

namespace {

// The link itself is examined, not its target, so a dangling link still counts as an item that has
// to be moved or is in the way.
bool archiveItemExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Trials in these two states belong to the environment and travel with it; trials in other states
// stay in the live manifest.
bool isWaiting(const ManagedRuntimeTrial& trial) {
  return trial.state == ManagedRuntimeTrial::State::pending || trial.state == ManagedRuntimeTrial::State::restorePending;
}

// The platform's "file write unknown" error naming a file.
class ArchiveFileWriteUnknownError : public Error {
 public:
  explicit ArchiveFileWriteUnknownError(fs::path path)
      : Error(core::kCocoaErrorDomain, 512), path_(std::move(path)) {}
  const fs::path& path() const { return path_; }
  std::string description() const override {
    return L10n::format("The file “%@” couldn’t be saved.", {path_.filename().string()});
  }

 private:
  fs::path path_;
};

// A missing file and an unreadable one both give nothing; callers that must tell them apart ask
// archiveItemExists as well.
std::optional<std::string> readIfPossible(const fs::path& path) {
  try {
    return AtomicFile::read(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<CompatibilityRecipeManagedManifest> decodeIfPossible(const std::string& bytes) {
  try {
    return ManifestCodec::decode(bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The archived items in moving-in order: location, name inside the archive folder.
std::vector<std::pair<fs::path, std::string>> archivedItems(const LaunchJournalEnvironmentArchive& archive) {
  // The prefix keeps the recipe items apart from the handoff items in the one folder: two backup
  // folders both named "Backups" would become "Backups" and "recipe-Backups". rollBack walks this
  // list backwards.
  return {
      {archive.handoff.transactionURL, archive.handoff.transactionURL.filename().string()},
      {archive.recipeTransactionURL, "recipe-" + archive.recipeTransactionURL.filename().string()},
      {archive.handoff.backupsDirectory, archive.handoff.backupsDirectory.filename().string()},
      {archive.recipeBackupsDirectory, "recipe-" + archive.recipeBackupsDirectory.filename().string()},
  };
}

std::string manifestCopyName(const LaunchJournalEnvironmentArchive& archive) {
  return "recipe-" + archive.recipeManifestURL.filename().string();
}

// Equal files, equal link targets, or folders with the same names holding equal items.
bool sameContents(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const auto sa = fs::symlink_status(a, ec);
  const auto sb = fs::symlink_status(b, ec);
  if (sa.type() != sb.type()) return false;
  if (fs::is_symlink(sa)) return fs::read_symlink(a, ec) == fs::read_symlink(b, ec) && !ec;
  if (fs::is_directory(sa)) {
    std::set<std::string> namesA, namesB;
    for (const auto& entry : fs::directory_iterator(a, ec)) namesA.insert(entry.path().filename().string());
    // A failed listing would otherwise look like an empty folder and could make two different
    // folders seem equal.
    if (ec) return false;
    for (const auto& entry : fs::directory_iterator(b, ec)) namesB.insert(entry.path().filename().string());
    if (ec || namesA != namesB) return false;
    return std::all_of(namesA.begin(), namesA.end(), [&](const std::string& n) { return sameContents(a / n, b / n); });
  }
  if (!fs::is_regular_file(sa)) return false;
  const auto ca = readIfPossible(a);
  const auto cb = readIfPossible(b);
  // A file that cannot be read counts as different, because putBack deletes the archived item when
  // this function returns true.
  return ca && cb && *ca == *cb;
}

std::optional<double> readSeconds(const fs::path& path) {
  const auto bytes = readIfPossible(path);
  if (!bytes) return std::nullopt;
  try {
    const auto value = Json::parse(*bytes);
    if (value.is_number()) return value.get<double>();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

LaunchJournalEnvironmentArchive LaunchJournalEnvironmentArchive::forHandoff(ScopedLaunchRecordHandoff handoff) {
  return {std::move(handoff), defaultIntentURL(), core::AppPaths::compatibilityRecipeTransactionURL(),
          core::AppPaths::compatibilityRecipeManifestURL(), core::AppPaths::compatibilityRecipeBackupsDir()};
}

fs::path LaunchJournalEnvironmentArchive::unclosedURL() const {
  // An intent file named "a.json" gives "a.unclosed.json" in the same folder.
  auto url = intentURL;
  url.replace_extension();
  url += ".unclosed.json";
  return url;
}

bool LaunchJournalEnvironmentArchive::isPending() const { return archiveItemExists(intentURL); }

void LaunchJournalEnvironmentArchive::begin(const fs::path& bottleURL, Date now) const {
  const fs::path archive = bottleURL / directoryName;
  try {
    // An earlier move has to be settled first, since there is only one intent file and a new move
    // would overwrite it.
    resume(now);
  } catch (const std::exception&) {
    core::KelmarLog::failure("Keep an unfinished launch journal archive with its environment", std::current_exception());
    // The earlier move could not be undone, so its archive is kept under another name and its
    // intent dropped. The bytes are read beforehand so that the intent can be written back if
    // renaming the folder fails; without it the archive would no longer be known to resume.
    const auto intentBytes = readIfPossible(intentURL);
    if (archiveItemExists(intentURL)) fs::remove(intentURL);
    try {
      setAside(archive);
    } catch (...) {
      if (intentBytes) {
        try {
          AtomicFile::write(intentURL, *intentBytes);
        } catch (const std::exception&) {
        }
      }
      throw;
    }
  }
  // resume can return normally with the intent still there, when neither closing the records nor
  // noting the debt worked. Going on would overwrite the start time those records depend on.
  if (archiveItemExists(intentURL)) throw ArchiveFileWriteUnknownError(intentURL);
  // create_directories accepts a folder that already exists, so leftovers must go first or they
  // would mix with this move's items.
  setAside(archive);
  fs::create_directories(archive);
  // Written before the first rename: if the process ends anywhere after this, resume finds the
  // intent and puts back whatever had been moved.
  save({archive.string(), now});

  std::exception_ptr failure;
  {
    // The lock covers the moves and the manifest split together. The error is carried out of this
    // block because rollBack takes the same lock itself.
    std::lock_guard lock(recipes::CompatibilityRecipeMutationGate::lock());
    try {
      for (const auto& [location, name] : archivedItems(*this)) {
        if (archiveItemExists(location)) fs::rename(location, archive / name);
      }
      splitRecipeManifest(archive);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    // A rollback that fails too leaves the intent in place for the next resume, and the caller
    // still gets the error that stopped the move.
    try {
      rollBack();
    } catch (const std::exception&) {
    }
    std::rethrow_exception(failure);
  }
}

void LaunchJournalEnvironmentArchive::resume(Date now) const {
  const auto obligation = unclosedURL();
  if (archiveItemExists(obligation)) {
    if (const auto seconds = readSeconds(obligation)) {
      // The debt file is removed only after the records were closed; a failure is logged and
      // leaves it for the next call.
      try {
        closeRecords(Json::fromReferenceSeconds(*seconds), now);
        fs::remove(obligation);
      } catch (const std::exception&) {
        core::KelmarLog::failure("Close an earlier moved environment's launch records", std::current_exception());
      }
    } else {
      core::KelmarLog::info("Earlier moved environment's record obligation unreadable", obligation.string());
    }
  }
  if (!isPending()) return;
  Intent intent;
  fs::path archive;
  // An intent that cannot be decoded, or whose path is refused, could never be acted on, so it is
  // set aside. Other errors, such as a failed read, pass to the caller and leave it where it is.
  try {
    intent = readIntent();
    archive = validated(intent);
  } catch (const Json::DecodingError&) {
    setAsideIntent();
    return;
  } catch (const core::FileWriteNoPermissionError&) {
    setAsideIntent();
    return;
  }
  // The archive lies inside the bottle's folder, so its absence is taken to mean that the bottle
  // has gone with it and only the records are left to close.
  if (!archiveItemExists(archive)) {
    try {
      finish(now);
    } catch (const std::exception&) {
      core::KelmarLog::failure("Close the moved environment's launch records", std::current_exception());
      try {
        // The cutoff is stored before the intent is removed, so there is no moment at which
        // neither file knows of the open records. Removing the intent then lets begin start a new
        // move.
        owe(intent.beganAt.value_or(now));
        fs::remove(intentURL);
      } catch (const std::exception&) {
      }
    }
    return;
  }
  rollBack();
}

void LaunchJournalEnvironmentArchive::finish(Date now) const {
  if (!isPending()) return;
  const auto intent = readIntent();
  // An intent without a start time falls back to `now`. If closing throws, the intent survives and
  // finish can be repeated; records already marked are skipped then.
  closeRecords(intent.beganAt.value_or(now), now);
  fs::remove(intentURL);
}

void LaunchJournalEnvironmentArchive::rollBack() const {
  if (!isPending()) return;
  const auto archive = validated(readIntent());
  {
    std::lock_guard lock(recipes::CompatibilityRecipeMutationGate::lock());
    // The manifest is merged before the items move back, all under one lock.
    mergeRecipeManifest(archive);
    auto items = archivedItems(*this);
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      const auto& [location, name] = *it;
      // Items that were never moved, or that an interrupted rollback already put back, are
      // skipped, so the rollback can be run again.
      if (!archiveItemExists(archive / name)) continue;
      fs::create_directories(location.parent_path());
      putBack(archive / name, location);
    }
  }
  // Dropped only when every item is back. Deleting the folder comes last and its errors are
  // ignored, as begin sets a leftover folder aside anyway.
  fs::remove(intentURL);
  std::error_code ec;
  fs::remove_all(archive, ec);
}

void LaunchJournalEnvironmentArchive::removeEnvironmentPart(CompatibilityRecipeManagedManifest& manifest) {
  manifest.entries.clear();
  manifest.conflicts.clear();
  std::erase_if(manifest.runtimeTrials, isWaiting);
}

// Entries and conflicts are replaced outright, trials are merged by identity. With A waiting and B
// settled in the archive, and A and C live, the result is C followed by the archived A; B is not
// taken over.
void LaunchJournalEnvironmentArchive::putEnvironmentPart(const CompatibilityRecipeManagedManifest& archived,
                                                         CompatibilityRecipeManagedManifest& into) {
  into.entries = archived.entries;
  into.conflicts = archived.conflicts;
  std::vector<ManagedRuntimeTrial> waiting;
  std::copy_if(archived.runtimeTrials.begin(), archived.runtimeTrials.end(), std::back_inserter(waiting), isWaiting);
  std::erase_if(into.runtimeTrials, [&](const ManagedRuntimeTrial& trial) {
    return std::any_of(waiting.begin(), waiting.end(),
                       [&](const ManagedRuntimeTrial& w) { return w.identity == trial.identity; });
  });
  into.runtimeTrials.insert(into.runtimeTrials.end(), waiting.begin(), waiting.end());
}

void LaunchJournalEnvironmentArchive::setAside(const fs::path& folder) const {
  std::error_code ec;
  const auto status = fs::symlink_status(folder, ec);
  if (ec || !fs::exists(status)) return;
  if (fs::is_directory(status)) {
    std::error_code listing;
    // A failed listing also yields the end iterator, so `listing` must be clear before the folder
    // counts as empty and is removed.
    if (fs::directory_iterator(folder, listing) == fs::directory_iterator() && !listing) {
      fs::remove(folder);
      return;
    }
  }
  // Anything else, including a link or a file of that name, is kept under a random name beside the
  // old one.
  fs::rename(folder, folder.parent_path() / (std::string(directoryName) + "-kept-" + Text::uppercased(Uuid::random())));
}

void LaunchJournalEnvironmentArchive::setAsideIntent() const {
  const fs::path kept = AtomicFile::setAside(intentURL);
  core::KelmarLog::notice("Set aside an unusable launch journal archive intent", kept.filename().string());
}

void LaunchJournalEnvironmentArchive::save(const Intent& intent) const {
  fs::create_directories(intentURL.parent_path());
  nlohmann::json value = {{"archivePath", intent.archivePath}};
  if (intent.beganAt) value["beganAt"] = Json::referenceSeconds(*intent.beganAt);
  AtomicFile::write(intentURL, Json::write(value));
}

LaunchJournalEnvironmentArchive::Intent LaunchJournalEnvironmentArchive::readIntent() const {
  const auto value = Json::parse(AtomicFile::read(intentURL));
  Intent intent;
  intent.archivePath = Json::required<std::string>(value, "archivePath");
  // A system call would cut the path at a NUL and act on the folder above it.
  if (Text::holdsControlCharacter(intent.archivePath)) {
    throw Json::DecodingError("a control character in \"archivePath\"");
  }
  intent.beganAt = Json::optionalDateReference(value, "beganAt");
  return intent;
}

fs::path LaunchJournalEnvironmentArchive::validated(const Intent& intent) const {
  const fs::path folder = intent.archivePath;
  auto name = folder.filename();
  // For a path such as "/b/x/" the file name is empty, and the name is taken from "/b/x" instead.
  if (name.empty()) name = folder.parent_path().filename();  // written as a folder, with a trailing slash
  // rollBack later deletes this folder with its contents, so only an absolute path that ends in
  // the expected name and has no "/../" inside is accepted.
  if (name != directoryName || intent.archivePath.find("/../") != std::string::npos || !folder.is_absolute()) {
    throw core::FileWriteNoPermissionError(intent.archivePath);
  }
  std::error_code ec;
  const auto status = fs::symlink_status(folder, ec);
  // A link or plain file in that place is refused, but a missing folder passes, because resume
  // needs the path to see that the archive has gone.
  if (!ec && fs::exists(status) && !fs::is_directory(status)) throw core::FileWriteNoPermissionError(intent.archivePath);
  return folder;
}

void LaunchJournalEnvironmentArchive::splitRecipeManifest(const fs::path& archive) const {
  const auto bytes = readIfPossible(recipeManifestURL);
  if (!bytes) return;
  // The full copy is written before the live manifest is stripped, so an interruption between the
  // two writes loses nothing.
  AtomicFile::write(archive / manifestCopyName(*this), *bytes);
  auto manifest = decodeIfPossible(*bytes);
  // A manifest that cannot be decoded, or that fails the uniqueness check below, stays live
  // unchanged; the archive then merely holds a copy of it.
  if (!manifest) return;
  try {
    recipes::CompatibilityRecipeExecutor::validateManifestUniqueness(*manifest);
  } catch (const std::exception&) {
    return;
  }
  removeEnvironmentPart(*manifest);
  AtomicFile::write(recipeManifestURL, ManifestCodec::encode(*manifest));
}

void LaunchJournalEnvironmentArchive::mergeRecipeManifest(const fs::path& archive) const {
  const auto copy = archive / manifestCopyName(*this);
  const auto bytes = readIfPossible(copy);
  if (!bytes) return;
  const auto archived = decodeIfPossible(*bytes);
  if (!archived) {
    // An archived copy that cannot be decoded cannot be merged, so it is moved back whole, and
    // only where no live manifest is in the way.
    if (archiveItemExists(recipeManifestURL)) return;
    fs::create_directories(recipeManifestURL.parent_path());
    fs::rename(copy, recipeManifestURL);
    return;
  }
  // The live manifest is the base, so changes made to its other parts since the split, such as
  // disabled apps, are kept. The archived manifest serves as base when the live one is missing or
  // unreadable.
  std::optional<CompatibilityRecipeManagedManifest> base;
  if (const auto live = readIfPossible(recipeManifestURL)) base = decodeIfPossible(*live);
  if (!base) {
    if (archiveItemExists(recipeManifestURL)) {
      core::KelmarLog::info("Recipe manifest unreadable when putting the old accounts back", "using the archived copy");
    }
    base = *archived;
  }
  putEnvironmentPart(*archived, *base);
  fs::create_directories(recipeManifestURL.parent_path());
  AtomicFile::write(recipeManifestURL, ManifestCodec::encode(*base));
  // The copy goes last: if the process stops before this, the next rollback merges it again with
  // the same result.
  fs::remove(copy);
}

void LaunchJournalEnvironmentArchive::putBack(const fs::path& item, const fs::path& location) const {
  std::error_code ec;
  const auto status = fs::symlink_status(location, ec);
  if (!fs::exists(status) || !fs::is_directory(status)) {
    if (fs::exists(status)) throw fs::filesystem_error("an item is in the way", item, location,
                                                       std::make_error_code(std::errc::file_exists));
    // With nothing at the location, the whole item returns in one rename; the entry-by-entry merge
    // below is for a folder that was created there again in the meantime.
    fs::rename(item, location);
    return;
  }
  // The names are collected first because renaming entries while iterating over the same folder
  // may or may not be seen by the iterator.
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(item)) entries.push_back(entry.path());
  for (const auto& entry : entries) {
    const auto target = location / entry.filename();
    if (archiveItemExists(target)) {
      if (entry.filename() == ".DS_Store" || sameContents(entry, target)) {
        fs::remove_all(entry);
        continue;
      }
      // Entries moved before this point stay at their location. Once the obstacle is gone, a
      // repeated rollback continues with those still in the archive.
      throw fs::filesystem_error("a different item of the same name is in the way", entry, target,
                                 std::make_error_code(std::errc::file_exists));
    }
    fs::rename(entry, target);
  }
  // Removes only an empty folder, so an entry that turned up after the listing causes an error
  // here and is not deleted.
  fs::remove(item);
}

void LaunchJournalEnvironmentArchive::closeRecords(Date before, Date now) const {
  const auto& store = handoff.snapshotsURL;
  // An existing store that does not load is logged and treated as done; throwing would keep the
  // intent or the debt file alive for as long as the store stays unreadable.
  if (archiveItemExists(store) && !LaunchSnapshotStore::load(store)) {
    core::KelmarLog::info("Archived launch records not closed", "the record store cannot be read");
    return;
  }
  const bool saved = LaunchSnapshotStore::updateAll(store, now, [&](LaunchSnapshotStore::List list) {
    for (auto& snapshot : list) {
      const bool unsettled = (snapshot.cleanup == launch::LaunchSnapshot::Cleanup::pending ||
                              snapshot.cleanup == launch::LaunchSnapshot::Cleanup::failed) &&
                             !snapshot.environmentArchivedAt;
      // The cutoff is exclusive: with a move begun at 100, a record started at 99 is marked and
      // one started at 100 is not, as it belongs to what came after.
      if (unsettled && snapshot.startedAt < before) snapshot.environmentArchivedAt = now;
    }
    return list;
  });
  // The exception tells finish and resume to keep the intent or the debt file.
  if (!saved) throw ArchiveFileWriteUnknownError(store);
}

void LaunchJournalEnvironmentArchive::owe(Date recordsBefore) const {
  auto cutoff = recordsBefore;
  // One file holds one cutoff, so the later one wins: debts of 100 and 250 become 250, which also
  // covers the records from before 100.
  if (const auto earlier = readSeconds(unclosedURL())) cutoff = std::max(cutoff, Json::fromReferenceSeconds(*earlier));
  fs::create_directories(unclosedURL().parent_path());
  AtomicFile::write(unclosedURL(), Json::write(nlohmann::json(Json::referenceSeconds(cutoff))));
}

}  // namespace kelmar::launch
