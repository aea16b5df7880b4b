// The Library walked by Tab over the stand-in library: the filter bar's controls, then
// every card (and its Play) in the grid, every row in the list, all thirty games, in
// reading order, each showing its ring, and Shift+Tab the same way back, in the page's
// room at the window's least size; then a game's page opened by keys,
// its back button, banner actions and run history rows walked the same way, and Escape
// back to the grid.
#include <gtest/gtest.h>

#include <set>

#include "LibraryDetailPage.h"
#include "ui/KeyboardWalk.h"

namespace kelmar::ui::testing_library {
namespace {

using kelmar::testing::expectWalkedBothWays;
using kelmar::testing::KeyboardStop;

std::set<QString> keyboardStopNames(const std::vector<KeyboardStop>& stops) {
  std::set<QString> out;
  for (const auto& stop : stops) out.insert(stop.name);
  return out;
}

// The visible items of a class whose name starts with `prefix`.
std::vector<QQuickItem*> shownOfClass(QQuickItem* root, const char* prefix) {
  std::vector<QQuickItem*> out;
  kelmar::testing::findItem(root, [&](QQuickItem* item) {
    if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String(prefix)) && item->isVisible() &&
        item->width() > 0)
      out.push_back(item);
    return false;
  });
  return out;
}

TEST_F(LibraryDetailPage, TheGridTheListAndAGamesPageAreWalkedByTabInReadingOrder) {
  // The keyboard is on a control a person sees inside `region`.
  const auto focusedInside = [&](QQuickItem* region) {
    QQuickItem* focused = window->activeFocusItem();
    return focused && focused->isVisible() && focused->activeFocusOnTab() && region->isAncestorOf(focused);
  };
  const auto focusedName = [&] {
    QQuickItem* focused = window->activeFocusItem();
    return focused ? kelmar::testing::keyboardName(focused).toStdString() : std::string("(nothing)");
  };
  reportsGateway.onReportRun = [](const history::LocalCompatibilityRunSession&, const CompatibilityGameSummary&,
                                  const std::optional<launch::LaunchSnapshot>&) {};
  auto screen = makeScreen();
  showPlannedGame(harness, *screen);
  ASSERT_NE(window, nullptr);
  // The page's room in the window at its least size: the page scrolls after the focus.
  root->setSize(QSizeF(kelmar::testing::kLeastPageRoom));
  window->resize(kelmar::testing::kLeastPageRoom);
  // Every game, most of them out of sight and not made until the walk comes near.
  screen->setFilter("all");
  settle(harness);
  std::set<QString> games;
  for (const auto& entry : screen->view().value("games").toList()) games.insert(entry.toMap().value("name").toString());
  ASSERT_EQ(games.size(), 30u);
  const auto expectEveryGame = [&](const std::vector<KeyboardStop>& walk) {
    const auto reached = keyboardStopNames(walk);
    for (const auto& game : games) EXPECT_TRUE(reached.count(game)) << game.toStdString() << " is never reached by Tab";
  };
  const auto cards = shownOfClass(root, "CompatibilityGameCard");
  ASSERT_GE(cards.size(), 4u);

  const auto grid = expectWalkedBothWays(harness, *window, root);
  expectEveryGame(grid);
  const auto gridNames = keyboardStopNames(grid);
  for (const char* control : {"All", "Playable", "Attention", "Untested", "Search games…", "Sort games",
                              "Grid view", "List view", "Refresh local records", "Play"})
    EXPECT_TRUE(gridNames.count(QString::fromUtf8(control))) << control << " is not on the grid's walk";

  screen->setLayout("list");
  settle(harness);
  const auto rows = shownOfClass(root, "CompatibilityGameListRow");
  ASSERT_GE(rows.size(), 4u);
  const auto list = expectWalkedBothWays(harness, *window, root);
  expectEveryGame(list);

  // Return on a row opens its game's page (the stand-in library's first game, whose run
  // crashed and can be reported), whose walk starts at its back button.
  const auto crashed = StandInLibrary::games(30).front();
  screen->setFilter("all");
  screen->setSearchText(QString::fromStdString(crashed.name));
  settle(harness);
  QVariantMap game;
  for (const auto& entry : screen->view().value("games").toList())
    if (entry.toMap().value("steamAppID").toULongLong() == crashed.appID) game = entry.toMap();
  ASSERT_FALSE(game.isEmpty());
  QQuickItem* row = named(root, game.value("name").toString());
  ASSERT_NE(row, nullptr);
  row->forceActiveFocus(Qt::TabFocusReason);
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(harness.waitFor([&] { return detailPage(game) != nullptr; })) << "Return on a row opens the game's page";
  ASSERT_NE(lastPlay, nullptr);
  EXPECT_EQ(lastPlay->plays, 0) << "Return on a row opens the page and plays nothing";
  QQuickItem* page = detailPage(game);
  ASSERT_TRUE(harness.waitFor([&] { return named(page, "Report this run") != nullptr; }));
  settle(harness);
  // The row went out of sight with the list: the keyboard is on the page's first control.
  EXPECT_TRUE(harness.waitFor([&] { return focusedInside(page); })) << focusedName();
  EXPECT_EQ(focusedName(), "Back to Library");
  const auto detail = expectWalkedBothWays(harness, *window, page);
  ASSERT_FALSE(detail.empty());
  EXPECT_EQ(detail.front().name, "Back to Library") << "the page's walk begins at its back button";
  const auto detailNames = keyboardStopNames(detail);
  for (const char* control : {"Play", "Report this run"})
    EXPECT_TRUE(detailNames.count(control)) << control << " is not on the walk: "
                                        << ::testing::PrintToString(kelmar::testing::names(detail));
  for (const auto& stop : detail) EXPECT_TRUE(page->isAncestorOf(stop.item)) << stop.name.toStdString() << " lies under the page";

  QTest::keyClick(window, Qt::Key_Escape);
  EXPECT_TRUE(harness.waitFor([&] { return detailPage(game) == nullptr; })) << "Escape goes back to the Library";
  // The page went with the focus: the list's first control has it.
  EXPECT_TRUE(harness.waitFor([&] { return focusedInside(root); })) << focusedName();

  // Space on a card's Play opens the game's page, which takes the keyboard from the card
  // hidden under it.
  screen->setSearchText("");
  screen->setLayout("grid");
  settle(harness);
  QQuickItem* play = kelmar::testing::findItem(root, [](QQuickItem* item) {
    return item->objectName() == QLatin1String("playButtonControl") && item->isVisible();
  });
  ASSERT_NE(play, nullptr);
  play->forceActiveFocus(Qt::TabFocusReason);
  QTest::keyClick(window, Qt::Key_Space);
  QQuickItem* played = nullptr;
  ASSERT_TRUE(harness.waitFor([&] {
    played = kelmar::testing::findItem(root, [](QQuickItem* item) {
      return item->objectName().startsWith(QLatin1String("libraryDetail-")) && item->isVisible();
    });
    return played != nullptr;
  })) << "Play opens the game's page";
  ASSERT_NE(lastPlay, nullptr);
  EXPECT_EQ(lastPlay->plays, 1) << "Space on Play starts the game once";
  EXPECT_TRUE(harness.waitFor([&] { return focusedInside(played); })) << focusedName();
  EXPECT_EQ(focusedName(), "Back to Library");
}

}  // namespace
}  // namespace kelmar::ui::testing_library
