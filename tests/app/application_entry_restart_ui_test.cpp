// Two whole starts of the application, one after the other, in one process: whatever
// the first application leaves to the thread (Qt's animation timers live there) must
// serve the second one, as it serves the window walks that a program runs in turn.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include "app/WindowWalk.h"
#include "support/AppUpdatesService.h"
#include "support/LogLines.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"
#include "support/WindowDriver.h"

namespace kelmar::app {
namespace {

using namespace std::chrono_literals;
using kelmar::testing::WindowDriver;

TEST(ApplicationEntryRestart, ASecondStartInTheSameProcessReachesTheSignInAndQuitsAsTheFirst) {
  kelmar::testing::LoopbackServer server;
  kelmar::testing::AppUpdatesService updates(server);
  kelmar::testing::useService(server.baseURL(), "windowwalk");
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!std::getenv("QT_QUICK_BACKEND")) ::setenv("QT_QUICK_BACKEND", "software", 1);
  WindowDriver driver(kelmar::testing::binaryDir() / "ui-walk-restart");
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(::testing::Message() << "start " << start);
    // This start's own log: the first start's lines do not answer for the second.
    kelmar::testing::LogLines log;
    const auto end = kelmar::testing::walkTheWindowThenQuit(driver, [&] {
      if (!driver.waitUntil([&] { return log.contains("forced update passed, route signedOut"); }, 60s,
                            "the start reaches the sign-in route"))
        return false;
      // A QML timer runs in the window until the quit, as a screen's animation may: the
      // quit then finds the animation timers running, whatever the screens show. QML timers
      // tick through those timers, so its ticks say that this start's animations run.
      QQuickWindow* window = WindowDriver::mainWindow();
      QQmlComponent ticker(qmlEngine(window));
      ticker.setData("import QtQml\n"
                     "Timer { property int ticks: 0; running: true; repeat: true; interval: 20; onTriggered: ++ticks }",
                     QUrl());
      QObject* timer = ticker.create();
      if (!timer) {
        ADD_FAILURE() << ticker.errorString().toStdString();
        return false;
      }
      timer->setParent(window->contentItem());
      return driver.waitUntil([&] { return timer->property("ticks").toInt() >= 2; }, 30s,
                              "the window's timer ticks");
    });
    EXPECT_TRUE(end.walked);
    EXPECT_EQ(end.status, 0);
  }
}

}  // namespace
}  // namespace kelmar::app
