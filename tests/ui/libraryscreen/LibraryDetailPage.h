/*
 * Supplies a fixture that opens game pages on fakes and lets a test steer them. SetUp installs a
 * factory that makes new fakes for each opened game, records the game's id and keeps raw pointers
 * to the newest fakes. A test then makes a screen, shows it, finds items by accessible or object
 * name and clicks them. The factory must be in place before makeScreen, which copies it into the
 * screen's gateway link.
 */
#pragma once
// The Library page over the stand-in library with a detail page made for each opened
// game, through a stand-in Play flow and installer.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>

#include "LibraryScreenWindow.h"
#include "support/WindowDriver.h"
#include "ui/detail/DetailFakes.h"

namespace kelmar::ui::testing_library {


using kelmar::testing::FakePlay;
using kelmar::testing::FakeWebView2;
using kelmar::testing::WindowDriver;

class LibraryDetailPage : public LibraryScreenGallery {
 protected:
  void SetUp() override {
    LibraryScreenGallery::SetUp();
    // Accessible names are read through the accessibility interfaces.
    QAccessible::setActive(true);
    detailServices = [this](const CompatibilityGameSummary& game) -> std::optional<GameDetailServices> {
      opened.push_back(game.steamAppID());
      GameDetailServices services;
      auto play = std::make_unique<FakePlay>();
      // Taken before the move because the services own the fake; the pointer is good only while
      // they live, and the next opened game replaces it.
      lastPlay = play.get();
      services.play = std::move(play);
      auto webView2 = std::make_unique<FakeWebView2>();
      lastWebView2 = webView2.get();
      services.webView2 = std::move(webView2);
      // Read at each call, so a test can flip the flag while a page is open.
      services.advisoryPanelShowsWebView2Install = [this] { return advisoryPanelShowsWebView2; };
      services.observe = [this](std::function<void()> onChange) {
        notify = std::move(onChange);
        // The int is only something to own: releasing the token runs the deleter, which drops the
        // callback.
        return std::shared_ptr<void>(new int(0), [this](void* p) {
          notify = nullptr;
          delete static_cast<int*>(p);
        });
      };
      return services;
    };
  }

  QVariantMap gameWith(CompatibilityScreenModel& screen, bool planned) {
    for (const auto& entry : screen.view().value("games").toList()) {
      const auto game = entry.toMap();
      if (game.value("canQuickLaunch").toBool() == planned) return game;
    }
    return {};
  }
  QQuickItem* named(QQuickItem* within, const QString& name) {
    return kelmar::testing::findItem(within, [&](QQuickItem* item) {
      return item->isVisible() && WindowDriver::nameOf(item) == name;
    });
  }
  QQuickItem* detailPage(const QVariantMap& game) {
    return kelmar::testing::findItem(root, [&](QQuickItem* item) {
      return item->objectName() == "libraryDetail-" + game.value("id").toString();
    });
  }
  void click(QQuickWindow& window, QQuickItem* item, double y = 0.5) {
    // Here y is a fraction of the height: 0.25 on a 200 by 80 item clicks at (100, 20) within it.
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() * y));
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
  }

  // Shows the page over the stand-in library; a game with a plan, or nothing.
  QVariantMap showPlannedGame(QmlHarness& harness, CompatibilityScreenModel& screen) {
    // Must equal the 30 games the base SetUp writes, as show waits for exactly that count.
    window = show(harness, screen, 30);
    return window ? gameWith(screen, true) : QVariantMap();
  }

  QQuickWindow* window = nullptr;
  std::vector<std::uint64_t> opened;
  FakePlay* lastPlay = nullptr;
  FakeWebView2* lastWebView2 = nullptr;
  bool advisoryPanelShowsWebView2 = false;
  // Empty until a page observes and again after its token goes; calling it then throws.
  std::function<void()> notify;
};

}  // namespace kelmar::ui::testing_library
