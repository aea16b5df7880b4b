// The launch record hand-off: which journal is owned, when a record counts as closed,
// what closing adds to it, and what a release deletes.
#include <gtest/gtest.h>

#include "base/Json.h"
#include "base/Text.h"
#include "launch/journal/LaunchSnapshot.h"
#include "launch/journal/ScopedLaunchRecordHandoff.h"
#include "support/TestSupport.h"

namespace kelmar::launch {
namespace {

namespace fs = std::filesystem;
using launch::LaunchSnapshot;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

const auto kHandoffNow = *Json::parseISO8601("2026-03-02T09:00:00Z");
// An hour after the stored record starts and fourteen hours before kHandoffNow, so an end that was
// kept cannot pass for one set at closing.
const auto kHandoffEnded = *Json::parseISO8601("2026-03-01T19:00:00Z");
const std::string kHandoffRecordID = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";

// The resolution stays at its default, which a release names "applying" and refuses. b.dll is also
// in the stored record and K1 is not, so merging meets both a duplicate and an addition.
ScopedLaunchTransaction handoffJournal(const std::string& id = "J1") {
  ScopedLaunchTransaction t;
  t.id = id;
  t.steamAppID = 440;
  t.launchID = kHandoffRecordID;
  t.appliedManagedFiles = {"a.dll", "b.dll"};
  t.previousRegistry = {{"K1", std::nullopt, std::nullopt}};
  t.registryWrite = ScopedLaunchRegistryWrite::completed;
  return t;
}

class ScopedLaunchHandoff : public ::testing::Test {
 protected:
  TempDir temp;
  ScopedLaunchRecordHandoff handoff{temp / "compat/launch-transaction.json", temp / "compat/launch-snapshots.json",
                                    temp / "compat/launch-backups"};
  void writeJournal(const ScopedLaunchTransaction& t) const {
    writeFile(handoff.transactionURL, encodeScopedLaunchTransaction(t));
  }
  // Saves this one record under the id that handoffJournal puts in launchID, which ties the two
  // together. The attempt gets no end, leaving one for closing to fill in. A failed ASSERT returns
  // from this helper alone, so the calling test would carry on.
  void storeRecord(LaunchSnapshot::Stage stage, std::optional<LaunchSnapshot::Date> endedAt) const {
    LaunchSnapshot record;
    record.id = kHandoffRecordID;
    record.startedAt = *Json::parseISO8601("2026-03-01T18:00:00Z");
    record.stage = stage;
    record.endedAt = endedAt;
    record.managedFiles = {"b.dll"};
    record.registryOverrideKeys = {"K0"};
    record.attempts = {{graphics::plans::GraphicsBackend::dxvk, record.startedAt}};
    ASSERT_TRUE(LaunchSnapshotStore::save({record}, handoff.snapshotsURL, kHandoffNow));
  }
};

TEST_F(ScopedLaunchHandoff, OwnershipAndReleaseRefusals) {
  // Returns the refusal's text for comparison. "no error" matches no expected text, so a call that
  // goes through fails the check; an exception of another type is not caught here and fails the
  // test.
  const auto refusal = [&](const std::function<void()>& call) -> std::string {
    try {
      call();
    } catch (const ScopedLaunchTransactionError& e) {
      EXPECT_EQ(e.kase(), ScopedLaunchTransactionError::Case::journalTransitionRefused);
      return e.text();
    }
    return "no error";
  };
  const auto mine = handoffJournal();
  EXPECT_EQ(refusal([&] { handoff.owned(mine); }), "J1: no journal");
  writeFile(handoff.transactionURL, "{");
  EXPECT_EQ(refusal([&] { handoff.release(mine); }), "J1: no journal");
  writeJournal(handoffJournal("J2"));
  EXPECT_EQ(refusal([&] { handoff.owned(mine); }), "J1: journal on disk is J2");

  auto onDisk = mine;
  onDisk.steamAppID = 99;
  writeJournal(onDisk);
  EXPECT_EQ(handoff.owned(mine).steamAppID, 99u);  // the disk copy wins
  EXPECT_EQ(refusal([&] { handoff.release(mine); }), "J1: release from applying");
  onDisk.resolution = ScopedLaunchResolution::rollingBack;
  writeJournal(onDisk);
  EXPECT_EQ(refusal([&] { handoff.release(mine); }), "J1: release from rolling_back");
  EXPECT_TRUE(fs::exists(handoff.transactionURL));

  // The disk state counts, not the caller's copy; a missing backup folder is no failure.
  onDisk.resolution = ScopedLaunchResolution::restoredAwaitingRecord;
  writeJournal(onDisk);
  writeFile(handoff.backupFolder("J1") / "d3d11.dll", "backup");
  EXPECT_TRUE(handoff.released(mine));
  EXPECT_FALSE(fs::exists(handoff.transactionURL));
  EXPECT_FALSE(fs::exists(handoff.backupFolder("J1")));
  // The second awaiting state releases too. The first release took the backup folder with it, so
  // this one runs with none.
  onDisk.resolution = ScopedLaunchResolution::committedAwaitingRecord;
  writeJournal(onDisk);
  EXPECT_TRUE(handoff.released(mine));
}

TEST_F(ScopedLaunchHandoff, AJournalIdThatIsNoFolderNameRemovesNoFolder) {
  // The two files mark what a bad id would reach: ".." under the backups directory is compat
  // itself, which holds keep.json, and "." or an empty id is the backups directory, which holds
  // other/x.dll.
  writeFile(temp / "compat/keep.json", "kept");
  writeFile(handoff.backupsDirectory / "other/x.dll", "kept too");
  // A system call cuts the path at a NUL, so "..\0" would name the compatibility folder.
  // A journal whose id holds one does not decode, so it is never released; cleared
  // anyway, it still removes no folder.
  const struct {
    // The NUL cases pass a length, since building a string from the bare literal would stop at the
    // NUL and turn the fourth id into "..", a case that decodes.
    std::string id;
    bool decodes;
  } cases[] = {{"..", true}, {".", true}, {"", true}, {std::string("..\0", 3), false}, {std::string("\0", 1), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Text::escapingControlCharacters(c.id));
    auto t = handoffJournal(c.id);
    t.resolution = ScopedLaunchResolution::committedAwaitingRecord;
    writeJournal(t);
    // released answers false for a journal that does not decode, where release throws. After a
    // successful release, clear finds the journal already gone and has to cope with that.
    EXPECT_EQ(handoff.released(t), c.decodes);
    handoff.clear(t);
    EXPECT_FALSE(fs::exists(handoff.transactionURL));
    EXPECT_EQ(readFile(temp / "compat/keep.json"), "kept");
    EXPECT_EQ(readFile(handoff.backupsDirectory / "other/x.dll"), "kept too");
  }
}

TEST_F(ScopedLaunchHandoff, ClosingTheRecord) {
  auto t = handoffJournal();
  // Without a launchID there is no record to close, so finish reports success and creates no
  // store.
  t.launchID.reset();
  EXPECT_TRUE(handoff.finish(t, LaunchSnapshot::Cleanup::restored, kHandoffNow));
  EXPECT_FALSE(fs::exists(handoff.snapshotsURL));  // untouched

  // With no store the answer turns on routedInstallRoot: unset gives false, set gives true. That
  // leniency covers a missing store; one that exists but does not decode gives false even for a
  // routed journal.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool routed;
    bool closed;
  } cases[] = {
      {"no store, not routed", [] {}, false, false},
      {"no store, routed", [] {}, true, true},
      {"undecodable store, routed", [&] { writeFile(handoff.snapshotsURL, "{"); }, true, false},
      {"record stored, routed", [&] { storeRecord(LaunchSnapshot::Stage::running, std::nullopt); }, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the store an earlier row wrote, and has to run before arrange, which writes this
    // row's.
    fs::remove_all(temp / "compat");
    c.arrange();
    auto journal = handoffJournal();
    if (c.routed) journal.routedInstallRoot = "/games/x";
    EXPECT_EQ(handoff.finish(journal, LaunchSnapshot::Cleanup::failed, kHandoffNow), c.closed);
  }

  // A running record ends now as interrupted; a finished one keeps its stage and end.
  for (const auto& [stage, endedAt, expectedStage, expectedEnd] :
       {std::tuple{LaunchSnapshot::Stage::running, std::optional<LaunchSnapshot::Date>{}, LaunchSnapshot::Stage::interrupted,
                   kHandoffNow},
        std::tuple{LaunchSnapshot::Stage::finished, std::optional{kHandoffEnded}, LaunchSnapshot::Stage::finished,
                   kHandoffEnded}}) {
    storeRecord(stage, endedAt);
    ASSERT_TRUE(handoff.finish(handoffJournal(), LaunchSnapshot::Cleanup::restored, kHandoffNow));
    const auto record = LaunchSnapshotStore::load(handoff.snapshotsURL)->at(0);
    EXPECT_EQ(record.cleanup, LaunchSnapshot::Cleanup::restored);
    EXPECT_EQ(record.stage, expectedStage);
    EXPECT_EQ(record.endedAt, expectedEnd);
    // The attempt takes the record's end, not the time of closing: 19:00 on 1 March for the
    // finished record, though finish runs with 09:00 on 2 March.
    EXPECT_EQ(record.attempts.at(0).endedAt, expectedEnd);
    // Stored names keep their place and the journal adds those not yet there: {b.dll} with {a.dll,
    // b.dll} gives {b.dll, a.dll}.
    EXPECT_EQ(record.managedFiles, (std::vector<std::string>{"b.dll", "a.dll"}));
    EXPECT_EQ(record.registryOverrideKeys, (std::vector<std::string>{"K0", "K1"}));
  }
  // Uncertain registry evidence adds no key.
  auto uncertain = handoffJournal();
  // The journal still lists K1, but a write that was started and not completed does not prove the
  // key was changed, so the record keeps K0 alone.
  uncertain.registryWrite = ScopedLaunchRegistryWrite::started;
  storeRecord(LaunchSnapshot::Stage::running, std::nullopt);
  ASSERT_TRUE(handoff.finish(uncertain, LaunchSnapshot::Cleanup::restored, kHandoffNow));
  EXPECT_EQ(LaunchSnapshotStore::load(handoff.snapshotsURL)->at(0).registryOverrideKeys,
            std::vector<std::string>{"K0"});
}

}  // namespace
}  // namespace kelmar::launch
