// The anti-cheat detector over real file trees named like the providers' components:
// name and text matching, the static walk with its signatures and fingerprint, the
// report's order and confidence, the running-process rules and the log-line match.
#include <gtest/gtest.h>
#include <dirent.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "base/Json.h"
#include "outcomes/scan/AntiCheatDetectorScan.h"
#include "support/TestSupport.h"

namespace kelmar::outcomes {
namespace {

namespace fs = std::filesystem;
namespace Detector = AntiCheatDetector;
using Detector::ComponentMatch;
using library::SteamInstalledGame;
using testing::TempDir;
using testing::writeFile;

// Each test builds a small install folder, takes a static snapshot of it, and turns that snapshot
// plus a list of command lines into a report stamped with this fixed time. The snapshot carries
// the evidence found on disk and an optional fingerprint of the tree. The report adds what the
// commands show and derives the providers and the confidence. A snapshot does not follow later
// changes on disk, so a test that adds or rewrites files takes a new one before it checks again.
const auto kScanNow = *Json::parseISO8601("2026-03-14T10:00:00Z");

// The library lies inside `temp`, so the TempDir must outlive every use of the returned game. The
// install folder is created here because a missing one is a case of its own, which gives an empty
// snapshot.
SteamInstalledGame detectorGame(const TempDir& temp, std::uint64_t app = 1234) {
  SteamInstalledGame g;
  g.appID = app;
  g.name = "Some Game";
  g.installDir = "Some Game";
  g.libraryURL = temp / "library";
  g.manifestURL = temp / "library/steamapps/appmanifest_1234.acf";
  writeFile(g.manifestURL, "\"AppState\" { \"appid\" \"1234\" }\n");
  fs::create_directories(*g.installationURL());
  return g;
}

// Needs a game whose installation path can be worked out, as it is for those from detectorGame;
// the optional is dereferenced unchecked.
fs::path installOf(const SteamInstalledGame& game) { return *game.installationURL(); }

// Keeps the order of the evidence, so comparing the strings also checks the sorting. The provider
// is left out, and tests that care about it look at the report.
std::vector<std::string> details(const std::vector<AntiCheatEvidence>& evidence) {
  std::vector<std::string> out;
  for (const auto& e : evidence) out.push_back(std::string(rawValue(e.source)) + " " + e.value + " | " + e.detail);
  return out;
}

TEST(AntiCheatDetectorNames, WholeNamesIgnoringCase) {
  TempDir temp;
  const auto game = detectorGame(temp);
  fs::create_directories(installOf(game) / "BattlEye");
  auto snapshot = Detector::staticSnapshot(game);
  EXPECT_EQ(details(snapshot.evidence), std::vector<std::string>{"directory BattlEye | Matched component BattlEye"});
  // A folder name alone is weak evidence. The service executable added below lifts the same
  // install to high.
  EXPECT_EQ(Detector::report(snapshot, game, kScanNow, {}).confidence, AntiCheatConfidence::low);

  // Two folders down, to show that the walk descends. The evidence value is the bare file name,
  // without its folders.
  writeFile(installOf(game) / "bin/deep/BEService_x64.exe", "x");
  writeFile(installOf(game) / "bin/BattlEyeLauncher.exe", "x");  // no pattern matches the whole name
  writeFile(installOf(game) / "easyanticheat_eos_setup.exe", "x");  // names are not tested for "setup"
  snapshot = Detector::staticSnapshot(game);
  const auto report = Detector::report(snapshot, game, kScanNow, {});
  EXPECT_EQ(details(report.evidence),
            (std::vector<std::string>{"directory BattlEye | Matched component BattlEye",
                                      "file BEService_x64.exe | Matched component BEService_x64.exe",
                                      "file easyanticheat_eos_setup.exe | Matched component easyanticheat_eos_setup.exe"}));
  EXPECT_EQ(report.confidence, AntiCheatConfidence::high);
  EXPECT_EQ(report.providers, (std::vector{AntiCheatProvider::battleEye, AntiCheatProvider::easyAntiCheat}));
  EXPECT_TRUE(report.isProtected);
  ASSERT_TRUE(snapshot.fingerprint);
  // The folder and the two matching files count; BattlEyeLauncher.exe does not.
  EXPECT_EQ(snapshot.fingerprint->componentCount, 3);
}

TEST(AntiCheatDetectorText, BoundedMatchesAndRuntimeComponents) {
  struct Case {
    const char* text;
    std::optional<ComponentMatch> match;
  };
  // A name counts only when it ends where the component ends: a space or a quote may follow
  // "EasyAntiCheat.exe", but ".bak" may not. The bare "EasyAntiCheat" is refused too, as it names
  // no runtime component, while the folder name "TenProtect" is accepted.
  const std::vector<Case> cases = {
      {"load BEClient_x64.dll ok", ComponentMatch{AntiCheatProvider::battleEye, "BEClient_x64.dll"}},
      {"start EasyAntiCheat.exe now", ComponentMatch{AntiCheatProvider::easyAntiCheat, "EasyAntiCheat.exe"}},
      {"\"EasyAntiCheat.exe\"", ComponentMatch{AntiCheatProvider::easyAntiCheat, "EasyAntiCheat.exe"}},
      {"EasyAntiCheat.exe.bak", std::nullopt},
      {"only EasyAntiCheat here", std::nullopt},
      {"run EasyAntiCheat_EOS_Setup.exe", std::nullopt},  // a setup program, and the shorter ones do not fit
      {"c:/x/TenProtect/y", ComponentMatch{AntiCheatProvider::tencentACE, "TenProtect"}},
      {"vgk.sys and BEDaisy.sys", ComponentMatch{AntiCheatProvider::battleEye, "BEDaisy.sys"}},  // table order
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Detector::protectedLogComponentMatch(c.text), c.match) << c.text;

  // Without the runtime-component rule the first match of any expression counts.
  EXPECT_EQ(details(Detector::textMatches("only EasyAntiCheat here", AntiCheatEvidenceSource::installScript,
                                          std::nullopt, false)),
            std::vector<std::string>{"install_script only EasyAntiCheat here | Matched component EasyAntiCheat"});
}

TEST(AntiCheatDetectorScripts, InstallScriptEvidenceAndDigest) {
  TempDir temp;
  const auto game = detectorGame(temp);
  writeFile(installOf(game) / "installscript.vdf", "\"Run Process\" { \"process 1\" \"%INSTALLDIR%\\EasyAntiCheat_EOS_Setup.exe\" }");
  auto snapshot = Detector::staticSnapshot(game);
  // A setup program named in the script is not evidence, though the same name as a file in the
  // tree is. The script's digest is still recorded, so the fingerprint covers a script that
  // matched nothing.
  EXPECT_TRUE(snapshot.evidence.empty());
  ASSERT_TRUE(snapshot.fingerprint);
  EXPECT_TRUE(snapshot.fingerprint->installScriptDigest);
  writeFile(installOf(game) / "installscript.vdf", "\"process 1\" \"%INSTALLDIR%\\BEService_x64.exe\"");
  snapshot = Detector::staticSnapshot(game);
  EXPECT_EQ(details(snapshot.evidence),
            std::vector<std::string>{"install_script installscript.vdf | Matched component BEService_x64.exe"});
  // One service executable named in the script is enough for high confidence, even though no such
  // file is in the tree.
  EXPECT_EQ(Detector::report(snapshot, game, kScanNow, {}).confidence, AntiCheatConfidence::high);
}

TEST(AntiCheatDetectorWalk, LimitsSignaturesAndTheCleanFingerprint) {
  TempDir temp;
  const auto game = detectorGame(temp);
  // A readable install without components still gets a fingerprint, with a count of zero. That
  // keeps "looked and found nothing" apart from "could not look", which has no fingerprint.
  auto clean = Detector::staticSnapshot(game);
  ASSERT_TRUE(clean.fingerprint);
  EXPECT_EQ(clean.fingerprint->componentDigest, "");
  EXPECT_EQ(clean.fingerprint->componentCount, 0);
  EXPECT_FALSE(clean.fingerprint->installScriptDigest);
  EXPECT_EQ(clean.fingerprint->schemaVersion, 1);
  // Both version numbers are pinned, so a change to either must be made here as well.
  EXPECT_EQ(clean.fingerprint->patternVersion, 5);

  // Forty-five matches, five more than the evidence list holds. The list stops at 40, while the
  // fingerprint's count goes on to 45.
  for (int i = 0; i < 45; ++i) writeFile(installOf(game) / ("d" + std::to_string(i)) / "vgc.exe", "x");
  auto many = Detector::staticSnapshot(game);
  EXPECT_EQ(many.evidence.size(), 40u);
  EXPECT_EQ(many.fingerprint->componentCount, 45);
  // One file name in many folders is one piece of report evidence.
  EXPECT_EQ(Detector::report(many, game, kScanNow, {}).evidence.size(), 1u);

  // No fingerprint without an install folder.
  TempDir other;
  auto gone = detectorGame(other);
  fs::remove_all(installOf(gone));
  EXPECT_EQ(Detector::staticSnapshot(gone), Detector::StaticSnapshot{});
}

// Drops this thread's right to read past file permissions (root has it), so a folder
// without permissions is unreadable to the walk run on it. Capabilities are per thread.
bool dropFileAccessOverrideOnThisThread() {
  // A pid of 0 means the calling thread. Version 3 of the interface passes each capability set as
  // two 32-bit halves, hence the two data elements below.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // Both capabilities have numbers below 32, so their bits are in the first element. The sets were
  // read first, so the thread's other capabilities stay as they were.
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  return syscall(SYS_capset, &header, data) == 0;
}

TEST(AntiCheatDetectorWalk, AnUnreadableFolderLeavesNoFingerprintButKeepsTheEvidence) {
  TempDir temp;
  const auto game = detectorGame(temp);
  writeFile(installOf(game) / "BEService.exe", "x");
  writeFile(installOf(game) / "locked/inner.txt", "x");
  ::chmod((installOf(game) / "locked").c_str(), 0);
  // Written by the walker thread and read only after the join, so neither variable needs a lock.
  Detector::StaticSnapshot snapshot;
  bool unreadable = false;
  // The walk runs on a thread of its own so that the lost capabilities end with it, and the test's
  // main thread keeps its rights.
  std::thread walker([&] {
    if (!dropFileAccessOverrideOnThisThread()) return;
    // Tries the folder directly, since the mode alone does not prove that it is barred. If the
    // capabilities could not be dropped, `unreadable` stays false and the test is skipped.
    DIR* dir = ::opendir((installOf(game) / "locked").c_str());
    unreadable = dir == nullptr;
    if (dir) ::closedir(dir);
    snapshot = Detector::staticSnapshot(game);
  });
  // The walk must be over before the permissions come back, or it could read the folder after all.
  // They are restored ahead of the skip and the checks, so that the folder can be cleaned up on
  // every path.
  walker.join();
  ::chmod((installOf(game) / "locked").c_str(), 0755);
  if (!unreadable) GTEST_SKIP() << "this host lets the test read a folder without permissions";
  // A fingerprint of part of a tree would pass for one of the whole, so none is given; the match
  // outside the locked folder still counts.
  EXPECT_FALSE(snapshot.fingerprint);
  EXPECT_EQ(details(snapshot.evidence), std::vector<std::string>{"file BEService.exe | Matched component BEService.exe"});
  EXPECT_TRUE(Detector::report(snapshot, game, kScanNow, {}).isProtected);
}

TEST(AntiCheatDetectorProcesses, WhichCommandLinesBelongAndWhatTheyShow) {
  TempDir temp;
  const auto game = detectorGame(temp);
  struct Case {
    std::string command;
    bool belongs;
  };
  // A command belongs by a path under the game's folder, in Windows or host form, or by its app id
  // in a launch argument or steam link. The id must match whole: 1234 fits with or without a
  // trailing slash, but 12345 does not.
  const std::vector<Case> cases = {
      {"C:\\Steam\\steamapps\\common\\Some Game\\BEService_x64.exe", true},
      {installOf(game).string() + "/bin/game.exe", true},
      {"steam.exe -applaunch 1234", true},
      {"steam.exe -applaunch 1234 -novid", true},
      {"steam.exe -applaunch 12345", false},
      {"open steam://run/1234/", true},
      {"open steam://run/1234", true},
      {"open steam://run/12345", false},
      {"C:\\Steam\\steamapps\\common\\Other\\x.exe", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Detector::processCommand(c.command, game, game.installationURL()), c.belongs) << c.command;

  // The install folder is empty, so whatever the reports below show comes from the command lines.
  const auto snapshot = Detector::staticSnapshot(game);
  // The same service executable under another folder says nothing about this game.
  EXPECT_FALSE(Detector::report(snapshot, game, kScanNow, {"C:\\Other\\BEService_x64.exe"}).isProtected);
  const auto service = Detector::report(snapshot, game, kScanNow, {cases[0].command});
  ASSERT_EQ(service.evidence.size(), 1u);
  EXPECT_EQ(service.evidence[0].source, AntiCheatEvidenceSource::runningProcess);
  EXPECT_TRUE(service.evidence[0].detail.ends_with("BEService_x64.exe"));
  EXPECT_EQ(service.confidence, AntiCheatConfidence::high);

  // The command belongs through its launch argument, not its path. The folder name it mentions
  // gives only medium confidence, where the service executable gave high.
  const auto tenProtect = Detector::report(snapshot, game, kScanNow, {"steam.exe -applaunch 1234 C:/TenProtect/x"});
  EXPECT_EQ(tenProtect.providers, std::vector{AntiCheatProvider::tencentACE});
  EXPECT_EQ(tenProtect.confidence, AntiCheatConfidence::medium);

  // The text before the padding is 39 characters, so the command has 239. The cut value is 160
  // long with the three dots included, which leaves room for 157 others.
  const std::string longCommand = "steam.exe -applaunch 1234 BEClient.dll " + std::string(200, 'a');
  const auto cut = Detector::report(snapshot, game, kScanNow, {longCommand}).evidence.at(0).value;
  EXPECT_EQ(cut.size(), 160u);
  EXPECT_TRUE(cut.ends_with("..."));
  // The limit is inclusive: exactly 160 characters pass unchanged, without dots.
  EXPECT_EQ(Detector::trimmedEvidenceValue(std::string(160, 'b')), std::string(160, 'b'));
  // Tabs and spaces at the ends go, and the line break inside becomes a space, so a value stays on
  // one line.
  EXPECT_EQ(Detector::trimmedEvidenceValue("\t a\nb \t"), "a b");
}

TEST(AntiCheatDetectorReport, OrderAndProtection) {
  TempDir temp;
  const auto game = detectorGame(temp);
  // Written in the reverse of the expected order, so the order of creation cannot explain the
  // result.
  writeFile(installOf(game) / "EasyAntiCheat.exe", "x");
  writeFile(installOf(game) / "BEClient.dll", "x");
  const auto report = Detector::report(Detector::staticSnapshot(game), game, kScanNow, {});
  ASSERT_EQ(report.evidence.size(), 2u);
  EXPECT_EQ(report.evidence[0].provider, AntiCheatProvider::battleEye);
  EXPECT_EQ(report.evidence[1].provider, AntiCheatProvider::easyAntiCheat);
  EXPECT_EQ(report.scannedAt, kScanNow);
  // An empty snapshot and no commands give exactly the "none" report for that time.
  EXPECT_EQ(Detector::report({}, game, kScanNow, {}), AntiCheatReport::none(kScanNow));
}

}  // namespace
}  // namespace kelmar::outcomes
