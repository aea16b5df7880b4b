// The keyboard input sources over XKB, against the session's real Xvfb: listing,
// enabling a layout as a new group, selecting it and reading the locked group back.
// Each test starts from the plain US layout alone and leaves it so.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/HostRoot.h"
#include "platform/InputSources.h"
#include "support/TestSupport.h"

namespace {

namespace InputSources = kelmar::platform::InputSources;
using InputSources::kABCSourceID;

// The server's map set the way the desktop sets it, so each test starts alike.
bool setLayouts(const std::string& layouts) {
  const std::string command = "setxkbmap -layout " + layouts + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

class InputSourcesOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display from the session services";
    ASSERT_TRUE(setLayouts("us")) << "setxkbmap (x11-xkb-utils, which Xvfb needs) failed";
  }
  void TearDown() override {
    if (std::getenv("DISPLAY")) setLayouts("us");
  }
};

TEST_F(InputSourcesOnXvfb, MapsTheUSLayoutToTheABCSource) {
  EXPECT_EQ(InputSources::currentSourceID(), std::string(kABCSourceID));
  EXPECT_EQ(InputSources::layoutOfSourceID(kABCSourceID), "us");
  EXPECT_EQ(InputSources::sourceIDOfLayout("us"), kABCSourceID);
  EXPECT_EQ(InputSources::sourceIDOfLayout("us(dvorak)"), "us(dvorak)");
  EXPECT_EQ(InputSources::installedSources(kABCSourceID),
            (std::vector<InputSources::Source>{{std::string(kABCSourceID), true}}));
}

TEST_F(InputSourcesOnXvfb, EnablesAnInstalledLayoutAsANewGroupAndSelectsIt) {
  EXPECT_EQ(InputSources::installedSources("de"), (std::vector<InputSources::Source>{{"de", false}}));
  EXPECT_EQ(InputSources::select("de"), InputSources::kStatusNotEnabled);

  EXPECT_EQ(InputSources::enable("de"), 0);
  EXPECT_EQ(InputSources::installedSources("de"), (std::vector<InputSources::Source>{{"de", true}}));
  EXPECT_EQ(InputSources::enable("de"), 0);  // once is enough
  // The current group did not move.
  EXPECT_EQ(InputSources::currentSourceID(), std::string(kABCSourceID));

  EXPECT_EQ(InputSources::select("de"), 0);
  EXPECT_EQ(InputSources::currentSourceID(), "de");
  EXPECT_EQ(InputSources::select(kABCSourceID), 0);
  EXPECT_EQ(InputSources::currentSourceID(), std::string(kABCSourceID));

  // A variant is a source of its own.
  EXPECT_EQ(InputSources::enable("fr(nodeadkeys)"), 0);
  EXPECT_EQ(InputSources::select("fr(nodeadkeys)"), 0);
  EXPECT_EQ(InputSources::currentSourceID(), "fr(nodeadkeys)");
}

TEST_F(InputSourcesOnXvfb, EnablesTheUSLayoutWhenTheMapLacksIt) {
  ASSERT_TRUE(setLayouts("de"));
  EXPECT_EQ(InputSources::currentSourceID(), "de");
  EXPECT_EQ(InputSources::installedSources(kABCSourceID),
            (std::vector<InputSources::Source>{{std::string(kABCSourceID), false}}));
  EXPECT_EQ(InputSources::enable(kABCSourceID), 0);
  EXPECT_EQ(InputSources::select(kABCSourceID), 0);
  EXPECT_EQ(InputSources::currentSourceID(), std::string(kABCSourceID));
}

TEST_F(InputSourcesOnXvfb, RefusesLayoutsThatAreNotInstalledOrDoNotFit) {
  EXPECT_EQ(InputSources::installedSources("xx-none"), std::vector<InputSources::Source>{});
  EXPECT_EQ(InputSources::enable("xx-none"), InputSources::kStatusNotInstalled);
  EXPECT_EQ(InputSources::enable("de(x\"+evil)"), InputSources::kStatusNotInstalled);
  ASSERT_TRUE(setLayouts("us,de,fr,it"));
  EXPECT_EQ(InputSources::enable("es"), InputSources::kStatusNoFreeGroup);
}

TEST(InputSourcesWithoutDisplay, HasNoSourcesAndChangesNothing) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  ::unsetenv("DISPLAY");
  EXPECT_EQ(InputSources::currentSourceID(), std::nullopt);
  EXPECT_EQ(InputSources::installedSources(kABCSourceID), std::nullopt);
  EXPECT_EQ(InputSources::enable("de"), InputSources::kStatusNoDisplay);
  EXPECT_EQ(InputSources::select(kABCSourceID), InputSources::kStatusNoDisplay);
  if (display) ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
