// The list layout over a large library: the games' list model keeps the rows of games
// that stay across a renewal (removes, inserts, moves and one change of order for a
// sort, never a reset), and the page
// over 2,000 games switches to the list and searches with only the rows in sight made,
// each change on screen well within a second.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSignalSpy>

#include <algorithm>
#include <map>

#include "LibraryScreenWindow.h"
#include "ui/library/CompatibilityGameListModel.h"

namespace kelmar::ui::testing_library {
namespace {

QVariantMap game(const QString& id, const QString& status = QStringLiteral("0")) {
  return {{QStringLiteral("id"), id}, {QStringLiteral("name"), QStringLiteral("Game ") + id},
          {QStringLiteral("status"), status}};
}

QVariantList games(const QStringList& ids) {
  QVariantList out;
  for (const auto& id : ids) out.push_back(game(id));
  return out;
}

QStringList idsOf(const CompatibilityGameListModel& model) {
  QStringList out;
  for (int row = 0; row < model.rowCount(); ++row)
    out << model.data(model.index(row), CompatibilityGameListModel::entryRole).toMap().value("id").toString();
  return out;
}

QStringList range(int from, int to) {
  QStringList out;
  for (int i = from; i < to; ++i) out << QString::number(i);
  return out;
}

TEST(LibraryGameListModel, KeepsTheRowsOfGamesThatStayAcrossARenewal) {
  struct Case {
    const char* what;
    QStringList before, after;
    bool reorders;  // one change of order rather than moves
  };
  QStringList reversed = range(0, 200);
  std::reverse(reversed.begin(), reversed.end());
  QStringList swapped = range(0, 20);
  swapped.swapItemsAt(2, 15);
  // A sort while a filter changes: some go, the rest reverse, new ones come first.
  QStringList resorted = range(200, 250);
  for (int i = 199; i >= 50; --i) resorted << QString::number(i);
  const Case cases[] = {
      {"a search narrows", range(0, 20), {"1", "4", "5", "6", "19"}, false},
      {"a search is cleared", {"1", "4", "5", "6", "19"}, range(0, 20), false},
      {"a filter swaps some", range(0, 10), {"0", "11", "2", "12", "4", "5", "13"}, false},
      {"two swap places", range(0, 20), swapped, false},
      {"one moves to the top", range(0, 10), {"9", "0", "1", "2", "3", "4", "5", "6", "7", "8"}, false},
      {"all go", range(0, 10), {}, false},
      {"first games", {}, range(0, 10), false},
      {"a sort reverses many", range(0, 200), reversed, true},
      {"a sort with games gone and new", range(0, 200), resorted, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CompatibilityGameListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setGames(games(c.before));
    std::map<QString, QPersistentModelIndex> held;
    for (int row = 0; row < model.rowCount(); ++row) held[idsOf(model)[row]] = QPersistentModelIndex(model.index(row));
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy reorders(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setGames(games(c.after));
    EXPECT_EQ(idsOf(model), c.after);
    EXPECT_EQ(model.count(), c.after.size());
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(reorders.count(), c.reorders ? 1 : 0);
    EXPECT_EQ(changed.count(), 0) << "no game's entry changed";
    for (const auto& [id, index] : held) {
      if (!c.after.contains(id)) {
        EXPECT_FALSE(index.isValid()) << id.toStdString();
        continue;
      }
      ASSERT_TRUE(index.isValid()) << "the row of " << id.toStdString() << " was remade";
      EXPECT_EQ(index.row(), c.after.indexOf(id)) << id.toStdString();
    }
  }
}

TEST(LibraryGameListModel, UpdatesAChangedGameInPlaceAndDropsARepeatedID) {
  CompatibilityGameListModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setGames(games({"1", "2", "3"}));
  const QPersistentModelIndex second(model.index(1));
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.setGames({game("1"), game("2", "3"), game("3")});
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
  ASSERT_TRUE(second.isValid());
  EXPECT_EQ(model.data(second, CompatibilityGameListModel::entryRole).toMap().value("status"), "3");
  // A moved game whose entry changed too.
  model.setGames({game("3", "1"), game("1"), game("2", "3")});
  EXPECT_EQ(idsOf(model), (QStringList{"3", "1", "2"}));
  EXPECT_EQ(model.data(model.index(0), CompatibilityGameListModel::entryRole).toMap().value("status"), "1");
  model.setGames({game("1"), game("1", "2"), game("2")});
  EXPECT_EQ(idsOf(model), (QStringList{"1", "2"}));
}

// The cards and rows shown, by their game's name.
std::map<QString, QPointer<QQuickItem>> shownGames(QQuickItem* root, const char* type) {
  std::map<QString, QPointer<QQuickItem>> shown;
  kelmar::testing::findItem(root, [&](QQuickItem* item) {
    if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String(type)) && item->isVisible())
      shown[item->property("game").toMap().value("name").toString()] = item;
    return false;
  });
  return shown;
}

TEST_F(LibraryScreenGallery, TheCardsAndRowsShownComeBackWithTheGamesAfterTheEmptyPanel) {
  auto screen = makeScreen();
  QQuickWindow* window = show(harness, *screen, 30);
  ASSERT_NE(window, nullptr);
  QQuickItem* empty = kelmar::testing::findItem(root, [](QQuickItem* item) { return item->objectName() == "libraryEmptyState"; });
  ASSERT_NE(empty, nullptr);
  // Waits for the frame after a change.
  const auto frame = [&] {
    bool swapped = false;
    auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    window->update();
    EXPECT_TRUE(harness.waitFor([&] { return swapped; }, std::chrono::seconds(20)));
    QObject::disconnect(connection);
  };
  for (const char* layout : {"grid", "list"}) {
    SCOPED_TRACE(layout);
    const char* type = std::string(layout) == "grid" ? "CompatibilityGameCard" : "CompatibilityGameListRow";
    screen->setLayout(layout);
    frame();
    const auto before = shownGames(root, type);
    ASSERT_GT(before.size(), 3u);

    // A search that matches nothing, then the same with a filter: only the empty panel shows.
    screen->setSearchText("no such game");
    frame();
    screen->setFilter("attention");
    frame();
    EXPECT_TRUE(empty->isVisible());
    EXPECT_TRUE(shownGames(root, type).empty()) << "no card or row shows beside the empty panel";
    EXPECT_TRUE(screen->view().value("games").toList().isEmpty());

    // Undone, the games come back in the cards and rows that showed them.
    screen->setFilter("all");
    screen->setSearchText("");
    frame();
    EXPECT_FALSE(empty->isVisible());
    const auto after = shownGames(root, type);
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [name, item] : before) {
      ASSERT_TRUE(after.contains(name)) << name.toStdString();
      EXPECT_TRUE(item && after.at(name) == item) << "the card or row of " << name.toStdString() << " was made anew";
    }

    // Another search after the empty panel shows its own games, each in its own card or row.
    screen->setSearchText("no such game");
    frame();
    screen->setSearchText("Aurora");
    frame();
    const auto found = shownGames(root, type);
    EXPECT_EQ(found.size(), 2u) << "Aurora and Aurora 2";
    for (const auto& [name, item] : found) EXPECT_TRUE(name.startsWith("Aurora")) << name.toStdString();
    EXPECT_EQ(screen->gameList()->count(), 2);
    screen->setSearchText("");
    frame();
  }
}

class LibraryLargeList : public LibraryScreenGallery {
 protected:
  void SetUp() override {
    DesignEnvironment::instance().setReduceMotion(true);
    DesignEnvironment::instance().setAppearance(Appearance::light);
    fs::create_directories(data);
    const auto all = StandInLibrary::games(kGames);
    records = StandInLibrary::write(bottle, all, std::chrono::system_clock::now(), 1, [](const fs::path&, std::size_t) {});
    history::LocalCompatibilityStore::save(records, data / "local-results.json", kNoon);
  }

  // The rows the list shows, by their game's name (rows a view keeps out of sight are not
  // among them); and every row made, shown or held.
  std::map<QString, QQuickItem*> madeRows() const {
    std::map<QString, QQuickItem*> rows;
    QQuickItem* view = kelmar::testing::findItem(root, [](QQuickItem* item) { return item->objectName() == "libraryListRows"; });
    if (!view) return rows;
    for (int i = 0; i < view->property("count").toInt(); ++i) {
      QQuickItem* entry = nullptr;
      QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
      if (!entry) continue;
      QQuickItem* row = kelmar::testing::findItem(entry, [](QQuickItem* item) {
        return QString::fromLatin1(item->metaObject()->className()).startsWith("CompatibilityGameListRow");
      });
      if (row) rows[row->property("game").toMap().value("name").toString()] = row;
    }
    EXPECT_LT(allRows(), 60) << "rows are made only for the games in sight";
    return rows;
  }
  int allRows() const {
    int n = 0;
    kelmar::testing::findItem(root, [&](QQuickItem* item) {
      if (QString::fromLatin1(item->metaObject()->className()).startsWith("CompatibilityGameListRow")) ++n;
      return false;
    });
    return n;
  }

  // Runs the change and waits for the frame that follows it; the time to it.
  std::chrono::milliseconds untilNextFrame(QQuickWindow& window, const std::function<void()>& change) {
    bool swapped = false;
    auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    QElapsedTimer timer;
    timer.start();
    change();
    window.update();
    EXPECT_TRUE(harness.waitFor([&] { return swapped; }, std::chrono::seconds(60)));
    QObject::disconnect(connection);
    return std::chrono::milliseconds(timer.elapsed());
  }

  static constexpr std::size_t kGames = 2000;
};

TEST_F(LibraryLargeList, SwitchesToTheListAndSearchesMakingOnlyTheRowsInSight) {
  auto screen = makeScreen();
  QQuickWindow* window = show(harness, *screen, kGames);
  ASSERT_NE(window, nullptr);
  const auto bound = std::chrono::seconds(1);

  // The first switch also compiles the rows' QML where the build left it to the engine
  // (the instrumented one): a looser bound, still far below a row made per game.
  EXPECT_LT(untilNextFrame(*window, [&] { screen->setLayout("list"); }), 10 * bound) << "switching to the list";
  auto rows = madeRows();
  EXPECT_GT(rows.size(), 3u);
  EXPECT_LT(rows.size(), 30u) << "only the rows in sight are made";
  ASSERT_EQ(screen->gameList()->count(), int(kGames));

  // A keystroke that keeps the top game keeps its row.
  const QString top = screen->gameList()->games().front().value("name").toString();
  ASSERT_TRUE(rows.contains(top));
  const QPointer<QQuickItem> topRow = rows[top];
  const QString word = top.section(' ', 0, 0);
  EXPECT_LT(untilNextFrame(*window, [&] { screen->setSearchText(word.left(2)); }), bound) << "a keystroke";
  EXPECT_LT(untilNextFrame(*window, [&] { screen->setSearchText(word); }), bound) << "a keystroke";
  harness.processEventsFor(std::chrono::milliseconds(0));
  ASSERT_EQ(screen->gameList()->count(), int(kGames / 20));
  rows = madeRows();
  EXPECT_LT(rows.size(), 30u);
  ASSERT_TRUE(rows.contains(top));
  EXPECT_EQ(rows[top], topRow.data()) << "the row of a game that stayed is kept";
  for (const auto& [name, row] : rows) EXPECT_TRUE(name.startsWith(word)) << name.toStdString();

  EXPECT_LT(untilNextFrame(*window, [&] { screen->setSortOrder("nameDescending"); }), bound) << "a sort";
  // The rows kept across the sort show the games now in their places.
  harness.processEventsFor(std::chrono::milliseconds(0));
  rows = madeRows();
  const auto& sorted = screen->gameList()->games();
  EXPECT_TRUE(rows.contains(sorted.front().value("name").toString())) << "the new first game";
  for (const auto& entry : rows) {
    const auto& name = entry.first;
    const auto at = std::find_if(sorted.begin(), sorted.end(), [&](const QVariantMap& g) { return g.value("name") == name; });
    EXPECT_LT(at - sorted.begin(), 30) << name.toStdString() << " is shown though sorted far down";
  }
  EXPECT_LT(untilNextFrame(*window, [&] { screen->setSearchText(""); }), bound) << "clearing the search";
  EXPECT_EQ(screen->gameList()->count(), int(kGames));
  EXPECT_LT(madeRows().size(), 30u);

  // Scrolled far down, the rows there are made and those above go.
  QQuickItem* scroller = kelmar::testing::findItem(root, [](QQuickItem* item) { return item->objectName() == "libraryScroller"; });
  ASSERT_NE(scroller, nullptr);
  EXPECT_LT(untilNextFrame(*window, [&] {
              scroller->setProperty("contentY", scroller->property("contentHeight").toReal() / 2);
            }), bound);
  rows = madeRows();
  EXPECT_GT(rows.size(), 3u);
  EXPECT_LT(rows.size(), 30u);
  const QString middle = screen->gameList()->games()[kGames / 2].value("name").toString();
  EXPECT_TRUE(rows.contains(middle)) << middle.toStdString();
}

// The layout not shown keeps the cards or rows it made where it stood, follows the games'
// changes there and not the other layout's scrolling; a layout never shown makes none.
TEST_F(LibraryLargeList, TheLayoutNotShownKeepsItsCardsAndRowsWhereItStood) {
  auto screen = makeScreen();
  QQuickWindow* window = show(harness, *screen, kGames);
  ASSERT_NE(window, nullptr);
  const auto settled = [&] { harness.processEventsFor(std::chrono::milliseconds(0)); };
  untilNextFrame(*window, [] {});
  settled();
  EXPECT_EQ(allRows(), 0) << "the list, never shown, makes no rows beside the grid";
  const auto cards = shownGames(root, "CompatibilityGameCard");
  ASSERT_GT(cards.size(), 3u);

  untilNextFrame(*window, [&] { screen->setLayout("list"); });
  settled();
  const auto rows = shownGames(root, "CompatibilityGameListRow");
  ASSERT_GT(rows.size(), 3u);
  const int rowsMade = allRows();
  EXPECT_TRUE(shownGames(root, "CompatibilityGameCard").empty());

  untilNextFrame(*window, [&] { screen->setLayout("grid"); });
  settled();
  const auto cardsAgain = shownGames(root, "CompatibilityGameCard");
  EXPECT_EQ(cardsAgain.size(), cards.size());
  for (const auto& [name, card] : cards) {
    ASSERT_TRUE(cardsAgain.contains(name)) << name.toStdString();
    EXPECT_TRUE(card && cardsAgain.at(name) == card) << "the card of " << name.toStdString() << " was made anew";
  }

  // The grid scrolled far down: the hidden list neither makes rows there nor drops its own.
  QQuickItem* scroller = kelmar::testing::findItem(root, [](QQuickItem* item) { return item->objectName() == "libraryScroller"; });
  ASSERT_NE(scroller, nullptr);
  untilNextFrame(*window, [&] { scroller->setProperty("contentY", scroller->property("contentHeight").toReal() / 2); });
  settled();
  EXPECT_EQ(allRows(), rowsMade) << "the hidden list follows the grid's scrolling";
  for (const auto& [name, row] : rows) EXPECT_TRUE(row) << "the row of " << name.toStdString() << " went";

  // Shown again, the list stands over the part now in sight.
  untilNextFrame(*window, [&] { screen->setLayout("list"); });
  settled();
  const auto scrolled = shownGames(root, "CompatibilityGameListRow");
  EXPECT_GT(scrolled.size(), 3u);
  EXPECT_LT(allRows(), 60);
  const double top = scroller->property("contentY").toReal();
  QQuickItem* content = scroller->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(content, nullptr);
  const auto inSight = std::count_if(scrolled.begin(), scrolled.end(), [&](const auto& entry) {
    if (!entry.second) return false;
    const double y = entry.second->mapToItem(content, QPointF(0, 0)).y();
    return y + entry.second->height() > top && y < top + scroller->height();
  });
  EXPECT_GT(inSight, 3) << "the list shows the rows of the part in sight";

  // A search while the list is hidden: shown again, its rows are the search's games.
  untilNextFrame(*window, [&] { scroller->setProperty("contentY", 0); });
  untilNextFrame(*window, [&] { screen->setLayout("grid"); });
  const QString word = screen->gameList()->games().front().value("name").toString().section(' ', 0, 0);
  untilNextFrame(*window, [&] { screen->setSearchText(word); });
  untilNextFrame(*window, [&] { screen->setLayout("list"); });
  settled();
  const auto found = shownGames(root, "CompatibilityGameListRow");
  EXPECT_GT(found.size(), 3u);
  for (const auto& [name, row] : found) EXPECT_TRUE(name.startsWith(word)) << name.toStdString();
}

}  // namespace
}  // namespace kelmar::ui::testing_library
