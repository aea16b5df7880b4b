/*
 * Moves a bottle into a dated backup folder with one rename, later deletes that backup, and keeps
 * a JSON record in step with the disk. moveAside() records "moving", renames, then records
 * "backed-up"; removeRebuildBackup() records "removing", deletes, then records "backup-removed".
 * Both hold one lock from before they read the record until their last write, while the building
 * blocks they call take no lock. Nothing is deleted until validateBackup() has accepted its
 * location.
 */
#include "core/BottleRebuild.h"

#include <openssl/rand.h>
#include <sys/stat.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <system_error>
#include <vector>

#include "core/AppPaths.h"
#include "base/AtomicFile.h"
#include "core/CocoaFileError.h"
#include "base/Json.h"
#include "core/KelmarLog.h"
#include "core/SealedFolder.h"
#include "base/Uuid.h"
#include "platform/ProcessOpenFiles.h"

namespace kelmar::core::BottleManager {

namespace fs = std::filesystem;

namespace {

// These words are stored in the record and compared when it is read back. With a changed spelling,
// isOpenOutcome() would treat existing records as finished and their backups would stay.
constexpr const char* kMoving = "moving";
constexpr const char* kBackedUp = "backed-up";
constexpr const char* kRemoving = "removing";
constexpr const char* kBackupRemoved = "backup-removed";

// Each doubled backslash is one literal backslash inside the brackets.
constexpr const char* kBackupNamePattern = R"(^[^./\\][^/\\]*-[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{6}-[A-F0-9]{8}$)";

// The path's text without trailing separators, "." and ".." resolved lexically.
fs::path standardized(const fs::path& path) {
  // lexically_normal() keeps a trailing separator, which would make filename() empty.
  // "/k/x/../backups/" becomes "/k/backups/" and then "/k/backups"; the size test keeps "/"
  // itself.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

fs::path lastComponentOf(const fs::path& path) { return standardized(path).filename(); }
fs::path parentOf(const fs::path& path) { return standardized(path).parent_path(); }

// The type of the item itself (a final link is not followed). Absent when nothing is
// there; other failures throw the system's error.
std::optional<fs::file_type> itemType(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // Saved first, because later calls may overwrite errno.
    const int error = errno;
    if (error == ENOENT) return std::nullopt;
    throw fs::filesystem_error("Cannot read attributes", path, std::error_code(error, std::generic_category()));
  }
  if (S_ISDIR(info.st_mode)) return fs::file_type::directory;
  if (S_ISLNK(info.st_mode)) return fs::file_type::symlink;
  if (S_ISREG(info.st_mode)) return fs::file_type::regular;
  return fs::file_type::unknown;
}

// Reading the attributes of something that must be there: a missing item is the
// no-such-file error.
fs::file_type requiredItemType(const fs::path& path) {
  auto type = itemType(path);
  if (!type) throw fs::filesystem_error("Cannot read attributes", path, std::make_error_code(std::errc::no_such_file_or_directory));
  return *type;
}

void requireRealDirectory(const fs::path& path) {
  // A link has the type symlink here, even when it points to a directory, so it is refused.
  if (requiredItemType(path) != fs::file_type::directory) throw FileWriteNoPermissionError(path);
}


// An unknown outcome counts as finished, so no deletion starts from it.
bool isOpenOutcome(const std::string& outcome) {
  return outcome == kBackedUp || outcome == kMoving || outcome == kRemoving;
}

// A kept record answers for the ordinary backups it carries, never for its own.
std::vector<std::string> backupsStillAnsweredFor(const fs::path& recordURL) {
  const auto previous = readRebuildRecord(recordURL);
  if (!previous) return {};
  std::vector<std::string> carried = previous->superseded;
  // With backup B2, superseded [B1] and outcome "backed-up" the result is [B2, B1]; if B2 is kept,
  // it is [B1]. A "moving" backup is carried although its rename may not have happened, which is
  // why removal lets carried entries be missing.
  if (!previous->keep.value_or(false) && previous->backup && isOpenOutcome(previous->outcome)) {
    carried.insert(carried.begin(), *previous->backup);
  }
  return carried;
}

}  // namespace

const Path& backupsDir() {
  static const Path& path = *new Path(AppPaths::root() / "bottle-backups");
  return path;
}
const Path& rebuildRecordURL() {
  static const Path& path = *new Path(AppPaths::root() / "environment-rebuild.json");
  return path;
}
const Path& keptEnvironmentsDir() {
  static const Path& path = *new Path(AppPaths::root() / "kept-environments");
  return path;
}
const Path& keptEnvironmentRecordURL() {
  static const Path& path = *new Path(AppPaths::root() / "environment-kept.json");
  return path;
}

std::mutex& rebuildTransactionLock() {
  static std::mutex lock;
  return lock;
}

// For id "steam", 3661 seconds after the epoch and a UUID starting 0A1B2C3D, the name is
// "steam-1970-01-01T010101-0A1B2C3D". A full UUID or just its first eight characters gives the
// same name.
std::string backupName(const std::string& id, RebuildRecord::Date instant, const std::string& uuid) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(instant));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H%M%S", &utc);
  return id + "-" + stamp + "-" + uuid.substr(0, 8);
}

// Tests the form only, not the calendar: month 99 passes, lower-case hex does not.
bool isBackupName(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  static const std::unique_ptr<icu::RegexPattern>& pattern = *new std::unique_ptr<icu::RegexPattern>([] {
    UErrorCode compileStatus = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kBackupNamePattern), 0, compileStatus));
    return U_SUCCESS(compileStatus) ? std::move(compiled) : nullptr;
  }());
  // If the pattern did not compile, no name is accepted, so validateBackup() refuses each
  // location.
  if (!pattern) return false;
  // The matcher refers to this string without copying it, so it must be a named local that
  // outlives the matcher.
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status) || !matcher) return false;
  const bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

bool validateBackup(const Path& backup, const Path& backupsDir, bool allowMissing) {
  if (!backup.is_absolute() || !backupsDir.is_absolute()) throw FileWriteNoPermissionError(backup);
  // Checked on the raw path, because parentOf() would fold "backups/x/../name" into "backups/name"
  // and hide the detour.
  for (const auto& component : backup) {
    if (component == ".." || component == ".") throw FileWriteNoPermissionError(backup);
  }
  if (parentOf(backup) != standardized(backupsDir)) throw FileWriteNoPermissionError(backup);
  if (!isBackupName(lastComponentOf(backup).string())) throw FileWriteNoPermissionError(backup);
  requireRealDirectory(backupsDir);
  std::error_code ec;
  const fs::path resolvedParent = fs::weakly_canonical(parentOf(backup), ec);
  if (ec) throw fs::filesystem_error("Cannot resolve links", parentOf(backup), ec);
  const fs::path resolvedBackups = fs::weakly_canonical(standardized(backupsDir), ec);
  if (ec) throw fs::filesystem_error("Cannot resolve links", backupsDir, ec);
  if (standardized(resolvedParent) != standardized(resolvedBackups)) throw FileWriteNoPermissionError(backup);

  // Reached only once the location itself has been accepted, so false means a well-formed backup
  // that is gone, not a wrong path.
  const auto type = itemType(backup);
  if (!type) {
    if (allowMissing) return false;
    throw fs::filesystem_error("Cannot read attributes", backup,
                               std::make_error_code(std::errc::no_such_file_or_directory));
  }
  // A file or a link bearing a backup's name is refused as well.
  if (*type != fs::file_type::directory) throw FileWriteNoPermissionError(backup);
  return true;
}

std::optional<RebuildRecord> readRebuildRecord(const Path& recordURL) {
  // A missing file, broken JSON and an absent required field all end as an absent record:
  // moveAside() then carries nothing over and removal does nothing.
  try {
    const Json::json object = Json::parse(AtomicFile::read(recordURL));
    RebuildRecord record;
    record.rebuiltAt = std::chrono::floor<std::chrono::seconds>(Json::requiredDateISO(object, "rebuiltAt"));
    record.backup = Json::optional<std::string>(object, "backup");
    record.outcome = Json::required<std::string>(object, "outcome");
    record.keep = Json::optional<bool>(object, "keep");
    if (auto carried = Json::optional<std::vector<std::string>>(object, "superseded")) {
      record.superseded = std::move(*carried);
    }
    return record;
  } catch (...) {
    return std::nullopt;
  }
}

void writeRebuildRecord(const RebuildRecord& record, const Path& recordURL) {
  Json::json object{{"rebuiltAt", Json::iso8601(record.rebuiltAt)}, {"outcome", record.outcome}};
  Json::setOptional(object, "backup", record.backup);
  Json::setOptional(object, "keep", record.keep);
  if (!record.superseded.empty()) object["superseded"] = record.superseded;
  AtomicFile::write(recordURL, Json::write(object));
}

void removeBackup(const Path& backup, const Path& backupsDir) {
  // Checked again right before deletion, even after the caller's own check; here a missing backup
  // is an error.
  validateBackup(backup, backupsDir, false);
  SealedFolder::removeSealed(backup);
}

Path moveAside(const std::string& id, const Path& backupsDir, const Path& recordURL, bool keep,
               const async::Clock& clock) {
  std::lock_guard guard(rebuildTransactionLock());
  const Path bottle = requireExistingURL(id);
  fs::create_directories(backupsDir);
  requireRealDirectory(backupsDir);
  // requireExistingURL() accepts a link to a directory, but renaming that would move the link and
  // leave the real bottle where it is.
  requireRealDirectory(bottle);

  // Must be read before the new record overwrites the same file, or the names of earlier backups
  // are lost.
  std::vector<std::string> superseded = backupsStillAnsweredFor(recordURL);

  const auto instant = std::chrono::floor<std::chrono::seconds>(clock.now());
  const std::string name = backupName(id, instant, Uuid::randomPrefix8());
  const Path backup = standardized(backupsDir) / name;

  RebuildRecord record;
  record.rebuiltAt = instant;
  // Relative to the parent of the backups folder, for example "bottle-backups/" and the name;
  // removal joins it to that parent again.
  record.backup = lastComponentOf(backupsDir).string() + "/" + name;
  record.outcome = kMoving;
  if (keep) record.keep = true;
  record.superseded = std::move(superseded);
  // Written before the rename so that the backup's name is on disk whichever side of the rename an
  // interruption falls. If the rename throws, the record stays at "moving" and the next
  // moveAside() carries the name on.
  writeRebuildRecord(record, recordURL);

  fs::rename(bottle, backup);

  record.outcome = kBackedUp;
  writeRebuildRecord(record, recordURL);
  return backup;
}

void removeRebuildBackup(const Path& recordURL, const Path& backupsDir, bool resumingOnly,
                         const std::function<bool()>& confirmsReadyPrefix) {
  std::lock_guard guard(rebuildTransactionLock());
  auto record = readRebuildRecord(recordURL);
  if (!record) return;
  if (record->keep.value_or(false) || !isOpenOutcome(record->outcome) || !record->backup) return;

  // "removing" is recorded only after the readiness question was answered yes, so a resumed
  // deletion does not ask again. It may also find its backup already gone, which a first attempt
  // may not.
  const bool resuming = record->outcome == kRemoving;
  if (!resuming) {
    if (resumingOnly) return;
    // An empty function counts as no. The question runs with the transaction lock held.
    if (!confirmsReadyPrefix || !confirmsReadyPrefix()) return;
  }

  // If the stored text were absolute, the join would yield that text alone; validateBackup() then
  // decides on it as on any other location.
  const Path backup = parentOf(backupsDir) / *record->backup;
  // Every location is checked before anything is deleted; a carried backup may be
  // gone already (a deletion cut short, or a move-aside that never happened).
  const bool present = validateBackup(backup, backupsDir, resuming);
  std::vector<Path> carried;
  for (const auto& text : record->superseded) {
    const Path location = parentOf(backupsDir) / text;
    // One carried entry that is not a backup of ours must not hold up every later
    // clean-up: it is passed over, and dropped with the others once they are gone.
    try {
      if (validateBackup(location, backupsDir, true)) carried.push_back(location);
    } catch (const std::exception& error) {
      KelmarLog::failure("Remove superseded bottle backup " + text, error);
    }
  }
  // The own backup can be absent only when resuming: the folders were deleted but the last write
  // did not happen, so just the record is completed.
  if (!present && carried.empty()) {
    record->outcome = kBackupRemoved;
    record->superseded.clear();
    writeRebuildRecord(*record, recordURL);
    return;
  }
  // Must be on disk before the first deletion. Otherwise a run cut short would leave "backed-up",
  // and the next one would ask for readiness again and throw on the missing folder.
  if (record->outcome != kRemoving) {
    record->outcome = kRemoving;
    writeRebuildRecord(*record, recordURL);
  }
  if (present) removeBackup(backup, backupsDir);
  // If a deletion throws, the record still says "removing" and lists the superseded entries, so a
  // later call takes up what is left.
  for (const auto& location : carried) removeBackup(location, backupsDir);
  record->outcome = kBackupRemoved;
  record->superseded.clear();
  writeRebuildRecord(*record, recordURL);
}

void removeRebuildBackupAfterReadyWindow(std::optional<int32_t> readyWindowPID, const Path& prefixRoot,
                                         const Path& recordURL, const Path& backupsDir,
                                         const OpenFileLister& openFiles) {
  const OpenFileLister lister = openFiles ? openFiles : OpenFileLister(platform::ProcessOpenFiles::processOpenFileNames);
  removeRebuildBackup(recordURL, backupsDir, false, [&] {
    // The process is inspected only when removeRebuildBackup() asks, so a finished or kept record
    // costs no listing. The PID is tested first because an absent one must not be dereferenced.
    return readyWindowPID && platform::ProcessOpenFiles::processUsesPrefix(*readyWindowPID, prefixRoot, lister);
  });
}

}  // namespace kelmar::core::BottleManager
