// Engine-log observation over a fixture bottle: Unity player logs in LocalLow, Unreal
// project logs in install folders and user profiles, attribution to installed games
// and the merge of both engines.
#include <gtest/gtest.h>

#include "support/BottleFixture.h"
#include "library/SteamGameBackendObserver.h"

namespace fs = std::filesystem;
using namespace kelmar::library;
namespace Observer = SteamGameBackendObserver;
using kelmar::library::fixture::at;
using kelmar::library::fixture::Bottle;
using API = ObservedGraphicsAPI;
using Kind = EngineGraphicsDeclaration::Kind;

namespace {

// A fixed now, far past the log times used below, keeps the results independent of the clock;
// tests of future logs place a file just after it.
const auto kObserverNow = at(2'000'000'000);

// Builds a player log with a Mono path line that ties it to an install folder and a Version line
// that names the API. The optional DXVK line decides the backend and leaves the API as it is.
std::string unityLog(const std::string& installDir, const std::string& device, bool dxvk = false) {
  return "Mono path[0] = '" + Bottle::windowsPath(installDir, installDir + "_Data/Managed") + "'\r\n" +
         (dxvk ? "info:  DXVK: 2.7.1\r\n" : "") + "Direct3D:\r\n    Version:  " + device + "\r\n";
}

// Without a base directory the log does not say which install wrote it, so attribution has to rest
// on where the file lies or on who else has the project.
std::string unrealLog(const std::string& rhiLines, const std::string& baseDirectory = "") {
  std::string text = "[2024.01.01-10.00.00:000][  0]LogInit: Build: ++UE5\r\n";
  if (!baseDirectory.empty()) text += "[2024.01.01-10.00.00:000][  0]LogInit: Base Directory: " + baseDirectory + "\r\n";
  return text + rhiLines;
}

const std::string kD3D12 = "LogD3D12RHI: Chosen D3D12 Adapter: 0\r\n";
const std::string kD3D11 = "LogD3D11RHI: Chosen D3D11 Adapter: 0\r\n";

class UnityObservation : public ::testing::Test {
 protected:
  // bottle must stay the first member: members are initialised in order of declaration, and the
  // games and the product path are built from it.
  Bottle bottle;
  SteamInstalledGame alpha = bottle.game(100, "Alpha");
  SteamInstalledGame beta = bottle.game(200, "Beta");
  fs::path product = bottle.localLow / "Studio/Alpha";
};

TEST_F(UnityObservation, AttributesAPlayerLogByItsPathLines) {
  bottle.write(product / "Player.log", unityLog("Alpha", "Direct3D 11.0 [level 11.1]", true), at(1'700'000'000, 250));
  const auto records = Observer::observeUnity({alpha, beta}, bottle.driveC, kObserverNow);
  ASSERT_EQ(records.size(), 1u);
  const auto& record = records.at(100);
  EXPECT_EQ(record.api, API::direct3D11);
  EXPECT_EQ(record.backend, ObservedGraphicsBackend::dxvk);
  EXPECT_EQ(record.sourceEngine, "unity");
  // A Version line tells what the device came up as and gives reportedAPI; a Forcing GfxDevice
  // line, tested further down, tells what was asked for and gives requestedAPI.
  EXPECT_EQ(record.declarationKind, Kind::reportedAPI);
  EXPECT_EQ(record.observedAt, at(1'700'000'000, 250));
  EXPECT_EQ(record.hasUnambiguousInstallSource, true);
  EXPECT_FALSE(record.analysisFingerprint);
  EXPECT_FALSE(record.executableRelativePaths);
}

TEST_F(UnityObservation, NewestLogOfAProductFolderWinsAndPlayerLogWinsTies) {
  bottle.write(product / "Player.log", unityLog("Alpha", "Direct3D 11.0"), at(1'700'000'000));
  bottle.write(product / "output_log.txt", unityLog("Alpha", "Vulkan 1.3"), at(1'700'000'001));
  EXPECT_EQ(Observer::observeUnity({alpha}, bottle.driveC, kObserverNow).at(100).api, API::vulkan);
  // Both files now carry the same time, so the name decides: Player.log with Direct3D 11 is taken
  // over output_log.txt with Vulkan.
  fixture::setModified(product / "output_log.txt", at(1'700'000'000));
  EXPECT_EQ(Observer::observeUnity({alpha}, bottle.driveC, kObserverNow).at(100).api, API::direct3D11);
  // A log written after `now` does not count.
  fixture::setModified(product / "Player.log", kObserverNow + std::chrono::seconds(1));
  // Player.log is one second past now and drops out; the older output_log.txt takes its place
  // instead of the folder giving nothing.
  EXPECT_EQ(Observer::observeUnity({alpha}, bottle.driveC, kObserverNow).at(100).api, API::vulkan);
}

TEST_F(UnityObservation, AmbiguousOrUnattributedLogsGiveNothing) {
  // Two roots.
  bottle.write(product / "Player.log",
               unityLog("Alpha", "Direct3D 11.0") + "Loading player data from " + Bottle::windowsPath("Beta", "data.unity3d"),
               at(1'700'000'000));
  EXPECT_TRUE(Observer::observeUnity({alpha, beta}, bottle.driveC, kObserverNow).empty());
  // A Player.log without path lines is not attributed, even when app.info names the game.
  kelmar::testing::writeFile(bottle.install("Alpha") / "Alpha_Data/app.info", "Studio\nAlpha");
  bottle.write(product / "Player.log", "Version: Direct3D 11.0\n", at(1'700'000'000));
  EXPECT_TRUE(Observer::observeUnity({alpha, beta}, bottle.driveC, kObserverNow).empty());
  // Two inventory entries under one install root.
  bottle.write(product / "Player.log", unityLog("Alpha", "Direct3D 11.0"), at(1'700'000'000));
  // The copy keeps Alpha's library and folder and differs in its ID alone, so the path in the log
  // leads to 100 and 101 alike.
  auto twin = alpha;
  twin.appID = 101;
  EXPECT_TRUE(Observer::observeUnity({alpha, twin}, bottle.driveC, kObserverNow).empty());
  // No users folder at all.
  fs::remove_all(bottle.users);
  EXPECT_TRUE(Observer::observeUnity({alpha}, bottle.driveC, kObserverNow).empty());
}

TEST_F(UnityObservation, OutputLogWithoutPathLinesGoesToTheOnlyGameWhoseAppInfoNamesIt) {
  // The data folder lies below the install root and its lines end in CRLF, so the lookup must
  // search downwards and strip the carriage return before Alpha can match the product folder's
  // name.
  kelmar::testing::writeFile(bottle.install("Alpha") / "Bin/Deep/Alpha_Data/app.info", "Studio\r\nAlpha\r\n");
  bottle.write(product / "output_log.txt", "Forcing GfxDevice: OpenGLCore\n", at(1'700'000'000));
  const auto records = Observer::observeUnity({alpha, beta}, bottle.driveC, kObserverNow);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.at(100).api, API::openGL);
  EXPECT_EQ(records.at(100).declarationKind, Kind::requestedAPI);
  // A second game naming the same company and product makes it ambiguous.
  kelmar::testing::writeFile(bottle.install("Beta") / "Beta_Data/app.info", "Studio\nAlpha\n");
  EXPECT_TRUE(Observer::observeUnity({alpha, beta}, bottle.driveC, kObserverNow).empty());
}

TEST(UnityOwners, DataFoldersAreFoundDownToTheFourthLevel) {
  Bottle bottle;
  const auto shallow = bottle.game(1, "Shallow");
  bottle.game(2, "Deep");
  // a, b and c are three levels, which puts X_Data on the fourth, where it must still be found.
  kelmar::testing::writeFile(bottle.install("Shallow") / "a/b/c/X_Data/app.info", "Co\nShallow");
  kelmar::testing::writeFile(bottle.install("Deep") / "a/b/c/d/Y_Data/app.info", "Co\nDeep");
  kelmar::testing::writeFile(bottle.install("Deep") / "Z_Data/Inner_Data/app.info", "Co\nInner");
  const auto owners = Observer::unityAppInfoOwners({shallow});
  // The key is the pair of lines in app.info, company first. The value is a group of app IDs
  // because several installs may name the same pair, which is what makes a log ambiguous.
  EXPECT_EQ(owners, (Observer::OwnerMap{{{"Co", "Shallow"}, {1}}}));
}

class UnrealObservation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Engine has a Binaries folder just as the project does. It must not be taken for one, or the
    // install would seem to hold two projects and have no name.
    fs::create_directories(bottle.install("Shooter") / "Engine/Binaries");
    fs::create_directories(bottle.install("Shooter") / "ShooterGame/Binaries/Win64");
  }
  fs::path installLog() { return bottle.install("Shooter") / "ShooterGame/Saved/Logs/ShooterGame.log"; }
  fs::path profileLog() { return bottle.local / "ShooterGame/Saved/Logs/ShooterGame.log"; }
  fs::path profileBackup(const std::string& stamp) {
    return bottle.local / ("ShooterGame/Saved/Logs/ShooterGame-backup-" + stamp + ".log");
  }
  Bottle bottle;
  SteamInstalledGame shooter = bottle.game(300, "Shooter");
  SteamInstalledGame other = bottle.game(400, "Other");
};

TEST_F(UnrealObservation, ProjectName) {
  EXPECT_EQ(Observer::unrealProjectName(bottle.install("Shooter")), "ShooterGame");
  // A second folder with Binaries leaves the name undecided, and the call returns nothing, as it
  // does for an install without a project or one that does not exist.
  fs::create_directories(bottle.install("Shooter") / "Second/Binaries");
  EXPECT_FALSE(Observer::unrealProjectName(bottle.install("Shooter")));
  EXPECT_FALSE(Observer::unrealProjectName(bottle.install("Other")));
  EXPECT_FALSE(Observer::unrealProjectName(bottle.install("Missing")));
}

TEST_F(UnrealObservation, WithoutRunWindowsTheNewestLogCountsAndBackupsNever) {
  bottle.write(installLog(), unrealLog(kD3D11), at(1'700'000'000));
  bottle.write(profileLog(), unrealLog(kD3D12), at(1'700'000'100));
  // The newest of the three files: if backups counted without run windows, this one would win and
  // the API would be Vulkan.
  bottle.write(profileBackup("2024.01.02"), unrealLog("LogRHI: Using Default RHI: Vulkan\n"), at(1'700'000'500));
  auto records = Observer::observeUnreal({shooter, other}, bottle.driveC, std::nullopt, std::nullopt, kObserverNow);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.at(300).api, API::direct3D12);
  EXPECT_EQ(records.at(300).sourceEngine, "unreal");
  EXPECT_EQ(records.at(300).observedAt, at(1'700'000'100));
  // A profile log without base-directory lines is ambiguous without project peers.
  EXPECT_EQ(records.at(300).hasUnambiguousInstallSource, false);

  fixture::setModified(installLog(), at(1'700'000'200));
  records = Observer::observeUnreal({shooter}, bottle.driveC, std::nullopt, std::nullopt, kObserverNow);
  EXPECT_EQ(records.at(300).api, API::direct3D11);
  EXPECT_EQ(records.at(300).hasUnambiguousInstallSource, true);  // inside the install folder
  // The newest log without a declaration gives nothing; older logs are not tried.
  bottle.write(installLog(), unrealLog("LogInit: nothing\n"), at(1'700'000'300));
  EXPECT_TRUE(Observer::observeUnreal({shooter}, bottle.driveC, std::nullopt, std::nullopt, kObserverNow).empty());
  // Nor does one written after `now`.
  bottle.write(installLog(), unrealLog(kD3D11), kObserverNow + std::chrono::seconds(5));
  // The profile log from 1'700'000'100 still declares D3D12, yet nothing is returned: the future
  // log is not passed over for an older one, unlike in a Unity product folder.
  EXPECT_TRUE(Observer::observeUnreal({shooter}, bottle.driveC, std::nullopt, std::nullopt, kObserverNow).empty());
}

TEST_F(UnrealObservation, RunWindowsPickTheLogsWrittenDuringTheRuns) {
  // The window spans 600 s. Counted from its start, the current log is at 900, backup a at 100 and
  // backup b at 50, so the current log drops out and a is the newest left.
  const Observer::RunWindow window{at(1'700'000'000), at(1'700'000'600)};
  bottle.write(profileLog(), unrealLog(kD3D11), at(1'700'000'900));  // after the run
  bottle.write(profileBackup("a"), unrealLog(kD3D12), at(1'700'000'100));
  bottle.write(profileBackup("b"), unrealLog("LogRHI: Using Default RHI: Vulkan\n"), at(1'700'000'050));
  // Backups take part once windows are given, because Unreal renames a run's log to a backup when
  // the game starts again.
  auto records = Observer::observeUnreal({shooter}, bottle.driveC, std::vector{shooter, other}, std::vector{window}, kObserverNow);
  EXPECT_EQ(records.at(300).api, API::direct3D12);
  EXPECT_EQ(records.at(300).observedAt, at(1'700'000'100));
  // This game alone has the project among the peers: a D3D12 profile log is its own.
  EXPECT_EQ(records.at(300).hasUnambiguousInstallSource, true);
  // The newest log of the window has no declaration: the next one is used.
  bottle.write(profileBackup("c"), unrealLog("nothing\n"), at(1'700'000'200));
  // c at 200 s declares nothing, so the search moves on to a at 100 s. Without windows it would
  // have stopped at the newest log.
  records = Observer::observeUnreal({shooter}, bottle.driveC, std::vector{shooter}, std::vector{window}, kObserverNow);
  EXPECT_EQ(records.at(300).observedAt, at(1'700'000'100));
  // The order is newest first, 200, 100, 50 s. runLogs goes by time and not by content, so c stays
  // in the list.
  EXPECT_EQ(Observer::runLogs(Observer::unrealLogCandidates(bottle.install("Shooter"), bottle.driveC, "ShooterGame"),
                              "ShooterGame", {window}),
            (std::vector<fs::path>{profileBackup("c"), profileBackup("a"), profileBackup("b")}));
}

TEST_F(UnrealObservation, SourceUnambiguity) {
  const fs::path install = bottle.install("Shooter");
  const std::string own = Bottle::windowsPath("Shooter", "ShooterGame/Binaries/Win64/");
  const std::string foreign = Bottle::windowsPath("Other", "ShooterGame/Binaries/Win64/");
  const fs::path inside = installLog();
  const fs::path outside = profileLog();
  // Base directory lines outrank the rest: own ones settle it even for an outside log, and one
  // foreign line refuses it even inside the install with the project in its favour. Without such
  // lines an inside log is accepted for its place, and an outside one needs projectAttributes.
  const struct {
    std::string text;
    fs::path log;
    bool projectAttributes;
    bool expected;
  } cases[] = {
      {unrealLog(kD3D12, own), outside, false, true},
      {unrealLog(kD3D12, foreign), inside, true, false},
      {unrealLog(kD3D12, own) + "LogInit: Base Directory: " + foreign + "\n", inside, true, false},
      {unrealLog(kD3D12), inside, false, true},
      {unrealLog(kD3D12), outside, false, false},
      {unrealLog(kD3D12), outside, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Observer::unrealSourceIsUnambiguous(c.text, c.log, install, std::nullopt, c.projectAttributes), c.expected)
        << c.text << c.log;
  }
  // A game on another drive is compared against its Windows path's root.
  EXPECT_TRUE(Observer::unrealSourceIsUnambiguous(unrealLog(kD3D12, "D:/Lib/steamapps/common/Shooter/X/"), outside,
                                                  install, "d:/lib/steamapps/common/shooter/", false));
  // A given Windows root replaces the install folder in the comparison, so a base directory in the
  // bottle's own install no longer counts. In the check above, D:/Lib matches d:/lib because
  // letter case is ignored.
  EXPECT_FALSE(Observer::unrealSourceIsUnambiguous(unrealLog(kD3D12, own), outside, install,
                                                   "d:/lib/steamapps/common/shooter/", false));
}

TEST_F(UnrealObservation, ProjectsSharedByTwoGamesArePassedOver) {
  // shootergame and ShooterGame count as one project, as Windows file names ignore case. The log
  // lies inside Shooter's own folder, and even so no record is made.
  fs::create_directories(bottle.install("Other") / "shootergame/Binaries");
  bottle.write(installLog(), unrealLog(kD3D11), at(1'700'000'000));
  EXPECT_TRUE(Observer::observeUnreal({shooter, other}, bottle.driveC, std::nullopt, std::nullopt, kObserverNow).empty());
  EXPECT_FALSE(Observer::isOnlyProject("ShooterGame", shooter, std::vector{shooter, other}));
  EXPECT_TRUE(Observer::isOnlyProject("ShooterGame", shooter, std::vector{shooter}));
  // Unknown peers are not the same as no other peers: nothing shows that the project is unshared,
  // so the answer is no.
  EXPECT_FALSE(Observer::isOnlyProject("ShooterGame", shooter, std::nullopt));
}

TEST(CombinedObservation, UnrealReplacesUnityOnlyWhenStrictlyNewer) {
  Bottle bottle;
  auto game = bottle.game(500, "Hybrid");
  fs::create_directories(bottle.install("Hybrid") / "Hybrid/Binaries");
  bottle.write(bottle.localLow / "Co/Hybrid/Player.log", unityLog("Hybrid", "Direct3D 11.0"), at(1'700'000'000, 100));
  const fs::path log = bottle.write(bottle.install("Hybrid") / "Hybrid/Saved/Logs/Hybrid.log", unrealLog(kD3D12),
                                    at(1'700'000'000, 100));
  // The times are equal, and the tie goes to Unity. observe is given no drive C and has to work it
  // out from the games.
  EXPECT_EQ(Observer::observe({game}, kObserverNow).at(500).sourceEngine, "unity");
  fixture::setModified(log, at(1'700'000'001, 100));
  EXPECT_EQ(Observer::observe({game}, kObserverNow).at(500).sourceEngine, "unreal");
}

TEST(DriveC, FoundFromThePrefixOrAnInstallPath) {
  SteamInstalledGame outside;
  outside.libraryURL = "/srv/games";
  outside.installDir = "G";
  SteamInstalledGame inside;
  // The folder is matched without regard to letter case and comes back as spelled here; for a
  // prefix, drive_c is appended in lower case.
  inside.libraryURL = "/b/steam/Drive_C/Steam";
  inside.installDir = "H";
  SteamInstalledGame prefixed;
  prefixed.steamPrefixURL = "/p/steam";
  EXPECT_FALSE(Observer::driveCRoot({outside}));
  // List order decides: outside has no drive C, inside is the next to give one, and the prefix
  // after it does not override it. With the prefix listed first, as below, the prefix wins.
  EXPECT_EQ(Observer::driveCRoot({outside, inside, prefixed}), fs::path("/b/steam/Drive_C"));
  EXPECT_EQ(Observer::driveCRoot({prefixed, inside}), fs::path("/p/steam/drive_c"));
  EXPECT_TRUE(Observer::observe({outside}, kObserverNow).empty());
}

}  // namespace
