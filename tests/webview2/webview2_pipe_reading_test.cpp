// The WebView2 readers of a bottle's hives and a game's package.json: a named pipe in
// the place of the file never stalls them and reads as a file that is not there.
#include <gtest/gtest.h>

#include "support/PipeFiles.h"
#include "support/TestSupport.h"
#include "webview2/WebView2HostEvidence.h"
#include "webview2/WebView2RuntimeStatus.h"

namespace fs = std::filesystem;
using kelmar::testing::expectReturnsWithoutAWriter;
using kelmar::testing::makePipe;
using kelmar::testing::TempDir;
using kelmar::webview2::WebView2RuntimeStatus;

TEST(WebView2PipeReading, PipesInPlaceOfHivesAndPackageSettingsReadAsAbsent) {
  TempDir temp;
  const fs::path prefix = temp / "bottle";
  fs::create_directories(prefix / "drive_c");
  const WebView2RuntimeStatus withoutHives = WebView2RuntimeStatus::detect(prefix);
  for (const char* hive : {"system.reg", "user.reg"}) {
    makePipe(prefix / hive);
    expectReturnsWithoutAWriter(prefix / hive, std::string("the runtime status read of ") + hive,
                                [&] { EXPECT_EQ(WebView2RuntimeStatus::detect(prefix), withoutHives); });
  }
  const fs::path package = temp / "game/package.json";
  makePipe(package);
  expectReturnsWithoutAWriter(package, "the package settings read",
                              [&] { EXPECT_TRUE(kelmar::webview2::packageSettings(package).empty()); });
}
