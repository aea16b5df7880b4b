// The static anti-cheat scan and the rebuild's own scans over real temporary game folders:
// a component file marks the game protected with its provider, a clean game is not, and
// a missing install folder gives no fingerprint.
#include <gtest/gtest.h>

#include "base/Json.h"
#include "graphics/plans/services/GraphicsBackendPlanRebuild.h"
#include "library/SteamGameFingerprints.h"
#include "outcomes/scan/AntiCheatDetectorScan.h"
#include "support/TestSupport.h"

namespace protection_scan_test {

namespace fs = std::filesystem;
namespace AntiCheat = kelmar::outcomes::AntiCheatDetector;
namespace Rebuild = kelmar::graphics::plans::GraphicsBackendPlanRebuild;
using kelmar::library::SteamInstalledGame;
using kelmar::outcomes::AntiCheatConfidence;
using kelmar::outcomes::AntiCheatProvider;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

// One fixed instant for all the tests, so that scannedAt and whole reports can be compared for
// equality rather than against a moving clock.
auto kNow = *kelmar::Json::parseISO8601("2026-03-14T10:00:00Z");

// Writes the manifest but not the install folder. A test that needs the folder creates it under
// steamapps/common with the same name as dir, and the missing-folder test relies on its absence.
SteamInstalledGame gameIn(const TempDir& temp, const std::string& dir) {
  SteamInstalledGame g;
  g.appID = 480;
  g.name = dir;
  g.installDir = dir;
  g.libraryURL = temp / "library";
  g.manifestURL = temp / "library/steamapps/appmanifest_480.acf";
  writeFile(g.manifestURL, "\"AppState\"\n{\n\t\"appid\"\t\t\"480\"\n\t\"buildid\"\t\t\"9\"\n}\n");
  return g;
}

}  // namespace

TEST(StaticProtectionScan, ComponentFileMakesTheGameProtectedAndACleanGameIsNot) {
  TempDir temp;
  const auto game = gameIn(temp, "Game");
  const fs::path install = temp / "library/steamapps/common/Game";
  writeFile(install / "Game.exe", "MZ");
  // The same DLL name counts as a component when it sits in Binaries in the end-to-end test, so
  // the empty evidence below comes from the folder it is in, not from its name.
  writeFile(install / ".hidden/BEClient_x64.dll", "x");  // hidden folders are not walked

  const auto clean = AntiCheat::staticSnapshot(game);
  EXPECT_TRUE(clean.evidence.empty());
  // An assertion rather than an expectation, because the lines below dereference the fingerprint.
  ASSERT_TRUE(clean.fingerprint);
  EXPECT_EQ(clean.fingerprint->schemaVersion, 1);
  EXPECT_EQ(clean.fingerprint->patternVersion, 5);
  EXPECT_EQ(clean.fingerprint->componentCount, 0);
  EXPECT_EQ(clean.fingerprint->componentDigest, "");
  EXPECT_EQ(clean.fingerprint->manifestDigest->size(), 64u);
  // No installscript.vdf exists yet, so this digest is absent rather than empty. It appears once
  // the script is written below.
  EXPECT_FALSE(clean.fingerprint->installScriptDigest);
  EXPECT_EQ(AntiCheat::report(clean, game, kNow, {}), kelmar::outcomes::AntiCheatReport::none(kNow));

  writeFile(install / "EasyAntiCheat/EasyAntiCheat_EOS_Setup.exe", "x");
  // BEService_x64.exe is only named in the script and never exists on disk. That is why battleEye
  // is among the providers while the component count stays at 2.
  writeFile(install / "installscript.vdf", "\"InstallScript\" { \"Run Process\" { \"1\" { \"process\" \"BEService_x64.exe\" } } }");
  const auto protectedScan = AntiCheat::staticSnapshot(game);
  EXPECT_EQ(protectedScan.fingerprint->componentCount, 2);  // the folder and the setup file
  EXPECT_TRUE(protectedScan.fingerprint->installScriptDigest);
  EXPECT_NE(protectedScan.fingerprint, clean.fingerprint);
  const auto report = AntiCheat::report(protectedScan, game, kNow, {});
  EXPECT_TRUE(report.isProtected);
  EXPECT_EQ(report.confidence, AntiCheatConfidence::high);
  // Vector equality also checks the order of the providers. The extra parentheses keep the macro
  // from splitting the braced list at its comma.
  EXPECT_EQ(report.providers, (std::vector{AntiCheatProvider::battleEye, AntiCheatProvider::easyAntiCheat}));
  EXPECT_EQ(report.scannedAt, kNow);
}

TEST(StaticProtectionScan, RunningProcessesCountOnlyWhenTheyBelongToTheGame) {
  TempDir temp;
  const auto game = gameIn(temp, "Game");
  // The folder exists but is empty, so the snapshot holds no component and the process list alone
  // decides the two reports.
  fs::create_directories(temp / "library/steamapps/common/Game");
  const auto snapshot = AntiCheat::staticSnapshot(game);
  // Same executable name as in the matching case but under common\Else, so the name by itself must
  // not mark the game.
  const std::vector<std::string> others{"C:\\Other\\steamapps\\common\\Else\\BEService.exe"};
  EXPECT_FALSE(AntiCheat::report(snapshot, game, kNow, others).isProtected);
  // The path starts at C:\Steam, not at the temporary library, so the match cannot rest on the
  // full install path. The common\Game part and the app ID argument both point to this game.
  const std::vector<std::string> own{"C:\\Steam\\steamapps\\common\\Game\\BEService.exe -applaunch 480"};
  const auto report = AntiCheat::report(snapshot, game, kNow, own);
  EXPECT_TRUE(report.isProtected);
  EXPECT_EQ(report.providers, std::vector{AntiCheatProvider::battleEye});
  EXPECT_FALSE(AntiCheat::runningProcessCommands().empty());  // this test runs in one
}

TEST(StaticProtectionScan, MissingInstallFolderGivesTheIncompleteFingerprint) {
  TempDir temp;
  const auto game = gameIn(temp, "Gone");
  // The callbacks below hold this accumulator by reference, so it must outlive the walk, and
  // finish may only be called after the walk has fed it.
  AntiCheat::StaticScanAccumulator accumulator(*game.installationURL());
  const kelmar::library::SteamGameGraphicsAnalyzer::AntiCheatWalk walk{
      [](std::string_view name) { return AntiCheat::isComponentName(name); },
      [&](const fs::path& e, const auto& v) { accumulator.inspect(e, v); }, [&] { accumulator.markIncomplete(); }};
  const auto scan = kelmar::library::SteamGameGraphicsAnalyzer::fingerprints(game, kNow, walk);
  EXPECT_TRUE(scan.analysisFingerprint.candidateFiles.empty());
  EXPECT_EQ(scan.analysis.evidence, std::vector<std::string>{"No graphics DLL imports detected"});
  EXPECT_TRUE(accumulator.incomplete());
  // A missing folder ends with no fingerprint at all, which keeps it distinct from a clean game,
  // whose fingerprint is present with a count of 0.
  const auto snapshot = accumulator.finish(game);
  EXPECT_FALSE(snapshot.fingerprint);
}

TEST(StaticProtectionScan, StandardServicesScanAFreshGameEndToEnd) {
  TempDir temp;
  const auto game = gameIn(temp, "Game");
  const fs::path install = temp / "library/steamapps/common/Game";
  writeFile(install / "Binaries/Game.exe", "MZ");
  writeFile(install / "Binaries/BEClient_x64.dll", "x");
  const auto services = Rebuild::Services::standard();
  const auto full = services.fullScan(game, kNow, {});
  EXPECT_EQ(full.analysisFingerprint.schemaVersion, 1);
  EXPECT_EQ(full.analysisFingerprint.steamAppID, 480u);
  EXPECT_EQ(full.analysisFingerprint.manifestBuildID, "9");
  EXPECT_FALSE(full.analysisFingerprint.candidateFiles.empty());
  EXPECT_TRUE(full.protection.report.isProtected);
  EXPECT_EQ(full.protection.report.providers, std::vector{AntiCheatProvider::battleEye});
  // Only the DLL counts; Game.exe beside it does not. Both lie one folder down, so the walk has to
  // descend into Binaries.
  EXPECT_EQ(full.protection.fingerprint->componentCount, 1);
  // The protection-only scan walks on its own and sees the same install.
  const auto protection = services.protectionScan(game, kNow, {});
  EXPECT_EQ(protection.fingerprint, full.protection.fingerprint);
  EXPECT_EQ(protection.report, full.protection.report);
}

}  // namespace protection_scan_test
