#pragma once
// Settles a bottle that a scoped launch left behind, as its journal describes: puts the
// captured registry keys back and reads them back, rewrites the managed-graphics
// manifest, undoes the copies and displacements, closes the run's launch record and
// releases the journal. Every step that must not be repeated is written to the journal
// first, so an attempt cut short (a failure, a crash) is taken up by the next one. No
// operation opens a journal: this only recovers journals found on disk.
//
// A journal is outside input to this code: a step whose destination lies outside the
// bottle, or whose backup lies outside the journal's own backup folder, is skipped and
// logged, and the recovery is reported as partial. A journal that cannot be read or
// decoded is set aside with its bytes and reported once, so later launches go on.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/WineRegistrySnapshot.h"
#include "core/WineRuntimeLocating.h"
#include "launch/LaunchJournalEnvironmentArchive.h"
#include "launch/journal/ScopedLaunchJournalGate.h"
#include "launch/journal/ScopedLaunchRecordHandoff.h"

namespace kelmar::launch {

// How one recovery attempt ended.
enum class ScopedLaunchRecoveryOutcome {
  nothingPending,
  recovered,
  // Settled and released, but steps naming places outside the bottle or outside the
  // journal's backup folder were skipped.
  partial,
  failed,
};

class ScopedGraphicsLaunchApplier {
 public:
  using Date = std::chrono::system_clock::time_point;
  // REGEDIT4 text to the import's exit status; a key path to its exported text (absent
  // when the key does not exist). Both may throw.
  using RegistryImporter = std::function<std::int32_t(const std::string& content)>;
  using RegistryExporter = core::WineRegistrySnapshot::ExportOperation;

  // Without an importer or exporter, Wine's own reg import and export of the bottle.
  ScopedGraphicsLaunchApplier(std::string bottle, std::filesystem::path bottleURL,
                              const core::WineRuntimeLocating& runtimeLocator, ScopedLaunchRecordHandoff handoff,
                              RegistryImporter registryImporter = {}, RegistryExporter registryExporter = {});
  // The application's journal locations.
  static ScopedGraphicsLaunchApplier standard(std::string bottle, std::filesystem::path bottleURL,
                                              const core::WineRuntimeLocating& runtimeLocator);

  const ScopedLaunchRecordHandoff& recordHandoff() const { return handoff_; }
  const std::filesystem::path& bottleURL() const { return bottleURL_; }
  std::filesystem::path system32URL() const { return bottleURL_ / "drive_c/windows/system32"; }
  ScopedLaunchPendingState pendingState() const { return handoff_.pendingState(); }

  // recover, true unless it failed.
  bool recoverPendingIfNeeded(Date now, std::stop_token stop = {}) const;
  // One attempt; logs its own failures, never throws.
  ScopedLaunchRecoveryOutcome recover(Date now, std::stop_token stop = {}) const;

  // Whether the registry text read back holds what was captured: a whole key must exist
  // exactly when it did; named values (or all of a whole key's) compare by name,
  // ignoring case, with continuation lines joined.
  static bool restored(const core::RegistryKeySnapshot& captured,
                       const std::optional<std::vector<std::string>>& readBack);

 private:
  struct Rollback;

  void freezeEvidence(ScopedLaunchTransaction& journal) const;
  void transition(const ScopedLaunchTransaction& journal, ScopedLaunchResolution target) const;
  void rollbackKeepingJournal(ScopedLaunchTransaction& journal, Date now, Rollback& rollback) const;
  void restoreRegistry(const std::vector<core::RegistryKeySnapshot>& keys) const;
  void writeManifest(std::uint64_t appID, const std::vector<std::string>& ownedRows,
                     const std::vector<ScopedLaunchTransaction::AppDefault>& defaults,
                     const std::vector<std::string>& managedFiles, Date now) const;
  void undo(const ScopedLaunchTransaction& journal, const ScopedLaunchOperation& step,
            const std::set<std::string>& displacedPaths, Rollback& rollback) const;
  void persist(const ScopedLaunchTransaction& journal) const;
  ScopedLaunchRecoveryOutcome setAsideCorrupt(const std::string& reason) const;
  bool insideBottle(const std::filesystem::path& path) const;
  bool insideBackups(const std::filesystem::path& path, const std::string& journalID) const;

  std::string bottle_;
  std::filesystem::path bottleURL_;
  std::shared_ptr<const core::WineRuntimeLocating> runtimeLocator_;
  ScopedLaunchRecordHandoff handoff_;
  RegistryImporter registryImporter_;
  RegistryExporter registryExporter_;
};

// The journal as the launch preparation settles it: the environment archive first,
// then the recovery of a waiting journal.
class ScopedLaunchPreparationJournal : public ScopedLaunchJournalGate {
 public:
  ScopedLaunchPreparationJournal(ScopedGraphicsLaunchApplier applier, LaunchJournalEnvironmentArchive archive)
      : applier_(std::move(applier)), archive_(std::move(archive)) {}
  static ScopedLaunchPreparationJournal standard(std::string bottle, std::filesystem::path bottleURL,
                                                 const core::WineRuntimeLocating& runtimeLocator);

  void finishInterruptedArchive(std::chrono::system_clock::time_point now) const override { archive_.resume(now); }
  ScopedLaunchPendingState pendingState() const override { return applier_.pendingState(); }
  bool recoverPendingIfNeeded(std::chrono::system_clock::time_point now, std::stop_token stop) const override {
    return applier_.recoverPendingIfNeeded(now, stop);
  }

 private:
  ScopedGraphicsLaunchApplier applier_;
  LaunchJournalEnvironmentArchive archive_;
};

}  // namespace kelmar::launch
