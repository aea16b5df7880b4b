// The log adapter catalog over real folders: the install folder read from the run's
// Windows path (and refused when it leaves the bottle), the install markers, wildcard
// expansion with its cap, the Windows user folders, the scope's tokens, and the adapter
// file the bundle ships.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "diagnostics/DiagnosticsLogAdapterCatalog.h"
#include "platform/Bundle.h"

namespace kelmar::diagnostics {
namespace {

namespace fs = std::filesystem;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using RunSnapshot = history::DiagnosticsCompatibilityRunSnapshot;

// The executable sits two folders below the game's folder under common, so the install folder
// (bin/x64) and the Steam root differ.
constexpr const char* kEmberExe =
    "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Ember Lantern\\bin\\x64\\EmberLantern.exe";

// The executable name is taken from path before the last assignment moves path away; swapping the
// two would read a moved-from string.
RunSnapshot runAt(std::string path, std::uint64_t app = 4242) {
  RunSnapshot run;
  run.steamAppID = app;
  run.gameName = "Ember Lantern";
  run.executableName = fs::path(std::string(path)).filename().string();
  run.executablePath = std::move(path);
  return run;
}

TEST(DiagnosticsLogAdapterCatalog, GameInstallDirectoryStaysInsideTheBottle) {
  const TempDir dir;
  const auto bottle = dir / "bottle";
  const auto game = bottle / "drive_c/Program Files (x86)/Steam/steamapps/common/Ember Lantern/bin/x64";
  fs::create_directories(game);
  fs::create_directories(dir / "outside");
  fs::create_directories(bottle / "drive_c/games");
  // Two links that look alike from inside the bottle: this one resolves outside it and must be
  // refused, the next one stays inside and must be followed.
  fs::create_directory_symlink(dir / "outside", bottle / "drive_c/games/linked");
  fs::create_directory_symlink(bottle / "drive_c/Program Files (x86)", bottle / "drive_c/pf");
  struct Case {
    const char* name;
    std::string path;
    std::optional<fs::path> expected;
  };
  // Only the folder has to exist; none of the executables is ever created. Expected folders are
  // canonical because links are resolved, both those in the bottle and any above the temporary
  // folder. The dot-dot cases lead to real folders: drive_c/games/../../../outside is the outside
  // folder created above, so being outside the bottle, not being absent, is what refuses it. In
  // the absolute case the remainder is /etc, and joining an absolute path with fs::path's
  // operator/ would discard the bottle altogether.
  const Case cases[] = {
      {"a game on drive C", kEmberExe, fs::canonical(game)},
      {"forward slashes and case", "c:/Program Files (x86)/Steam/steamapps/common/Ember Lantern/bin/x64/a.exe",
       fs::canonical(game)},
      {"a link inside the bottle", "C:\\pf\\Steam\\steamapps\\common\\Ember Lantern\\bin\\x64\\a.exe",
       fs::canonical(game)},
      {"dot-dot out of the bottle", "C:/../../x.exe", std::nullopt},
      {"dot-dot out through a deeper path", "C:\\games\\..\\..\\..\\outside\\x.exe", std::nullopt},
      {"a link out of the bottle", "C:\\games\\linked\\x.exe", std::nullopt},
      {"another drive", "D:\\Games\\x.exe", std::nullopt},
      {"a folder that does not exist", "C:\\nowhere\\x.exe", std::nullopt},
      {"an absolute remainder", "C://etc/x.exe", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = runAt(c.path);
    EXPECT_EQ(DiagnosticsLogAdapterCatalog::gameInstallDirectory(&run, bottle), c.expected);
  }
  // A null run gives no folder instead of being dereferenced.
  EXPECT_FALSE(DiagnosticsLogAdapterCatalog::gameInstallDirectory(nullptr, bottle));
}

TEST(DiagnosticsLogAdapterCatalog, SteamInstallRootIsTheFolderUnderTheLastCommon) {
  using A = DiagnosticsLogAdapter;
  EXPECT_EQ(A::steamInstallRoot("/b/steamapps/common/Ember Lantern/bin/x64"), fs::path("/b/steamapps/common/Ember Lantern"));
  // Steamapps and common are recognised in any case, while the returned path keeps its own
  // spelling.
  EXPECT_EQ(A::steamInstallRoot("/b/SteamApps/Common/Ember Lantern"), fs::path("/b/SteamApps/Common/Ember Lantern"));
  // The last common lies under data, not steamapps, and the search doesn't fall back to the
  // earlier one. The next path has no folder after common to return.
  EXPECT_FALSE(A::steamInstallRoot("/b/steamapps/common/Ember Lantern/data/common/bin"));
  EXPECT_FALSE(A::steamInstallRoot("/b/steamapps/common"));
}

TEST(DiagnosticsLogAdapterCatalog, InstallMarkersMatchInTheFolderOrItsSteamRoot) {
  const TempDir dir;
  const auto bottle = dir / "bottle";
  const auto game = bottle / "drive_c/Program Files (x86)/Steam/steamapps/common/Ember Lantern/bin/x64";
  fs::create_directories(game);
  // The marker is empty, since its presence alone counts, and it lies in the Steam root, two
  // levels above the install folder, so the match has to look in both places.
  writeFile(bottle / "drive_c/Program Files (x86)/Steam/steamapps/common/Ember Lantern/lantern.marker", "");
  DiagnosticsLogAdapter adapter;
  adapter.id = "ember";
  adapter.match.installMarkerFiles = {"lantern.marker"};
  adapter.knownLogPaths = {{DiagnosticsLogAdapterPathRoot::gameInstallDirectory, "../../*.marker", {}}};
  const auto run = runAt(kEmberExe, 1);
  const auto installFolder = DiagnosticsLogAdapterCatalog::gameInstallDirectory(&run, bottle);
  EXPECT_TRUE(adapter.matches(run, installFolder));
  // Markers can't be looked up without an install folder, so the same run no longer matches.
  EXPECT_FALSE(adapter.matches(run));
  EXPECT_FALSE(adapter.matches(runAt("D:\\Games\\x.exe", 1), std::nullopt));
  // The run carries no sign of failure, so this requirement overrides a marker that still matches.
  adapter.requiresFailureRun = true;
  EXPECT_FALSE(adapter.matches(run, installFolder));
}

TEST(DiagnosticsLogAdapterCatalog, ExpandsWildcardsInNameOrderWithinTheCap) {
  const TempDir dir;
  // With these 100 files, Z.log, a.log and the folder named * there are 103 visible entries, well
  // over the cap of 64.
  for (int i = 0; i < 100; ++i) writeFile(dir / ("root/Logs/" + std::to_string(1000 + i) + ".log"), "x");
  writeFile(dir / "root/Logs/.hidden.log", "x");
  writeFile(dir / "root/Logs/Z.log", "x");
  writeFile(dir / "root/Logs/a.log", "x");
  writeFile(dir / "root/a/b", "x");
  // A folder and a file whose real names contain an asterisk check that names found on disk are
  // not expanded again as patterns.
  writeFile(dir / "root/Logs/*/*.log", "literal");
  const auto all = DiagnosticsLogAdapterCatalog::expand("Logs/*", {dir / "root"});
  ASSERT_EQ(all.size(), 64u);
  EXPECT_EQ(all.front(), dir / "root/Logs/*");  // '*' sorts before digits
  // A dot also sorts before digits, so .hidden.log would stand here if hidden names were kept.
  // Sorting has to come before the cap, because directory iteration has no guaranteed order and
  // would otherwise keep an arbitrary 64.
  EXPECT_EQ(all[1], dir / "root/Logs/1000.log");
  // The middle wildcard also meets plain files such as 1000.log, which have nothing below them and
  // add no result.
  EXPECT_EQ(DiagnosticsLogAdapterCatalog::expand("Logs/*/*.log", {dir / "root"}),
            std::vector<fs::path>{dir / "root/Logs/*/*.log"});
  // Empty components from doubled or trailing slashes are skipped. An empty pattern, as on the
  // next line, stands for the root itself, and a root that doesn't exist is dropped.
  EXPECT_EQ(DiagnosticsLogAdapterCatalog::expand("a//b/", {dir / "root"}), std::vector<fs::path>{dir / "root/a/b"});
  EXPECT_EQ(DiagnosticsLogAdapterCatalog::expand("", {dir / "root", dir / "missing"}), std::vector<fs::path>{dir / "root"});
}

TEST(DiagnosticsLogAdapterCatalog, WindowsUsersLeaveOutTheExcludedNamesInAnyCase) {
  const TempDir dir;
  // On a case-insensitive disk public and PUBLIC are one folder, on others two; the expected
  // result is the same. The hidden folder is left out without being named in the exclusions.
  for (const char* user : {"steamuser", "public", "PUBLIC", ".hidden"}) fs::create_directories(dir / "drive_c/users" / user);
  EXPECT_EQ(DiagnosticsLogAdapterCatalog::windowsUserDirectories(dir.path(), {"Public"}),
            std::vector<fs::path>{dir / "drive_c/users/steamuser"});
  // A missing users folder gives an empty list, not an error.
  EXPECT_TRUE(DiagnosticsLogAdapterCatalog::windowsUserDirectories(dir / "nothing", {}).empty());
}

TEST(DiagnosticsLogAdapterCatalog, ScopeTokensAndTheRecentGameLogDecision) {
  DiagnosticsGameLogScope scope;
  scope.steamAppID = 4242;
  scope.gameName = "Ember Lantern";
  scope.executableNames = {"EmberLantern.exe", "game.exe"};
  // Tokens are lower-cased and executables lose their extension. The name game.exe yields none, as
  // game would fit far too many paths.
  EXPECT_EQ(DiagnosticsLogAdapterCatalog::recentGameLogMatchTokens(scope),
            (std::vector<std::string>{"4242", "ember lantern", "emberlantern"}));
  const DiagnosticsLogAdapterCatalog catalog;
  EXPECT_TRUE(catalog.shouldCollectRecentGameLog("/b/AppData/LocalLow/Studio/EmberLantern/Player.log", nullptr, &scope));
  EXPECT_FALSE(catalog.shouldCollectRecentGameLog("/b/AppData/LocalLow/Other/Player.log", nullptr, &scope));
  // With neither run nor scope there is nothing to filter by, so any log is taken.
  EXPECT_TRUE(catalog.shouldCollectRecentGameLog("/b/anything.log", nullptr, nullptr));
  RunSnapshot generic;
  generic.steamAppID = 12;
  generic.gameName = "Game";
  // The path contains both Game and 12, but the name is too generic and the number too short to
  // become tokens. Having no usable token from the run must not turn into accepting everything.
  EXPECT_FALSE(catalog.shouldCollectRecentGameLog("/b/Game/12/Player.log", &generic, &scope));
}

// A token names a game with three characters at least, counted as a reader sees them: a
// letter and its combining mark are one.
TEST(DiagnosticsLogAdapterCatalog, ATokenHoldsThreeCharactersAsAReaderCountsThem) {
  DiagnosticsGameLogScope scope;
  scope.steamAppID = 7;
  scope.gameName = "e\u0301x";
  // Bytes or code points would give wrong answers here. The game name above is three code points
  // but two characters, and the last executable is four code points but two characters, so both
  // are dropped; the Japanese name has exactly three characters and stays.
  scope.executableNames = {"Ab.exe", "Abc.exe", "\u65e5\u672c\u8a9e.exe", "\u00e9\u00e9.exe", "a\u0301b\u0301.exe"};
  EXPECT_EQ(DiagnosticsLogAdapterCatalog::recentGameLogMatchTokens(scope),
            (std::vector<std::string>{"abc", "\u65e5\u672c\u8a9e"}));
}

TEST(DiagnosticsLogAdapterCatalog, TheBundledFileResolvesTheStandInGamesLogs) {
  const auto candidates = DiagnosticsLogAdapterCatalog::bundledConfigurationCandidates();
  // ASSERT stops the test here, because front() on an empty list would be undefined.
  ASSERT_FALSE(candidates.empty()) << "no application bundle (the full build makes it and ctest names it)";
  ASSERT_EQ(candidates.front(),
            platform::Bundle::main().resourcesPath() / "Diagnostics/LogAdapters/diagnostics-log-adapters.json");
  const auto catalog = DiagnosticsLogAdapterCatalog::bundled();
  ASSERT_EQ(catalog.adapters.size(), 1u);
  const auto& adapter = catalog.adapters.front();
  EXPECT_EQ(adapter.id, "road-game");
  ASSERT_EQ(adapter.knownLogPaths.size(), 2u);
  EXPECT_EQ(adapter.knownLogPaths[0].root, DiagnosticsLogAdapterPathRoot::gameInstallDirectory);
  EXPECT_EQ(adapter.knownLogPaths[1].root, DiagnosticsLogAdapterPathRoot::windowsUsers);

  const TempDir dir;
  const auto game = dir / "drive_c/Program Files (x86)/Steam/steamapps/common/RoadGame";
  writeFile(game / "logs/run.txt", "game log");
  writeFile(dir / "drive_c/users/steamuser/AppData/LocalLow/Kelmar/RoadGame/Player.log", "unity");
  // This copy fits the same pattern in another user folder; the two results expected below show
  // that Public is passed over.
  writeFile(dir / "drive_c/users/Public/AppData/LocalLow/Kelmar/RoadGame/Player.log", "public");
  RunSnapshot run = runAt("C:\\Program Files (x86)\\Steam\\steamapps\\common\\RoadGame\\road-game.exe", 3100420);
  const auto resolved = catalog.resolvedKnownLogPaths(&run, dir.path());
  ASSERT_EQ(resolved.size(), 2u);
  // Results follow the order of knownLogPaths. The first is canonical because the install folder
  // is resolved through links, whereas the user folder is built directly on the given bottle path.
  EXPECT_EQ(resolved[0].url, fs::canonical(game) / "logs/run.txt");
  EXPECT_EQ(resolved[0].extensionHint, "txt");
  EXPECT_EQ(resolved[1].url, dir / "drive_c/users/steamuser/AppData/LocalLow/Kelmar/RoadGame/Player.log");
  EXPECT_EQ(resolved[1].adapterID, "road-game");
}

TEST(DiagnosticsLogAdapterCatalog, AMalformedFirstCandidateFallsBackToTheNext) {
  const TempDir dir;
  // The first candidate exists but can't be parsed, so finding a file is not enough to end the
  // search; the valid one lies in the folder tried later.
  writeFile(dir / "Contents/Resources/Diagnostics/LogAdapters/diagnostics-log-adapters.json", "{ not json");
  writeFile(dir / "Contents/Resources/LogAdapters/diagnostics-log-adapters.json",
            R"({"schemaVersion": 7, "adapters": [{"id": "x", "displayName": "X", "requiresFailureRun": false,
                "match": {}, "knownLogPaths": [], "gameLogPathTokens": []}]})");
  platform::Bundle::setMainForTesting(dir.path());
  const auto catalog = DiagnosticsLogAdapterCatalog::bundled();
  // The override is global, so it is cleared before the ASSERT, whose early return would otherwise
  // leave later tests with this temporary bundle.
  platform::Bundle::setMainForTesting(std::nullopt);
  ASSERT_EQ(catalog.adapters.size(), 1u);
  EXPECT_EQ(catalog.adapters[0].id, "x");
  // An adapter with no match criteria fits no run, rather than every run.
  EXPECT_FALSE(catalog.adapters[0].matches(runAt(kEmberExe)));
}

}  // namespace
}  // namespace kelmar::diagnostics
