// The recovery of an interrupted scoped launch in a real copied prefix, through Wine's
// own reg import and export: a journal the environment archive took into the bottle
// comes back when the bottle did not move and is then recovered (the registry put back
// and read back with `reg export`, the files put back); a journal archived with a
// bottle that did move leaves with it, and its launch record is marked archived.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/Json.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "core/WineBottleRuns.h"
#include "core/WineRegistryFile.h"
#include "launch/journal/LaunchSnapshot.h"
#include "launch/ScopedGraphicsLaunchApplier.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::launch {
namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
using launch::LaunchSnapshot;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using json = nlohmann::json;

const std::string kPrefixOverridesKey = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\Game.exe\\DllOverrides";
const std::string kPrefixModeKey = "HKEY_CURRENT_USER\\Software\\Kelmar\\LaunchJournalTest";
const auto kPrefixNow = *Json::parseISO8601("2026-03-02T09:00:00Z");

class ScopedLaunchRecoveryInPrefix : public ::testing::Test {
 protected:
  const std::string id = "scoped-launch-recovery";
  fs::path prefix;
  core::RuntimeLocator runtime{Kit::standInRuntimeRoot(), core::RuntimeManifest::runtime01()};
  TempDir temp;
  Kit::RunLogs wineLogs{core::AppPaths::logsDir()};
  fs::path compat = temp / "compatibility";
  ScopedLaunchRecordHandoff handoff{compat / "launch-transaction.json", compat / "launch-snapshots.json",
                                    compat / "launch-backups"};
  LaunchJournalEnvironmentArchive archive{handoff, temp / "environment-journal-archive.json",
                                          compat / "recipes/pending-transaction.json",
                                          compat / "recipes/managed-launch-options.json", compat / "recipes/backups"};
  fs::path game() const { return prefix / "drive_c/Games/Game"; }

  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    prefix = core::BottleManager::bottleURL(id);
    fs::create_directories(prefix.parent_path());
    // A whole copy: the test moves the bottle folder itself, which a mount point cannot be.
    Kit::copyTemplatePrefix(prefix, Kit::PrefixCopy::whole);
  }
  void TearDown() override { Kit::stopServer(prefix); }

  std::string exported(const std::string& key) const {
    return core::WineRunner::exportRegistryKey(key, id, runtime).value_or("");
  }

  // What a launch left: a changed override and value, a copy, a displaced file.
  void applyLaunch(const std::string& journalID, const std::string& launchID) const {
    using core::WineRegistryValue;
    ASSERT_EQ(core::WineRunner::importRegistryContent(
                  core::WineRegistryFile::content(
                      {{kPrefixOverridesKey, {WineRegistryValue("d3d11", "native"), WineRegistryValue("dxgi", "builtin")}},
                       {kPrefixModeKey, {WineRegistryValue("Mode", "launch"), WineRegistryValue("Extra", "x")}}}),
                  id, runtime),
              0)
        << wineLogs;
    const auto backups = handoff.backupFolder(journalID);
    writeFile(game() / "dxgi.dll", "copied dxgi");
    writeFile(backups / "d3d11.dll", "game d3d11");
    const json journal = {
        {"id", journalID},
        {"steamAppID", 440},
        {"launchID", launchID},
        {"backend", "dxvk"},
        {"startedAt", "2026-03-01T18:05:09Z"},
        {"previousAppDefaults", json::array()},
        {"previousManagedFiles", json::array()},
        {"previousRegistry",
         {{{"keyPath", kPrefixOverridesKey}, {"valueLines", {"\"dxgi\"=\"builtin\""}}, {"valueNames", {"d3d11"}}},
          {{"keyPath", kPrefixModeKey}, {"valueLines", {"\"Mode\"=\"before\""}}}}},
        {"operations",
         {{{"kind", "displace"},
           {"destinationPath", (game() / "d3d11.dll").string()},
           {"backupPath", (backups / "d3d11.dll").string()}},
          {{"kind", "copy"}, {"destinationPath", (game() / "dxgi.dll").string()}, {"manifestName", "dxgi.dll"}}}},
        {"appliedAppDefaults", json::array()},
        {"appliedManagedFiles", {"dxgi.dll"}},
        {"registryWrite", "completed"},
        {"registryRestored", false}};
    writeFile(handoff.transactionURL, journal.dump());
  }
  void storeRecords(const std::vector<std::string>& ids) const {
    LaunchSnapshotStore::List records;
    for (const auto& recordID : ids) {
      LaunchSnapshot record;
      record.id = recordID;
      record.steamAppID = 440;
      record.startedAt = *Json::parseISO8601("2026-03-01T18:05:09Z");
      record.stage = LaunchSnapshot::Stage::running;
      records.push_back(record);
    }
    ASSERT_TRUE(LaunchSnapshotStore::save(records, handoff.snapshotsURL, kPrefixNow));
  }
};

TEST_F(ScopedLaunchRecoveryInPrefix, AcrossAFailedMoveAndAMove) {
  const std::string first = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
  const std::string second = "2B4E28BA-2FA1-11D2-883F-0016D3CCA427";
  storeRecords({first, second});
  applyLaunch("J1", first);

  // The rebuild archives the journal, then its move of the bottle fails.
  archive.begin(prefix, kPrefixNow);
  EXPECT_TRUE(fs::exists(prefix / ".kelmar-launch-journal-archive/launch-transaction.json"));
  EXPECT_TRUE(handoff.pendingState().isNone());
  archive.resume(kPrefixNow);
  EXPECT_FALSE(archive.isPending());
  ASSERT_NE(handoff.pendingState().transaction(), nullptr);

  const ScopedGraphicsLaunchApplier applier(id, prefix, runtime, handoff);
  EXPECT_EQ(applier.recover(kPrefixNow), ScopedLaunchRecoveryOutcome::recovered);
  const auto overrides = exported(kPrefixOverridesKey);
  EXPECT_NE(overrides.find("\"dxgi\"=\"builtin\""), std::string::npos) << overrides;
  EXPECT_EQ(overrides.find("\"d3d11\""), std::string::npos) << overrides;
  const auto mode = exported(kPrefixModeKey);
  EXPECT_NE(mode.find("\"Mode\"=\"before\""), std::string::npos) << mode;
  EXPECT_EQ(mode.find("\"Extra\""), std::string::npos) << mode;
  EXPECT_EQ(readFile(game() / "d3d11.dll"), "game d3d11");
  EXPECT_FALSE(fs::exists(game() / "dxgi.dll"));
  EXPECT_FALSE(fs::exists(handoff.transactionURL));
  EXPECT_EQ(LaunchSnapshotStore::load(handoff.snapshotsURL)->at(0).cleanup, LaunchSnapshot::Cleanup::restored);

  // The next rebuild moves the bottle: the open journal leaves with it.
  applyLaunch("J2", second);
  archive.begin(prefix, kPrefixNow + std::chrono::hours(1));
  Kit::stopServer(prefix);
  const fs::path moved = prefix.string() + "-old";
  fs::rename(prefix, moved);
  archive.resume(kPrefixNow + std::chrono::hours(2));
  EXPECT_FALSE(archive.isPending());
  EXPECT_TRUE(handoff.pendingState().isNone());
  EXPECT_TRUE(fs::exists(moved / ".kelmar-launch-journal-archive/launch-transaction.json"));
  EXPECT_TRUE(fs::exists(moved / ".kelmar-launch-journal-archive/launch-backups/J2/d3d11.dll"));
  const auto records = *LaunchSnapshotStore::load(handoff.snapshotsURL);
  EXPECT_FALSE(records.at(0).environmentArchivedAt);  // already settled
  EXPECT_EQ(records.at(1).environmentArchivedAt, kPrefixNow + std::chrono::hours(2));
  fs::rename(moved, prefix);
}

}  // namespace
}  // namespace kelmar::launch
