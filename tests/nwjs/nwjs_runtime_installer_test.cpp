// The managed NW.js runtime installer and the reclaim step against real bottles: a
// temporary bottle, a component lock and zip archives made here.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <fstream>

#include "base/Error.h"
#include "base/Sha256.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "components/RuntimeComponentLock.h"
#include "core/SealedFolder.h"
#include "nwjs/NWJSRuntimeComponentInstaller.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace installer = kelmar::nwjs::NWJSRuntimeComponentInstaller;
namespace nwprofile = kelmar::nwjs::NWJSRuntimeProfile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

// One archive entry as writeZip stores it. treeDigestOf takes the same list but writes every
// member as a regular file, so the digest it gives describes an archive with a link in it only as
// if the link were a file.
struct ZipMember {
  std::string name;
  std::string contents;
  bool symlink = false;  // contents is the link target
};

// Creates the zip at path, or overwrites one already there. The ASSERT needs a void function and
// leaves only this helper, so after a failed open the calling test goes on without an archive.
// Member names are passed on unchanged, "../" included, which the test of a climbing archive
// depends on.
void writeZip(const fs::path& path, const std::vector<ZipMember>& members) {
  archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  ASSERT_EQ(archive_write_open_filename(zip, path.c_str()), ARCHIVE_OK);
  for (const auto& member : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    if (member.symlink) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_perm(entry, 0777);
      // libarchive takes a link's target from the entry itself, so this branch writes a header and
      // no data.
      archive_entry_set_symlink(entry, member.contents.c_str());
      archive_write_header(zip, entry);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      // The size has to be in the entry before its header is written, because the data call that
      // follows is measured against it. "MZ managed runtime" gives 18.
      archive_entry_set_size(entry, static_cast<la_int64_t>(member.contents.size()));
      archive_write_header(zip, entry);
      archive_write_data(zip, member.contents.data(), member.contents.size());
    }
    archive_entry_free(entry);
  }
  // Closing writes the zip's central directory. Only after this can the file be sized and hashed,
  // as writeLock does.
  archive_write_close(zip);
  archive_write_free(zip);
}

// A pax archive of one member that declares `declared` bytes but holds only its first
// block of data; the rest is a hole.
void writeSparseTar(const fs::path& path, const std::string& name, std::int64_t declared) {
  archive* tar = archive_write_new();
  archive_write_set_format_pax(tar);
  ASSERT_EQ(archive_write_open_filename(tar, path.c_str()), ARCHIVE_OK);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, declared);
  // Marks bytes 0 to 511 as the only data of the entry. Everything up to the declared size is then
  // a hole, which is how a small file can announce a very large member.
  archive_entry_sparse_add_entry(entry, 0, 512);
  ASSERT_EQ(archive_write_header(tar, entry), ARCHIVE_OK);
  const std::string data(512, 'x');
  archive_write_data(tar, data.data(), data.size());
  archive_entry_free(entry);
  archive_write_close(tar);
  archive_write_free(tar);
}

// The tree digest the flat members give once unpacked.
std::string treeDigestOf(const std::vector<ZipMember>& members, const fs::path& scratch) {
  // The folder is not emptied first, so a second call on one scratch folder with other members
  // would mix both lists into the digest. useArchive keeps them apart by version, and the tests
  // that repeat "0.120.0" pass the same members again. A name such as "../escaped.txt" lands
  // beside the scratch folder and so stays out of the digest.
  fs::create_directories(scratch);
  for (const auto& member : members) writeFile(scratch / member.name, member.contents);
  return kelmar::baseline::SteamBaselineRuntimeCurrentness::strictDirectorySHA256Hex(scratch);
}

// The top folder is asked about separately because a recursive iterator yields only what lies
// below its start. Links are passed over, so the answer concerns real files and folders.
bool anyWritable(const fs::path& root) {
  if (installer::hasWritePermission(root)) return true;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_symlink() && installer::hasWritePermission(entry.path())) return true;
  return false;
}

// The error_code calls turn a root that does not exist into an empty list instead of an exception.
// An empty result therefore also holds when the install stopped before it created the root.
std::vector<std::string> stagingFolders(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(".staging-", 0) == 0) out.push_back(it->path().filename().string());
  return out;
}

// A bottle, a lock naming one release of the "nwjs" component and its zip archive.
class InstallerBottle : public ::testing::Test {
 protected:
  // Each test starts with an empty drive_c and a release 0.120.0 whose archive, digests, policy
  // and lock agree. Nothing is installed yet.
  void SetUp() override {
    bottle = temp / "bottle";
    fs::create_directories(bottle / "drive_c");
    members = {{"nw.exe", "MZ managed runtime"}, {"nw.dll", "runtime library"}, {"package.nw", "{}"}};
    useArchive(members, "0.120.0");
  }
  // Entries cannot be deleted from a folder without write permission, so sealed components have to
  // be removed this way before the TempDir member goes.
  void TearDown() override { kelmar::core::SealedFolder::removeSealed(temp.path()); }

  // Moves the whole fixture to another release. The order matters: the policy is made from both
  // digests, and writeLock reads the archive on disk as well as the digests. From then on
  // destination() names the new release, so a test that needs the earlier folder must save its
  // path before calling this.
  void useArchive(const std::vector<ZipMember>& content, const std::string& version) {
    archive = temp / ("nwjs-" + version + ".zip");
    writeZip(archive, content);
    tree = treeDigestOf(content, temp / ("scratch-" + version));
    // A list without nw.exe still needs a digest for the policy and the lock to be built. It is
    // never matched against a file, because that install ends with the executable missing.
    const auto exe = std::find_if(content.begin(), content.end(), [](const ZipMember& m) { return m.name == "nw.exe"; });
    executable = kelmar::Sha256::hexOf(exe == content.end() ? "" : exe->contents);
    policy = *nwprofile::PolicyID::fromRelease(kelmar::components::NWJSRuntimeReleaseMetadata{version, tree, executable});
    writeLock(version);
  }

  // Size and checksum are read from the archive as it is at this moment, while the tree and
  // executable digests come from the fixture's fields. Changing the archive afterwards makes the
  // lock disagree with it. Changing it and calling this again makes only the checksum agree, so
  // the install gets as far as the later stages.
  void writeLock(const std::string& version) {
    kelmar::components::RuntimeComponentLockEntry entry;
    entry.componentID = kelmar::components::RuntimeComponentID::nwjs;
    entry.version = version;
    entry.runtimeSchemaVersion = 1;
    entry.artifactKey = "nwjs.zip";
    entry.localPath = archive;
    entry.downloadURL = "https://cdn.example.test/nwjs.zip";
    entry.sizeBytes = static_cast<int64_t>(fs::file_size(archive));
    entry.checksumSHA256 = kelmar::Sha256::hexOfFile(archive);
    entry.nwjsRuntime = kelmar::components::NWJSRuntimeReleaseMetadata{version, tree, executable};
    kelmar::components::RuntimeComponentLock lock;
    lock.platform = "macos";
    lock.channel = "stable";
    lock.updatedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    lock.components = {entry};
    writeFile(lockURL(), kelmar::components::RuntimeComponentLockCoding::encode(lock));
  }

  fs::path lockURL() const { return temp / "component-lock.json"; }
  fs::path root() const { return nwprofile::Layout{bottle}.rootURL(); }
  // Worked out from the current policy at each call, so its value changes as soon as a test
  // assigns policy or calls useArchive.
  fs::path destination() const { return nwprofile::Layout{bottle}.componentURL(policy); }

  // By default Steam is reported stopped, which lets an install reclaim older components. A test
  // passes its own function to refuse, or to count how often it is asked.
  installer::ReclaimContext context(std::function<bool()> stopped = [] { return true; }) {
    return installer::ReclaimContext::with(executor, std::move(stopped), std::string(64, '0'));
  }

  // Policy and digests are read from the fixture at the time of the call, so a test can put one of
  // them out of step with the lock and see which stage refuses.
  bool run(const installer::UnpackLimits& limits = {}) {
    return installer::install(bottle, policy, lockURL(), tree, executable, context(), limits);
  }
  // Installs with Steam reported running, so nothing is reclaimed.
  bool runWhileSteamRuns() {
    return installer::install(bottle, policy, lockURL(), tree, executable, context([] { return false; }));
  }
  // value() throws when no outcome was recorded for the bottle, so a missing record fails the test
  // instead of passing as some result.
  std::string lastResult() const { return installer::lastOutcome(bottle).value().result; }

  // Must stay the first member. Members are initialised in the order they are declared and the
  // executor's paths are built from temp; it is also destroyed last.
  TempDir temp;
  fs::path bottle;
  std::vector<ZipMember> members;
  fs::path archive;
  std::string tree;
  std::string executable;
  nwprofile::PolicyID policy;
  kelmar::recipes::CompatibilityRecipeExecutor executor{temp / "recipes/managed-launch-options.json",
                                                        temp / "recipes/backups",
                                                        temp / "recipes/pending-transaction.json"};
};

}  // namespace

// Three installs of one release: the first unpacks it, the second finds it in place, and the third
// finds it with its top folder writable.
TEST_F(InstallerBottle, InstallsASealedVerifiedComponentWithItsRecordAndFindsItAgain) {
  ASSERT_TRUE(run());
  EXPECT_EQ(lastResult(), "installed");
  EXPECT_EQ(kelmar::testing::readFile(destination() / "nw.exe"), "MZ managed runtime");
  EXPECT_FALSE(anyWritable(destination()));
  const fs::path recordURL = installer::installRecordURL(root(), destination().filename().string());
  // The record sits in the root beside the component, not inside it, so it has no part in the tree
  // digest that it holds.
  EXPECT_EQ(kelmar::testing::readFile(recordURL), "{\"componentTreeSHA256\":\"" + tree + "\"}");
  EXPECT_TRUE(stagingFolders(root()).empty());

  ASSERT_TRUE(run());
  EXPECT_EQ(lastResult(), "already_installed");

  // A top folder left writable (a failed final seal) is resealed on the next call.
  ::chmod(destination().c_str(), 0755);
  // "already_installed" together with the lost write permission shows that the folder was sealed
  // in place and not unpacked a second time.
  ASSERT_TRUE(run());
  EXPECT_EQ(lastResult(), "already_installed");
  EXPECT_FALSE(installer::hasWritePermission(destination()));
}

TEST_F(InstallerBottle, AChangedArchiveIsRefusedAndNothingReachesTheBottle) {
  // The bytes are added after the lock was written, so the lock still holds the checksum of the
  // shorter file. The root must not exist afterwards: the archive is checked before anything is
  // created in the bottle.
  std::ofstream(archive, std::ios::app) << "tampered";
  EXPECT_FALSE(run());
  EXPECT_EQ(lastResult(), "archive_checksum_mismatch");
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(InstallerBottle, RefusalsOfTheLockAndThePolicy) {
  kelmar::testing::LogLines log;
  fs::remove(lockURL());
  EXPECT_FALSE(run());
  EXPECT_EQ(lastResult(), "lock_unreadable");
  EXPECT_TRUE(log.contains("component not downloaded yet (lock_unreadable)"));
  // The lock is put back first, so that the next refusal can only come from the policy. It names
  // the built-in 0.112 release while the lock offers 0.120.0.
  writeLock("0.120.0");
  policy = nwprofile::PolicyID::nwjsSDK0112();
  EXPECT_FALSE(run());
  EXPECT_EQ(lastResult(), "policy_mismatch");
}

TEST_F(InstallerBottle, AnArchiveClimbingOutOfTheStagingFolderFailsToUnpack) {
  // Staging folders lie directly in the root, so one "../" would reach root()/escaped.txt, and one
  // more level up is drive_c. Both places are checked below.
  useArchive({{"nw.exe", "MZ"}, {"../escaped.txt", "out"}}, "0.121.0");
  EXPECT_FALSE(run());
  EXPECT_EQ(lastResult(), "unpack_failed");
  EXPECT_FALSE(fs::exists(root() / "escaped.txt"));
  EXPECT_FALSE(fs::exists(bottle / "drive_c/escaped.txt"));
  EXPECT_TRUE(stagingFolders(root()).empty());
  // The outcome also records what stood at the destination, here nothing.
  EXPECT_EQ(installer::lastOutcome(bottle)->destinationType, "absent");
}

TEST_F(InstallerBottle, AnArchiveWithALinkFailsTheStrictTreeDigest) {
  std::vector<ZipMember> content{{"nw.exe", "MZ"}, {"lib.dll", "x"}};
  useArchive(content, "0.122.0");
  // Replaces the archive after the digests were taken from two regular files. The new lock then
  // carries the checksum of this archive, so the checksum stage passes and the link is left for
  // the tree digest to refuse.
  writeZip(archive, {{"nw.exe", "MZ"}, {"lib.dll", "/etc/passwd", true}});
  writeLock("0.122.0");
  EXPECT_FALSE(run());
  EXPECT_EQ(lastResult(), "verify_tree_failed");
  // The refusal is a verdict on the contents and not a failed system call, so there is no errno.
  // The missing executable in the next test does give one, ENOENT.
  EXPECT_EQ(installer::lastOutcome(bottle)->posixErrno, std::nullopt);
  EXPECT_TRUE(stagingFolders(root()).empty());
  EXPECT_FALSE(fs::exists(destination()));
}

TEST_F(InstallerBottle, AnArchiveWithoutItsExecutableFailsThatStage) {
  std::vector<ZipMember> content{{"nw.dll", "only"}};
  // The tree digest is made from this same list, so the tree stage passes and the lack of nw.exe
  // shows only at the executable stage.
  useArchive(content, "0.123.0");
  EXPECT_FALSE(run());
  EXPECT_EQ(lastResult(), "verify_executable_failed");
  EXPECT_EQ(installer::lastOutcome(bottle)->posixErrno, ENOENT);
}

// The lock names another nw.exe than the archive holds (its tree as locked): the
// executable's own digest decides, and nothing reaches the bottle.
TEST_F(InstallerBottle, AnExecutableOtherThanTheLockedOneFailsThatStage) {
  executable = kelmar::Sha256::hexOf("MZ another managed runtime");
  // The policy has to be made again from the changed digest. With the old one the install would
  // already end as "policy_mismatch".
  policy = *nwprofile::PolicyID::fromRelease(kelmar::components::NWJSRuntimeReleaseMetadata{"0.120.0", tree, executable});
  writeLock("0.120.0");
  EXPECT_FALSE(run());
  EXPECT_EQ(lastResult(), "verify_executable_failed");
  EXPECT_TRUE(stagingFolders(root()).empty());
  EXPECT_FALSE(fs::exists(destination()));
}

TEST_F(InstallerBottle, UnpackingStopsAtItsDeadlineAndItsSizeBound) {
  installer::UnpackLimits expired;
  // With no time at all the deadline has been reached by the time unpacking starts.
  expired.timeLimit = std::chrono::nanoseconds(0);
  EXPECT_FALSE(run(expired));
  EXPECT_EQ(lastResult(), "unpack_failed");
  EXPECT_TRUE(stagingFolders(root()).empty());

  installer::UnpackLimits tight;
  // The allowance is 0 times the archive's size plus 4, so 4 bytes, while nw.exe alone holds 18.
  tight.bytesPerArchiveByte = 0;
  tight.fixedAllowance = 4;
  EXPECT_FALSE(run(tight));
  EXPECT_EQ(lastResult(), "unpack_failed");
}

TEST_F(InstallerBottle, ASparseMemberIsChargedItsDeclaredSizeBeforeItIsWritten) {
  // 128 MiB declared against an allowance of 64 MiB (plus 20 bytes per archive byte),
  // though only one block of it is in the archive.
  writeSparseTar(archive, "nw.dll", std::int64_t{128} << 20);
  // Locks the new archive's size and checksum, so that the refusal comes from unpacking and not
  // from the checksum. The tree digest is still that of the flat members, but that stage is not
  // reached.
  writeLock("0.120.0");
  // Keeps the arithmetic valid: below 64 KiB the share per archive byte stays under 1.25 MiB, so
  // the allowance is under 65.25 MiB and the declared 128 MiB exceeds it.
  ASSERT_LT(fs::file_size(archive), 64u * 1024);
  EXPECT_FALSE(run());
  EXPECT_EQ(lastResult(), "unpack_failed");
  EXPECT_TRUE(stagingFolders(root()).empty());
}

TEST_F(InstallerBottle, TheTreeDigestStopsAtTheUnpackDeadline) {
  writeFile(temp / "tree/a.bin", std::string(4096, 'a'));
  EXPECT_THROW(kelmar::baseline::SteamBaselineRuntimeCurrentness::strictDirectorySHA256Hex(
                   temp / "tree", std::chrono::steady_clock::now() - std::chrono::seconds(1)),
               kelmar::PosixError);
  // A deadline that is not reached must leave no trace in the digest, or a timed check would never
  // match a digest taken without one.
  EXPECT_EQ(kelmar::baseline::SteamBaselineRuntimeCurrentness::strictDirectorySHA256Hex(
                temp / "tree", std::chrono::steady_clock::now() + std::chrono::hours(1)),
            kelmar::baseline::SteamBaselineRuntimeCurrentness::strictDirectorySHA256Hex(temp / "tree"));
}

TEST_F(InstallerBottle, AStagingFolderAKilledInstallLeftIsSweptAtTheNextInstall) {
  const fs::path left = root() / ".staging-0B4E28BA-2FA1-11D2-883F-0016D3CCA427";
  writeFile(left / "nw.exe", "MZ half unpacked");
  // Sealed, so the sweep has to cope with a folder that an ordinary delete could not empty.
  installer::seal(left, true);
  kelmar::testing::LogLines log;
  ASSERT_TRUE(run());
  EXPECT_EQ(lastResult(), "installed");
  EXPECT_TRUE(stagingFolders(root()).empty());
  EXPECT_TRUE(log.contains("removed a staging folder an earlier install left: " + left.filename().string()));
}

TEST_F(InstallerBottle, ADamagedInstalledComponentIsSetAsideAndInstalledAgain) {
  ASSERT_TRUE(run());
  // A file of the sealed tree changed behind the installer's back.
  ::chmod(destination().c_str(), 0755);
  ::chmod((destination() / "nw.dll").c_str(), 0644);
  writeFile(destination() / "nw.dll", "damaged");
  // Sealing it again leaves the permissions as a finished install would have them. Only the
  // contents, and so the tree digest, can give the damage away.
  installer::seal(destination(), true);
  kelmar::testing::LogLines log;
  ASSERT_TRUE(run());
  EXPECT_EQ(lastResult(), "installed");
  EXPECT_EQ(kelmar::testing::readFile(destination() / "nw.dll"), "runtime library");
  EXPECT_FALSE(anyWritable(destination()));
  EXPECT_TRUE(log.contains("set aside a damaged component as .damaged-"));
  // The damaged copy does not stay beside the component.
  for (const auto& entry : fs::directory_iterator(root())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".damaged-")) << entry.path();
  }
  // An intact component is taken as it is.
  ASSERT_TRUE(run());
  EXPECT_EQ(lastResult(), "already_installed");
}

TEST_F(InstallerBottle, ADestinationReachedThroughALinkOutOfTheBottleIsNotInstalled) {
  // drive_c leads outside the bottle, where a folder of the component's name exists.
  const fs::path outside = temp / "outside-drive";
  // The outside folder has the exact name the component would have, so the destination appears to
  // exist when its path is followed. Only resolving the link at drive_c shows that it lies
  // elsewhere.
  fs::create_directories(outside / "kelmar-managed-nwjs" / destination().filename());
  fs::remove_all(bottle / "drive_c");
  fs::create_directory_symlink(outside, bottle / "drive_c");
  kelmar::testing::LogLines log;
  EXPECT_FALSE(run());
  EXPECT_EQ(lastResult(), "not_contained");
  EXPECT_TRUE(log.contains("refused: target is not inside the bottle"));
  // Nothing outside was sealed.
  EXPECT_TRUE(installer::hasWritePermission(outside / "kelmar-managed-nwjs" / destination().filename()));
}

TEST_F(InstallerBottle, ReclaimRemovesAnUnreferencedOldComponentAndKeepsAReferencedOne) {
  useArchive({{"nw.exe", "MZ old one"}}, "0.100.0");
  // Steam is reported running for both old releases; otherwise installing 0.101.0 would already
  // reclaim 0.100.0 and leave the last install nothing to decide.
  ASSERT_TRUE(runWhileSteamRuns());
  const fs::path oldOne = destination();
  useArchive({{"nw.exe", "MZ old two"}}, "0.101.0");
  ASSERT_TRUE(runWhileSteamRuns());
  const fs::path oldTwo = destination();
  ASSERT_TRUE(fs::exists(oldOne));
  // A recipe entry's original launch options name the second one.
  kelmar::recipes::CompatibilityRecipeManagedManifest manifest;
  kelmar::recipes::CompatibilityRecipeManagedEntry entry;
  entry.appID = 7;
  entry.steamUserID = "1";
  // The only mention of the component is in the options saved from before the recipe, so reclaim
  // has to look at that field too.
  entry.originalLaunchOptions = "\"C:\\kelmar-managed-nwjs\\" + oldTwo.filename().string() + "\\nw.exe\" %command%";
  manifest.entries.push_back(entry);
  writeFile(executor.manifestURL(), kelmar::recipes::CompatibilityRecipeManagedManifestCodec::encode(manifest));
  // Confirms that the manifest can be read back. An unreadable one would keep the component as
  // well, but for another reason.
  ASSERT_EQ(executor.loadManifest().entries.size(), 1u);

  useArchive(members, "0.120.0");
  kelmar::testing::LogLines log;
  ASSERT_TRUE(run());
  EXPECT_EQ(lastResult(), "installed");
  EXPECT_FALSE(fs::exists(oldOne));
  EXPECT_FALSE(fs::exists(installer::installRecordURL(root(), oldOne.filename().string())));
  EXPECT_TRUE(fs::exists(oldTwo));
  EXPECT_TRUE(log.contains("reclaimed " + oldOne.filename().string()));
  EXPECT_FALSE(log.contains(oldTwo.filename().string()));

  // While a recipe transaction is unfinished the configuration counts as unreadable.
  writeFile(executor.transactionURL(), "{}");
  // With no entry left, nothing refers to the second component any more. The pending transaction
  // alone must keep it, and reclaim must run even though the install finds its component in place.
  manifest.entries.clear();
  writeFile(executor.manifestURL(), kelmar::recipes::CompatibilityRecipeManagedManifestCodec::encode(manifest));
  ASSERT_TRUE(run());
  EXPECT_EQ(lastResult(), "already_installed");
  EXPECT_TRUE(log.contains("kept: managed configuration unreadable"));
  EXPECT_TRUE(fs::exists(oldTwo));
}

TEST_F(InstallerBottle, ReclaimAsksWhetherSteamRunsBeforeVerifyingAndBeforeEachRemoval) {
  useArchive({{"nw.exe", "MZ old"}}, "0.100.0");
  ASSERT_TRUE(runWhileSteamRuns());
  const fs::path old = destination();
  useArchive(members, "0.120.0");
  kelmar::testing::LogLines log;
  // A running Steam does not hinder the install itself; only the removal of the older component is
  // put off.
  ASSERT_TRUE(runWhileSteamRuns());
  EXPECT_TRUE(log.contains("kept: Steam or a game is running"));
  EXPECT_TRUE(fs::exists(old));

  const nwprofile::Layout layout{bottle};
  int asked = 0;
  // Answers yes to the first question and no to the second. A count of 2 means one question before
  // verifying and one before the single removal, and that second answer is the one that keeps the
  // old folder.
  installer::reclaimSuperseded(layout, destination(), tree, context([&] { return ++asked == 1; }));
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(log.contains("kept " + old.filename().string()));
  EXPECT_TRUE(fs::exists(old));

  // The current component must be verified before anything goes.
  installer::reclaimSuperseded(layout, destination(), std::string(64, 'f'), context());
  EXPECT_TRUE(log.contains("kept: the current component is not verified"));
  EXPECT_TRUE(fs::exists(old));

  // The same call with the right digest and Steam stopped removes the folder, which shows that the
  // refusals above came from their conditions and not from the folder.
  installer::reclaimSuperseded(layout, destination(), tree, context());
  EXPECT_FALSE(fs::exists(old));
}

TEST(NWJSRuntimeSealedFiles, EntryTypesRecordsAndSteamStopped) {
  TempDir temp;
  fs::create_directories(temp / "dir");
  writeFile(temp / "file", "x");
  fs::create_directory_symlink(temp / "dir", temp / "link");
  EXPECT_EQ(installer::entryType(temp / "dir"), "directory");
  EXPECT_EQ(installer::entryType(temp / "file"), "file");
  // The link itself is described, not the directory it leads to.
  EXPECT_EQ(installer::entryType(temp / "link"), "symlink");
  EXPECT_EQ(installer::entryType(temp / "missing"), "absent");
  EXPECT_EQ(installer::installRecordURL(temp / "root", "nwjs-win-x64-0.112.0-sdk"),
            temp / "root/.nwjs-win-x64-0.112.0-sdk.install.json");
  // Names that must not be taken for a component: the folder of the game profiles in either case,
  // hidden names such as staging folders and records, a name with a backslash, and an empty one.
  EXPECT_FALSE(installer::isComponentName("profiles") || installer::isComponentName("PROFILES") ||
               installer::isComponentName(".x") || installer::isComponentName("a\\b") ||
               installer::isComponentName(""));
  EXPECT_TRUE(installer::isComponentName("nwjs-win-x64-0.112.0-sdk"));
  // A process list that could not be had counts as running, so nothing is removed on a guess. An
  // empty list counts as stopped.
  EXPECT_FALSE(installer::steamAndGamesStopped(temp.path(), std::nullopt));
  EXPECT_TRUE(installer::steamAndGamesStopped(temp.path(), std::vector<kelmar::steam::SteamProcessMonitor::ProcessRow>{}));
  EXPECT_EQ(installer::lastOutcome(temp / "never"), std::nullopt);
  installer::record(installer::Outcome{std::chrono::system_clock::now(), "installed", std::nullopt, std::nullopt},
                    temp / "b");
  // Recorded under "b" and asked for as "./b": outcomes are found by the folder meant, not by the
  // spelling of its path.
  EXPECT_EQ(installer::lastOutcome(temp / "./b")->result, "installed");
  EXPECT_EQ(installer::posixErrno(std::make_exception_ptr(std::runtime_error("x"))), std::nullopt);
}
