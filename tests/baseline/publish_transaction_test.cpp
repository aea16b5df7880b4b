// The publish transaction over real folders: every state it finds and where it leaves
// the runtime folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "baseline/SteamBaselineRuntimeTransaction.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace transaction = kelmar::baseline::SteamBaselineRuntimeTransaction;
namespace overlay = kelmar::baseline::SteamBaselineGPTKOverlayCacheTransaction;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

// The file system's immutable flag (needs the privilege to set it).
bool setImmutable(const fs::path& path, bool on) {
  // O_DIRECTORY limits this helper to folders. If the flag cannot be read or set the result is
  // false, which the tests take as their cue to skip.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // The flags are read first and written back with one bit changed, so the folder's other flags
  // survive.
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

class PublishTransactionTest : public ::testing::Test {
 protected:
  // A folder whose identity is its "who" file.
  void make(const std::string& name, const std::string& who) { writeFile(dir_ / name / "who", who); }
  std::string who(const std::string& name) const { return readFile(dir_ / name / "who"); }
  // Lists the top level alone, hidden names included, so comparing it with a full set also catches
  // unexpected leftovers.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.insert(e.path().filename().string());
    return names;
  }
  // The prefix also matches a folder's companions: "steam-baseline" finds steam-baseline.previous
  // and steam-baseline.failed-KEEP as well.
  std::set<std::string> entriesStartingWith(const std::string& prefix) const {
    std::set<std::string> names;
    for (const auto& name : entries()) {
      if (name.starts_with(prefix)) names.insert(name);
    }
    return names;
  }
  TempDir dir_;
};

}  // namespace

TEST_F(PublishTransactionTest, CommitRemovesOnlyThePreviousCopy) {
  make("steam-baseline", "new");
  make("steam-baseline.previous", "old");
  transaction::commit(dir_.path());
  EXPECT_EQ(entries(), std::set<std::string>{"steam-baseline"});
  EXPECT_EQ(who("steam-baseline"), "new");
  transaction::commit(dir_.path());  // settled: nothing to do
  EXPECT_EQ(who("steam-baseline"), "new");
}

TEST_F(PublishTransactionTest, ACommitCutShortKeepsTheNewRuntimeThroughRecovery) {
  make("steam-baseline", "new");
  make("steam-baseline.previous", "old");
  // A folder deep in the old copy that cannot be emptied stops its removal half-way,
  // as a crash during the commit would.
  const fs::path stuck = dir_ / "steam-baseline.previous/lib/stuck";
  // Written before the flag is set, because an immutable folder takes no new entries.
  writeFile(stuck / "file", "x");
  if (!setImmutable(stuck, true)) GTEST_SKIP() << "no immutable flag here";
  // The old copy may have another name by the time this runs, so the destructor searches for
  // "stuck" from the temporary folder, three levels above it. It runs before the fixture's dir_ is
  // destroyed, even when an assertion ends the test early; with the flag still set the folder
  // could not be deleted.
  struct Unlock {
    fs::path folder;
    ~Unlock() {
      for (const auto& e : fs::recursive_directory_iterator(folder.parent_path().parent_path().parent_path()))
        if (e.is_directory() && e.path().filename() == "stuck") setImmutable(e.path(), false);
    }
  } unlock{stuck};
  try {
    transaction::commit(dir_.path());
  } catch (const fs::filesystem_error&) {
    // Reporting the cut-short removal is fine; what recovery makes of it is the point.
  }
  // The name must be gone although the contents could not all be deleted. steam-baseline.previous
  // marks an open publish, so if it stayed, recovery would replace the new runtime with a
  // half-removed old one.
  EXPECT_FALSE(fs::exists(dir_ / "steam-baseline.previous"));
  transaction::recoverInterruptedPublish(dir_.path());
  EXPECT_EQ(who("steam-baseline"), "new");
  EXPECT_FALSE(fs::exists(dir_ / "steam-baseline.previous"));
}

TEST_F(PublishTransactionTest, RestorePreviousPutsTheOldRuntimeBackAndClearsFailedFolders) {
  make("steam-baseline", "new");
  make("steam-baseline.previous", "old");
  make("steam-baseline.failed-EARLIER", "debris");
  make("gptk-overlay-cache-failed-KEEP", "overlay debris");
  // The rejected runtime must not survive as a failed folder either: the entries below show it
  // cleared along with the earlier one. The overlay's failed folder follows another name pattern
  // and stays.
  transaction::restorePrevious(dir_.path());
  EXPECT_EQ(who("steam-baseline"), "old");
  EXPECT_EQ(entries(), (std::set<std::string>{"steam-baseline", "gptk-overlay-cache-failed-KEEP"}));
}

TEST_F(PublishTransactionTest, RestorePreviousWithoutCurrentMakesNoFailedFolder) {
  make("steam-baseline.previous", "old");
  transaction::restorePrevious(dir_.path());
  EXPECT_EQ(entries(), std::set<std::string>{"steam-baseline"});
  EXPECT_EQ(who("steam-baseline"), "old");
}

TEST_F(PublishTransactionTest, RestorePreviousWithoutPreviousChangesNothing) {
  make("steam-baseline", "current");
  make("steam-baseline.tmp", "staging");
  make("steam-baseline.failed-X", "debris");
  const auto before = entries();
  // With no previous copy there is nothing to restore, and the call must not even tidy up: staging
  // and failed folders stay for recovery to remove.
  transaction::restorePrevious(dir_.path());
  EXPECT_EQ(entries(), before);
}

TEST_F(PublishTransactionTest, FailedMoveBackKeepsTheRejectedRuntimeInPlace) {
  make("steam-baseline", "new");
  make("steam-baseline.previous", "old");
  // An immutable folder cannot be renamed, so the move of the previous copy fails
  // after the current runtime was moved aside.
  if (!setImmutable(dir_ / "steam-baseline.previous", true)) GTEST_SKIP() << "no immutable flag here";
  EXPECT_THROW(transaction::restorePrevious(dir_.path()), fs::filesystem_error);
  // Cleared here because recovery below has to rename this folder.
  setImmutable(dir_ / "steam-baseline.previous", false);
  // The move aside is undone when the second move fails, so a current runtime remains and no
  // failed folder is left. Keeping steam-baseline.previous is what lets recovery finish the
  // rollback.
  EXPECT_EQ(who("steam-baseline"), "new");
  EXPECT_EQ(entries(), (std::set<std::string>{"steam-baseline", "steam-baseline.previous"}));
  // The next recovery sees the publish still open and rolls it back.
  transaction::recoverInterruptedPublish(dir_.path());
  EXPECT_EQ(who("steam-baseline"), "old");
}

TEST_F(PublishTransactionTest, FailedMoveAsideChangesNothing) {
  make("steam-baseline", "new");
  make("steam-baseline.previous", "old");
  if (!setImmutable(dir_ / "steam-baseline", true)) GTEST_SKIP() << "no immutable flag here";
  // Here the first of the two moves fails, so the previous copy has not been touched and there is
  // nothing to undo.
  EXPECT_THROW(transaction::restorePrevious(dir_.path()), fs::filesystem_error);
  setImmutable(dir_ / "steam-baseline", false);
  EXPECT_EQ(who("steam-baseline"), "new");
  EXPECT_EQ(who("steam-baseline.previous"), "old");
  EXPECT_EQ(entries().size(), 2u);
}

TEST_F(PublishTransactionTest, RecoveryRollsBackAnOpenPublishAndRemovesDebris) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> folders;
    std::string expectedCurrent;  // empty: none
    std::set<std::string> expectedEntries;
  };
  // A previous copy wins over the current one: "new" with "old" beside it ends as "old". Without
  // one, the current runtime stays, and staging and failed folders go. Names must match from their
  // start, so .steam-baseline.failed-hidden is kept.
  const Case cases[] = {
      {"settled", {{"steam-baseline", "cur"}}, "cur", {"steam-baseline"}},
      {"staging only", {{"steam-baseline", "cur"}, {"steam-baseline.tmp", "stage"}}, "cur", {"steam-baseline"}},
      {"open publish",
       {{"steam-baseline", "new"}, {"steam-baseline.previous", "old"}, {"steam-baseline.tmp", "stage"}},
       "old",
       {"steam-baseline"}},
      {"debris without a current runtime",
       {{"steam-baseline.failed-1", "f"}, {"steam-baseline.failed-2", "g"}, {"steam-baseline.tmp", "s"}},
       "",
       {}},
      {"open publish without a current runtime", {{"steam-baseline.previous", "old"}}, "old", {"steam-baseline"}},
      {"overlay folders are not the runtime's",
       {{"steam-baseline", "cur"}, {"gptk-overlay-cache-previous", "o"}, {"gptk-overlay-cache-failed-A", "p"},
        {".steam-baseline.failed-hidden", "h"}},
       "cur",
       {"steam-baseline", "gptk-overlay-cache-previous", "gptk-overlay-cache-failed-A", ".steam-baseline.failed-hidden"}},
  };
  for (const auto& c : cases) {
    // entries() returns a finished set, so removing folders does not disturb the loop over it.
    for (const auto& e : entries()) fs::remove_all(dir_ / e);
    for (const auto& [name, who] : c.folders) make(name, who);
    transaction::recoverInterruptedPublish(dir_.path());
    EXPECT_EQ(entries(), c.expectedEntries) << c.what;
    // In the debris case the empty entry set already proves that no runtime exists, so there is no
    // "who" file to read.
    if (!c.expectedCurrent.empty()) {
      EXPECT_EQ(who("steam-baseline"), c.expectedCurrent) << c.what;
    }
  }
}

TEST_F(PublishTransactionTest, OverlayRollBackUsesItsOwnNames) {
  make("gptk-overlay-cache", "new overlay");
  make("gptk-overlay-cache-previous", "old overlay");
  make("gptk-overlay-cache-failed-OLD", "debris");
  make("steam-baseline", "runtime");
  make("steam-baseline.previous", "old runtime");
  make("steam-baseline.failed-KEEP", "runtime debris");
  // The overlay joins its suffixes with a hyphen, the runtime with a dot. The runtime's own open
  // publish and debris stand beside it to show that rolling back one leaves the other's state
  // alone.
  overlay::restorePrevious(dir_.path());
  EXPECT_EQ(who("gptk-overlay-cache"), "old overlay");
  EXPECT_EQ(entriesStartingWith("gptk-overlay-cache"), std::set<std::string>{"gptk-overlay-cache"});
  EXPECT_EQ(entriesStartingWith("steam-baseline"),
            (std::set<std::string>{"steam-baseline", "steam-baseline.previous", "steam-baseline.failed-KEEP"}));
  EXPECT_EQ(who("steam-baseline"), "runtime");
}
