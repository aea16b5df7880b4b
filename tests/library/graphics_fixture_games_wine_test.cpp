// Fixture games in a real Wine prefix (a copy of the template prefix) used as the Steam
// bottle: mingw-built executables laid out as a D3D11, a D3D12 (with a 12on7 library),
// a D3D9, a Direct3D 10-only, a Unity and an Unreal game, the engines' logs in the prefix's user profile and
// install folders, then detection, observation and the observed store over all of it.
#include <gtest/gtest.h>

#include "SyntheticPE.h"
#include "base/Json.h"
#include "library/ObservedBackendStore.h"
#include "library/SteamGameGraphicsAnalyzer.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace fs = std::filesystem;
using namespace kelmar::library;
namespace Analyzer = SteamGameGraphicsAnalyzer;
namespace WineTestKit = kelmar::testing::WineTestKit;
using kelmar::graphics::plans::GraphicsAPIKind;
using kelmar::library::fixture::windowsFixture;
using kelmar::testing::writeFile;

namespace {

// Builds a complete bottle on disk for each test and runs the library scanner, the file analyzer
// and the observed store over it, with no stubs between them. SetUp lays out six games in two
// Steam libraries, and both tests begin by scanning that bottle. One then analyses the files of
// each install folder, the other hands the games to the store, which reads the engine logs. The
// expected evidence and app ids repeat names chosen in SetUp, so the two must change together.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(2'000'000'000));
const auto kLogTime = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

// The name doubles as installdir, so the folder under steamapps/common must bear exactly the
// game's name. Nothing is escaped: names must hold no quote or backslash.
std::string gameManifest(const std::string& appid, const std::string& name) {
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + appid + "\"\n\t\"name\"\t\t\"" + name +
         "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" + name + "\"\n\t\"buildid\"\t\t\"7\"\n}\n";
}

// ASSERT_TRUE needs a void function and leaves only this one, so SetUp runs on after a missing
// fixture; the fatal failure still keeps the test body from running.
void copy(const std::string& arch, const std::string& fixtureName, const fs::path& to) {
  const auto from = windowsFixture(arch, fixtureName);
  ASSERT_TRUE(from) << fixtureName << " (" << arch << ") was not built";
  fs::create_directories(to.parent_path());
  fs::copy_file(*from, to, fs::copy_options::overwrite_existing);
}

void writeLog(const fs::path& path, const std::string& text) {
  writeFile(path, text);
  // Set after the write, which would otherwise move the time to the present; the store test
  // expects exactly this time back as observedAt.
  fs::last_write_time(path, std::chrono::file_clock::from_sys(kLogTime));
}

class FixtureGames : public ::testing::Test {
 protected:
  void SetUp() override {
    WineTestKit::copyTemplatePrefix(bottle);
    fs::create_directories(disk / "SteamLibrary/steamapps/common");
    // Wine maps drive letters through dosdevices, so this link makes the folder outside the bottle
    // its D: drive.
    fs::create_directory_symlink(disk, bottle / "dosdevices/d:");
    // Backslashes are escaped twice, once for C++ and once for the VDF text: four here are two in
    // the file and one in the path read.
    writeFile(steam / "steamapps/libraryfolders.vdf",
              "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n\t}\n"
              "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n\t}\n}\n");
    // Writes the manifest and returns the install folder without creating it; the first copy into
    // it does that.
    const auto add = [&](const fs::path& library, const std::string& id, const std::string& name) {
      writeFile(library / "steamapps" / ("appmanifest_" + id + ".acf"), gameManifest(id, name));
      return library / "steamapps/common" / name;
    };
    const fs::path blade = add(steam, "10", "Blade");
    copy("x86_64", "pe-gui.exe", blade / "Blade.exe");
    copy("x86_64", "pe-burn.exe", blade / "BladeSetup.exe");
    const fs::path tower = add(steam, "20", "Tower");
    copy("x86_64", "game-d3d12.exe", tower / "Tower.exe");
    // The same executable serves as the library, so its own import of d3d12.dll yields a separate
    // evidence line.
    copy("x86_64", "game-d3d12.exe", tower / "12on7/d3d12.dll");
    const fs::path old = add(steam, "30", "Old");
    copy("i686", "game-d3d9.exe", old / "Old.exe");
    const fs::path ten = add(steam, "60", "Ten");
    copy("x86_64", "game-d3d10.exe", ten / "Ten.exe");
    const fs::path cube = add(steam, "40", "Cube");
    copy("x86_64", "pe-console.exe", cube / "Cube.exe");
    copy("i686", "UnityPlayer.dll", cube / "UnityPlayer.dll");
    writeFile(cube / "Cube_Data/Managed/UnityEngine.dll", "managed");
    // The two lines, company and product, match the Cube Co/Cube folders under LocalLow where the
    // player log is written below.
    writeFile(cube / "Cube_Data/app.info", "Cube Co\nCube");
    const fs::path rift = add(disk / "SteamLibrary", "50", "Rift");
    copy("x86_64", "game-d3d12.exe", rift / "Rift/Binaries/Win64/Rift-Win64-Shipping.exe");
    fs::create_directories(rift / "Engine/Binaries/ThirdParty");
    copy("x86_64", "game-gl.exe", rift / "Engine/Binaries/ThirdParty/CrashReportClient.exe");

    // The prefix's own user profile.
    for (const auto& entry : fs::directory_iterator(bottle / "drive_c/users")) {
      if (entry.path().filename() != "Public") user = entry.path();
    }
    // Stops before the logs are written, since an empty user path would put them relative to the
    // working directory.
    ASSERT_FALSE(user.empty());
    // Windows line ends and a stray byte that is no UTF-8.
    writeLog(user / "AppData/LocalLow/Cube Co/Cube/Player.log",
             "Mono path[0] = 'C:/Program Files (x86)/Steam/steamapps/common/Cube/Cube_Data/Managed'\r\n"
             "Loading player data from C:/Program Files (x86)/Steam/steamapps/common/Cube/Cube_Data/data.unity3d\r\n"
             "Player \xC3\x28 name\r\n"
             "info:  DXVK: 2.7.1\r\n"
             "Direct3D:\r\n    Version:  Direct3D 11.0 [level 11.1]\r\n");
    // The base directory is given as a D: path, while the game was laid out through the host path,
    // so tying the log to its install takes the drive mapping.
    writeLog(rift / "Rift/Saved/Logs/Rift.log",
             "[2024.01.01-10.00.00:000][  0]LogInit: Base Directory: D:/SteamLibrary/steamapps/common/Rift/Rift/"
             "Binaries/Win64/\r\n"
             "[2024.01.01-10.00.00:000][  0]LogRHI: Using Default RHI: D3D12\r\n"
             "[2024.01.01-10.00.01:000][  0]LogD3D12RHI: Chosen D3D12 Adapter: 0\r\n");
  }

  kelmar::testing::TempDir temp;
  // Members are initialised in declaration order: temp must come before bottle and disk, and
  // bottle before steam.
  fs::path bottle = temp / "steam";
  fs::path disk = temp / "games-disk";
  fs::path steam = bottle / "drive_c/Program Files (x86)/Steam";
  fs::path user;
};

TEST_F(FixtureGames, DetectsEachGamesAPIFromItsFiles) {
  const auto games = SteamLibraryInventoryScanner::scan(bottle);
  // Five games from the C: library and Rift from D:. Stopping here matters because operator[]
  // below would quietly make an empty analysis for a missing id.
  ASSERT_EQ(games.size(), 6u);
  std::map<std::uint64_t, kelmar::graphics::plans::GraphicsBackendAnalysis> analyses;
  std::map<std::uint64_t, fs::path> installs;
  for (const auto& game : games) {
    ASSERT_TRUE(game.installationURL()) << game.name;
    installs[game.appID] = *game.installationURL();
    analyses[game.appID] = Analyzer::analysis(Analyzer::candidateFiles(*game.installationURL()), *game.installationURL(), kNow);
  }
  EXPECT_EQ(analyses[10].api, GraphicsAPIKind::d3d10Or11);
  EXPECT_EQ(analyses[10].evidence, std::vector<std::string>{"Blade.exe PE import references d3d11.dll"});
  EXPECT_EQ(analyses[10].executableNames, std::vector<std::string>{"Blade.exe"}) << "the Burn bundle is no game";
  // Blade.exe and BladeSetup.exe are both scanned, though only the first is listed as an
  // executable.
  EXPECT_EQ(analyses[10].scannedFileCount, 2);

  EXPECT_EQ(analyses[20].api, GraphicsAPIKind::d3d12);
  EXPECT_EQ(analyses[20].evidence, (std::vector<std::string>{"12on7/d3d12.dll PE import references d3d12.dll",
                                                             "Tower.exe PE import references d3d12.dll",
                                                             "Tower.exe ships D3D12on7 (12on7/d3d12.dll)"}));

  EXPECT_EQ(analyses[30].api, GraphicsAPIKind::d3d9);
  EXPECT_TRUE(Analyzer::d3d9ImporterNamesD3D11(analyses[30], installs[30]));

  EXPECT_EQ(analyses[60].api, GraphicsAPIKind::d3d10Or11);
  // Ten and Blade share the same api value, so only this flag tells them apart.
  EXPECT_EQ(analyses[60].isD3D10Only, true);
  EXPECT_EQ(analyses[10].isD3D10Only, false);

  EXPECT_EQ(analyses[40].api, GraphicsAPIKind::d3d10Or11);
  // The OpenGL import alone would point elsewhere; the Direct3D 11 library named for dynamic
  // loading decides the result.
  EXPECT_EQ(analyses[40].evidence, (std::vector<std::string>{"UnityPlayer.dll PE import references opengl32.dll",
                                                             "UnityPlayer.dll dynamic load references d3d11.dll"}));

  EXPECT_EQ(analyses[50].api, GraphicsAPIKind::d3d12);
  // The crash reporter is listed as well, yet the api stays that of the shipping executable.
  EXPECT_EQ(analyses[50].executableRelativePaths,
            (std::vector<std::string>{"Engine/Binaries/ThirdParty/CrashReportClient.exe",
                                      "Rift/Binaries/Win64/Rift-Win64-Shipping.exe"}));
}

TEST_F(FixtureGames, ObservesBothEnginesAndStoresTheirRecords) {
  const auto games = SteamLibraryInventoryScanner::scan(bottle);
  const fs::path url = temp / "compatibility/observed-backends.json";
  const auto merged = ObservedBackendStore::refresh(games, std::vector<ObservedPlanScope>{}, url, kNow);
  // Only Cube and Rift have engine logs, so the other four games give no record.
  ASSERT_EQ(merged.size(), 2u);
  const auto& cube = merged.at(40);
  EXPECT_EQ(cube.sourceEngine, "unity");
  EXPECT_EQ(cube.api, ObservedGraphicsAPI::direct3D11);
  EXPECT_EQ(cube.backend, ObservedGraphicsBackend::dxvk);
  EXPECT_EQ(cube.displayLabel(), "DXVK (D3D11)");
  const auto& rift = merged.at(50);
  EXPECT_EQ(rift.sourceEngine, "unreal");
  EXPECT_EQ(rift.api, ObservedGraphicsAPI::direct3D12);
  EXPECT_EQ(rift.declarationKind, EngineGraphicsDeclaration::Kind::reportedAPI);
  EXPECT_EQ(rift.hasUnambiguousInstallSource, true) << "compared with the D: drive's root";
  // The record carries the log's modification time, not the kNow passed to refresh.
  EXPECT_EQ(rift.observedAt, kLogTime);
  EXPECT_EQ(ObservedBackendStore::load(url), merged);
  const auto document = kelmar::Json::parse(kelmar::testing::readFile(url));
  // Records are written in app id order, 40 before 50.
  EXPECT_EQ(document["records"][0]["steamAppID"], 40);
  EXPECT_EQ(document["records"][1]["steamAppID"], 50);
}

}  // namespace
