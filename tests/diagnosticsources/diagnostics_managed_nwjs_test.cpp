// The managed NW.js artefacts over a fixture bottle: which runs are managed, the limits
// on logs and dumps, a link out of the profiles folder, and the NW.js run test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "TestSupport.h"
#include "components/RuntimeComponentLock.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "diagnosticsources/DiagnosticsManagedNWJS.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {
namespace {

namespace fs = std::filesystem;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using Clock = std::chrono::system_clock;

history::DiagnosticsCompatibilityRunSnapshot nwjsRun(const char* path) {
  history::DiagnosticsCompatibilityRunSnapshot snapshot;
  snapshot.steamAppID = 777;
  snapshot.executablePath = path;
  snapshot.startedAt = Clock::now() - std::chrono::hours(1);
  snapshot.endedAt = Clock::now() + std::chrono::hours(1);
  return snapshot;
}

void aged(const fs::path& path, int seconds, const std::string& text = "log") {
  writeFile(path, text);
  fs::last_write_time(path, std::chrono::file_clock::from_sys(Clock::now() - std::chrono::seconds(seconds)));
}

TEST(DiagnosticsManagedNWJS, CollectsTheManagedRunsLogsAndDumpsWithinTheirLimits) {
  const TempDir dir;
  const auto profiles = dir / "drive_c/kelmar-managed-nwjs/profiles";
  for (int i = 0; i < 5; ++i) aged(profiles / ("user" + std::to_string(i) + "/777/policy/debug.log"), 10 + i, "log " + std::to_string(i));
  for (int i = 0; i < 41; ++i) aged(profiles / ("user0/777/policy/Crashpad/reports/r" + std::to_string(i) + ".dmp"), 100 + i);
  aged(dir / "outside/debug.log", 5);
  fs::create_directories(profiles / "user9/777/policy");
  fs::create_symlink(dir / "outside/debug.log", profiles / "user9/777/policy/debug.log");
  aged(profiles / "user0/888/policy/debug.log", 1);  // another game

  diagnostics::LogCollectionMetadata metadata;
  metadata.scope = diagnostics::LogCollectionMetadata::Scope::compatibilityRun;
  const auto managed = nwjsRun("c:/KELMAR-MANAGED-NWJS/nwjs/nw.exe");
  const auto result = managedNWJSSources(dir.path(), &managed, nullptr, Clock::now(), metadata);
  ASSERT_EQ(result.sources.size(), 4u);
  EXPECT_TRUE(metadata.fileLimitReached);
  EXPECT_EQ(result.sources[0].text, "log 0");
  EXPECT_EQ(result.sources[3].text, "log 3");
  for (const auto& source : result.sources) EXPECT_EQ(source.displayName, "game/managed-nwjs/debug.log");
  EXPECT_EQ(result.dumps.size(), 40u);
  EXPECT_TRUE(result.truncated);
  EXPECT_EQ(result.dumps.front().filename(), "r0.dmp");

  diagnostics::LogCollectionMetadata other;
  const auto unmanaged = nwjsRun("C:\\kelmar-managed-nwjs-old\\nw.exe");
  const auto none = managedNWJSSources(dir.path(), &unmanaged, nullptr, Clock::now(), other);
  EXPECT_TRUE(none.sources.empty());
  EXPECT_TRUE(none.dumps.empty());
  EXPECT_FALSE(other.fileLimitReached);
}

TEST(DiagnosticsManagedNWJS, ANWJSRunIsManagedOrShipsTheThreeFiles) {
  const TempDir dir;
  const auto game = dir / "drive_c/Games/Quest";
  writeFile(game / "nw.dll", "");
  writeFile(game / "package.json", "{}");
  const auto quest = nwjsRun("C:\\Games\\Quest\\Game.exe");
  EXPECT_FALSE(isNWJSRun(&quest, dir.path()));
  writeFile(game / "nw_elf.dll", "");
  EXPECT_TRUE(isNWJSRun(&quest, dir.path()));
  const auto managed = nwjsRun("C:\\kelmar-managed-nwjs\\x\\nw.exe");
  EXPECT_TRUE(isNWJSRun(&managed, dir.path()));
  EXPECT_FALSE(isNWJSRun(nullptr, dir.path()));
}

TEST(DiagnosticsManagedNWJS, TheComponentStateFromTheLockAndTheManagedRoot) {
  const TempDir dir;
  const auto missing = nwjsComponentState(dir / "bottle", dir / "no-lock.json");
  EXPECT_FALSE(missing.lockedVersion);
  EXPECT_FALSE(missing.archivePresent);
  EXPECT_FALSE(missing.archiveSizeMatches);
  EXPECT_FALSE(missing.installed);

  components::RuntimeComponentLock lock;
  lock.platform = "macos";
  lock.channel = "stable";
  lock.updatedAt = Clock::time_point(std::chrono::seconds(1'700'000'000));
  components::RuntimeComponentLockEntry entry;
  entry.componentID = components::RuntimeComponentID::nwjs;
  entry.version = "0.112.0";
  entry.artifactKey = "nwjs";
  entry.localPath = dir / "cache/nwjs.tar.zst";
  entry.downloadURL = "https://example.invalid/nwjs.tar.zst";
  entry.sizeBytes = 10;
  entry.checksumSHA256 = std::string(64, 'a');
  lock.components.push_back(entry);
  writeFile(dir / "lock.json", components::RuntimeComponentLockCoding::encode(lock));
  writeFile(entry.localPath, std::string(9, 'x'));  // one byte short
  fs::create_directories(nwjs::NWJSRuntimeProfile::Layout{dir / "bottle"}.componentURL(
      nwjs::NWJSRuntimeProfile::PolicyID::nwjsSDK0112()));
  const auto state = nwjsComponentState(dir / "bottle", dir / "lock.json");
  EXPECT_EQ(state.lockedVersion, "0.112.0");
  EXPECT_TRUE(state.archivePresent);
  EXPECT_FALSE(state.archiveSizeMatches);
  EXPECT_TRUE(state.installed);
  EXPECT_FALSE(state.sealed);  // still writable
}

}  // namespace
}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
