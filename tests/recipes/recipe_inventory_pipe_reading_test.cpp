// The recipes' build-ID read of app manifests: a named pipe in the place of a manifest in
// the bottle's library never stalls it and gives that game no build ID.
#include <gtest/gtest.h>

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
