// A game opened from the Library page shows its own detail page, made for that game
// with the Play flow and installer the composition hands over: the banner, the
// graphics backend row and the back button are found by their accessible names, back
// returns to the list and drops the page, Quick Play's automatic launch reaches the
// Play flow once, and a change of the Play flow reaches the page
// (<build>/ui-gallery/library-screen-detail-{light,dark}.png).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

#include "LibraryDetailPage.h"
#include "ui/detail/qml/GameDetailPageModel.h"

namespace kelmar::ui::testing_library {
namespace {

TEST_F(LibraryDetailPage, AGameOpenedFromTheListShowsItsOwnPageAndBackReturnsToTheList) {
  auto screen = makeScreen();
  const auto game = showPlannedGame(harness, *screen);
  ASSERT_FALSE(game.isEmpty());
  const QString name = game.value("name").toString();

  // The card, by its accessible name, opens the page.
  QQuickItem* card = named(root, name);
  ASSERT_NE(card, nullptr);
  click(*window, card, 0.3);
  ASSERT_TRUE(harness.waitFor([&] { return detailPage(game) != nullptr; }));
  EXPECT_EQ(opened, (std::vector<std::uint64_t>{game.value("steamAppID").toULongLong()}));
  QQuickItem* page = detailPage(game);
  ASSERT_TRUE(harness.waitFor([&] { return named(page, name) != nullptr; }));
  EXPECT_NE(named(page, "Graphics backend"), nullptr);
  QQuickItem* back = named(page, "Library");
  ASSERT_NE(back, nullptr);
  ASSERT_NE(screen->detailPage(), nullptr);
  QSignalSpy gone(screen->detailPage(), &QObject::destroyed);

  settle(harness);
  grab(*window, "library-screen-detail-light.png");
  DesignEnvironment::instance().setAppearance(Appearance::dark);
  settle(harness);
  grab(*window, "library-screen-detail-dark.png");
  DesignEnvironment::instance().setAppearance(Appearance::light);

  click(*window, back);
  EXPECT_FALSE(screen->view().value("hasSelection").toBool());
  EXPECT_EQ(screen->detailPage(), nullptr);
  ASSERT_TRUE(harness.waitFor([&] { return gone.count() == 1; }));
  EXPECT_FALSE(notify);  // the page's observation ended with it
  ASSERT_TRUE(harness.waitFor([&] { return detailPage(game) == nullptr; }));
  EXPECT_NE(named(root, name), nullptr);
}

TEST_F(LibraryDetailPage, QuickPlayLaunchesOnceThroughThePlayFlowAndThePlayFlowsChangesReachThePage) {
  auto screen = makeScreen();
  const auto game = showPlannedGame(harness, *screen);
  ASSERT_FALSE(game.isEmpty());
  screen->quickLaunch(game.value("steamAppID").toString());
  ASSERT_NE(lastPlay, nullptr);
  EXPECT_EQ(lastPlay->plays, 1);
  // The request was consumed before the launch: later updates launch nothing more.
  EXPECT_FALSE(screen->view().value("autoLaunchRequested").toBool());
  screen->refresh();
  harness.processEventsFor(std::chrono::milliseconds(50));
  EXPECT_EQ(lastPlay->plays, 1);

  auto* model = qobject_cast<GameDetailPageModel*>(screen->detailPage());
  ASSERT_NE(model, nullptr);
  ASSERT_TRUE(notify);
  lastPlay->phaseValue = GamePlayPhase::running();
  notify();
  EXPECT_FALSE(model->view().value("banner").toMap().value("statusLabel").toString().isEmpty());

  // Another game gets a page of its own.
  QVariantMap second;
  for (const auto& entry : screen->view().value("games").toList())
    if (entry.toMap().value("id") != game.value("id")) second = entry.toMap();
  screen->closeDetail();
  EXPECT_EQ(screen->detailPage(), nullptr);
  screen->open(second.value("steamAppID").toString());
  ASSERT_NE(screen->detailPage(), nullptr);
  EXPECT_EQ(screen->detailPage()->view().value("banner").toMap().value("name"), second.value("name"));
  EXPECT_EQ(opened.size(), 2u);
  // The page's picture and folder check answer before the window goes.
  QSignalSpy resolved(screen->detailPage(), &GameDetailPageModel::gameFolderResolved);
  ASSERT_TRUE(harness.waitFor([&] { return resolved.count() > 0; }));
  settle(harness);
}

}  // namespace
}  // namespace kelmar::ui::testing_library
