// The route table through Wine's own reg import and export in a real copied prefix:
// what export prints (wrapped hex(7) data) reads back as the hex form that was written;
// and the prefix's drives with an extra d: link.
#include <gtest/gtest.h>

#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "core/WineBottleRuns.h"
#include "graphics/wiring/GraphicsBackendRouting.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"
#include "library/BottleDrives.h"

namespace kelmar::graphics::wiring {
namespace {

namespace fs = std::filesystem;
namespace WineKit = kelmar::testing::WineTestKit;
namespace Routing = GraphicsBackendRouting;
namespace BottleDrives = kelmar::library::BottleDrives;
namespace WineRunner = core::WineRunner;

// Tests reach the bottle in two ways: files through prefix, Wine calls through id. SetUp derives
// the first from the second, so both must keep meaning the same bottle.
class RouteTableInPrefix : public ::testing::Test {
 protected:
  // Streamed into the import assertions, so that a failed import is reported together with the
  // logs.
  WineKit::RunLogs wineLogs{kelmar::core::AppPaths::logsDir()};
  const std::string id = "route-table";
  fs::path prefix;
  core::RuntimeLocator runtime{WineKit::standInRuntimeRoot(), core::RuntimeManifest::runtime01()};

  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    prefix = core::BottleManager::bottleURL(id);
    fs::create_directories(prefix.parent_path());
    WineKit::copyTemplatePrefix(prefix);
  }
  // GoogleTest calls this after a fatal assertion too, so the server does not outlive a failed
  // test.
  void TearDown() override { WineKit::stopServer(prefix); }
};

TEST_F(RouteTableInPrefix, ImportedTableReadsBackThroughWinesExport) {
  kelmar::testing::TempDir temp;
  fs::create_directories(temp / "Games/SteamLibrary/steamapps/common/Far Game");
  // The volume outside the prefix becomes D:. The library file below names D:\SteamLibrary, which
  // through this link is the SteamLibrary folder just created.
  fs::create_symlink(temp / "Games", prefix / "dosdevices/d:");
  const fs::path steam = prefix / "drive_c/Program Files (x86)/Steam";
  kelmar::testing::writeFile(steam / "steamapps/libraryfolders.vdf",
                             "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n\t}\n}\n");
  const auto drives = BottleDrives::drives(prefix);
  const auto letterOf = [](const BottleDrives::Drive& d) { return d.letter; };
  std::vector<char> letters;
  std::transform(drives.begin(), drives.end(), std::back_inserter(letters), letterOf);
  EXPECT_EQ(letters, (std::vector<char>{'C', 'D', 'Z'}));
  EXPECT_EQ(drives[0].root, fs::path(BottleDrives::lexicalPath((prefix / "drive_c").string())));
  EXPECT_EQ(drives[1].libraryRoots, std::vector<fs::path>{temp / "Games/SteamLibrary"});

  const std::vector<fs::path> dxmt = {steam / "steamapps/common/A Game", temp / "Games/SteamLibrary/steamapps/common/Far Game"};
  const std::vector<fs::path> metalFX = {steam / "steamapps/common/Another Game With A Long Name"};
  const auto table = Routing::table(dxmt, {}, drives, true, metalFX, true, {}, true);
  // Fatal, since index 2 is read next. Routes are ordered by lower-cased directory: on C: "a game"
  // comes before "another game", as a space sorts before n, and the D: route follows both.
  ASSERT_EQ(table.routes.size(), 3u);
  EXPECT_TRUE(table.rejections.empty());
  EXPECT_EQ(table.routes[2].windowsDirectory, "D:\\SteamLibrary\\steamapps\\common\\Far Game");

  ASSERT_EQ(WineRunner::importRegistryContent(Routing::registryContent(table.routes), id, runtime), 0) << wineLogs;
  const auto exported = WineRunner::exportRegistryKey(Routing::kRoutesKeyPath, id, runtime);
  ASSERT_TRUE(exported);
  // Wine wraps data this long over several lines.
  EXPECT_NE(exported->find("\\\r\n  "), std::string::npos) << *exported;
  // The export carries a key line, line breaks and indentation, which the reader has to drop.
  // Equality then shows that Wine stored the same bytes that were sent.
  EXPECT_EQ(Routing::exportedRoutesHex(*exported), Routing::routesHex(table.routes)) << *exported;

  // An empty table replaces the whole value.
  ASSERT_EQ(WineRunner::importRegistryContent(Routing::registryContent({}), id, runtime), 0) << wineLogs;
  // The value is still there with an empty list. Had the import merged with the earlier data, the
  // three routes would show here.
  EXPECT_EQ(Routing::exportedRoutesHex(*WineRunner::exportRegistryKey(Routing::kRoutesKeyPath, id, runtime)), "00,00");
}

}  // namespace
}  // namespace kelmar::graphics::wiring
