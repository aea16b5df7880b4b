// The plan rebuild's standard question to the NW.js detector: whether the managed runtime
// takes the place of a game's executable under the current policy.
#include <gtest/gtest.h>

#include "graphics/plans/services/GraphicsBackendPlanRebuild.h"
#include "nwjs/detector/NWJSGameTrees.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace games = kelmar::testing::nwjsgames;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

TEST(NWJSPlanRebuild, AsksTheDetectorUnderTheCurrentPolicy) {
  namespace Rebuild = kelmar::graphics::plans::GraphicsBackendPlanRebuild;
  const auto substitutes = Rebuild::Services::standard().substitutesGameExecutable;
  TempDir install;
  // No component lock in the test's home: the built-in policy, 0.112.0.
  games::GameTree game;
  fs::rename(game.root, install / "Game");
  EXPECT_TRUE(substitutes(install.path()));
  writeFile(install / "Game/nw.dll", games::dllImage(games::signature("0.112.0")));
  EXPECT_FALSE(substitutes(install.path()));
  EXPECT_FALSE(substitutes(install / "missing"));
}
