// The installed-games scan over a fixture bottle in a temporary folder: Steam's files
// laid out as Steam writes them, drive links in dosdevices, artwork in the cache.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "library/BottleDrives.h"
#include "library/SteamLibraryInventory.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar::library;
namespace Scanner = SteamLibraryInventoryScanner;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

// The extra lines land at the top level of AppState, just before the nested UserConfig block.
// Values are inserted as given, so a caller must write a backslash or quote in its escaped file
// form.
std::string manifest(const std::string& appid, const std::string& name, const std::string& installdir,
                     const std::string& extra = "") {
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + appid + "\"\n\t\"Universe\"\t\t\"1\"\n\t\"name\"\t\t\"" + name +
         "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" + installdir + "\"\n" + extra +
         "\t\"UserConfig\"\n\t{\n\t\t\"language\"\t\t\"english\"\n\t}\n}\n";
}

// bottle/ with dosdevices c: -> ../drive_c, z: -> /, d: -> <temp>/d-drive, and a
// Steam root whose library list the test writes.
class FixtureBottle : public ::testing::Test {
 protected:
  // The c: target is relative and resolves from inside dosdevices, so ../drive_c means
  // bottle/drive_c. The z: and d: targets are absolute. No library list is written here, so a test
  // that never calls libraryFolders runs without one.
  void SetUp() override {
    bottle = temp / "bottle";
    steam = bottle / "drive_c/Program Files (x86)/Steam";
    dDrive = temp / "d-drive";
    fs::create_directories(bottle / "dosdevices");
    fs::create_directories(steam / "steamapps");
    fs::create_directories(dDrive / "SteamLibrary/steamapps");
    fs::create_directory_symlink("../drive_c", bottle / "dosdevices/c:");
    fs::create_directory_symlink("/", bottle / "dosdevices/z:");
    fs::create_directory_symlink(dDrive, bottle / "dosdevices/d:");
  }
  // Paths must arrive already escaped for the file: the literal "D:\\\\SteamLibrary" holds two
  // backslashes, which the parser reads as one. An empty vector still writes a well-formed list
  // with no entries.
  void libraryFolders(const std::vector<std::string>& paths) {
    std::string text = "\"libraryfolders\"\n{\n";
    for (std::size_t i = 0; i < paths.size(); ++i) {
      text += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + paths[i] + "\"\n\t}\n";
    }
    writeFile(steam / "steamapps/libraryfolders.vdf", text + "}\n");
  }
  // Writes the manifest and no steamapps/common folder, so a scan that finds the game does so
  // without its install folder. A second call with the same library and id replaces the first
  // manifest.
  void app(const fs::path& library, const std::string& appid, const std::string& name, const std::string& dir,
           const std::string& extra = "") {
    writeFile(library / "steamapps" / ("appmanifest_" + appid + ".acf"), manifest(appid, name, dir, extra));
  }
  // Feeds the text straight to the parser. The manifest path is passed along but no file is
  // written there, and the prefix and other-drive facts that a scan fills in stay empty.
  std::optional<SteamInstalledGame> parse(const std::string& text) {
    return Scanner::parseAppManifest(text, steam / "steamapps/appmanifest_1.acf", steam, steam / "appcache/librarycache",
                                     steam / "steam/games", std::nullopt);
  }

  // GoogleTest builds a new fixture object for each test, so each one gets its own folder and no
  // links or manifests carry over.
  TempDir temp;
  fs::path bottle, steam, dDrive;
};

TEST_F(FixtureBottle, ScansEveryLibraryOnceLaterLibrariesWinAndToolsStayOut) {
  // Five entries come down to two roots. relative_path() drops the leading slash, so a folder
  // /tmp/x becomes Z:\tmp/x, with both kinds of separator in one path.
  libraryFolders({"C:\\\\Program Files (x86)\\\\Steam", "D:\\\\SteamLibrary", "X:\\\\NoLink",
                  "Z:\\\\" + (dDrive / "SteamLibrary").relative_path().string(), "c:\\\\program files (x86)\\\\steam"});
  app(steam, "620", "Portal 2", "Portal 2");
  app(steam, "228980", "Steamworks Common Redistributables", "Steamworks Shared");
  // App 400 is in both libraries under different names, which makes it visible which manifest was
  // kept: "Old Copy" from the root or "Portal" from D:.
  app(steam, "400", "Old Copy", "Portal");
  app(dDrive / "SteamLibrary", "400", "Portal", "Portal");
  app(dDrive / "SteamLibrary", "70", "alpha", "Alpha");
  // A leading dot or a .txt ending keeps a file out of the scan even though its content is a valid
  // manifest.
  writeFile(steam / "steamapps/.appmanifest_9.acf", manifest("9", "hidden", "h"));
  writeFile(steam / "steamapps/appmanifest_10.txt", manifest("10", "not a manifest", "n"));

  // The root listed again as C: (in either letter case, as Windows matches names) and
  // the D: library spelled through Z: are the same folders; a drive without a link maps
  // to nothing.
  EXPECT_EQ(Scanner::allLibraryURLs(bottle), (std::vector<fs::path>{steam, dDrive / "SteamLibrary"}));
  // This list is the raw one: Windows paths as Steam wrote them, unescaped, before they are mapped
  // to folders and duplicates are dropped.
  EXPECT_EQ(Scanner::libraryFolderPaths(bottle).front(), "C:\\Program Files (x86)\\Steam");

  const auto games = Scanner::scan(bottle);
  std::vector<std::string> names;
  for (const auto& game : games) names.push_back(game.name);
  // A plain byte comparison would put "Portal" before "alpha", because capitals have lower codes.
  // App 228980 is absent although its manifest is valid.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Portal", "Portal 2"}));
  const auto& portal = games[1];
  EXPECT_EQ(portal.appID, 400u);
  EXPECT_EQ(portal.steamPrefixURL, bottle);
  EXPECT_EQ(portal.libraryURL, dDrive / "SteamLibrary") << "the later library's manifest wins";
  ASSERT_TRUE(portal.otherDriveInstall);
  EXPECT_EQ(portal.otherDriveInstall->windowsPath, "D:\\SteamLibrary\\steamapps\\common\\Portal");
  // "Portal 2" comes from the root library, which lies under drive_c.
  EXPECT_FALSE(games[2].otherDriveInstall) << "an install on C: is no other-drive install";
}

// The Steam root is missing from the list here, and the library on D: is found all the same. The
// install gets two addresses: a Windows path for use inside the prefix and a host path from
// installationURL().
TEST_F(FixtureBottle, InstallOnAnotherDriveIsMarkedWithItsWindowsPath) {
  libraryFolders({"D:\\\\SteamLibrary"});
  app(dDrive / "SteamLibrary", "70", "Half-Life", "Half-Life");
  fs::create_directories(dDrive / "SteamLibrary/steamapps/common/Half-Life");
  const auto games = Scanner::scan(bottle);
  ASSERT_EQ(games.size(), 1u);
  ASSERT_TRUE(games[0].otherDriveInstall);
  EXPECT_EQ(games[0].otherDriveInstall->windowsPath, "D:\\SteamLibrary\\steamapps\\common\\Half-Life");
  EXPECT_EQ(games[0].installationURL(), dDrive / "SteamLibrary/steamapps/common/Half-Life");
}

// The Steam root does not depend on the library list: a missing, truncated or undecodable list
// leaves it as the single library.
TEST_F(FixtureBottle, NoLibraryListAndBrokenOnesStillScanTheRoot) {
  app(steam, "620", "Portal 2", "Portal 2");
  EXPECT_EQ(Scanner::scan(bottle).size(), 1u);
  // The braces never close. The D: path is complete and its folder exists in the fixture, yet it
  // is not taken, so a half-written list is dropped whole and not used up to the break.
  writeFile(steam / "steamapps/libraryfolders.vdf", "\"libraryfolders\" { \"0\" { \"path\" \"D:\\\\SteamLibrary\"");
  EXPECT_EQ(Scanner::allLibraryURLs(bottle), std::vector<fs::path>{steam}) << "a truncated list adds nothing";
  // The bytes 0xFF and 0xFE never occur in valid UTF-8, so the text cannot be decoded at all.
  writeFile(steam / "steamapps/libraryfolders.vdf", "\"path\" \"\xff\xfe\"");
  EXPECT_EQ(Scanner::allLibraryURLs(bottle), std::vector<fs::path>{steam}) << "not UTF-8";
  // A bottle folder that does not exist gives an empty result, not an exception.
  EXPECT_TRUE(Scanner::scan(temp / "no-bottle").empty());
}

TEST_F(FixtureBottle, ManifestKeysAndTheirConversions) {
  // An empty appID means the whole manifest is refused; gameName is not looked at in that case.
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::uint64_t> appID;
    std::string gameName;
  };
  // This is 2^64, one more than an unsigned 64-bit id can hold. The "largest id" case below uses
  // 2^64 - 1, so the two together pin the exact limit.
  const std::string big = "18446744073709551616";
  // A bad id refuses the manifest, while a bad name merely falls back to "Steam App <id>". In
  // "half written" the first 40 characters end right after the key "Universe": the pair with id
  // 620 is already complete, but the block is never closed, so no game comes back.
  const std::vector<Case> cases = {
      {"plain", manifest("620", "Portal 2", "p"), 620, "Portal 2"},
      {"plus sign", manifest("+620", "Portal 2", "p"), 620, "Portal 2"},
      {"largest id", manifest("18446744073709551615", "x", "p"), 18446744073709551615ull, "x"},
      {"id too large", manifest(big, "x", "p"), std::nullopt, ""},
      {"id empty", manifest("", "x", "p"), std::nullopt, ""},
      {"id not a number", manifest("62a", "x", "p"), std::nullopt, ""},
      {"id negative", manifest("-1", "x", "p"), std::nullopt, ""},
      {"id missing", "\"AppState\" { \"name\" \"x\" }", std::nullopt, ""},
      {"name only blanks", manifest("620", " \t ", "p"), 620, "Steam App 620"},
      {"name missing", "\"AppState\" { \"appid\" \"7\" }", 7, "Steam App 7"},
      {"name trimmed", manifest("620", "  Portal 2 \n", "p"), 620, "Portal 2"},
      {"no-break spaces trimmed", manifest("620", "\u00a0Portal 2\u2028", "p"), 620, "Portal 2"},
      {"escaped quote kept whole", manifest("620", "The \\\"Game\\\"", "p"), 620, "The \"Game\""},
      {"half written", manifest("620", "Portal 2", "p").substr(0, 40), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto game = parse(c.text);
    // This has to be an ASSERT: once both sides agree on having a value, the early continue for a
    // missing game also protects the dereference of c.appID.
    ASSERT_EQ(game.has_value(), c.appID.has_value());
    if (!game) continue;
    EXPECT_EQ(game->appID, *c.appID);
    EXPECT_EQ(game->name, c.gameName);
    EXPECT_FALSE(game->otherDriveInstall);
    EXPECT_FALSE(game->steamPrefixURL);
  }

  // The optional keys differ in how they are converted. The size is a signed number, so -5 is
  // accepted, while buildid, LastUpdated and LastOwner remain text, which is why "0017" keeps its
  // zeros.
  const auto full = parse(manifest("620", "Portal 2", "Portal 2",
                                   "\t\"LastPlayed\"\t\t\"1700000000\"\n\t\"SizeOnDisk\"\t\t\"-5\"\n"
                                   "\t\"buildid\"\t\t\"123\"\n\t\"LastUpdated\"\t\t\"0017\"\n"
                                   "\t\"LastOwner\"\t\t\"7656\"\n"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->lastPlayed, std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
  EXPECT_EQ(full->sizeOnDisk, -5);
  EXPECT_EQ(full->buildID, "123");
  EXPECT_EQ(full->manifestLastUpdated, "0017") << "kept as written";
  EXPECT_EQ(full->lastOwner, "7656");
  EXPECT_EQ(full->stateFlags, 4);
  EXPECT_EQ(full->installationURL(), steam / "steamapps/common/Portal 2");

  // A LastPlayed of 0 stands for no date and not for 1970, and a size that is no number is left
  // out. Neither refuses the manifest, and nor does an empty install folder.
  const auto unplayed = parse(manifest("620", "x", "", "\t\"LastPlayed\"\t\t\"0\"\n\t\"SizeOnDisk\"\t\t\"lots\"\n"));
  ASSERT_TRUE(unplayed);
  EXPECT_FALSE(unplayed->lastPlayed);
  EXPECT_FALSE(unplayed->sizeOnDisk);
  EXPECT_EQ(unplayed->installDir, "");
  EXPECT_FALSE(unplayed->installationURL()) << "an empty install folder gives no install location";
}

TEST_F(FixtureBottle, LastPlayedBeyondTheDateRangeIsHeldAtItsEnd) {
  using Clock = std::chrono::system_clock;
  // The date type counts nanoseconds in 64 bits: about 292 years either side of 1970.
  for (const std::string played : {"9223372037", "1e18", "1.7976931348623157e308"}) {
    // The limit is 9223372036854775807 ns, about 9223372036.85 s, so 9223372037 is the first whole
    // second past it. The last value is close to the largest double, where scaling to nanoseconds
    // would overflow the floating-point number too.
    const auto game = parse(manifest("620", "x", "x", "\t\"LastPlayed\"\t\t\"" + played + "\"\n"));
    ASSERT_TRUE(game) << played;
    ASSERT_TRUE(game->lastPlayed) << played;
    EXPECT_EQ(*game->lastPlayed, Clock::time_point::max()) << played;
    EXPECT_GT(*game->lastPlayed, Clock::time_point(std::chrono::seconds(1700000000))) << played;
  }
  // 4102444800 is the start of the year 2100 in UTC, well under the limit of about 9.22e9 seconds,
  // so it must convert exactly and not be held at the end.
  const auto recent = parse(manifest("620", "x", "x", "\t\"LastPlayed\"\t\t\"4102444800\"\n"));
  ASSERT_TRUE(recent && recent->lastPlayed);
  EXPECT_EQ(*recent->lastPlayed, Clock::time_point(std::chrono::seconds(4102444800))) << "still in range";
}

TEST_F(FixtureBottle, InstallFoldersThatLeaveTheLibraryAreRefused) {
  // Parent steps, absolute paths and a colon at any place are refused, with either separator. "."
  // is refused as well, since it names the common folder itself and not a game's folder. The
  // four-backslash forms reach the check as a single backslash.
  for (const std::string dir : {"..", "../../../../etc", "Game/../../x", "/etc", "\\\\Windows", "C:\\\\Windows",
                                "c:Game", "a:b", "Game\\\\..\\\\..\\\\x", "."}) {
    SCOPED_TRACE(dir);
    EXPECT_FALSE(parse(manifest("620", "x", dir)));
  }
  // Dots are a problem only as a whole path component: "..Game" is an ordinary name although it
  // begins like "..". A nested folder such as Sub\Folder is also allowed.
  for (const std::string dir : {"Portal 2", "Game.v2", "..Game", "Sub\\\\Folder"}) {
    SCOPED_TRACE(dir);
    EXPECT_TRUE(parse(manifest("620", "x", dir)));
  }
  // The same refusal through a full scan: the manifest with the escaping folder drops its own game
  // and leaves the others in the library alone.
  libraryFolders({});
  app(steam, "620", "Escaper", "../../../../..");
  app(steam, "70", "Fine", "Fine");
  const auto games = Scanner::scan(bottle);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].name, "Fine");
}

// Works on files from the source tree instead of text built here. The list names a library on D:
// that has no manifests, so it appears in the paths but adds no game.
TEST_F(FixtureBottle, SteamsOwnFilesAsWritten) {
  const fs::path fixtures = kelmar::testing::sourceDir() / "tests/fixtures/library";
  fs::copy_file(fixtures / "libraryfolders.vdf", steam / "steamapps/libraryfolders.vdf");
  fs::copy_file(fixtures / "appmanifest_620.acf", steam / "steamapps/appmanifest_620.acf");
  EXPECT_EQ(Scanner::libraryFolderPaths(bottle),
            (std::vector<std::string>{"C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary"}));
  const auto games = Scanner::scan(bottle);
  ASSERT_EQ(games.size(), 1u);
  const auto& game = games[0];
  EXPECT_EQ(game.appID, 620u);
  EXPECT_EQ(game.name, "Portal 2");
  EXPECT_EQ(game.installDir, "Portal 2");
  EXPECT_EQ(game.buildID, "12345678");
  EXPECT_EQ(game.manifestLastUpdated, "1700000000");
  EXPECT_EQ(game.lastPlayed, std::chrono::system_clock::time_point(std::chrono::seconds(1700001234)));
  // More than 2^32 (4294967296), so a 32-bit size would not hold it.
  EXPECT_EQ(game.sizeOnDisk, 12776410381);
  EXPECT_EQ(game.lastOwner, "76561190000000000");
  EXPECT_EQ(game.stateFlags, 4);
  EXPECT_EQ(game.libraryURL, steam);
  EXPECT_EQ(game.manifestURL, steam / "steamapps/appmanifest_620.acf");
}

// In each row, ready equals fully installed and not changing. Bit 4 is needed for fully installed,
// and 0x1 or 0x20 (36 is 32 + 4) cancels it. 0x400 and 0x8000 mean changing, 0x2 asks for an
// update (6 is 4 + 2), and 0x40 has no effect. Absent flags count as ready, but an explicit 0 does
// not.
TEST(SteamInstalledGameFlags, ReadinessMasks) {
  struct Case {
    std::optional<std::int64_t> flags;
    bool fullyInstalled, changing, ready, update;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true, false, true, false}, {4, true, false, true, false},   {6, true, false, true, true},
      {1028, true, true, false, false},         {36, false, false, false, false}, {0, false, false, false, false},
      {4 | 0x1, false, false, false, false},    {4 | 0x8000, true, true, false, false},
      {4 | 0x40, true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags ? std::to_string(*c.flags) : "absent");
    // A default game with nothing but its flags set is enough, so these four answers need no paths
    // or manifest.
    SteamInstalledGame game;
    game.stateFlags = c.flags;
    EXPECT_EQ(game.isFullyInstalled(), c.fullyInstalled);
    EXPECT_EQ(game.isChangingOnDisk(), c.changing);
    EXPECT_EQ(game.isReadyForAnalysis(), c.ready);
    EXPECT_EQ(game.needsUpdateBeforeLaunch(), c.update);
  }
}

TEST_F(FixtureBottle, ArtworkChoices) {
  const fs::path cache = steam / "appcache/librarycache/620";
  // Two cached pictures have 40-character hexadecimal names, the form an icon takes here. One of
  // them has an .ico of the same name in steam/games; that one is chosen, and the .ico is returned
  // in place of the cached picture.
  const std::string iconBase(40, 'a');
  const std::string iconWithFile = "0123456789abcdef0123456789abcdef01234567";
  // Both header names are present, so the check shows that library_header.jpg is preferred to
  // header.jpg.
  writeFile(cache / "header.jpg", "x");
  writeFile(cache / "library_header.jpg", "x");
  writeFile(cache / "sub/library_hero_blur.jpg", "x");
  writeFile(cache / "LOGO.PNG", "x");
  // Without its leading dot this name would suit the capsule, so an empty capsuleURL shows that
  // the hidden file was passed over.
  writeFile(cache / ".library_capsule.jpg", "x");
  writeFile(cache / (iconBase + ".jpg"), "x");
  writeFile(cache / (iconWithFile + ".JPG"), "x");
  writeFile(steam / "steam/games" / (iconWithFile + ".ico"), "x");

  const auto art = Scanner::artwork(620, bottle);
  EXPECT_EQ(art.headerURL, cache / "library_header.jpg");
  EXPECT_EQ(art.heroURL, cache / "sub/library_hero_blur.jpg") << "by prefix, found recursively";
  EXPECT_EQ(art.logoURL, cache / "LOGO.PNG") << "preferred names ignore letter case";
  EXPECT_FALSE(art.capsuleURL) << "hidden files are skipped";
  EXPECT_EQ(art.iconURL, steam / "steam/games" / (iconWithFile + ".ico"));
  // The two views rank the same pictures differently: the list takes the icon although a header
  // exists, and the detail view takes the header although an icon exists.
  EXPECT_EQ(art.listArtworkURL(), art.iconURL);
  EXPECT_EQ(art.detailArtworkURL(), art.headerURL);

  // An app with no cache folder gives artwork with no pictures set, not an error.
  EXPECT_EQ(Scanner::artwork(999, bottle), SteamGameArtwork{});
  // With a logo as the single picture, both choices fall back to it instead of returning nothing.
  SteamGameArtwork onlyLogo;
  onlyLogo.logoURL = "/l.png";
  EXPECT_EQ(onlyLogo.listArtworkURL(), fs::path("/l.png"));
  EXPECT_EQ(onlyLogo.detailArtworkURL(), fs::path("/l.png"));
}

TEST_F(FixtureBottle, RefreshKeepsScanFactsAndRefusesAnotherApp) {
  libraryFolders({"D:\\\\SteamLibrary"});
  app(dDrive / "SteamLibrary", "70", "Half-Life", "Half-Life");
  writeFile(steam / "appcache/librarycache/70/header.jpg", "x");
  const auto games = Scanner::scan(bottle);
  ASSERT_EQ(games.size(), 1u);
  const auto& game = games[0];

  // Overwrites the manifest that game was scanned from. The variable game still holds the old
  // name, so old and new facts can be told apart below.
  app(dDrive / "SteamLibrary", "70", "Half-Life Source", "Half-Life", "\t\"buildid\"\t\t\"9\"\n");
  fs::remove_all(steam / "appcache");  // a refresh reads no artwork folder
  // The name and build id are read again from the manifest. The artwork, other-drive install and
  // prefix are carried over from the game passed in; with appcache deleted, the artwork could not
  // be found anew.
  const auto fresh = Scanner::refreshManifest(game);
  EXPECT_EQ(fresh.name, "Half-Life Source");
  EXPECT_EQ(fresh.buildID, "9");
  EXPECT_EQ(fresh.artwork, game.artwork);
  EXPECT_EQ(fresh.otherDriveInstall, game.otherDriveInstall);
  EXPECT_EQ(fresh.steamPrefixURL, bottle);

  // The path still says 70 but the content says 71. The id inside the file decides, so one game's
  // entry cannot turn into another's.
  writeFile(game.manifestURL, manifest("71", "Other", "Half-Life"));
  // A try block is used because the error's contents are checked. 259 in NSCocoaErrorDomain is
  // Foundation's code for a corrupt file, so the error keeps both the enum value and the
  // platform's domain and number.
  try {
    Scanner::refreshManifest(game);
    FAIL() << "a manifest of another app";
  } catch (const SteamLibraryFileError& error) {
    EXPECT_EQ(error.fileCode(), SteamLibraryFileError::Code::fileReadCorruptFile);
    EXPECT_EQ(error.domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error.code(), 259);
  }
  // A manifest that is gone also throws; the refresh does not hand back the old facts as if they
  // were current.
  fs::remove(game.manifestURL);
  EXPECT_THROW(Scanner::refreshManifest(game), kelmar::Error);
}

TEST_F(FixtureBottle, DrivesAndWindowsPaths) {
  fs::create_directories(temp / "elsewhere");
  // From bottle/dosdevices, two steps up is the temporary folder. Resolved from any other
  // directory, this target would miss "elsewhere".
  fs::create_symlink("../../elsewhere", bottle / "dosdevices/e:");
  // Three odd entries: f: is a plain file and is left out, g: is a link to a missing folder and
  // keeps its letter, and com1 is a link but no drive letter.
  writeFile(bottle / "dosdevices/f:", "not a link");
  fs::create_directory_symlink(temp / "gone", bottle / "dosdevices/g:");
  fs::create_directory_symlink("/dev/null", bottle / "dosdevices/com1");
  libraryFolders({"D:\\\\SteamLibrary", "d:\\\\SteamLibrary", "E:\\\\Games"});

  const auto mapped = BottleDrives::mappedDrives(bottle);
  std::string letters;
  for (const auto& d : mapped) letters += d.letter;
  // The order matters below, where drives are picked by index: 0 is C, 1 is D, 2 is E, 3 is G and
  // 4 is Z.
  EXPECT_EQ(letters, "CDEGZ");
  EXPECT_EQ(mapped[0].root, bottle / "drive_c");
  EXPECT_EQ(mapped[2].root, temp / "elsewhere") << "relative targets resolve against dosdevices";

  const auto drives = BottleDrives::drives(bottle);
  EXPECT_EQ(drives[1].libraryRoots, std::vector<fs::path>{dDrive / "SteamLibrary"}) << "the second spelling is seen";
  EXPECT_EQ(drives[2].libraryRoots, std::vector<fs::path>{temp / "elsewhere/Games"});

  const BottleDrives::Drive d = drives[1];
  // Doubled and trailing backslashes are collapsed, so the different spellings of a folder give
  // one root.
  EXPECT_EQ(BottleDrives::libraryRoot("D:\\SteamLibrary\\\\Games\\", d), dDrive / "SteamLibrary/Games");
  // A parent step is refused instead of being resolved, and the path's letter must be that of the
  // drive passed in.
  EXPECT_FALSE(BottleDrives::libraryRoot("D:\\..\\etc", d));
  EXPECT_FALSE(BottleDrives::libraryRoot("E:\\Games", d));
  EXPECT_FALSE(BottleDrives::libraryRoot("C:\\Games", drives[0])) << "C: is never a library drive";
  EXPECT_FALSE(BottleDrives::libraryRoot("G:\\Games", drives[3])) << "its root does not exist";

  // Z: maps to / and so contains this folder too, but the drive with the closer root wins, which
  // gives a D: path. Z: is left for folders outside the other drives, such as /opt/thing.
  EXPECT_EQ(BottleDrives::windowsDirectory(dDrive / "SteamLibrary/steamapps/common/X", drives),
            "D:\\SteamLibrary\\steamapps\\common\\X");
  EXPECT_EQ(BottleDrives::windowsDirectory(bottle / "drive_c/Games/./X", drives), "C:\\Games\\X");
  EXPECT_EQ(BottleDrives::windowsDirectory("/opt/thing", drives), "Z:\\opt\\thing");
  // An equals sign in the path gives no result, although Z: would cover the folder.
  EXPECT_FALSE(BottleDrives::windowsDirectory("/opt/a=b", drives));
  // The first two drives are C: and D:. Neither contains /opt/thing, and without Z: there is no
  // Windows path for it.
  EXPECT_FALSE(BottleDrives::windowsDirectory("/opt/thing", std::vector<BottleDrives::Drive>(drives.begin(), drives.begin() + 2)));
}

TEST_F(FixtureBottle, DriveCPathsMatchTheBottlesFoldersWhateverTheirLetterCase) {
  // Wine names the folder "users"; Steam writes the path as Windows shows it.
  fs::create_directories(bottle / "drive_c/users/Me/Games/SteamLibrary/steamapps");
  // Two folders that differ in letter case alone, so this test needs a case-sensitive file system;
  // elsewhere both calls would name the same folder.
  fs::create_directories(bottle / "drive_c/Games/Lib/steamapps");
  fs::create_directories(bottle / "drive_c/games/Lib/steamapps");
  libraryFolders({"C:\\\\Users\\\\me\\\\GAMES\\\\SteamLibrary", "c:\\\\Games\\\\Lib",
                  "C:\\\\Nowhere\\\\Lib"});
  const auto urls = Scanner::allLibraryURLs(bottle);
  // The Steam root comes first although the list does not name it, followed by the three listed
  // libraries in their order.
  ASSERT_EQ(urls.size(), 4u);
  EXPECT_EQ(urls[1], bottle / "drive_c/users/Me/Games/SteamLibrary");
  EXPECT_EQ(urls[2], bottle / "drive_c/Games/Lib") << "the exact spelling wins over another one";
  // Unlike a drive without a link, a missing folder on a mapped drive still counts as a library; a
  // scan simply finds no manifests there.
  EXPECT_EQ(urls[3], bottle / "drive_c/Nowhere/Lib") << "what does not exist stays as written";
  app(bottle / "drive_c/users/Me/Games/SteamLibrary", "70", "Seventy", "Seventy");
  const auto games = Scanner::scan(bottle);
  ASSERT_EQ(games.size(), 1u);
  // The game carries the folder's spelling on disk, not the one in Steam's list, so later file
  // access works with the real path.
  EXPECT_EQ(games[0].libraryURL, bottle / "drive_c/users/Me/Games/SteamLibrary");
}

// Names that differ in case alone are not less than each other in either direction. A sort needs
// this: if both directions were true, the order would not be a valid one for std::sort.
TEST(LocalizedOrder, CaseInsensitive) {
  EXPECT_TRUE(localizedCaseInsensitiveLess("alpha", "Beta"));
  EXPECT_FALSE(localizedCaseInsensitiveLess("Beta", "alpha"));
  EXPECT_FALSE(localizedCaseInsensitiveLess("Alpha", "alpha"));
  EXPECT_FALSE(localizedCaseInsensitiveLess("alpha", "Alpha"));
}

// The sort key orders every pair as the comparison does: case alone ties, accents and
// digits do not, longer names follow their prefixes.
TEST(LocalizedOrder, SortKeysOrderAsTheComparison) {
  // The 24 names are compared in all 576 ordered pairs, each with itself and in both directions.
  // "Beta 10" and "Beta 9" cover digits, "naïve" and "naive" accents, and the empty text the
  // shortest prefix.
  const std::vector<std::string> names = {"",         "alpha",     "Alpha",    "ALPHA",      "Beta",  "beta 2",
                                          "Beta 10",  "Beta 9",    "Élan",     "elan",       "Elan",  "Åsgard",
                                          "Zenith",   "zenith odd", "東京",      "Ωmega",      "a",     "ab",
                                          "Game 100", "Game 99",   "naïve",    "naive",      "_under", "9 Lives"};
  for (const auto& a : names) {
    for (const auto& b : names) {
      const int compared = localizedCaseInsensitiveCompare(a, b);
      // Only the signs of the two results are compared, because their sizes carry no meaning.
      // Where the signs agree, sorting by stored keys gives the same order as calling the
      // comparison for each pair.
      const int keyed = localizedCaseInsensitiveSortKey(a).compare(localizedCaseInsensitiveSortKey(b));
      EXPECT_EQ(compared < 0, keyed < 0) << a << " / " << b;
      EXPECT_EQ(compared == 0, keyed == 0) << a << " / " << b;
    }
  }
  EXPECT_EQ(localizedCaseInsensitiveSortKey("Alpha"), localizedCaseInsensitiveSortKey("alpha"));
}

}  // namespace
