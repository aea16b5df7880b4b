// The environment archive of the open journals: moved into the bottle before the
// rebuild moves it, finished when the bottle has gone, put back when it stayed; the
// recipe manifest split and merged; the records of a moved environment marked; the
// obligation a failed finish leaves; and the intents that are refused.
#include <gtest/gtest.h>

#include "base/Json.h"
#include "core/CocoaFileError.h"
#include "launch/journal/LaunchSnapshot.h"
#include "launch/LaunchJournalEnvironmentArchive.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace kelmar::launch {
namespace {

namespace fs = std::filesystem;
using launch::LaunchSnapshot;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using recipes::CompatibilityRecipeManagedManifest;
using recipes::ManagedRuntimeTrial;
namespace Codec = recipes::CompatibilityRecipeManagedManifestCodec;

// The second time is the resume, an hour after the first. The record that storeSnapshots starts at
// 10:01 lies between them, so the marks show that the cutoff is the archive's beginning and not
// its end.
const auto kArchiveBegan = *Json::parseISO8601("2026-03-02T10:00:00Z");
const auto kArchiveLater = *Json::parseISO8601("2026-03-02T11:00:00Z");

// Two trials built with the same appID and build share one identity whatever their state; the
// merge test relies on this when a live trial meets an archived one.
ManagedRuntimeTrial archiveTrial(std::uint64_t appID, ManagedRuntimeTrial::State state, const std::string& build = "1") {
  ManagedRuntimeTrial trial;
  trial.identity.appID = appID;
  trial.identity.buildID = build;
  trial.identity.bundledDLLSHA256 = std::string(64, 'a');
  trial.identity.policyID = "nwjs-1";
  trial.identity.componentSHA256 = std::string(64, 'b');
  trial.state = state;
  trial.updatedAt = kArchiveBegan;
  return trial;
}

// The parts fare differently when an archive begins: entries, conflicts and the pending trial 31
// leave the live manifest, while disabledAppIDs and the accepted trial 30 stay. The two entries
// are for one game and differ in the Steam user alone.
CompatibilityRecipeManagedManifest archiveManifest() {
  CompatibilityRecipeManagedManifest m;
  m.disabledAppIDs = {7};
  recipes::CompatibilityRecipeManagedEntry entry;
  entry.appID = 10;
  entry.steamUserID = "111";
  entry.recipeIDs = {"r1"};
  entry.ensuredArguments = {"-dx11"};
  entry.backupFileName = "b1.json";
  entry.appliedAt = kArchiveBegan;
  m.entries = {entry, entry};
  m.entries[1].steamUserID = "222";
  m.conflicts = {{20, "111", {"-x"}}};
  m.runtimeTrials = {archiveTrial(30, ManagedRuntimeTrial::State::accepted),
                     archiveTrial(31, ManagedRuntimeTrial::State::pending)};
  return m;
}

class LaunchJournalArchive : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path bottle = temp / "bottles/steam";
  fs::path compat = temp / "support/compatibility";
  LaunchJournalEnvironmentArchive archive{
      {compat / "launch-transaction.json", compat / "launch-snapshots.json", compat / "launch-backups"},
      temp / "support/environment-journal-archive.json",
      compat / "recipes/pending-transaction.json",
      compat / "recipes/managed-launch-options.json",
      compat / "recipes/backups"};
  // The archive lies inside the bottle, so renaming the bottle takes it along. Whether this path
  // still exists decides a resume: present means the bottle stayed and the items go back, absent
  // means the bottle moved and the archive is finished.
  fs::path folder = bottle / ".kelmar-launch-journal-archive";

  void SetUp() override { fs::create_directories(bottle / "drive_c"); }

  // The journals and backups are plain text, which is enough because they move as bytes. The
  // manifest has to be a real one, since begin splits it and a put-back merges it.
  void writeItems() const {
    writeFile(archive.handoff.transactionURL, "launch journal");
    writeFile(archive.recipeTransactionURL, "recipe journal");
    writeFile(archive.handoff.backupsDirectory / "J1/d3d11.dll", "launch backup");
    writeFile(archive.recipeBackupsDirectory / "b1.json", "recipe backup");
    writeFile(archive.recipeManifestURL, Codec::encode(archiveManifest()));
  }
  // Leaves out the manifest, whose content after a put-back depends on what the live one held
  // meanwhile.
  void expectItemsInPlace() const {
    EXPECT_EQ(readFile(archive.handoff.transactionURL), "launch journal");
    EXPECT_EQ(readFile(archive.recipeTransactionURL), "recipe journal");
    EXPECT_EQ(readFile(archive.handoff.backupsDirectory / "J1/d3d11.dll"), "launch backup");
    EXPECT_EQ(readFile(archive.recipeBackupsDirectory / "b1.json"), "recipe backup");
  }
  CompatibilityRecipeManagedManifest liveManifest() const { return Codec::decode(readFile(archive.recipeManifestURL)); }
  // Saves four records: pending, failed, restored, and pending but started a minute after
  // kArchiveBegan. The last three are copies of the first with one change beside the id, so a mark
  // that differs has a single cause. The tests read the marks in this order.
  void storeSnapshots() const {
    LaunchSnapshot open;
    open.id = "00000000-0000-0000-0000-000000000001";
    open.startedAt = kArchiveBegan - std::chrono::hours(1);
    open.cleanup = LaunchSnapshot::Cleanup::pending;
    LaunchSnapshot failed = open;
    failed.id = "00000000-0000-0000-0000-000000000002";
    failed.cleanup = LaunchSnapshot::Cleanup::failed;
    LaunchSnapshot settled = open;
    settled.id = "00000000-0000-0000-0000-000000000003";
    settled.cleanup = LaunchSnapshot::Cleanup::restored;
    LaunchSnapshot after = open;
    after.id = "00000000-0000-0000-0000-000000000004";
    after.startedAt = kArchiveBegan + std::chrono::minutes(1);
    ASSERT_TRUE(LaunchSnapshotStore::save({open, failed, settled, after}, archive.handoff.snapshotsURL,
                                                   kArchiveBegan));
  }
  std::vector<bool> archivedMarks() const {
    std::vector<bool> marks;
    const auto snapshots = LaunchSnapshotStore::load(archive.handoff.snapshotsURL);
    EXPECT_TRUE(snapshots);
    for (const auto& s : snapshots.value_or(LaunchSnapshotStore::List{}))
      marks.push_back(s.environmentArchivedAt.has_value());
    return marks;
  }
};

TEST_F(LaunchJournalArchive, AFailedMovePutsEverythingBack) {
  writeItems();
  archive.begin(bottle, kArchiveBegan);
  EXPECT_TRUE(archive.isPending());
  EXPECT_FALSE(fs::exists(archive.handoff.transactionURL));
  EXPECT_EQ(readFile(folder / "launch-transaction.json"), "launch journal");
  EXPECT_EQ(readFile(folder / "recipe-pending-transaction.json"), "recipe journal");
  EXPECT_EQ(readFile(folder / "launch-backups/J1/d3d11.dll"), "launch backup");
  EXPECT_EQ(readFile(folder / "recipe-backups/b1.json"), "recipe backup");
  EXPECT_EQ(Codec::decode(readFile(folder / "recipe-managed-launch-options.json")), archiveManifest());
  auto reduced = archiveManifest();
  reduced.entries.clear();
  reduced.conflicts.clear();
  reduced.runtimeTrials = {archiveTrial(30, ManagedRuntimeTrial::State::accepted)};
  EXPECT_EQ(liveManifest(), reduced);
  const auto intent = Json::parse(readFile(archive.intentURL));
  EXPECT_EQ(intent["archivePath"], folder.string());
  EXPECT_DOUBLE_EQ(intent["beganAt"].get<double>(), Json::referenceSeconds(kArchiveBegan));

  // Meanwhile the live manifest gains a trial of an archived pending identity.
  auto live = liveManifest();
  auto newer = archiveTrial(31, ManagedRuntimeTrial::State::accepted);
  // The assignment also drops the live trial 30, so the put-back below shows whether an archived
  // accepted trial returns.
  live.runtimeTrials = {newer, archiveTrial(32, ManagedRuntimeTrial::State::rejected)};
  writeFile(archive.recipeManifestURL, Codec::encode(live));

  archive.resume(kArchiveLater);  // the folder is still there: the bottle did not move
  EXPECT_FALSE(archive.isPending());
  EXPECT_FALSE(fs::exists(folder));
  expectItemsInPlace();
  auto merged = archiveManifest();
  // Live trials come first, less those whose identity the archive holds as pending; then come the
  // archived pending ones. Live {31 accepted, 32 rejected} with archived {30 accepted, 31 pending}
  // gives {32 rejected, 31 pending}. Trial 30 does not return: accepted trials are left to the
  // live manifest, and it was dropped there.
  merged.runtimeTrials = {archiveTrial(32, ManagedRuntimeTrial::State::rejected),
                          archiveTrial(31, ManagedRuntimeTrial::State::pending)};
  EXPECT_EQ(liveManifest(), merged);
}

TEST_F(LaunchJournalArchive, AMovedBottleTakesTheJournalsAndMarksItsRecords) {
  writeItems();
  storeSnapshots();
  archive.begin(bottle, kArchiveBegan);
  // Renaming plays the part of the rebuild. It has to come between begin and resume, since resume
  // would otherwise find the folder and put everything back.
  fs::rename(bottle, temp / "bottles/steam-old");
  archive.resume(kArchiveLater);
  EXPECT_FALSE(archive.isPending());
  EXPECT_FALSE(fs::exists(archive.handoff.transactionURL));
  EXPECT_EQ(readFile(temp / "bottles/steam-old/.kelmar-launch-journal-archive/launch-transaction.json"),
            "launch journal");
  // Unsettled and started before the archive: marked.
  EXPECT_EQ(archivedMarks(), (std::vector<bool>{true, true, false, false}));
  // The mark carries the time of the resume, whereas the choice of records goes by the time the
  // archive began.
  EXPECT_EQ(LaunchSnapshotStore::load(archive.handoff.snapshotsURL)->front().environmentArchivedAt,
            kArchiveLater);
}

TEST_F(LaunchJournalArchive, AnEmptyArchiveAndTheFoldersAnEarlierOneLeft) {
  // With nothing to archive, begin still makes the folder and the intent. The folder must exist
  // even when empty, because resume would take its absence for a moved bottle.
  archive.begin(bottle, kArchiveBegan);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_FALSE(fs::exists(archive.recipeManifestURL));
  archive.resume(kArchiveLater);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(archive.isPending());

  // An empty folder is made afresh; one with entries is kept under a "-kept-" name.
  fs::create_directories(folder);
  archive.begin(bottle, kArchiveBegan);
  // rollBack settles the intent and removes the folder, so the one written next is a leftover with
  // no pending archive behind it.
  archive.rollBack();
  writeFile(folder / "left.json", "left behind");
  archive.begin(bottle, kArchiveBegan);
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(bottle)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(".kelmar-launch-journal-archive-kept-")) kept.push_back(name);
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].size(), std::string(".kelmar-launch-journal-archive-kept-").size() + 36);
  EXPECT_EQ(readFile(bottle / kept[0] / "left.json"), "left behind");
  EXPECT_TRUE(fs::is_empty(folder));
}

// An intent that names no archive folder of a bottle, or does not decode, can never be
// settled; left in place it would stop every later Steam start. It is set aside once,
// its bytes kept, and nothing it names is touched.
TEST_F(LaunchJournalArchive, UnusableIntentsAreSetAsideOnce) {
  // In order: a folder with another name, the right folder spelled through "..", a symlink under
  // the right name, text that is no JSON, and an object without archivePath.
  const std::string intents[] = {
      R"({"archivePath":")" + (bottle / "elsewhere").string() + R"("})",
      R"({"archivePath":")" + (bottle / "../steam/.kelmar-launch-journal-archive").string() + R"("})",
      R"({"archivePath":")" + (bottle / "link/.kelmar-launch-journal-archive").string() + R"(","beganAt":1})",
      "not json",
      R"({"beganAt":1})",
  };
  // The link leads to a real file so that the checks after the loop can tell whether the link or
  // its target was touched.
  writeFile(bottle / "file", "x");
  fs::create_directories(bottle / "link");
  fs::create_symlink(bottle / "file", bottle / "link/.kelmar-launch-journal-archive");
  for (const auto& text : intents) {
    SCOPED_TRACE(text);
    writeFile(archive.intentURL, text);
    kelmar::testing::LogLines log;
    EXPECT_NO_THROW(archive.resume(kArchiveLater));
    EXPECT_FALSE(archive.isPending());
    EXPECT_EQ(log.count("Set aside an unusable launch journal archive intent"), 1u);
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(archive.intentURL.parent_path()))
      if (entry.path().filename().string().starts_with("environment-journal-archive.json.unreadable-"))
        kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readFile(kept.front()), text);
    // Removed so that the next intent again finds exactly one kept file. The second resume then
    // has no intent to act on, which keeps the log count at one.
    fs::remove(kept.front());
    EXPECT_NO_THROW(archive.resume(kArchiveLater));
    EXPECT_EQ(log.count("Set aside an unusable launch journal archive intent"), 1u);
  }
  EXPECT_EQ(readFile(bottle / "file"), "x");
  EXPECT_TRUE(fs::is_symlink(bottle / "link/.kelmar-launch-journal-archive"));

  // The next rebuild then begins anew, with nothing unfinished to keep.
  writeFile(archive.intentURL, "not json");
  kelmar::testing::LogLines log;
  // begin has to get past the unusable intent by itself, without a resume having run first.
  archive.begin(bottle, kArchiveBegan);
  EXPECT_EQ(log.count("Keep an unfinished launch journal archive with its environment failed: "), 0u);
  EXPECT_TRUE(archive.isPending());
}

TEST_F(LaunchJournalArchive, PuttingBackMergesARemadeBackupsFolder) {
  writeItems();
  archive.begin(bottle, kArchiveBegan);
  writeFile(archive.handoff.backupsDirectory / "J1/d3d11.dll", "launch backup");  // equal: dropped
  // A .DS_Store on both sides is no conflict though the contents differ: the live one stays and
  // the archived one is dropped.
  writeFile(archive.handoff.backupsDirectory / ".DS_Store", "finder");
  writeFile(folder / "launch-backups/.DS_Store", "other finder");
  writeFile(archive.handoff.backupsDirectory / "J9/x.dll", "different");
  writeFile(folder / "launch-backups/J9/x.dll", "archived");
  EXPECT_THROW(archive.rollBack(), std::exception);  // J9 exists in both and differs (a folder)
  // A failed put-back keeps the intent, so it can be run again. The second run has to succeed
  // whatever the first had already put back.
  EXPECT_TRUE(archive.isPending());
  fs::remove_all(archive.handoff.backupsDirectory / "J9");
  archive.rollBack();
  EXPECT_FALSE(archive.isPending());
  expectItemsInPlace();
  EXPECT_EQ(readFile(archive.handoff.backupsDirectory / "J9/x.dll"), "archived");
  EXPECT_EQ(readFile(archive.handoff.backupsDirectory / ".DS_Store"), "finder");
}

TEST_F(LaunchJournalArchive, RecordObligationsAreWorkedOffAndUnreadableOnesStay) {
  storeSnapshots();
  const auto obligation = archive.unclosedURL();
  EXPECT_EQ(obligation, temp / "support/environment-journal-archive.unclosed.json");
  // resume looks at the obligation even when no archive is pending. One that does not decode is
  // logged and kept, and does not make resume throw.
  writeFile(obligation, "oops");
  {
    kelmar::testing::LogLines log;
    archive.resume(kArchiveLater);
    EXPECT_TRUE(log.has("Earlier moved environment's record obligation unreadable: " + obligation.string()));
    EXPECT_TRUE(fs::exists(obligation));
  }
  // A readable obligation is a bare number, the beginning of the earlier archive in reference
  // seconds. It is the cutoff for the marks, so the record started at 10:01 stays unmarked
  // although the resume is at 11:00.
  writeFile(obligation, Json::write(nlohmann::json(Json::referenceSeconds(kArchiveBegan))));
  archive.resume(kArchiveLater);
  EXPECT_FALSE(fs::exists(obligation));
  EXPECT_EQ(archivedMarks(), (std::vector<bool>{true, true, false, false}));

  // An unreadable store leaves the records alone and counts as done.
  writeFile(archive.handoff.snapshotsURL, "{");
  writeFile(obligation, Json::write(nlohmann::json(Json::referenceSeconds(kArchiveLater))));
  kelmar::testing::LogLines log;
  archive.resume(kArchiveLater);
  EXPECT_TRUE(log.has("Archived launch records not closed: the record store cannot be read"));
  EXPECT_FALSE(fs::exists(obligation));
  EXPECT_EQ(readFile(archive.handoff.snapshotsURL), "{");
}

TEST_F(LaunchJournalArchive, AnUndecodableArchivedManifestNeverReplacesALiveOne) {
  writeFile(archive.recipeManifestURL, "{ not a manifest");
  archive.begin(bottle, kArchiveBegan);
  EXPECT_EQ(readFile(archive.recipeManifestURL), "{ not a manifest");  // the split leaves it
  // A valid but empty manifest is now the live one, and rollBack has to prefer it over archived
  // bytes it cannot decode and therefore cannot merge.
  writeFile(archive.recipeManifestURL, Codec::encode(CompatibilityRecipeManagedManifest{}));
  archive.rollBack();
  EXPECT_EQ(liveManifest(), CompatibilityRecipeManagedManifest{});

  // With no live manifest, the archived bytes go back as they were.
  writeFile(archive.recipeManifestURL, "{ not a manifest");
  // begin copies the undecodable bytes into the folder as well as leaving them live; that copy is
  // what survives the removal below.
  archive.begin(bottle, kArchiveBegan);
  fs::remove(archive.recipeManifestURL);
  archive.rollBack();
  EXPECT_EQ(readFile(archive.recipeManifestURL), "{ not a manifest");
}

}  // namespace
}  // namespace kelmar::launch
