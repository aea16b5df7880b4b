/*
 * Follows a bottle backup through its life: moveAside() moves a bottle into a backup folder and
 * writes a JSON record, and removeRebuildBackup() later reads that record and deletes the backup
 * once a readiness callback agrees. The recorded outcome carries the state between calls, from
 * "moving" and "backed-up" to "removing" and "backup-removed", so a test can imitate a crash by
 * writing a record by hand. Links, ill-formed names and unusable records must leave the folders
 * they point at alone. The fixture shares a manual clock, a backups folder, a record path and a
 * count of readiness questions.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include "async/Clock.h"
#include "core/AppPaths.h"
#include "base/AtomicFile.h"
#include "core/BottleRebuild.h"
#include "core/CocoaFileError.h"
#include "base/Json.h"
#include "core/SealedTreeTesting.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace BottleManager = kelmar::core::BottleManager;
namespace AppPaths = kelmar::core::AppPaths;
namespace SealedTree = kelmar::testing::SealedTree;
using BottleManager::RebuildRecord;
using kelmar::core::BottleError;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;

namespace {

// std::tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and 11.
// timegm reads the fields as UTC, which keeps the result independent of the machine's time zone.
kelmar::async::WallTime utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Returns the error's code, or 0 when the body does not throw, so a comparison with 513 also fails
// if nothing was refused. Each caught error has its domain and message checked too; the message
// uses just the last component of the file and of its folder. Other exception types escape to the
// test.
template <class Body>
long cocoaCode(Body body) {
  try {
    body();
  } catch (const kelmar::core::FileWriteNoPermissionError& error) {
    EXPECT_EQ(error.domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error.description(), "You don’t have permission to save the file “" + error.path().filename().string() +
                                       "” in the folder “" + error.path().parent_path().filename().string() + "”.");
    return error.code();
  }
  return 0;
}

class BottleRebuildTest : public ::testing::Test {
 protected:
  // The extra 640 ms show that names and records are cut to whole seconds: the tests expect
  // 03:15:12.
  kelmar::async::ManualClock clock{utc(2026, 12, 14, 3, 15, 12) + std::chrono::milliseconds(640)};
  fs::path backups = BottleManager::backupsDir();
  fs::path record = BottleManager::rebuildRecordURL();
  // Counts calls of the callbacks made by ready(), so a test can tell "asked and refused" from
  // "not asked".
  int asked = 0;

  // The callback holds a pointer to the fixture, so it must not outlive the test.
  std::function<bool()> ready(bool answer) {
    return [this, answer] {
      ++asked;
      return answer;
    };
  }

  // The marker holds the identifier, which lets a test recognise this bottle's contents after a
  // move.
  fs::path makeBottle(const std::string& id = "steam") {
    const fs::path bottle = BottleManager::create(id);
    writeFile(bottle / "drive_c" / "marker", id);
    return bottle;
  }

  // A backup folder of the proper form, recorded as `outcome`.
  fs::path recordedBackup(const std::string& outcome, std::optional<bool> keep = std::nullopt) {
    // The name is the same for each call, so a later call recreates the folder at the path an
    // earlier call returned. InterruptedRecordsContinue relies on this when it removes the folder
    // through its old variable.
    const std::string name = "steam-2026-01-02T030405-0123ABCD";
    fs::create_directories(backups / name / "drive_c");
    BottleManager::writeRebuildRecord({utc(2026, 1, 2, 3, 4, 5), "bottle-backups/" + name, outcome, keep}, record);
    return backups / name;
  }

  // Writes the given text as the backup path without creating or checking a folder, so that
  // malformed paths can be recorded.
  void writeRecordNaming(const std::string& backup) {
    BottleManager::writeRebuildRecord({utc(2026, 1, 2, 3, 4, 5), backup, "backed-up", std::nullopt}, record);
  }
};

}  // namespace

TEST_F(BottleRebuildTest, LocationsDeriveFromTheRoot) {
  EXPECT_EQ(BottleManager::backupsDir(), AppPaths::root() / "bottle-backups");
  EXPECT_EQ(BottleManager::rebuildRecordURL(), AppPaths::root() / "environment-rebuild.json");
  EXPECT_EQ(BottleManager::keptEnvironmentsDir(), AppPaths::root() / "kept-environments");
  EXPECT_EQ(BottleManager::keptEnvironmentRecordURL(), AppPaths::root() / "environment-kept.json");
}

TEST_F(BottleRebuildTest, MoveAsideNamesTheBackupAndRecordsIt) {
  makeBottle();
  const fs::path backup = BottleManager::moveAside("steam", backups, record, false, clock);

  const std::string name = backup.filename().string();
  // The name is the identifier, the UTC time without colons and eight upper-case hexadecimal
  // digits. The clock's 03:15:12.640 becomes 031512.
  EXPECT_TRUE(std::regex_match(name, std::regex("steam-2026-12-14T031512-[0-9A-F]{8}"))) << name;
  EXPECT_EQ(backup.parent_path(), backups);
  EXPECT_EQ(readFile(backup / "drive_c" / "marker"), "steam");
  EXPECT_FALSE(BottleManager::exists("steam"));
  EXPECT_NO_THROW(BottleManager::create("steam"));  // the identifier is free again

  // The text is compared exactly: keys in alphabetical order, the slash escaped as \/, and no
  // "keep" or "superseded" key when these are unset.
  EXPECT_EQ(readFile(record), R"({"backup":"bottle-backups\/)" + name +
                                  R"(","outcome":"backed-up","rebuiltAt":"2026-12-14T03:15:12Z"})");
  // The time read back has lost the clock's 640 ms, so it equals the plain utc() value.
  EXPECT_EQ(BottleManager::readRebuildRecord(record),
            (RebuildRecord{utc(2026, 12, 14, 3, 15, 12), "bottle-backups/" + name, "backed-up", std::nullopt}));
}

TEST_F(BottleRebuildTest, KeptMoveAsideWritesKeepTrue) {
  makeBottle();
  const fs::path kept = BottleManager::keptEnvironmentsDir();
  const fs::path keptRecord = BottleManager::keptEnvironmentRecordURL();
  const fs::path backup = BottleManager::moveAside("steam", kept, keptRecord, true, clock);
  EXPECT_EQ(kelmar::Json::parse(readFile(keptRecord))["keep"], true);
  // The recorded path begins with the name of the folder that was passed in, here
  // "kept-environments" instead of "bottle-backups".
  EXPECT_EQ(BottleManager::readRebuildRecord(keptRecord)->backup, "kept-environments/" + backup.filename().string());

  // A kept backup is never removed, and the readiness question is not even asked.
  BottleManager::removeRebuildBackup(keptRecord, kept, false, ready(true));
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(fs::exists(backup));
}

TEST_F(BottleRebuildTest, MoveAsideRefusesLinksAndMissingBottles) {
  // No bottle has been made yet, so this fails for a missing bottle, and the next call fails for
  // its identifier.
  EXPECT_THROW(BottleManager::moveAside("steam", backups, record, false, clock), BottleError);
  EXPECT_THROW(BottleManager::moveAside("..", backups, record, false, clock), BottleError);

  // A bottle folder that is a link to a real folder.
  const fs::path real = AppPaths::root() / "real-bottle";
  fs::create_directories(real / "drive_c");
  fs::create_directories(AppPaths::bottlesDir());
  fs::create_directory_symlink(real, AppPaths::bottlesDir() / "steam");
  // The link itself is refused instead of being followed, and this happens without leaving a
  // record, so no later removal could act on the real folder.
  EXPECT_EQ(cocoaCode([&] { BottleManager::moveAside("steam", backups, record, false, clock); }), 513);
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(fs::exists(real / "drive_c"));
  // fs::remove takes away the link and not its target, which frees the identifier for makeBottle()
  // below.
  fs::remove(AppPaths::bottlesDir() / "steam");

  // A backups folder that is a link.
  makeBottle();
  const fs::path linkedBackups = AppPaths::root() / "linked-backups";
  fs::create_directories(AppPaths::root() / "backups-target");
  fs::create_directory_symlink(AppPaths::root() / "backups-target", linkedBackups);
  // The bottle is a real folder this time, so the linked destination is what causes the refusal.
  // The bottle must stay where it was.
  EXPECT_EQ(cocoaCode([&] { BottleManager::moveAside("steam", linkedBackups, record, false, clock); }), 513);
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(BottleManager::exists("steam"));
}

// The question count runs 0, 1, 2, 2: a call limited to resuming does not ask, a refusal and an
// approval each ask once, and a finished record does not ask again.
TEST_F(BottleRebuildTest, RemovalAfterReadinessDeletesAndRecords) {
  makeBottle();
  const fs::path backup = BottleManager::moveAside("steam", backups, record, false, clock);

  BottleManager::removeRebuildBackup(record, backups, true, ready(true));  // resuming only: not started
  EXPECT_EQ(asked, 0);
  // A negative answer leaves both the folder and the record unchanged, so the removal can be tried
  // again later.
  BottleManager::removeRebuildBackup(record, backups, false, ready(false));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(fs::exists(backup));
  EXPECT_EQ(BottleManager::readRebuildRecord(record)->outcome, "backed-up");

  BottleManager::removeRebuildBackup(record, backups, false, ready(true));
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(BottleManager::readRebuildRecord(record)->outcome, "backup-removed");

  BottleManager::removeRebuildBackup(record, backups, false, ready(true));  // finished: not asked again
  EXPECT_EQ(asked, 2);
}

TEST_F(BottleRebuildTest, InterruptedRecordsContinue) {
  // Crashed between the move and the "backed-up" write: treated as backed up.
  fs::path backup = recordedBackup("moving");
  // The folder is present although the record still says "moving", which shows that the move
  // itself had happened.
  BottleManager::removeRebuildBackup(record, backups, false, ready(true));
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(BottleManager::readRebuildRecord(record)->outcome, "backup-removed");

  // Crashed during the deletion: continued even when only resuming, without asking.
  backup = recordedBackup("removing");
  BottleManager::removeRebuildBackup(record, backups, true, ready(false));
  // The one question comes from the "moving" case above. Had the resumed deletion asked as well,
  // the count would be 2 and the negative answer would have been in its way.
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(BottleManager::readRebuildRecord(record)->outcome, "backup-removed");

  // ... and when nothing is left, only the record is finished.
  recordedBackup("removing");
  fs::remove_all(backup);
  BottleManager::removeRebuildBackup(record, backups, true, ready(false));
  EXPECT_EQ(BottleManager::readRebuildRecord(record)->outcome, "backup-removed");
  EXPECT_EQ(asked, 1);

  // Crashed between the "moving" write and the move: no backup, the error is
  // no-such-file and the record stays as it was.
  recordedBackup("moving");
  fs::remove_all(backup);
  const std::string before = readFile(record);
  try {
    BottleManager::removeRebuildBackup(record, backups, false, ready(true));
    FAIL() << "no error";
  } catch (const fs::filesystem_error& error) {
    // Comparing with std::errc tests the portable meaning of the code, not a platform's own
    // number.
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
  // Comparing the whole text shows that the record was not moved on to "removing" or rewritten in
  // another form.
  EXPECT_EQ(readFile(record), before);
}

TEST_F(BottleRebuildTest, RecordsThatDoNothing) {
  // One folder serves all the cases, because none of them may delete it. The record written here
  // is replaced in each pass.
  const fs::path backup = recordedBackup("backup-removed");
  struct Case {
    const char* name;
    std::string text;
  };
  const std::string backupText = "bottle-backups/" + backup.filename().string();
  // The folder exists and the callback would agree, so the record's content alone must stop the
  // deletion: its outcome, its keep flag, a missing field, a numeric date or broken JSON.
  for (const Case& c : std::vector<Case>{
           {"finished", R"({"rebuiltAt":"2026-01-02T03:04:05Z","outcome":"backup-removed","backup":")" + backupText + "\"}"},
           {"kept", R"({"rebuiltAt":"2026-01-02T03:04:05Z","outcome":"backed-up","keep":true,"backup":")" + backupText + "\"}"},
           {"unknown outcome", R"({"rebuiltAt":"2026-01-02T03:04:05Z","outcome":"done","backup":")" + backupText + "\"}"},
           {"no backup", R"({"rebuiltAt":"2026-01-02T03:04:05Z","outcome":"backed-up"})"},
           {"date not ISO 8601", R"({"rebuiltAt":788000000,"outcome":"backed-up","backup":")" + backupText + "\"}"},
           {"no outcome", R"({"rebuiltAt":"2026-01-02T03:04:05Z","backup":")" + backupText + "\"}"},
           {"not JSON", "{"},
       }) {
    SCOPED_TRACE(c.name);
    writeFile(record, c.text);
    BottleManager::removeRebuildBackup(record, backups, false, ready(true));
    // The count stays 0 through the whole loop, so such records are dropped before readiness is
    // considered.
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(fs::exists(backup));
    EXPECT_EQ(readFile(record), c.text);
  }
  // A missing record is an ordinary state: removal returns without an error and reading gives an
  // empty optional.
  fs::remove(record);
  EXPECT_NO_THROW(BottleManager::removeRebuildBackup(record, backups, false, ready(true)));
  EXPECT_FALSE(BottleManager::readRebuildRecord(record));
}

TEST_F(BottleRebuildTest, BackupsOutsideTheFolderOrOfOtherNamesAreRefused) {
  fs::create_directories(backups);
  // The folders that the refused paths lead to are really there, so a refusal cannot be mistaken
  // for a missing backup.
  fs::create_directories(AppPaths::root() / "x");
  fs::create_directories(AppPaths::root() / "steam-2026-01-02T030405-0123ABCD");
  fs::create_directories(backups / "nested" / "steam-2026-01-02T030405-0123ABCD");
  const std::vector<std::string> refused = {
      "bottle-backups/../x",
      "bottle-backups/./steam-2026-01-02T030405-0123ABCD",
      "steam-2026-01-02T030405-0123ABCD",  // beside the backups folder, not in it
      "bottle-backups/nested/steam-2026-01-02T030405-0123ABCD",
      "/etc",
      "bottle-backups/steam-2026-01-02T030405-0123abcd",  // lower-case identifier
      "bottle-backups/steam-2026-01-02T03040-0123ABCD",
      "bottle-backups/.steam-2026-01-02T030405-0123ABCD",
      "bottle-backups/-2026-01-02T030405-0123ABCD",
      "bottle-backups/my-folder",
  };
  for (const auto& name : refused) {
    SCOPED_TRACE(name);
    // Relative entries are resolved against the root, as the record's own paths are, while "/etc"
    // is taken as it stands.
    fs::path target = fs::path(name).is_absolute() ? fs::path(name) : AppPaths::root() / name;
    // Normalising resolves the dots by text alone: "bottle-backups/../x" becomes "x" under the
    // root. For a folder that already exists, such as "/etc", create_directories does nothing.
    fs::create_directories(target.lexically_normal());
    writeRecordNaming(name);
    EXPECT_EQ(cocoaCode([&] { BottleManager::removeRebuildBackup(record, backups, false, ready(true)); }), 513);
    EXPECT_TRUE(fs::exists(target.lexically_normal()));
    // A refused path leaves the outcome at "backed-up", so the record does not claim a deletion
    // that did not happen.
    EXPECT_EQ(BottleManager::readRebuildRecord(record)->outcome, "backed-up");
  }
  EXPECT_TRUE(fs::exists(AppPaths::root() / "x"));
}

// Both names have the proper form, so what is refused here is the kind of entry: a link to a
// folder in one case, a plain file in the other.
TEST_F(BottleRebuildTest, BackupThatIsALinkOrAFileIsRefused) {
  fs::create_directories(backups);
  fs::create_directories(AppPaths::root() / "precious");
  fs::create_directory_symlink(AppPaths::root() / "precious", backups / "steam-2026-01-02T030405-0123ABCD");
  writeFile(backups / "steam-2026-01-02T030405-FFFFFFFF", "file");
  for (const char* name : {"steam-2026-01-02T030405-0123ABCD", "steam-2026-01-02T030405-FFFFFFFF"}) {
    writeRecordNaming(std::string("bottle-backups/") + name);
    EXPECT_EQ(cocoaCode([&] { BottleManager::removeRebuildBackup(record, backups, false, ready(true)); }), 513);
  }
  // Following the link would have deleted this folder.
  EXPECT_TRUE(fs::exists(AppPaths::root() / "precious"));
}

// The deletion runs in the child process of EXPECT_EXIT, so giving up permission overrides does
// not affect the other tests. The child exits with 2 if the overrides could not be given up, with
// 3 if the backup remains or the outcome is wrong, and with 0 on success.
TEST_F(BottleRebuildTest, ReadOnlySubtreesAreRemoved) {
  makeBottle();
  const fs::path bottle = AppPaths::bottlesDir() / "steam";
  const fs::path outside = AppPaths::root() / "outside";
  writeFile(outside, "keep");
  SealedTree::make(bottle / "drive_c" / "Program Files", outside);
  const fs::path backup = BottleManager::moveAside("steam", backups, record, false, clock);

  // Without permission overrides, so the read-only folders really stand in the way.
  EXPECT_EXIT(
      {
        if (!SealedTree::withoutPermissionOverrides()) std::_Exit(2);
        BottleManager::removeRebuildBackup(record, backups, false, [] { return true; });
        std::_Exit(!fs::exists(backup) && BottleManager::readRebuildRecord(record)->outcome == "backup-removed" ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  // The child works on the same file system, so damage it did to the file outside the bottle would
  // show here.
  EXPECT_EQ(readFile(outside), "keep");
}

// Rebuilds that follow one another without a proof in between delete nothing: the
// first backup may be the user's only working environment. The record carries the
// earlier backups, and the first proof deletes them all.
TEST_F(BottleRebuildTest, BackupsOfUnprovenRebuildsSurviveUntilAProofDeletesThemAll) {
  std::vector<fs::path> made;
  for (int i = 0; i < 3; ++i) {
    makeBottle();
    made.push_back(BottleManager::moveAside("steam", backups, record, false, clock));
    // The steps give the backups the times 03:15:12, 03:15:17 and 03:15:22, so their names differ
    // even without the suffix.
    clock.advance(std::chrono::seconds(5));
  }
  for (const auto& backup : made) EXPECT_TRUE(fs::exists(backup / "drive_c" / "marker")) << backup;
  auto recorded = BottleManager::readRebuildRecord(record);
  // This must be an ASSERT, because the next lines dereference the optional.
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->backup, "bottle-backups/" + made[2].filename().string());
  // Carried backups are listed newest first: the third rebuild names made[2] as its backup and
  // carries made[1], then made[0].
  EXPECT_EQ(recorded->superseded, (std::vector<std::string>{"bottle-backups/" + made[1].filename().string(),
                                                            "bottle-backups/" + made[0].filename().string()}));
  EXPECT_EQ(kelmar::Json::parse(readFile(record))["superseded"].size(), 2u);

  // A negative answer protects the carried backups as well as the newest one.
  BottleManager::removeRebuildBackup(record, backups, false, ready(false));
  for (const auto& backup : made) EXPECT_TRUE(fs::exists(backup)) << backup;

  BottleManager::removeRebuildBackup(record, backups, false, ready(true));
  for (const auto& backup : made) EXPECT_FALSE(fs::exists(backup)) << backup;
  recorded = BottleManager::readRebuildRecord(record);
  EXPECT_EQ(recorded->outcome, "backup-removed");
  EXPECT_TRUE(recorded->superseded.empty());
  // An empty list is left out of the file instead of being written as an empty array.
  EXPECT_FALSE(kelmar::Json::parse(readFile(record)).contains("superseded"));

  // After a proof the next rebuild starts afresh.
  makeBottle();
  // The previous record says "backup-removed", so its backup is not carried into the new one.
  BottleManager::moveAside("steam", backups, record, false, clock);
  EXPECT_TRUE(BottleManager::readRebuildRecord(record)->superseded.empty());
}

// A deletion cut short continues with what is left, carried backups included, even
// when the newest backup is gone already.
TEST_F(BottleRebuildTest, InterruptedDeletionOfCarriedBackupsContinues) {
  // Of these three names, just the second gets a folder. The first stands for a backup already
  // deleted and the third for a carried one that is absent, and neither may stop the run.
  const std::string gone = "steam-2026-01-01T000000-00000000";
  const std::string left = "steam-2026-01-01T000001-11111111";
  const std::string missing = "steam-2026-01-01T000002-22222222";
  fs::create_directories(backups / left / "drive_c");
  RebuildRecord removing{utc(2026, 1, 2, 3, 4, 5), "bottle-backups/" + gone, "removing", std::nullopt,
                         {"bottle-backups/" + left, "bottle-backups/" + missing}};
  BottleManager::writeRebuildRecord(removing, record);

  // Resuming with a negative callback still finishes, since "removing" means that readiness was
  // settled before the interruption.
  BottleManager::removeRebuildBackup(record, backups, true, ready(false));
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(fs::exists(backups / left));
  const auto recorded = BottleManager::readRebuildRecord(record);
  EXPECT_EQ(recorded->outcome, "backup-removed");
  EXPECT_TRUE(recorded->superseded.empty());
}

TEST_F(BottleRebuildTest, KeptAndForeignBackupsAreNeverDeleted) {
  // A kept record: the user keeps that environment; nothing of it is carried.
  const fs::path kept = recordedBackup("backed-up", true);
  makeBottle();
  const fs::path ordinary = BottleManager::moveAside("steam", backups, record, false, clock);
  // The new record replaces the kept one and names the kept folder nowhere, so the removal below
  // has no path that leads to it.
  EXPECT_TRUE(BottleManager::readRebuildRecord(record)->superseded.empty());
  BottleManager::removeRebuildBackup(record, backups, false, ready(true));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(ordinary));

  // A record naming something that is not one of our backups is carried; the removal
  // never touches it, yet deletes the valid backup and finishes, so the bad entry
  // cannot hold up every later clean-up.
  fs::create_directories(AppPaths::root() / "x");
  writeRecordNaming("bottle-backups/../x");
  makeBottle();
  const fs::path next = BottleManager::moveAside("steam", backups, record, false, clock);
  EXPECT_EQ(BottleManager::readRebuildRecord(record)->superseded, std::vector<std::string>{"bottle-backups/../x"});
  // The same path is refused with an error when it is the record's main backup. As a carried entry
  // it is skipped, and the valid backup is still deleted.
  EXPECT_NO_THROW(BottleManager::removeRebuildBackup(record, backups, false, ready(true)));
  EXPECT_TRUE(fs::exists(AppPaths::root() / "x"));
  EXPECT_FALSE(fs::exists(next));
  const auto finished = BottleManager::readRebuildRecord(record);
  EXPECT_EQ(finished->outcome, "backup-removed");
  // The bad entry is dropped with the rest of the list, so the next rebuild does not carry it
  // again.
  EXPECT_TRUE(finished->superseded.empty());
}

// Ordinary, kept, ordinary: the first backup, carried by the kept record, is carried
// on by the next ordinary one, so its proof deletes it; the kept one stays.
TEST_F(BottleRebuildTest, AKeptRebuildPassesOnTheBackupsItCarries) {
  makeBottle();
  const fs::path first = BottleManager::moveAside("steam", backups, record, false, clock);
  clock.advance(std::chrono::seconds(5));
  makeBottle();
  // Keep is true, but the folder and record are the ordinary ones, so this record replaces the
  // first and has to carry its backup.
  const fs::path kept = BottleManager::moveAside("steam", backups, record, true, clock);
  clock.advance(std::chrono::seconds(5));
  makeBottle();
  const fs::path last = BottleManager::moveAside("steam", backups, record, false, clock);

  // The list holds the first backup but not the kept one, although the kept record was the latest
  // to be read.
  EXPECT_EQ(BottleManager::readRebuildRecord(record)->superseded,
            std::vector<std::string>{"bottle-backups/" + first.filename().string()});
  BottleManager::removeRebuildBackup(record, backups, false, ready(true));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(last));
  EXPECT_TRUE(fs::exists(kept / "drive_c" / "marker"));
}

TEST_F(BottleRebuildTest, ReadinessFromTheReadyWindowsProcess) {
  makeBottle();
  const fs::path prefix = AppPaths::bottlesDir() / "steam";
  const fs::path backup = BottleManager::moveAside("steam", backups, record, false, clock);
  // The new bottle takes the path that moveAside() left free, and the program in the second
  // listing lies inside it.
  BottleManager::create("steam");
  writeFile(prefix / "drive_c" / "steam.exe", "MZ");
  // The listings have the form of lsof field output: p introduces the process, f the descriptor
  // and n the file name. They differ in whether the program lies inside the prefix.
  const std::string outsideListing = "p77\nftxt\nn/usr/bin/true\n";
  const std::string insideListing = "p77\nftxt\nn" + (prefix / "drive_c" / "steam.exe").string() + "\n";

  int listed = 0;
  auto lister = [&](const std::string& text) {
    // The text is captured by copy because the parameter is a reference that ends with the outer
    // call, while the counter is shared by reference.
    return [&, text](int32_t pid) {
      ++listed;
      return pid == 77 ? std::optional<std::string>(text) : std::nullopt;
    };
  };
  // Without a process identifier there is nothing to list, so the lister is not called and the
  // backup stays.
  BottleManager::removeRebuildBackupAfterReadyWindow(std::nullopt, prefix, record, backups, lister(insideListing));
  EXPECT_EQ(listed, 0);
  // The process is listed, but its program lies outside the prefix, so it proves nothing about
  // this bottle.
  BottleManager::removeRebuildBackupAfterReadyWindow(77, prefix, record, backups, lister(outsideListing));
  EXPECT_TRUE(fs::exists(backup));
  BottleManager::removeRebuildBackupAfterReadyWindow(77, prefix, record, backups, lister(insideListing));
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(listed, 2);
}

TEST(BottleBackupName, Pattern) {
  // The form counts, not the calendar: a date of zeros passes. The identifier may contain spaces
  // and inner dots.
  for (const char* name : {"steam-2026-12-14T031512-0A1B2C3D", "my bottle-2026-12-14T031512-FFFFFFFF",
                           "a.b-0000-00-00T000000-00000000"}) {
    EXPECT_TRUE(BottleManager::isBackupName(name)) << name;
  }
  // These fail on an empty, hidden or path-like identifier, on seven or nine digits in the suffix,
  // on five digits in the time, or on a space in place of the T.
  for (const char* name : {"", "-2026-12-14T031512-0A1B2C3D", ".s-2026-12-14T031512-0A1B2C3D",
                           "steam-2026-12-14T031512-0A1B2C3", "steam-2026-12-14T031512-0A1B2C3DE",
                           "steam-2026-12-14T03151-0A1B2C3D", "steam-2026-12-14 031512-0A1B2C3D",
                           "a\\b-2026-12-14T031512-0A1B2C3D"}) {
    EXPECT_FALSE(BottleManager::isBackupName(name)) << name;
  }
  // The time is cut, not rounded: 12.999 seconds still gives 12. A longer suffix is shortened to
  // its first eight characters.
  EXPECT_EQ(BottleManager::backupName("steam", utc(2026, 12, 14, 3, 15, 12) + std::chrono::milliseconds(999), "ABCDEF0123"),
            "steam-2026-12-14T031512-ABCDEF01");
}
