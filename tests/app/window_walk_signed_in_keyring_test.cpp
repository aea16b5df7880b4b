// A signed-in walk through the application's own window as a person takes it, the whole
// start (composition root, main window) in this process over a session in the keyring:
// the Library with the games of the bottle's Steam, a game's page, the signed-in
// Settings page with another interface language picked there (which rebuilds the
// window), a sign-out by keys, then a quit with Ctrl+Q. The program's own exit then checks for leaks, so
// anything these screens leave behind fails the case.
// The same walk again as a screen reader's user takes it: on the session's display with
// an accessibility bus of the test's own and accessibility on (which the offscreen
// platform never has, and which changes what Qt Quick's controls make), through a game's
// page and its Play to the Settings page and its switch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QQuickItem>
#include <QQuickWindow>
#include <QAccessible>
#include <QString>

#include "account/AuthSessionStore.h"
#include "app/WindowWalk.h"
#include "core/AppPaths.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/plans/PlanFixtures.h"
#include "host/Preset.h"
#include "localization/L10n.h"
#include "support/AppUpdatesService.h"
#include "support/BaselineRuntimeKit.h"
#include "support/LogLines.h"
#include "support/SignedInSession.h"
#include "support/SteamStandIns.h"
#include "support/TestSupport.h"
#include "support/WindowDriver.h"
#include "ui/AtSpiBus.h"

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
// The service (the stand-in runtime as its component feed, and its update endpoints), a
// session in the keyring and the games Steam left in the bottle, as the Library reads
// them; the session leaves the keyring with the case.
class SignedInHome {
 public:
  explicit SignedInHome(const char* environment) : feed_(work_.path()) {
    feed_.publish("2.8");
    updates_.emplace(feed_.service().server());
    ::setenv("KELMAR_API_BASE_URL", feed_.service().baseURL().c_str(), 1);
    ::setenv("KELMAR_APP_ENV", environment, 1);
    if (!std::getenv("QT_QUICK_BACKEND")) ::setenv("QT_QUICK_BACKEND", "software", 1);
    // After the service's address: the store reads the service's configuration.
    sessions_ = account::AuthSessionStore::standard();
    EXPECT_NO_THROW(sessions_->save(kelmar::testing::signedInSession("u-walk", "walk@example.com")));
    standIns::installLibraryGames(core::AppPaths::bottlesDir() / host::Preset::steamGateway().id, games);
  }
  ~SignedInHome() { sessions_->clear(); }
  SignedInHome(const SignedInHome&) = delete;
  SignedInHome& operator=(const SignedInHome&) = delete;

  const std::vector<standIns::LibraryGame> games = standIns::roadGames();

 private:
  kelmar::testing::TempDir work_;
  kelmar::testing::BaselineRuntimeKit::ComponentFeed feed_;
  std::optional<kelmar::testing::AppUpdatesService> updates_;
  std::shared_ptr<account::AuthSessionStore> sessions_;
};

TEST(SignedInWindowWalk, TheLibraryAGamesPageAndALanguagePickedThenAQuitLeaveNothing) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  SignedInHome home("windowwalksignedin");
  kelmar::testing::LogLines log;
  WindowDriver driver(kelmar::testing::binaryDir() / "ui-walk-signed-in");
  const auto end = kelmar::testing::walkTheWindowThenQuit(driver, [&] {
    if (!driver.waitUntil([&] { return log.contains("forced update passed, route signedIn"); }, 60s,
                          "the start reaches the signed-in route"))
      return false;
    if (!driver.click(tr("Library"), 60s)) return false;
    if (!driver.click(QString::fromStdString(home.games.front().name), 60s)) return false;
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
  EXPECT_TRUE(end.walked);
  EXPECT_EQ(end.status, 0);
}

TEST(SignedInWindowWalk, WithAScreenReaderAGamesPagePlayAndSettingsThenAQuitLeaveNothing) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "the session fixture provides the display";
  ASSERT_TRUE(kelmar::testing::AtSpiBus::installed()) << "at-spi2-core is missing (scripts/install-deps installs it)";
  kelmar::testing::AtSpiBus bus;
  ASSERT_TRUE(bus.running()) << "the accessibility bus did not start";
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  SignedInHome home("windowwalkscreenreader");
  // The game's graphics plan, as an earlier scan left it: its page offers Play.
  graphics::plans::GraphicsBackendPlanStore::save(
      {graphics::plans::testing::minimalPlan(home.games.front().appID, home.games.front().name)},
      core::AppPaths::compatibilityBackendPlansURL(), std::chrono::system_clock::now());
  kelmar::testing::LogLines log;
  WindowDriver driver(kelmar::testing::binaryDir() / "ui-walk-screen-reader");
  const auto end = kelmar::testing::walkTheWindowThenQuit(driver, [&] {
    if (!driver.waitUntil([&] { return log.contains("forced update passed, route signedIn"); }, 60s,
                          "the start reaches the signed-in route"))
      return false;
    // Accessibility is on as a screen reader turns it on, not only asked for by the driver.
    if (!driver.waitUntil([] { return QAccessible::isActive(); }, 30s, "accessibility is active")) return false;
    if (!driver.click(tr("Library"), 60s)) return false;
    if (!driver.click(QString::fromStdString(home.games.front().name), 60s)) return false;
    if (!driver.waitFor(tr("Runs on this computer"), 30s)) return false;
    // Play without Windows Steam set up: the flow ends at once, its page made anew.
    if (!driver.click(tr("Play"), 30s) || !driver.waitFor(tr("Open Home"), 30s)) return false;
    if (!driver.click(tr("Settings")) || !driver.waitFor(tr("Enable Advanced Mode"), 30s)) return false;
    return driver.click(tr("Enable Advanced Mode"));
  });
  EXPECT_TRUE(end.walked);
  EXPECT_EQ(end.status, 0);
}

}  // namespace
}  // namespace kelmar::app
