// The advisory panel presenter on the offscreen platform: one panel at a time, the same
// advisory kept with its first callbacks, another kind placed anew, the card's buttons
// through the callbacks, dismiss() harmless when repeated, the appearance by the stored
// setting, and the input-source notice logged once per new panel.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>

#include "support/LogLines.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/library/CompatibilityAdvisoryPanelPresenter.h"

namespace kelmar::testing {
namespace {

using Advisory = ui::CompatibilityRecipeAdvisory;
using Rect = ui::CompatibilityAdvisoryRules::Rect;

struct World {
  std::optional<Rect> steam;
  std::optional<std::string> appearance;
  std::optional<Rect> kelmar;
  bool compositing = true;
  int placements = 0;

  ui::QuickAdvisoryPanelPresenter::Environment environment() {
    ui::QuickAdvisoryPanelPresenter::Environment e;
    e.steamWindowFrame = [this] {
      ++placements;
      return steam;
    };
    e.screens = [] {
      return std::vector<platform::ScreenList::Screen>{{{0, 0, 1600, 1000}, {0, 30, 1600, 970}}};
    };
    e.mainVisibleFrame = [] { return std::optional<Rect>(Rect{0, 30, 1600, 970}); };
    e.mainWindowFrame = [this] { return kelmar; };
    e.compositing = [this] { return compositing; };
    e.appearanceSetting = [this] { return appearance; };
    e.desktopColorScheme = [] { return std::optional(platform::DesktopColorScheme::preferDark); };
    return e;
  }
};

Advisory advisory(Advisory::Kind kind, uint64_t appID = 440) {
  Advisory a;
  a.kind = kind;
  a.appID = appID;
  a.gameName = "Portal 2";
  return a;
}

QQuickItem* named(QQuickWindow* window, const char* name) {
  return findItem(window->contentItem(), [&](QQuickItem* item) { return item->objectName() == name; });
}

// The panel stands clear of Kelmar's window, and draws its corners only where a
// compositing manager shows what lies under them: square without one, filling its
// window, so no black corner shows.
TEST(AdvisoryPanelPresenter, StandsClearOfKelmarsWindowAndSquaresItsCornersWithoutACompositor) {
  QmlHarness harness;
  World world;
  world.steam = Rect{100, 100, 1000, 700};
  world.kelmar = Rect{300, 100, 800, 700};
  ui::QuickAdvisoryPanelPresenter presenter(harness.engine(), world.environment());
  for (const bool compositing : {true, false}) {
    SCOPED_TRACE(compositing ? "compositing" : "no compositor");
    world.compositing = compositing;
    presenter.present(advisory(compositing ? Advisory::Kind::graphicsBackendChanged : Advisory::Kind::launchFailed),
                      [] {}, nullptr);
    QQuickWindow* panel = presenter.panelWindow();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->geometry().intersects(QRect(300, 100, 800, 700))) << "over Kelmar's window";
    EXPECT_EQ(panel->geometry().topLeft(), QPoint(1112, 124)) << "beside it, on its right";
    QQuickItem* card = named(panel, "advisoryCard");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->property("cornerRadius").toReal(), compositing ? 18 : 0);
    presenter.dismiss();
  }
}

TEST(AdvisoryPanelPresenter, KeepsTheSameAdvisoryAndReplacesAnother) {
  QmlHarness harness;
  World world;
  world.steam = Rect{100, 100, 1000, 700};
  ui::QuickAdvisoryPanelPresenter presenter(harness.engine(), world.environment());
  int firstConfirms = 0, secondConfirms = 0, opens = 0;

  presenter.present(advisory(Advisory::Kind::graphicsBackendChanged), [&] { ++firstConfirms; }, [&] { ++opens; });
  QQuickWindow* first = presenter.panelWindow();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(presenter.currentAdvisory());
  EXPECT_EQ(first->geometry().topLeft(), QPoint(390, 124)) << "centred on Steam, 24 below its top";
  EXPECT_EQ(first->width(), 420);
  EXPECT_TRUE(first->flags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(first->flags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(first->property("_q_showWithoutActivating").toBool());
  // A screen reader names the window by its title: the panel says what it is, apart
  // from the main window's "Kelmar".
  EXPECT_EQ(first->title(), QStringLiteral("Kelmar Compatibility Advisory"));

  // The same kind and game with other fields and callbacks: nothing changes.
  Advisory changed = advisory(Advisory::Kind::graphicsBackendChanged);
  changed.takesEffectAtNextStart = true;
  presenter.present(changed, [&] { ++secondConfirms; }, nullptr);
  EXPECT_EQ(presenter.panelWindow(), first);
  EXPECT_EQ(world.placements, 1) << "not placed again";
  EXPECT_FALSE(presenter.currentAdvisory()->takesEffectAtNextStart) << "the shown advisory stays";
  QMetaObject::invokeMethod(first, "confirmed");
  EXPECT_EQ(firstConfirms, 1) << "the first callbacks stay in force";
  EXPECT_EQ(secondConfirms, 0);
  QMetaObject::invokeMethod(first, "openGameRequested");
  EXPECT_EQ(opens, 1);
  ASSERT_NE(named(first, "advisoryOpenButton"), nullptr);
  EXPECT_TRUE(named(first, "advisoryOpenButton")->isVisible());

  // Another kind for the same game: a new panel, placed anew, without the upper button.
  world.steam = Rect{0, 0, 800, 600};
  presenter.present(advisory(Advisory::Kind::launchFailed), [&] { ++secondConfirms; }, nullptr);
  QQuickWindow* second = presenter.panelWindow();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(world.placements, 2);
  EXPECT_EQ(second->geometry().topLeft(), QPoint(190, 30)) << "clamped under the top of the visible frame";
  EXPECT_FALSE(named(second, "advisoryOpenButton")->isVisible());
  QMetaObject::invokeMethod(second, "confirmed");
  EXPECT_EQ(secondConfirms, 1);

  // A callback that dismisses the panel from inside the card's own handler.
  presenter.present(advisory(Advisory::Kind::installDetected), [&] { presenter.dismiss(); }, nullptr);
  QMetaObject::invokeMethod(presenter.panelWindow(), "confirmed");
  EXPECT_EQ(presenter.panelWindow(), nullptr);
  EXPECT_FALSE(presenter.currentAdvisory());
  presenter.dismiss();
  presenter.dismiss();
  EXPECT_FALSE(presenter.currentAdvisory());
  harness.processEventsFor(std::chrono::milliseconds(20));
}

TEST(AdvisoryPanelPresenter, CentresWithoutSteamAndDrawsInTheStoredAppearance) {
  QmlHarness harness;
  World world;
  ui::QuickAdvisoryPanelPresenter presenter(harness.engine(), world.environment());
  presenter.present(advisory(Advisory::Kind::installDetected), [] {}, nullptr);
  QQuickWindow* panel = presenter.panelWindow();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->x(), 590);
  const double height = panel->property("cardHeight").toDouble();
  EXPECT_EQ(panel->y(), int(std::lround(30 + 485 - height / 2))) << "centred on the main screen's visible frame";
  EXPECT_FALSE(panel->property("dark").toBool()) << "unset is light, even on a dark desktop";
  presenter.dismiss();

  world.appearance = "system";
  presenter.present(advisory(Advisory::Kind::installDetected), [] {}, nullptr);
  EXPECT_TRUE(presenter.panelWindow()->property("dark").toBool()) << "system follows the desktop";
  presenter.dismiss();
  world.appearance = "dark";
  presenter.present(advisory(Advisory::Kind::installDetected), [] {}, nullptr);
  EXPECT_TRUE(presenter.panelWindow()->property("dark").toBool());
  presenter.dismiss();
  harness.processEventsFor(std::chrono::milliseconds(20));
}

TEST(AdvisoryPanelPresenter, LogsTheInputSourceNoticeOncePerPanel) {
  QmlHarness harness;
  World world;
  LogLines log;
  ui::QuickAdvisoryPanelPresenter presenter(harness.engine(), world.environment());
  presenter.present(advisory(Advisory::Kind::inputSourceRetry, 570), [] {}, nullptr);
  presenter.present(advisory(Advisory::Kind::inputSourceRetry, 570), [] {}, nullptr);
  EXPECT_EQ(log.count("Input-source failure notice shown: appID=570"), 1u);
  presenter.dismiss();
  presenter.present(advisory(Advisory::Kind::inputSourceRetry, 570), [] {}, nullptr);
  EXPECT_EQ(log.count("Input-source failure notice shown: appID=570"), 2u);
  presenter.dismiss();
  harness.processEventsFor(std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace kelmar::testing
