// A signed-in walk through the application's own window as a person takes it, the whole
// start (composition root, main window) in this process over a session in the keyring:
// the Library with the games of the bottle's Steam, a game's page, the signed-in
// Settings page with another interface language picked there (which rebuilds the
// window), a sign-out by keys, then a quit with Ctrl+Q. The program's own exit then checks for leaks, so
// anything these screens leave behind fails the case.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include "account/AuthSessionStore.h"
#include "app/WindowWalk.h"
#include "core/AppPaths.h"
#include "host/Preset.h"
#include "localization/L10n.h"
#include "support/AppUpdatesService.h"
#include "support/BaselineRuntimeKit.h"
#include "support/LogLines.h"
#include "support/SignedInSession.h"
#include "support/SteamStandIns.h"
#include "support/TestSupport.h"
#include "support/WindowDriver.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app {
namespace {

using namespace std::chrono_literals;
using kelmar::testing::WindowDriver;
namespace standIns = kelmar::testing::SteamStandIns;

using kelmar::testing::tr;

// The name of the control holding the main window's keyboard focus ("" for none).
QString focusedName() {
  QQuickWindow* window = WindowDriver::mainWindow();
  return window && window->activeFocusItem() && window->activeFocusItem()->isVisible()
             ? WindowDriver::nameOf(window->activeFocusItem())
             : QString();
}

TEST(SignedInWindowWalk, TheLibraryAGamesPageAndALanguagePickedThenAQuitLeaveNothing) {
  // The service: the stand-in runtime as its component feed, and its update endpoints.
  kelmar::testing::TempDir work;
  kelmar::testing::BaselineRuntimeKit::ComponentFeed feed(work.path());
  feed.publish("2.8");
  kelmar::testing::AppUpdatesService updates(feed.service().server());
  ::setenv("KELMAR_API_BASE_URL", feed.service().baseURL().c_str(), 1);
  ::setenv("KELMAR_APP_ENV", "windowwalksignedin", 1);
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!std::getenv("QT_QUICK_BACKEND")) ::setenv("QT_QUICK_BACKEND", "software", 1);
  const auto sessions = account::AuthSessionStore::standard();
  ASSERT_NO_THROW(sessions->save(kelmar::testing::signedInSession("u-walk", "walk@example.com")));
  // The games Steam left in the bottle, as the Library reads them.
  const auto games = standIns::roadGames();
  standIns::installLibraryGames(core::AppPaths::bottlesDir() / host::Preset::steamGateway().id, games);
  kelmar::testing::LogLines log;
  WindowDriver driver(kelmar::testing::binaryDir() / "ui-walk-signed-in");
  const auto end = kelmar::testing::walkTheWindowThenQuit(driver, [&] {
    if (!driver.waitUntil([&] { return log.contains("forced update passed, route signedIn"); }, 60s,
                          "the start reaches the signed-in route"))
      return false;
    if (!driver.click(tr("Library"), 60s)) return false;
    if (!driver.click(QString::fromStdString(games.front().name), 60s)) return false;
    if (!driver.waitFor(tr("Runs on this computer"), 30s)) return false;
    if (!driver.click(tr("Settings")) || !driver.click(tr("Language"), 30s) || !driver.click(QStringLiteral("Deutsch")))
      return false;
    // The window is rebuilt in German.
    if (!driver.waitUntil([&] { return !driver.findAll(QStringLiteral("Bibliothek")).empty(); }, 30s,
                          "the window shows German"))
      return false;
    // Signing out by keys: the sign-in screen that replaces the window gives the
    // keyboard to its first field.
    if (!driver.click(tr("Settings")) || !driver.waitFor(tr("Sign out"), 30s)) return false;
    for (int i = 0; i < 80 && focusedName() != tr("Sign out"); ++i)
      if (!driver.press(Qt::Key_Tab)) return false;
    if (focusedName() != tr("Sign out")) {
      ADD_FAILURE() << "Tab never reaches Sign out";
      return false;
    }
    if (!driver.press(Qt::Key_Space) || !driver.waitFor(tr("Sign in to Kelmar"), 30s)) return false;
    return driver.waitUntil([&] { return focusedName() == tr("Email"); }, 10s,
                            "the focus goes to the sign-in screen's first field, it is on \"" +
                                focusedName().toStdString() + "\"");
  });
  sessions->clear();
  EXPECT_TRUE(end.walked);
  EXPECT_EQ(end.status, 0);
}

}  // namespace
}  // namespace kelmar::app
