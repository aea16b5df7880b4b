// A signed-in walk through the application's own window as a person takes it, the whole
// start (composition root, main window) in this process over a session in the keyring:
// the Library with the games of the bottle's Steam, a game's page, the signed-in
// Settings page with another interface language picked there (which rebuilds the
// window), a sign-out by keys, then a quit with Ctrl+Q. The program's own exit then checks for leaks, so
// anything these screens leave behind fails the case.
// The same road again as a screen reader's user takes it: on the session's display with
// an accessibility bus of the test's own and accessibility on (which the offscreen
// platform never has, and which changes what Qt Quick's controls make), through every
// screen (Home, Diagnostics, Updates, the Library, a game's page, Settings) and the
// failure report's review sheet with its opt-out box toggled, and a game's Play while
// Windows Steam is not set up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
#include "base/Uuid.h"
#include "core/AppPaths.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/plans/PlanFixtures.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "host/Preset.h"
#include "localization/L10n.h"
#include "reports/DiagnosticsFailureReportStore.h"
#include "support/AppUpdatesService.h"
#include "support/BaselineRuntimeKit.h"
#include "support/LogLines.h"
#include "support/RunRecordFixtures.h"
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

// Home's setup step for Windows Steam while it is not set up (and not being set up),
// as a screen reader reads it. Home shows its steps only once it has checked the setup.
QString windowsSteamNotSetUp() {
  return QString::fromStdString(L10n::format("Step %d", {2})) + QStringLiteral(" · ") + tr("Windows Steam setup") +
         QStringLiteral(" · ") + tr("Waiting for setup");
}

// The service (the stand-in runtime as its component feed, and its update endpoints), a
// session in the keyring and the games Steam left in the bottle, as the Library reads
// them; the session leaves the keyring with the case.
class SignedInHome {
 public:
  explicit SignedInHome(const char* environment) : feed_(work_.path()) {
    feed_.publish("2.8");
    updates_.emplace(feed_.service().server());
    kelmar::testing::useService(feed_.service().baseURL(), environment);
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
    // Updates, then the Library: the gateway's page changes section while the page
    // being made changes the view again.
    if (!driver.click(tr("Updates"), 60s) || !driver.click(tr("Library"), 60s)) return false;
    if (!driver.click(QString::fromStdString(home.games.front().name), 60s)) return false;
    if (!driver.waitFor(tr("Runs on this computer"), 30s)) return false;
    if (!driver.click(tr("Settings")) || !driver.click(tr("Language"), 30s)) return false;
    // The pick changes the language: the start showed the one of a fresh home.
    if (!driver.findAll(QStringLiteral("Bibliothek")).empty()) {
      ADD_FAILURE() << "the window shows German before German is picked";
      return false;
    }
    if (!driver.click(QStringLiteral("Deutsch"))) return false;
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

TEST(SignedInWindowWalk, WithAScreenReaderEveryScreenAndSheetThenAQuitLeaveNothing) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "the session fixture provides the display";
  ASSERT_TRUE(kelmar::testing::AtSpiBus::installed()) << "at-spi2-core is missing (scripts/install-deps installs it)";
  kelmar::testing::AtSpiBus bus;
  ASSERT_TRUE(bus.running()) << "the accessibility bus did not start";
  // On the session's display for this case only: a walk after it in the process starts
  // on the platform it would start on alone.
  const char* const earlier = std::getenv("QT_QPA_PLATFORM");
  const std::shared_ptr<void> platform(
      nullptr, [earlier = earlier ? std::optional<std::string>(earlier) : std::nullopt](void*) {
        if (earlier)
          ::setenv("QT_QPA_PLATFORM", earlier->c_str(), 1);
        else
          ::unsetenv("QT_QPA_PLATFORM");
      });
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  SignedInHome home("windowwalkscreenreader");
  const auto& game = home.games.front();
  // The game's graphics plan, as an earlier scan left it: its page offers Play.
  graphics::plans::GraphicsBackendPlanStore::save({graphics::plans::testing::minimalPlan(game.appID, game.name)},
                                                  core::AppPaths::compatibilityBackendPlansURL(),
                                                  std::chrono::system_clock::now());
  // A run of it that crashed, as the run history keeps it: its row offers a report.
  const auto startedAt = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now() - 1h);
  auto crashed = kelmar::testing::finishedRun(game.appID, startedAt, game.name);
  crashed.endedAt = crashed.startedAt + 4s;  // an access violation four seconds in
  crashed.durationSeconds = 4;
  crashed.exitCode = -1073741819;
  history::LocalCompatibilityStore::save({crashed}, core::AppPaths::localCompatibilityResultsURL(),
                                         std::chrono::system_clock::now());
  // Its report, made when it crashed and not yet sent, under the run's own key: the
  // row's report opens it for review.
  {
    reports::DiagnosticsFailureReport report;
    report.id = Uuid::random();
    report.uploadIdempotencyKey = Uuid::random();
    report.createdAt = startedAt + 5s;
    report.trigger = reports::DiagnosticsFailureReportTrigger::classifiedLogFailure;
    report.dedupeKey = "compatibility:" + std::to_string(game.appID) + "-session-" +
                       std::to_string(startedAt.time_since_epoch().count());
    report.title = game.name + " crashed";
    reports::DiagnosticsFailureReportGame reported;
    reported.steamAppID = game.appID;
    reported.title = game.name;
    reported.executableName = crashed.executableName;
    reported.startedAt = startedAt;
    reported.endedAt = *crashed.endedAt;
    reported.exitCode = crashed.exitCode;
    reported.source = reports::DiagnosticsFailureReportGame::Source::steamRun;
    report.game = reported;
    const auto package = core::AppPaths::diagnosticsPackagesDir() / ("KelmarDiagnostics-" + report.id);
    std::filesystem::create_directories(package);
    std::ofstream(package / "summary.txt") << game.name << " crashed\n";
    report.packagePath = package.string();
    ASSERT_TRUE(reports::DiagnosticsFailureReportStore().savePendingReport(report));
  }
  kelmar::testing::LogLines log;
  WindowDriver driver(kelmar::testing::binaryDir() / "ui-walk-screen-reader");
  const auto end = kelmar::testing::walkTheWindowThenQuit(driver, [&] {
    if (!driver.waitUntil([&] { return log.contains("forced update passed, route signedIn"); }, 60s,
                          "the start reaches the signed-in route"))
      return false;
    // Accessibility is on as a screen reader turns it on, not only asked for by the driver.
    if (!driver.waitUntil([] { return QAccessible::isActive(); }, 30s, "accessibility is active")) return false;
    // Home, the account page from the sidebar's chip, Updates and the Library.
    // The chip's name is also its text's, so it is reached as a keyboard user reaches it.
    if (!driver.waitFor(tr("Library"), 60s)) return false;
    // Home's check of the setup ends with Windows Steam not set up, the state Play is
    // pressed in below: until the check ends no runtime is known either way, so a Play
    // before it is refused whatever the check would find.
    if (!driver.waitFor(windowsSteamNotSetUp(), 60s)) return false;
    for (int i = 0; i < 80 && focusedName() != QStringLiteral("Walk"); ++i)
      if (!driver.press(Qt::Key_Tab)) return false;
    if (focusedName() != QStringLiteral("Walk")) {
      ADD_FAILURE() << "Tab never reaches the account chip";
      return false;
    }
    if (!driver.press(Qt::Key_Space) || !driver.waitFor(tr("Sign out"), 30s)) return false;
    if (!driver.click(tr("Updates"), 30s) || !driver.click(tr("Library"), 30s)) return false;
    if (!driver.click(QString::fromStdString(game.name), 60s)) return false;
    if (!driver.waitFor(tr("Runs on this computer"), 30s)) return false;
    // The crashed run's report: the review sheet, its opt-out box toggled, then Later.
    const QString optOut = tr("Don't show this automatically for this game when Steam stops");
    if (!driver.click(tr("Report this run"), 30s) || !driver.click(optOut, 120s)) return false;
    if (!driver.click(tr("Later"), 30s) ||
        !driver.waitUntil([&] { return driver.findAll(optOut).empty(); }, 30s, "the review sheet closes"))
      return false;
    // Play without Windows Steam set up: the flow ends at once, its page made anew, with
    // the missing setup's sentence and its two ways on. The refusal left Home its own
    // sentence, which Open Home leads to (a launch refused for another reason leaves none).
    if (!driver.click(tr("Play"), 30s) ||
        !driver.waitFor(tr("Part of the Kelmar setup is missing. Open Home to finish it."), 30s))
      return false;
    for (const char* shown : {"Not started", "Open Home", "Not now"})
      if (!driver.waitFor(tr(shown), 10s)) return false;
    if (!driver.click(tr("Open Home")) || !driver.waitFor(tr("Set up Windows Steam before opening it."), 30s))
      return false;
    if (!driver.click(tr("Settings")) || !driver.waitFor(tr("Enable Advanced Mode"), 30s)) return false;
    if (!driver.click(tr("Enable Advanced Mode"))) return false;
    return driver.click(tr("Home"), 30s);
  });
  EXPECT_TRUE(end.walked);
  EXPECT_EQ(end.status, 0);
}

}  // namespace
}  // namespace kelmar::app
