// A walk through the application's own window as a person takes it, the whole start
// (composition root, main window) in this process: the settings scene opened with its
// shortcut, another interface language picked there (which rebuilds both windows), then
// a quit with Ctrl+Q. The program's own exit then checks for leaks, so anything the walk
// leaves behind (an attached object of the design types among them) fails the case.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <QString>
#include <QtQml/qqmlextensionplugin.h>

#include "app/WindowWalk.h"
#include "localization/L10n.h"
#include "support/AppUpdatesService.h"
#include "support/LogLines.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"
#include "support/WindowDriver.h"

namespace L10n = kelmar::localization::L10n;

// The module's plugin is imported once for the program (window_road_display_wine_test.cpp).

namespace kelmar::app {
namespace {

using namespace std::chrono_literals;
using kelmar::testing::WindowDriver;

using kelmar::testing::tr;

TEST(WindowWalk, ALanguagePickedInSettingsThenAQuitLeavesNothing) {
  kelmar::testing::LoopbackServer server;
  kelmar::testing::AppUpdatesService updates(server);
  kelmar::testing::useService(server.baseURL(), "windowwalk");
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!std::getenv("QT_QUICK_BACKEND")) ::setenv("QT_QUICK_BACKEND", "software", 1);
  kelmar::testing::LogLines log;
  WindowDriver driver(kelmar::testing::binaryDir() / "ui-walk");
  const auto end = kelmar::testing::walkTheWindowThenQuit(driver, [&] {
    if (!driver.waitUntil([&] { return log.contains("forced update passed, route signedOut"); }, 60s,
                          "the start reaches the sign-in route"))
      return false;
    if (!driver.press(Qt::Key_Comma, Qt::ControlModifier)) return false;
    if (!driver.click(tr("Language"), 30s)) return false;
    // The pick changes the language: the start showed the one of a fresh home.
    if (!driver.findAll(QStringLiteral("Sprache")).empty()) {
      ADD_FAILURE() << "the settings scene shows German before German is picked";
      return false;
    }
    if (!driver.click(QStringLiteral("Deutsch"))) return false;
    // The settings scene is rebuilt in German.
    return driver.waitUntil([&] { return !driver.findAll(QStringLiteral("Sprache")).empty(); }, 30s,
                            "the settings scene shows German");
  });
  EXPECT_TRUE(end.walked);
  EXPECT_EQ(end.status, 0);
}

}  // namespace
}  // namespace kelmar::app
