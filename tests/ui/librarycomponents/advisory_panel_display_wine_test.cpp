// The advisory panel over the stand-in Steam client's window on the test display (X11,
// no window manager): placed over Steam's window by the placement rule, on every
// desktop, shown without taking Steam's input focus, given the focus by a click on it,
// after which Return presses the card's default button. The picture of the panel over
// Steam goes to <build>/ui-gallery/advisory-panel-over-steam.png.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <QGuiApplication>
#include <QPixmap>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

#include "app/gateway/stand_in_steam_bottle.h"
#include "async/MainThread.h"
#include "core/BottleManager.h"
#include "async/QtMainThread.h"
#include "platform/DisplayConnection.h"
#include "platform/ScreenList.h"
#include "platform/WindowList.h"
#include "steam/SteamWindowLocator.h"
#include "support/TestSupport.h"
#include "support/TypedKeys.h"
#include "ui/UiModule.h"
#include "ui/library/CompatibilityAdvisoryPanelPresenter.h"
#include "ui/library/CompatibilityAdvisoryRules.h"

namespace kelmar::testing {
namespace {

namespace fs = std::filesystem;

// The X server's own view of the focus and the panel, through a connection of the
// test's own, so nothing Qt caches answers.
struct X {
  xcb_connection_t* c = platform::connectToDisplay(nullptr);
  ~X() { xcb_disconnect(c); }

  xcb_window_t focus() {
    auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const xcb_window_t window = reply ? reply->focus : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    std::free(reply);
    return window;
  }

  // A button press and release at the window's point, as the server would deliver them.
  void click(xcb_window_t window, int x, int y) {
    for (uint8_t type : {uint8_t(XCB_BUTTON_PRESS), uint8_t(XCB_BUTTON_RELEASE)}) {
      xcb_button_press_event_t event;
      std::memset(&event, 0, sizeof event);
      event.response_type = type;
      event.detail = 1;
      event.root = screen()->root;
      event.event = window;
      event.child = XCB_WINDOW_NONE;
      event.event_x = int16_t(x);
      event.event_y = int16_t(y);
      event.same_screen = 1;
      event.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
      xcb_send_event(c, 1, window, type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE,
                     reinterpret_cast<const char*>(&event));
    }
    xcb_flush(c);
  }

  const xcb_screen_t* screen() { return xcb_setup_roots_iterator(xcb_get_setup(c)).data; }
};

// Wine and the server answer on their own schedule. The bound is far beyond any real
// wait; it exists so that a failing run still stops the stand-in client it started.
template <class F>
bool eventually(F done, const std::function<void()>& between) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    between();
  }
  return true;
}

TEST(AdvisoryPanel, FloatsOverTheStandInSteamWindowAndTakesTheFocusOnlyWhenClicked) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "the session fixture provides the display";
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("QT_QUICK_BACKEND", "software");
  static int argc = 1;
  static char name[] = "kelmar_panel_test";
  static char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  QGuiApplication::setQuitOnLastWindowClosed(false);
  async::QtMainThread mainThread(&app);
  async::setMainThread(&mainThread);
  QQmlEngine engine;
  ui::configureEngine(engine);
  const auto spin = [] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };

  // The application's Steam bottle, where the Steam window locator looks for Steam.
  const fs::path prefix = core::BottleManager::steamBottleURL();
  fs::remove_all(prefix);
  app::gateway::testing::installStandInSteam(prefix);
  app::gateway::testing::RunningStandInSteam client(prefix);
  ASSERT_FALSE(client.execFailed());

  // Both of the stand-in's windows on screen (the client's and the web helper's sign-in
  // window, which comes later and would map over an earlier panel), and the input focus
  // on the one the locator anchors to.
  std::optional<steam::SteamWindowLocator::Rect> frame;
  uint32_t steamWindow = 0;
  ASSERT_TRUE(eventually(
      [&] {
        const auto windows = platform::WindowList::onScreenWindows().value_or(std::vector<platform::WindowList::Window>{});
        const auto named = [&](const char* title) {
          return std::any_of(windows.begin(), windows.end(), [&](const auto& w) { return w.name == title; });
        };
        if (!named("Steam") || !named("Sign in to Steam")) return false;
        frame = steam::SteamWindowLocator::steamWindowFrame();
        if (!frame) return false;
        for (const auto& w : windows)
          if (w.bounds && w.bounds->x == frame->x && w.bounds->y == frame->y && w.bounds->width == frame->width)
            steamWindow = w.id;
        return steamWindow != 0 && platform::WindowList::activate(steamWindow);
      },
      spin)) << "the stand-in Steam's windows never came up with the focus";
  X x;
  ASSERT_EQ(x.focus(), steamWindow);

  // The real locator, with what it answered kept: the stand-in's two windows take turns
  // in front, so the frame the panel was placed by is the one to check against.
  auto environment = ui::QuickAdvisoryPanelPresenter::systemEnvironment();
  std::optional<ui::CompatibilityAdvisoryRules::Rect> located;
  environment.steamWindowFrame = [&, locate = environment.steamWindowFrame] { return located = locate(); };
  ui::QuickAdvisoryPanelPresenter presenter(engine, environment);
  const xcb_window_t focusBefore = x.focus();
  int confirmed = 0;
  ui::CompatibilityRecipeAdvisory advisory;
  advisory.kind = ui::CompatibilityRecipeAdvisory::Kind::launchFailed;
  advisory.appID = 440;
  advisory.gameName = "Portal 2";
  presenter.present(advisory, [&] { ++confirmed; }, nullptr);
  QQuickWindow* panel = presenter.panelWindow();
  ASSERT_NE(panel, nullptr);
  int frames = 0;
  QObject::connect(panel, &QQuickWindow::frameSwapped, [&] { ++frames; });
  ASSERT_TRUE(eventually([&] { return panel->isExposed() && frames > 0; }, spin));
  for (int i = 0; i < 10; ++i) spin();  // the server has seen the map and any focus change

  // Placed over Steam's window by the rule, on every desktop, and Steam keeps the focus.
  using Rules = ui::CompatibilityAdvisoryRules::Rect;
  const auto screen = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_TRUE(located) << "the panel was placed over Steam's window";
  const Rules expected = ui::CompatibilityAdvisoryRules::panelFrame(
      420, panel->height(), located, platform::ScreenList::screens(),
      Rules{double(screen.x()), double(screen.y()), double(screen.width()), double(screen.height())});
  EXPECT_EQ(panel->geometry(), QRect(int(expected.x), int(expected.y), 420, panel->height()));
  EXPECT_EQ(panel->y(), std::max(int(located->y) + 24, screen.y())) << "24 below Steam's top edge";
  EXPECT_EQ(panel->x() + 210, int(located->x + located->width / 2)) << "centred on Steam's window";
  EXPECT_EQ(platform::WindowList::desktopOf(uint32_t(panel->winId())), platform::WindowList::kAllDesktops);
  EXPECT_TRUE(panel->flags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(panel->flags() & Qt::FramelessWindowHint);
  EXPECT_NE(focusBefore, xcb_window_t(panel->winId()));
  EXPECT_EQ(x.focus(), focusBefore) << "showing the panel leaves Steam's focus alone";

  const auto folder = binaryDir() / "ui-gallery";
  fs::create_directories(folder);
  EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
      QString::fromStdString((folder / "advisory-panel-over-steam.png").string())));

  // Return does nothing while Steam has the focus; a click on the panel gives it the focus.
  x.click(uint32_t(panel->winId()), 210, 20);
  EXPECT_TRUE(eventually([&] { return x.focus() == xcb_window_t(panel->winId()); }, spin))
      << "a click on the panel gives it the focus";
  EXPECT_EQ(confirmed, 0) << "a click beside the buttons presses nothing";
  EXPECT_TRUE(kelmar::testing::typeKey(x.c, kelmar::testing::kReturnKey)) << "the display refused the key";
  EXPECT_TRUE(eventually([&] { return confirmed > 0; }, spin)) << "Return presses OK";
  EXPECT_EQ(confirmed, 1);

  presenter.dismiss();
  EXPECT_EQ(presenter.panelWindow(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  async::setMainThread(nullptr);
}

}  // namespace
}  // namespace kelmar::testing
