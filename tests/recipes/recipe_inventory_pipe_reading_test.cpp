// The recipes' build-ID read of app manifests: a named pipe in the place of a manifest in
// the bottle's library never stalls it and gives that game no build ID.
#include <gtest/gtest.h>

#include "recipes/CompatibilityRecipeAppPolicyInstaller.h"
#include "recipes/CompatibilityRecipeAppPolicyPaths.h"
#include "recipes/CompatibilityRecipeInventory.h"
#include "support/PipeFiles.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using kelmar::testing::expectReturnsWithoutAWriter;
using kelmar::testing::makePipe;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

TEST(RecipeInventoryPipeReading, BuildIDsSkipAManifestThatIsAPipeOrOverTheBound) {
  TempDir temp;
  const fs::path steamapps = temp / "steamapps";
  kelmar::library::SteamInstalledGame readable, piped, huge;
  readable.appID = 10;
  readable.manifestURL = steamapps / "appmanifest_10.acf";
  writeFile(readable.manifestURL, "\"AppState\"\n{\n\t\"buildid\"\t\t\"4242\"\n}\n");
  piped.appID = 20;
  piped.manifestURL = steamapps / "appmanifest_20.acf";
  makePipe(piped.manifestURL);
  huge.appID = 30;
  huge.manifestURL = steamapps / "appmanifest_30.acf";
  writeFile(huge.manifestURL, "\"AppState\"\n{\n\t\"buildid\"\t\t\"7\"\n" + std::string(4u << 20, ' ') + "}\n");

  std::map<std::uint64_t, std::string> ids;
  expectReturnsWithoutAWriter(piped.manifestURL, "the build-ID read", [&] {
    ids = kelmar::recipes::CompatibilityRecipeInventory::buildIDs({readable, piped, huge});
  });
  EXPECT_EQ(ids, (std::map<std::uint64_t, std::string>{{10, "4242"}}));
}

// Read under the process-wide recipe lock: a pipe at the bottle's app-policy manifest or
// path record must not hold the lock, and with it every later Steam start, for good.
TEST(RecipeInventoryPipeReading, TheAppPolicyRecordsInTheBottleAreUnreadableWhenAPipe) {
  namespace installer = kelmar::recipes::CompatibilityRecipeAppPolicyInstaller;
  TempDir temp;
  const fs::path system32 = temp / "drive_c/windows/system32";
  makePipe(installer::manifestURL(system32));
  expectReturnsWithoutAWriter(installer::manifestURL(system32), "the app-policy manifest", [&] {
    EXPECT_EQ(installer::readManifestState(system32).kind, installer::ManifestState::Kind::unreadable);
  });
  makePipe(installer::pathRecordURL(system32));
  expectReturnsWithoutAWriter(installer::pathRecordURL(system32), "the path record",
                              [&] { EXPECT_EQ(installer::readPathRecord(system32), std::nullopt); });
}
