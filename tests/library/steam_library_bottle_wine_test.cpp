// The scan over a real Wine prefix (a copy of the template prefix, with the dosdevices
// links wineboot made) given an extra D: drive and Steam's files.
#include <gtest/gtest.h>

#include "library/BottleDrives.h"
#include "library/SteamLibraryInventory.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace fs = std::filesystem;
using namespace kelmar::library;
namespace WineTestKit = kelmar::testing::WineTestKit;
using kelmar::testing::writeFile;

namespace {

// The name fills both "name" and "installdir", so each game's install folder is
// steamapps/common/<name>. The flags stay text, since that is how a manifest holds them.
std::string flaggedManifest(const std::string& appid, const std::string& name, const std::string& flags) {
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + appid + "\"\n\t\"name\"\t\t\"" + name + "\"\n\t\"StateFlags\"\t\t\"" +
         flags + "\"\n\t\"installdir\"\t\t\"" + name + "\"\n\t\"buildid\"\t\t\"42\"\n}\n";
}

TEST(SteamLibraryInWinePrefix, ScansBothDrivesOfARealPrefix) {
  kelmar::testing::TempDir temp;
  const fs::path bottle = temp / "steam";
  WineTestKit::copyTemplatePrefix(bottle);
  const fs::path games = temp / "games-disk";
  fs::create_directories(games / "SteamLibrary/steamapps/common/Far Game");
  // The link goes into the dosdevices folder that the copied prefix brings, so the copy has to
  // come first.
  fs::create_directory_symlink(games, bottle / "dosdevices/d:");

  const fs::path steam = bottle / "drive_c/Program Files (x86)/Steam";
  // Each backslash is escaped twice, once for C++ and once for the file: four here are two in the
  // file and one in the parsed path.
  writeFile(steam / "steamapps/libraryfolders.vdf",
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n\t}\n"
            "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n\t}\n}\n");
  writeFile(steam / "steamapps/appmanifest_620.acf", flaggedManifest("620", "Near Game", "4"));
  writeFile(games / "SteamLibrary/steamapps/appmanifest_70.acf", flaggedManifest("70", "Far Game", "1028"));
  // The picture for app 70 sits under the Steam root on C:, although the game itself is on D:. The
  // artwork check below depends on that split.
  writeFile(steam / "appcache/librarycache/70/library_600x900.jpg", "jpg");

  const auto drives = BottleDrives::mappedDrives(bottle);
  // C:, D: and Z: must be there, and a template prefix may hold further links, so this is a lower
  // bound. The list runs by letter, which puts C: first and Z: last.
  ASSERT_GE(drives.size(), 3u);
  EXPECT_EQ(drives.front().letter, 'C');
  EXPECT_EQ(drives.front().root, bottle / "drive_c") << "wineboot's relative c: link";
  EXPECT_EQ(drives.back().letter, 'Z');
  EXPECT_EQ(drives.back().root, fs::path("/"));

  const auto found = SteamLibraryInventoryScanner::scan(bottle);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "Far Game");
  ASSERT_TRUE(found[0].otherDriveInstall);
  EXPECT_EQ(found[0].otherDriveInstall->windowsPath, "D:\\SteamLibrary\\steamapps\\common\\Far Game");
  // 1028 is 1024 + 4: the 4 alone would count as ready, as "Near Game" shows, and the added 1024
  // takes that away.
  EXPECT_FALSE(found[0].isReadyForAnalysis()) << "StateFlags 1028: changing on disk";
  EXPECT_EQ(found[0].artwork.capsuleURL, steam / "appcache/librarycache/70/library_600x900.jpg");
  EXPECT_EQ(found[1].name, "Near Game");
  EXPECT_FALSE(found[1].otherDriveInstall);
  EXPECT_TRUE(found[1].isReadyForAnalysis());
  EXPECT_EQ(found[1].steamPrefixURL, bottle);
}

}  // namespace
