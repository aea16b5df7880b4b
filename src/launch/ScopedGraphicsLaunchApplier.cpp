/*
 * Takes an interrupted launch from its journal on disk to a settled bottle. recover picks the path
 * by the journal's state: for a full rollback it records which files were really written, marks
 * the journal as rolling back, restores the registry and the manifest, and then undoes the file
 * steps one by one. The journal file is what links one attempt to the next: persist rewrites it as
 * work is finished, so the order of work and write must be kept. The rollback methods throw when a
 * step fails, and recover turns that into an outcome. Steps that name places out of reach are
 * gathered in Rollback and passed over instead.
 */
#include "launch/ScopedGraphicsLaunchApplier.h"

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/Text.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "core/WineBottleRuns.h"
#include "core/WineRegistryFile.h"
#include "graphics/plans/vocabulary/GraphicsBackendInstaller.h"
#include "graphics/prefix/D3D12Unavailable.h"
#include "library/BottleDrives.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::launch {

namespace fs = std::filesystem;
using launch::LaunchSnapshot;
using ManagedGraphicsManifest = graphics::plans::ManagedGraphicsManifest;

namespace {

// Asks about the name itself, so a link whose target is gone still counts as an item that has to
// be removed or moved. An error while asking reads as absent.
bool applierItemExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// `path` is `root` or lies below it, both taken as they are written.
bool lexicallyBelow(const fs::path& path, const fs::path& root) {
  // Compares whole components, not text: with root /b/drive_c the path /b/drive_c/x is below it,
  // while /b/drive_cx is not, although the strings share a prefix. The root counts as below itself
  // here; a caller that must exclude it tests for that.
  const auto p = path.lexically_normal();
  const auto r = root.lexically_normal();
  auto pi = p.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

// The same after every link on the way was resolved.
bool resolvedBelow(const fs::path& path, const fs::path& root) {
  // weakly_canonical accepts a path whose tail does not exist yet, so a file that is already gone
  // can still be judged. A path that cannot be resolved is taken as outside.
  std::error_code ec;
  const auto p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const auto r = fs::weakly_canonical(root, ec);
  if (ec) return false;
  return lexicallyBelow(p, r);
}

// `path` with the links of its parent resolved and its last component as it is, so that
// a step on a link acts on the link itself. Absent when the last component is no name.
std::optional<fs::path> resolvedParent(const fs::path& path) {
  // Only the parent is resolved. Were the last component resolved too, a destination that is a
  // link would be judged, and later removed, as the file it points to.
  const auto name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::error_code ec;
  const auto parent = fs::weakly_canonical(path.parent_path(), ec);
  if (ec) return std::nullopt;
  return parent / name;
}

// A path with a NUL would be cut short by the system call that acts on it.
bool plainAbsolute(const fs::path& path) {
  if (!path.is_absolute() || path.native().find('\0') != std::string::npos) return false;
  // Any ".." is refused because lexical normalisation folds "link/.." away without following the
  // link, while the system would go to the parent of the link's target.
  return std::none_of(path.begin(), path.end(), [](const fs::path& piece) { return piece == ".."; });
}

// Continuation lines joined, value name (lower case) to data.
std::map<std::string, std::string> registryValues(const std::optional<std::vector<std::string>>& lines,
                                                  const std::optional<std::vector<std::string>>& names) {
  // First pass: physical lines become logical ones. For example `"A"=hex:01,\` followed by `02` is
  // gathered as `"A"=hex:01,02`, so the same bytes compare equal wherever the export wrapped them.
  std::vector<std::string> logical;
  if (lines) {
    std::string gathered;
    bool open = false;
    for (const auto& raw : *lines) {
      std::string line = Text::trimmedBlanks(raw);
      if (open) {
        gathered += line;
      } else {
        gathered = line;
      }
      // A trailing backslash continues a line only for hex data. On other text it belongs to the
      // line and must not swallow the next one.
      open = !gathered.empty() && gathered.back() == '\\' && gathered.find("=hex") != std::string::npos;
      if (open) {
        gathered.pop_back();
      } else {
        logical.push_back(gathered);
      }
    }
    // The text ended in the middle of a continuation; what was gathered still takes part in the
    // comparison.
    if (open) logical.push_back(gathered);
  }
  std::map<std::string, std::string> values;
  for (const auto& line : logical) {
    auto value = core::WineRegistrySnapshot::valueOfLine(line);
    if (!value) continue;
    // Absent names let every value through, while a present but empty list lets none through.
    // Names are compared ignoring case, as Windows registry value names are.
    if (names && std::none_of(names->begin(), names->end(), [&](const std::string& n) {
          return Text::lowercased(n) == Text::lowercased(value->first);
        })) {
      continue;
    }
    // The lower-case key makes both sides of a comparison meet on one spelling. If a name occurs
    // twice, the later line wins.
    values[Text::lowercased(value->first)] = value->second;
  }
  return values;
}

}  // namespace

// What one attempt has skipped as outside its reach.
struct ScopedGraphicsLaunchApplier::Rollback {
  std::vector<std::string> skipped;
};

// The locator is cloned, so the caller's reference need not outlive the applier.
ScopedGraphicsLaunchApplier::ScopedGraphicsLaunchApplier(std::string bottle, fs::path bottleURL,
                                                         const core::WineRuntimeLocating& runtimeLocator,
                                                         ScopedLaunchRecordHandoff handoff,
                                                         RegistryImporter registryImporter,
                                                         RegistryExporter registryExporter)
    : bottle_(std::move(bottle)),
      bottleURL_(std::move(bottleURL)),
      runtimeLocator_(runtimeLocator.clone()),
      handoff_(std::move(handoff)),
      registryImporter_(std::move(registryImporter)),
      registryExporter_(std::move(registryExporter)) {
  if (!registryImporter_) {
    // The default operations capture copies of the bottle name and the shared locator, not `this`.
    // They stay valid when the applier is copied or moved, as ScopedLaunchPreparationJournal does
    // when it takes one over.
    registryImporter_ = [bottle = bottle_, runtime = runtimeLocator_](const std::string& content) {
      return core::WineRunner::importRegistryContent(content, bottle, *runtime);
    };
  }
  if (!registryExporter_) {
    registryExporter_ = [bottle = bottle_, runtime = runtimeLocator_](const std::string& keyPath) {
      return core::WineRunner::exportRegistryKey(keyPath, bottle, *runtime);
    };
  }
}

ScopedGraphicsLaunchApplier ScopedGraphicsLaunchApplier::standard(std::string bottle, fs::path bottleURL,
                                                                  const core::WineRuntimeLocating& runtimeLocator) {
  return {std::move(bottle), std::move(bottleURL), runtimeLocator, ScopedLaunchRecordHandoff::standard()};
}

// A partial recovery and an empty journal location both count as success here. A corrupt journal
// gives false for the attempt that finds it, even when it could be set aside.
bool ScopedGraphicsLaunchApplier::recoverPendingIfNeeded(Date now, std::stop_token stop) const {
  return recover(now, stop) != ScopedLaunchRecoveryOutcome::failed;
}

ScopedLaunchRecoveryOutcome ScopedGraphicsLaunchApplier::recover(Date now, std::stop_token) const {
  const auto state = pendingState();
  if (state.isNone()) return ScopedLaunchRecoveryOutcome::nothingPending;
  if (const auto* reason = state.corruptReason()) return setAsideCorrupt(*reason);

  ScopedLaunchTransaction journal = *state.transaction();
  const auto resolved = journal.resolvedState();
  // The bottle itself is already settled in these states: either the launch was committed, or an
  // earlier attempt got through its rollback and stopped before the release. Running the rollback
  // again would be wrong for a committed launch, so only the record and the release are left.
  if (isAwaitingRecord(resolved)) {
    const auto cleanup = resolved == ScopedLaunchResolution::committedAwaitingRecord ? LaunchSnapshot::Cleanup::committed
                                                                                     : LaunchSnapshot::Cleanup::restored;
    if (!handoff_.finish(journal, cleanup, now)) return ScopedLaunchRecoveryOutcome::failed;
    return handoff_.released(journal) ? ScopedLaunchRecoveryOutcome::recovered : ScopedLaunchRecoveryOutcome::failed;
  }

  Rollback rollback;
  try {
    // Must come before the first undo step, which deletes the very files whose presence is the
    // evidence.
    freezeEvidence(journal);
    transition(journal, ScopedLaunchResolution::rollingBack);
    // transition changes its own copy and leaves this object as it was. Without this line the next
    // persist(journal) in the rollback would write the old state back over rollingBack.
    journal.resolution = ScopedLaunchResolution::rollingBack;
    rollbackKeepingJournal(journal, now, rollback);
    transition(journal, ScopedLaunchResolution::restoredAwaitingRecord);
  } catch (const std::exception&) {
    core::KelmarLog::failure("Recover interrupted scoped launch", std::current_exception());
    // The result is dropped because the attempt has failed either way. A journal without a launch
    // ID has no record to mark.
    if (journal.launchID) (void)handoff_.finish(journal, LaunchSnapshot::Cleanup::failed, now);
    return ScopedLaunchRecoveryOutcome::failed;
  }
  // Skipped steps did not throw, so the rollback ran to its end; this count is the only sign that
  // something was left undone.
  const bool partial = !rollback.skipped.empty();
  // A partial rollback closes the record as failed: not all the journal named was put back.
  if (!handoff_.finish(journal, partial ? LaunchSnapshot::Cleanup::failed : LaunchSnapshot::Cleanup::restored, now)) {
    core::KelmarLog::info("Recovered the prefix but could not close the launch record",
                          std::to_string(journal.steamAppID) + "; journal kept for the next attempt");
    return ScopedLaunchRecoveryOutcome::failed;
  }
  if (partial) {
    core::KelmarLog::info("Recover interrupted scoped launch partially",
                          std::to_string(journal.steamAppID) + ": skipped " + std::to_string(rollback.skipped.size()) +
                              " step(s) outside the bottle or its backups");
  } else {
    core::KelmarLog::info("Recover interrupted scoped launch", std::to_string(journal.steamAppID) + " -> " +
                                                                   std::string(graphics::plans::label(journal.backend)));
  }
  // The release comes last, after the record was closed. If it fails the attempt counts as failed,
  // although the bottle has been put back.
  if (!handoff_.released(journal)) return ScopedLaunchRecoveryOutcome::failed;
  return partial ? ScopedLaunchRecoveryOutcome::partial : ScopedLaunchRecoveryOutcome::recovered;
}

ScopedLaunchRecoveryOutcome ScopedGraphicsLaunchApplier::setAsideCorrupt(const std::string& reason) const {
  const auto& url = handoff_.transactionURL;
  std::error_code ec;
  // Taken before the move, since afterwards the path no longer names the file. The size goes into
  // the log text, as in "reason (512 bytes)".
  const auto size = fs::file_size(url, ec);
  const std::string known = reason + " (" + (ec ? std::string("size unknown") : std::to_string(size) + " bytes") + ")";
  try {
    const auto keptAt = AtomicFile::setAside(url);
    // The backups stay where they are: what they hold may still be put back by hand.
    core::KelmarLog::info("Interrupted scoped launch journal is unusable",
                          known + "; set aside as " + keptAt.string() + ", launch backups kept in " +
                              handoff_.backupsDirectory.string());
  } catch (const std::exception&) {
    core::KelmarLog::info("Interrupted scoped launch journal is unusable", known);
    core::KelmarLog::failure("Set aside the unusable scoped launch journal", std::current_exception());
  }
  // Failed even when the file was moved away: nothing in the bottle was restored, and the caller
  // has to learn that.
  return ScopedLaunchRecoveryOutcome::failed;
}

void ScopedGraphicsLaunchApplier::freezeEvidence(ScopedLaunchTransaction& journal) const {
  // Evidence is taken once per journal. On a second attempt some copies are already deleted, and a
  // fresh look would wrongly report them as never written.
  if (journal.writeEvidence) return;
  std::vector<std::string> files;
  auto consider = [&](const ScopedLaunchOperation& step) {
    // Only copies with a manifest name count, each name once, and only if something now stands at
    // the destination. A copy that was planned but never landed is thereby left out.
    if (step.kind != ScopedLaunchOperation::Kind::copy || !step.manifestName) return;
    if (std::find(files.begin(), files.end(), *step.manifestName) != files.end()) return;
    if (applierItemExists(step.destinationPath)) files.push_back(*step.manifestName);
  };
  for (const auto& step : journal.operations) consider(step);
  // The step in flight may have written its file before the launch was cut short, so it is
  // examined like the finished ones.
  if (journal.inFlight) consider(*journal.inFlight);
  journal.writeEvidence = ScopedLaunchWriteEvidence{std::move(files), journal.registryEvidence()};
  persist(journal);
}

void ScopedGraphicsLaunchApplier::transition(const ScopedLaunchTransaction& journal,
                                             ScopedLaunchResolution target) const {
  // The move is judged against the state handoff_.owned returns, not the one in the caller's
  // object, and that returned journal is what gets written. A refused move throws before anything
  // is persisted.
  auto onDisk = handoff_.owned(journal);
  const auto current = onDisk.resolvedState();
  if (!mayMove(current, target)) {
    throw ScopedLaunchTransactionError::journalTransitionRefused(
        journal.id + ": " + std::string(rawValue(current)) + " -> " + std::string(rawValue(target)));
  }
  onDisk.resolution = target;
  persist(onDisk);
}

void ScopedGraphicsLaunchApplier::rollbackKeepingJournal(ScopedLaunchTransaction& journal, Date now,
                                                         Rollback& rollback) const {
  // A journal with a routed install root gets no undo at all here: neither registry, manifest nor
  // files are touched, and the caller goes straight on to the next state.
  if (journal.routedInstallRoot) return;
  // The flag is persisted once both registry and manifest are done. An attempt cut short between
  // the two repeats both, which ends in the same result; a later one goes directly to the files.
  if (!journal.registryRestored) {
    restoreRegistry(journal.previousRegistry);
    // The union of applied and earlier files is cleared from the manifest, then the earlier ones
    // are added again. With applied {a, b} and previous {a}, both rows go and a returns, so b is
    // gone and a is listed once.
    std::set<std::string> owned(journal.appliedManagedFiles.begin(), journal.appliedManagedFiles.end());
    owned.insert(journal.previousManagedFiles.begin(), journal.previousManagedFiles.end());
    writeManifest(journal.steamAppID, {owned.begin(), owned.end()}, journal.previousAppDefaults,
                  journal.previousManagedFiles, now);
    journal.registryRestored = true;
    persist(journal);
  }
  // Collected before the first undo because a copy must know whether any remaining step displaced
  // a file at the same path.
  std::set<std::string> displaced;
  for (const auto& step : journal.undoOrder()) {
    if (step.kind == ScopedLaunchOperation::Kind::displace) displaced.insert(step.destinationPath);
  }
  for (const auto& step : journal.undoOrder()) {
    undo(journal, step, displaced, rollback);
    if (journal.inFlight == step) {
      journal.inFlight.reset();
    } else {
      // Removes the last equal operation. The reverse iterator has to be advanced before base() to
      // name the same element: in [A, B, A] the match is index 2, where last.base() would be the
      // end and std::next(last).base() is index 2.
      const auto last = std::find(journal.operations.rbegin(), journal.operations.rend(), step);
      if (last != journal.operations.rend()) journal.operations.erase(std::next(last).base());
    }
    // Written after each step, so a retry begins with the first one not crossed off. A crash
    // between undo and this write repeats one step, which undo allows for.
    persist(journal);
  }
}

void ScopedGraphicsLaunchApplier::restoreRegistry(const std::vector<core::RegistryKeySnapshot>& keys) const {
  if (keys.empty()) return;
  // The keys go into a single import, which may carry the header only once. Each key's text
  // therefore loses its first 10 characters: 8 for REGEDIT4 and 2 line breaks.
  constexpr size_t kHeaderLength = 10;  // "REGEDIT4\n\n"
  std::string content = "REGEDIT4\n\n";
  bool first = true;
  for (const auto& key : keys) {
    const auto text = key.valueNames ? core::WineRegistryFile::restoreValuesContent(key.restoreKey(), *key.valueNames)
                                     : core::WineRegistryFile::restoreContent({key.restoreKey()});
    if (!first) content += "\n";
    // The min keeps substr from throwing on a text shorter than the header; such a text adds
    // nothing.
    content += text.substr(std::min(kHeaderLength, text.size()));
    first = false;
  }
  const auto status = registryImporter_(content);
  if (status != 0) throw ScopedLaunchTransactionError::registryImportFailed(status);

  std::vector<std::string> paths;
  std::map<std::string, std::vector<std::string>> names;
  for (const auto& key : keys) {
    paths.push_back(key.keyPath);
    if (key.valueNames) names.emplace(key.keyPath, *key.valueNames);  // the first one's names count
  }
  // A zero exit status is not taken as proof. The keys are exported again and compared, and the
  // first one that differs fails the attempt before registryRestored is set.
  const auto readBack = core::WineRegistrySnapshot::capture(paths, names, false, registryExporter_);
  for (const auto& key : keys) {
    const auto found = std::find_if(readBack.begin(), readBack.end(),
                                    [&](const core::RegistryKeySnapshot& s) { return s.keyPath == key.keyPath; });
    // A key missing from the read-back is treated like one that does not exist, which is right for
    // a key that was absent at capture.
    const auto lines = found == readBack.end() ? std::nullopt : found->valueLines;
    if (!restored(key, lines)) throw ScopedLaunchTransactionError::restoreIncomplete(key.keyPath);
  }
}

bool ScopedGraphicsLaunchApplier::restored(const core::RegistryKeySnapshot& captured,
                                           const std::optional<std::vector<std::string>>& readBack) {
  // Existence matters only for whole keys. With named values, a missing key and a key lacking
  // those values both yield an empty map and compare equal: capturing no key and reading back an
  // empty one counts as restored.
  if (!captured.valueNames && captured.valueLines.has_value() != readBack.has_value()) return false;
  return registryValues(captured.valueLines, captured.valueNames) == registryValues(readBack, captured.valueNames);
}

void ScopedGraphicsLaunchApplier::writeManifest(std::uint64_t appID, const std::vector<std::string>& ownedRows,
                                                const std::vector<ScopedLaunchTransaction::AppDefault>& defaults,
                                                const std::vector<std::string>& managedFiles, Date now) const {
  namespace Installer = graphics::plans::GraphicsBackendInstaller;
  const auto state = Installer::readManagedManifestState(system32URL());
  const auto* manifest = std::get_if<ManagedGraphicsManifest>(&state.value);
  // Only a manifest that is not there may be treated as empty. One that exists but cannot be read
  // stops the rollback, because rewriting it would drop the rows of other apps.
  if (!manifest && !state.isNone()) throw ScopedLaunchTransactionError::managedManifestUnreadable();

  std::vector<ScopedLaunchTransaction::AppDefault> rows;
  std::vector<std::string> files;
  if (manifest) {
    for (const auto& row : manifest->appDefaults) {
      // Rows of other apps are carried over untouched; this app's rows are replaced as a whole by
      // the ones passed in.
      if (row.steamAppID != appID) rows.push_back(row);
    }
    for (const auto& file : manifest->managedFiles) {
      // Ownership goes by prefix, so an owned row also claims every longer entry that begins with
      // it.
      const bool owned = std::any_of(ownedRows.begin(), ownedRows.end(),
                                     [&](const std::string& row) { return file.starts_with(row); });
      if (!owned) files.push_back(file);
    }
  }
  rows.insert(rows.end(), defaults.begin(), defaults.end());
  // Stable, so rows whose names differ at most in case keep their relative order from one rewrite
  // to the next.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return library::localizedCaseInsensitiveLess(a.executableName, b.executableName);
  });
  files.insert(files.end(), managedFiles.begin(), managedFiles.end());
  // Sorting first is required, as unique only drops equal neighbours: {b, a} plus {a} becomes {a,
  // a, b} and then {a, b}.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());

  const auto url = system32URL() / Installer::manifestName;
  // With nothing left to list, the manifest is removed rather than written empty, and system32 is
  // not created just for it.
  if (rows.empty() && files.empty()) {
    if (applierItemExists(url)) fs::remove(url);
    return;
  }
  fs::create_directories(system32URL());
  ManagedGraphicsManifest rewritten;
  rewritten.schemaVersion = 1;
  rewritten.updatedAt = std::chrono::time_point_cast<std::chrono::seconds>(now);
  rewritten.managedFiles = std::move(files);
  rewritten.appDefaults = std::move(rows);
  Installer::writeManagedManifest(rewritten, system32URL());
}

// Where the parent is resolved, as written below the bottle counts for nothing: Wine
// links the user's own folders (Documents, Desktop, ...) and z: out of the bottle.
// Steam libraries the routing knows on other drives are the bottle's too.
bool ScopedGraphicsLaunchApplier::insideBottle(const fs::path& path) const {
  if (!plainAbsolute(path)) return false;
  // For example, if Documents in the bottle links to /home/me/Documents, a destination written
  // below the bottle resolves to /home/me/Documents/x and is refused, unless a known library root
  // covers it.
  const auto resolved = resolvedParent(path);
  if (!resolved) return false;
  const auto below = [&](const fs::path& root) {
    std::error_code ec;
    const auto r = fs::weakly_canonical(root, ec);
    // Strictly below: the root itself is no valid destination, or a step could remove or replace
    // the bottle folder or a whole library.
    return !ec && lexicallyBelow(*resolved, r) && *resolved != r;
  };
  if (below(bottleURL_)) return true;
  for (const auto& drive : library::BottleDrives::drives(bottleURL_)) {
    if (std::any_of(drive.libraryRoots.begin(), drive.libraryRoots.end(), below)) return true;
  }
  return false;
}

bool ScopedGraphicsLaunchApplier::insideBackups(const fs::path& path, const std::string& journalID) const {
  // The journal ID becomes a path component, so it must be a plain folder name before the backup
  // folder is derived from it.
  if (!plainAbsolute(path) || !isPlainFolderName(journalID)) return false;
  const auto folder = handoff_.backupFolder(journalID);
  // Both tests are needed: the path must be written inside this journal's folder and must still be
  // there once links are followed. Unlike in insideBottle the last component is resolved too, so a
  // backup that is a link leading out is refused.
  return lexicallyBelow(path, folder) && resolvedBelow(path, folder);
}

void ScopedGraphicsLaunchApplier::undo(const ScopedLaunchTransaction& journal, const ScopedLaunchOperation& step,
                                       const std::set<std::string>& displacedPaths, Rollback& rollback) const {
  const fs::path destination = step.destinationPath;
  // Skipping returns normally, so the caller crosses the step off the journal and goes on; only
  // the Rollback entry remains to make the outcome partial.
  const auto skip = [&](const std::string& why) {
    core::KelmarLog::info("Skip scoped launch undo step", step.destinationPath + ": " + why);
    rollback.skipped.push_back(step.destinationPath);
  };
  if (!insideBottle(destination)) return skip("destination outside the bottle");
  namespace D3D12 = graphics::prefix::D3D12Unavailable;

  if (step.kind == ScopedLaunchOperation::Kind::copy) {
    // The displacement at this path clears the destination itself before moving the backup in, so
    // the copy is left to that step.
    if (displacedPaths.contains(step.destinationPath)) return;
    // Already gone, either because the copy never landed or because an earlier attempt deleted it
    // before the journal was updated.
    if (!applierItemExists(destination)) return;
    if (D3D12::isGameOwned(destination)) return;
    std::error_code ec;
    fs::remove(destination, ec);
    // The second look covers a remove that reports no error while something still stands there. A
    // folder with content is an error too, since remove does not descend.
    if (ec || applierItemExists(destination)) throw ScopedLaunchTransactionError::restoreIncomplete(step.destinationPath);
    return;
  }

  // Every kind other than copy puts a file back and cannot do so without a backup path.
  if (!step.backupPath) throw ScopedLaunchTransactionError::restoreIncomplete(step.destinationPath);
  const fs::path backup = *step.backupPath;
  if (!insideBackups(backup, journal.id)) return skip("backup outside the journal's backup folder");
  if (applierItemExists(backup)) {
    if (D3D12::isGameOwned(destination)) return;
    std::error_code ec;
    // Each action runs only if the one before it succeeded. The backup leaves its folder only with
    // the final rename, so a failure on the way keeps it for the next attempt.
    if (applierItemExists(destination)) fs::remove(destination, ec);
    if (!ec) fs::create_directories(destination.parent_path(), ec);
    if (!ec) fs::rename(backup, destination, ec);
    if (ec) throw ScopedLaunchTransactionError::restoreIncomplete(step.destinationPath);
    return;
  }
  // No backup but a file in place means there is nothing left to move: an earlier attempt's rename
  // went through before the journal recorded it, or the original was never moved away. With
  // neither one present the file is lost, and the attempt fails.
  if (applierItemExists(destination)) return;
  throw ScopedLaunchTransactionError::backupLost(step.destinationPath);
}

void ScopedGraphicsLaunchApplier::persist(const ScopedLaunchTransaction& journal) const {
  // The journal's folder may not exist yet. An exception from here ends the rollback, so no
  // further step runs on progress that was not recorded.
  fs::create_directories(handoff_.transactionURL.parent_path());
  AtomicFile::write(handoff_.transactionURL, encodeScopedLaunchTransaction(journal));
}

ScopedLaunchPreparationJournal ScopedLaunchPreparationJournal::standard(std::string bottle, fs::path bottleURL,
                                                                        const core::WineRuntimeLocating& runtimeLocator) {
  auto applier = ScopedGraphicsLaunchApplier::standard(std::move(bottle), std::move(bottleURL), runtimeLocator);
  // The archive must be built before the applier is moved: recordHandoff returns a reference into
  // it, and afterwards that would name a moved-from object. Both parts thus work from the same
  // journal locations.
  auto archive = LaunchJournalEnvironmentArchive::forHandoff(applier.recordHandoff());
  return {std::move(applier), std::move(archive)};
}

}  // namespace kelmar::launch
