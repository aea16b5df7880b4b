#pragma once
// Rebuilding a bottle never deletes it outright: the bottle is moved aside, whole,
// into a time-stamped backup folder, and a small JSON record says where it went and
// how far the operation got. An ordinary backup is deleted only once the rebuilt
// bottle has proved itself; a kept one is never deleted here. A rebuild that follows
// one whose bottle never proved itself carries the earlier backups in its record
// ("superseded"), so the user's original environment survives any number of failed
// rebuilds and the first proof deletes them all. Each step is recorded before or after
// it is taken, so an interrupted operation continues from the record.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/Clock.h"
#include "core/BottleManager.h"

namespace kelmar::core::BottleManager {

// Fixed locations under AppPaths::root(). They are only named here; the move-aside
// creates the backups folder it is given.
const Path& backupsDir();                // bottle-backups
const Path& rebuildRecordURL();          // environment-rebuild.json
const Path& keptEnvironmentsDir();       // kept-environments
const Path& keptEnvironmentRecordURL();  // environment-kept.json

struct RebuildRecord {
  using Date = std::chrono::system_clock::time_point;

  Date rebuiltAt;                     // whole seconds; the instant in the backup name
  std::optional<std::string> backup;  // "<backups folder name>/<backup name>"
  std::string outcome;                // "moving", "backed-up", "removing", "backup-removed"
  std::optional<bool> keep;           // true for a kept backup, else absent
  // Earlier ordinary backups (same form as `backup`) whose rebuilt bottles never
  // proved themselves; deleted with `backup`. Written only when not empty.
  std::vector<std::string> superseded;

  bool operator==(const RebuildRecord&) const = default;
};

// Held for the whole of every operation below. Not reentrant: a readiness question
// must not call back into these operations.
std::mutex& rebuildTransactionLock();

// Moves bottle `id` into a new backup folder inside `backupsDir` and returns the
// backup's location; the bottle's identifier is then free for a new bottle.
// Throws BottleError (before anything is written), the file-write-no-permission error
// when the backups folder or the bottle is not a real directory (a link included),
// and file-system errors unchanged.
// Ordinary backups that the record being replaced still answers for (its own while
// not deleted and not kept, and those it carried, a kept record's included) move into
// the new record's `superseded`; nothing is deleted here.
Path moveAside(const std::string& id, const Path& backupsDir, const Path& recordURL, bool keep = false,
               const async::Clock& clock = async::SystemClock::shared());

// Deletes the backup the record names and the superseded ones it carries, when the
// record is an ordinary one that has not finished, and (unless a deletion was already
// under way) the readiness question answers yes; with `resumingOnly` only an
// interrupted deletion is continued. Every location is validated before any deletion;
// superseded backups already gone are passed over, and a superseded entry that fails
// validation is logged and passed over (the record's own backup failing it throws). A
// missing or undecodable record does nothing. Throws file-system errors and the
// file-write-no-permission error for a backup location that fails validation.
void removeRebuildBackup(const Path& recordURL, const Path& backupsDir, bool resumingOnly,
                         const std::function<bool()>& confirmsReadyPrefix);

// Lists a process's open files as lsof's field output, absent when it cannot.
using OpenFileLister = std::function<std::optional<std::string>(int32_t pid)>;

// removeRebuildBackup with the readiness question "does the process behind Steam's
// ready window run code from `prefixRoot`". No process means not ready.
void removeRebuildBackupAfterReadyWindow(std::optional<int32_t> readyWindowPID, const Path& prefixRoot,
                                         const Path& recordURL, const Path& backupsDir,
                                         const OpenFileLister& openFiles = {});

// Building blocks, exposed for tests and for the diagnostics that read records.

// "<id>-<YYYY-MM-DD>T<HHMMSS>-<8 upper-case hex>", in UTC.
std::string backupName(const std::string& id, RebuildRecord::Date instant, const std::string& uuidPrefix);
// Whether a folder name has the form of a backup name.
bool isBackupName(const std::string& name);

// True when the backup is present, false when it is missing and that is allowed;
// otherwise throws (file-write-no-permission for a location outside `backupsDir` or
// not of backup form, attribute-read errors unchanged).
bool validateBackup(const Path& backup, const Path& backupsDir, bool allowMissing);
// Absent when the file is missing, unreadable or undecodable.
std::optional<RebuildRecord> readRebuildRecord(const Path& recordURL);
// Written whole and atomically.
void writeRebuildRecord(const RebuildRecord& record, const Path& recordURL);
// Validates and deletes a backup folder tree, read-only parts included.
void removeBackup(const Path& backup, const Path& backupsDir);

}  // namespace kelmar::core::BottleManager
