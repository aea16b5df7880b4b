// The Library components through their QML: a card's and a row's clicks (Play only
// launches, anywhere else opens), Play only while hovered with quick launch, pill and
// badge sizes, the filter bar's selection, counts and disabled refresh, and the
// layout toggle; a never-run card, the advisory cards and the advisory panel in every
// language.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <QQuickItem>
#include <QQuickWindow>
#include <QColor>
#include <QList>
#include <QMetaObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QTest>

#include "AdvisoryKinds.h"
#include "localization/L10n.h"
#include "support/LanguageScope.h"
#include "support/TestSupport.h"
#include "ui/ComponentPages.h"
#include "ui/Contrast.h"
#include "ui/QmlHarness.h"
#include "ui/AccessibleTreeAudit.h"
#include "ui/TextAudit.h"
#include "ui/library/CompatibilityScreenState.h"
#include "ui/design/DesignEnvironment.h"

namespace kelmar::testing {
namespace {

class LibraryComponents : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
    ui::DesignEnvironment::instance().setReduceMotion(true);
  }

  QQuickItem* show(const QString& body, int width = 900, int height = 300) {
    QQuickItem* page = pages_.show(body, width, height, QStringLiteral("library/ComponentProbe.qml"));
    window = pages_.window;
    return page;
  }

  QQuickItem* find(const char* name) { return pages_.find(name); }

  // Until a frame begun after now has been shown (the render thread swaps it): what the
  // pointer revealed is on screen, as a person sees it before clicking.
  void frameShown() { EXPECT_TRUE(harness.waitForAFrameShown(window)); }

  QPoint centreOf(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  }

  QmlHarness harness;
  QQuickWindow* window = nullptr;
  ComponentPages pages_{harness};
};

TEST_F(LibraryComponents, CardAndRowOpenOnAClickAndPlayLaunchesOnly) {
  QQuickItem* page = show(QStringLiteral(
      "property int opens: 0\n"
      "property int launches: 0\n"
      "CompatibilityGameCard { objectName: \"card\"; x: 10; y: 10; width: 250; canQuickLaunch: true;\n"
      "  game: ({name: \"Portal 2\", status: 0, latestRunSummary: \"Today\", runCountSummary: \"3 runs\", artworkURL: \"\"})\n"
      "  onOpen: parent.opens += 1; onQuickLaunch: parent.launches += 1 }\n"
      "CompatibilityGameListRow { objectName: \"row\"; x: 0; y: 220; width: 900; canQuickLaunch: true;\n"
      "  game: ({name: \"Portal 2\", status: 0, latestRunSummary: \"Today\", runCountSummary: \"3 runs\", artworkURL: \"\"})\n"
      "  onOpen: parent.opens += 10; onQuickLaunch: parent.launches += 10 }"),
      900, 300);
  ASSERT_NE(page, nullptr);
  QQuickItem* card = find("card");
  QQuickItem* cardPlay = find("cardPlayButton");
  EXPECT_FALSE(cardPlay->isVisible()) << "no Play until hovered";
  QTest::mouseMove(window, QPoint(130, 60));
  ASSERT_TRUE(harness.waitFor([&] { return cardPlay->isVisible(); }));
  frameShown();
  EXPECT_EQ(cardPlay->height(), 28);
  EXPECT_EQ(cardPlay->y(), 48) << "48 from the card's top, over the artwork";
  QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(cardPlay));
  EXPECT_EQ(page->property("launches").toInt(), 1);
  EXPECT_EQ(page->property("opens").toInt(), 0) << "Play does not open the game";
  // The card's padding, away from every row of it, still opens.
  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(int(card->x() + 3), int(card->y() + card->height() - 3)));
  EXPECT_EQ(page->property("opens").toInt(), 1);

  QQuickItem* row = find("row");
  QQuickItem* rowPlay = find("rowPlayButton");
  EXPECT_EQ(row->height(), 64);
  QTest::mouseMove(window, QPoint(450, 250));
  ASSERT_TRUE(harness.waitFor([&] { return rowPlay->isVisible(); }));
  frameShown();
  EXPECT_EQ(int(rowPlay->mapToScene(QPointF(rowPlay->width(), 0)).x()), 900 - 14) << "meets the action column's edge";
  QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(rowPlay));
  EXPECT_EQ(page->property("launches").toInt(), 11);
  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(450, 250));
  EXPECT_EQ(page->property("opens").toInt(), 11);
}

TEST_F(LibraryComponents, HoveringWithoutQuickLaunchShowsNoPlay) {
  show(QStringLiteral(
      "CompatibilityGameCard { objectName: \"card\"; x: 10; y: 10; width: 250;\n"
      "  game: ({name: \"Celeste\", status: 4, latestRunSummary: \"\", runCountSummary: \"\", artworkURL: \"\"}) }"));
  QTest::mouseMove(window, QPoint(130, 60));
  ASSERT_TRUE(harness.waitFor([&] { return find("card")->property("isHovered").toBool(); }));
  // A card that cannot launch makes no Play at all.
  const auto* play = find("card")->findChild<QQuickItem*>(QStringLiteral("cardPlayButton"));
  EXPECT_TRUE(play == nullptr || !play->isVisible());
}

TEST_F(LibraryComponents, PillsAndBadgesKeepTheirHeightsAndWidths) {
  show(QStringLiteral(
      "CompatPill { objectName: \"regular\"; status: 0 }\n"
      "CompatPill { objectName: \"large\"; y: 40; status: 0; prominence: \"large\" }\n"
      "CompatibilityListReportView { objectName: \"logs\"; y: 80; state: \"logsReady\"; compact: true }\n"
      "CompatibilityListReportView { objectName: \"none\"; y: 120; state: \"none\"; compact: true }\n"
      "CompatibilityListReportView { objectName: \"noReport\"; y: 160; state: \"none\"; compact: false }"));
  EXPECT_EQ(find("regular")->height(), 20);
  EXPECT_EQ(find("large")->height(), 28);
  EXPECT_GT(find("large")->width(), find("regular")->width());
  EXPECT_EQ(find("logs")->height(), 20);
  EXPECT_EQ(find("none")->width(), 0) << "nothing to report over a card: no badge";
  EXPECT_FALSE(find("none")->isVisible());
  EXPECT_TRUE(find("noReport")->isVisible());
  EXPECT_EQ(find("noReport")->property("badge").toMap().value("kind").toString(), QStringLiteral("text"));
}

TEST_F(LibraryComponents, FilterBarSelectsCountsAndRefreshesOnlyWhenIdle) {
  QQuickItem* page = show(QStringLiteral(
      "property int refreshes: 0\n"
      "CompatibilityLibraryControls { objectName: \"bar\"; width: 900; isRefreshing: false;\n"
      "  filters: [{filter: \"all\", title: \"All\", count: 12345}, {filter: \"attention\", title: \"Attention\", count: 0}]\n"
      "  onRefreshRequested: parent.refreshes += 1 }"));
  QQuickItem* bar = find("bar");
  // The second filter button: click it by its accessible name's neighbourhood.
  QQuickItem* attention = findItem(bar, [](QQuickItem* item) {
    return item->property("selected").isValid() && item->property("modelData").toMap().value("filter") == "attention";
  });
  ASSERT_NE(attention, nullptr);
  QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(attention));
  EXPECT_EQ(bar->property("selection").toString(), QStringLiteral("attention"));
  EXPECT_TRUE(attention->property("selected").toBool());
  QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(attention));
  EXPECT_EQ(bar->property("selection").toString(), QStringLiteral("attention")) << "the same again";
  QQuickItem* count = findItem(bar, [](QQuickItem* item) { return item->property("text").toString() == "12345"; });
  EXPECT_NE(count, nullptr) << "digits without a grouping separator";

  // The refresh button is the last 30 points of the bar.
  const QPoint refresh(int(bar->width()) - 15, 15);
  QTest::mouseClick(window, Qt::LeftButton, {}, refresh);
  EXPECT_EQ(page->property("refreshes").toInt(), 1);
  bar->setProperty("isRefreshing", true);
  harness.processEventsFor(std::chrono::milliseconds(20));
  QTest::mouseClick(window, Qt::LeftButton, {}, refresh);
  EXPECT_EQ(page->property("refreshes").toInt(), 1) << "disabled while refreshing";

  // The layout toggle: list, then grid again, each written to the binding.
  QQuickItem* list = findItem(bar, [](QQuickItem* item) {
    return item->property("modelData").toMap().value("id") == "list";
  });
  ASSERT_NE(list, nullptr);
  QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(list));
  EXPECT_EQ(bar->property("layout").toString(), QStringLiteral("list"));
  EXPECT_EQ(list->width(), 28);
  EXPECT_EQ(list->height(), 26);
}

TEST_F(LibraryComponents, SortMenuOffersTheOrdersInTwoSectionsWithTheNote) {
  show(QStringLiteral(
      "CompatibilityLibraryControls { objectName: \"bar\"; width: 900; sortOrder: \"oldestFirst\"; filters: [] }"), 900,
       400);
  QQuickItem* bar = find("bar");
  QObject* menu = bar->findChild<QObject*>(QStringLiteral("sortMenu"));
  ASSERT_NE(menu, nullptr);
  QMetaObject::invokeMethod(menu, "open");
  harness.processEventsFor(std::chrono::milliseconds(50));
  QStringList texts;
  QList<bool> checked, enabled;
  const int count = menu->property("count").toInt();
  for (int i = 0; i < count; ++i) {
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
    if (!item || item->property("text").toString().isEmpty()) continue;  // separators
    texts << item->property("text").toString();
    checked << item->property("checked").toBool();
    enabled << item->property("enabled").toBool();
    // Each line whole: the menu is as wide as its widest.
    QQuickItem* line = findItem(item, [](QQuickItem* i) { return i->objectName() == QLatin1String("menuItemText"); });
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->property("truncated").toBool()) << line->property("text").toString().toStdString() << " is cut";
  }
  EXPECT_EQ(texts, (QStringList{"Name", "Name A–Z", "Name Z–A", "Last run", "Recently run", "Least recently run",
                                "Games never run stay at the end"}));
  EXPECT_EQ(checked, (QList<bool>{false, false, false, false, false, true, false})) << "only the current order";
  EXPECT_EQ(enabled, (QList<bool>{false, true, true, false, true, true, false})) << "headers and the note are no commands";
  QMetaObject::invokeMethod(menu, "close");
}

// The sort menu by keys alone: Space opens it on "Sort games", the arrows move past the
// headers, Return picks the order and Escape leaves it; either way the focus is back on
// "Sort games" and the menu is shut.
TEST_F(LibraryComponents, SortMenuByKeysPicksWithReturnLeavesWithEscapeAndGivesTheFocusBack) {
  show(QStringLiteral(
      "CompatibilityLibraryControls { objectName: \"bar\"; width: 900; sortOrder: \"oldestFirst\"; filters: [] }"), 900,
       400);
  QQuickItem* bar = find("bar");
  QQuickItem* button = find("sortButton");
  QObject* menu = bar->findChild<QObject*>(QStringLiteral("sortMenu"));
  ASSERT_NE(button, nullptr);
  ASSERT_NE(menu, nullptr);
  const struct {
    const char* name;
    std::vector<Qt::Key> moves;
    Qt::Key leave;
    const char* order;
  } rows[] = {
      {"first order, Return", {Qt::Key_Down}, Qt::Key_Return, "nameAscending"},
      {"past a header, Return", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}, Qt::Key_Return, "recentFirst"},
      {"Escape keeps the order", {Qt::Key_Down, Qt::Key_Down}, Qt::Key_Escape, "recentFirst"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    button->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(harness.waitFor([&] { return menu->property("opened").toBool(); }));
    for (const Qt::Key key : row.moves) QTest::keyClick(window, key);
    QTest::keyClick(window, row.leave);
    ASSERT_TRUE(harness.waitFor([&] { return !menu->property("visible").toBool(); }));
    EXPECT_EQ(bar->property("sortOrder").toString(), QLatin1String(row.order));
    ASSERT_TRUE(harness.waitFor([&] { return button->hasActiveFocus(); }))
        << "focus on " << (window->activeFocusItem() ? window->activeFocusItem()->metaObject()->className() : "nothing");
  }
}

// The sort menu in both appearances: the menu is the page's surface (dark in the dark
// appearance), the keyboard's row stands out at least 3:1 from it with its ring drawn,
// and the current order's check mark stands out from what it is drawn on, highlighted
// or not.
TEST_F(LibraryComponents, SortMenuFollowsTheAppearanceAndItsHighlightAndCheckStandOut) {
  const auto rgba = [](const QColor& c) { return ui::Rgba{c.redF(), c.greenF(), c.blueF(), 1}; };
  for (const ui::Appearance appearance : {ui::Appearance::light, ui::Appearance::dark}) {
    SCOPED_TRACE(appearance == ui::Appearance::dark ? "dark" : "light");
    ui::DesignEnvironment::instance().setAppearance(appearance);
    show(QStringLiteral(
        "CompatibilityLibraryControls { objectName: \"bar\"; width: 900; sortOrder: \"nameDescending\"; filters: [] }"),
         900, 400);
    QQuickItem* bar = find("bar");
    QObject* menu = bar->findChild<QObject*>(QStringLiteral("sortMenu"));
    ASSERT_NE(menu, nullptr);
    find("sortButton")->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(harness.waitFor([&] { return menu->property("opened").toBool(); }));
    auto* background = qvariant_cast<QQuickItem*>(menu->property("background"));
    ASSERT_NE(background, nullptr);
    const QColor drawnMenu = background->property("color").value<QColor>();
    const ui::Rgba surface = ui::KelmarDesign::surface().resolve(appearance);
    EXPECT_EQ(drawnMenu.name(), QColor::fromRgbF(float(surface.red), float(surface.green), float(surface.blue)).name())
        << "the menu follows the appearance";
    const ui::Rgba menuColour = rgba(drawnMenu);

    const auto rowAt = [&](int index) {
      QQuickItem* item = nullptr;
      QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
      return item;
    };
    const auto child = [](QQuickItem* row, const char* name) {
      return findItem(row, [&](QQuickItem* item) { return item->objectName() == QLatin1String(name); });
    };
    // Rows: 0 "Name", 1 "Name A–Z", 2 "Name Z–A" (current).
    QQuickItem* current = rowAt(2);
    ASSERT_NE(current, nullptr);
    QQuickItem* check = child(current, "menuItemCheck");
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->isVisible());
    EXPECT_GE(testing::contrast(rgba(check->property("color").value<QColor>()), menuColour), 3.0)
        << "the check on the menu";

    for (const int down : {1, 2}) {
      QTest::keyClick(window, Qt::Key_Down);
      QQuickItem* highlighted = rowAt(down);
      ASSERT_TRUE(harness.waitFor([&] { return highlighted->property("highlighted").toBool(); })) << down;
      QQuickItem* fill = child(highlighted, "menuItemHighlight");
      QQuickItem* ring = child(highlighted, "focusRing");
      ASSERT_NE(fill, nullptr);
      ASSERT_NE(ring, nullptr);
      EXPECT_TRUE(fill->isVisible());
      EXPECT_TRUE(ring->isVisible());
      EXPECT_GT(ring->property("border").value<QObject*>()->property("width").toReal(), 0);
      const ui::Rgba fillColour = rgba(fill->property("color").value<QColor>());
      EXPECT_GE(testing::contrast(fillColour, menuColour), 3.0) << "the highlight on the menu";
      EXPECT_GE(testing::contrast(rgba(ring->property("border").value<QObject*>()->property("color").value<QColor>()),
                                  menuColour),
                3.0)
          << "the ring on the menu";
      QQuickItem* text = child(highlighted, "menuItemText");
      EXPECT_EQ(text->property("textFormat").toInt(), int(Qt::PlainText));
      EXPECT_GE(testing::contrast(rgba(text->property("color").value<QColor>()), fillColour), 4.5)
          << "the text on the highlight";
      if (down == 2) {
        EXPECT_GE(testing::contrast(rgba(check->property("color").value<QColor>()), fillColour), 3.0)
            << "the check on the highlight";
      }
    }
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(harness.waitFor([&] { return !menu->property("visible").toBool(); }));
  }
  ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
}

TEST_F(LibraryComponents, ListMakesOnlyTheRowsInTheVisiblePartOfThePage) {
  QQuickItem* page = show(QStringLiteral(
      "Flickable { id: scroller; objectName: \"scroller\"; width: 900; height: 300; contentHeight: list.height + 100\n"
      "  Item { width: 1; height: 100 }\n"
      "  CompatibilityGameList { id: list; y: 100; width: 900; viewport: scroller\n"
      "    games: Array.from({length: 100}, (v, i) => ({id: String(i), name: \"Game \" + i, status: 0,\n"
      "      latestRunSummary: \"\", runCountSummary: \"\", artworkURL: \"\"}))\n"
      "    row: CompatibilityGameListRow { game: modelData } } }"),
      900, 300);
  ASSERT_NE(page, nullptr);
  QQuickItem* scroller = find("scroller");
  const auto madeRows = [&] {
    int rows = 0;
    findItem(scroller, [&](QQuickItem* item) {
      if (QString::fromLatin1(item->metaObject()->className()).startsWith("CompatibilityGameListRow")) ++rows;
      return false;
    });
    return rows;
  };
  // 300 visible: 100 above the list, its 32 header, so about three rows of 64.
  EXPECT_GE(madeRows(), 2);
  EXPECT_LE(madeRows(), 5) << "only the rows in view are made";
  scroller->setProperty("contentY", 100 + 32 + 64.5 * 50);
  harness.processEventsFor(std::chrono::milliseconds(30));
  EXPECT_LE(madeRows(), 6) << "the rows scrolled out go";
  const QVariant fiftieth = findItem(scroller, [](QQuickItem* item) {
    return QString::fromLatin1(item->metaObject()->className()).startsWith("CompatibilityGameListRow") &&
           item->property("game").toMap().value("name") == "Game 50";
  }) != nullptr;
  EXPECT_TRUE(fiftieth.toBool()) << "the rows scrolled into view are made";
}

// A game never run, on a card of the grid's narrowest column, in every language: its
// run count and its last run are whole beside the widest pill it takes (the last run on
// a line of its own where both do not fit), and whole to assistive technology.
TEST_F(LibraryComponents, ANeverRunCardShowsItsTextsWholeInEveryLanguage) {
  LanguageScope language;
  for (const std::string& id : everyLanguageID()) {
    SCOPED_TRACE(id);
    language.choose(id);
    const QString runs = QString::fromStdString(localization::L10n::format("%d runs", {0}));
    QQuickItem* page = show(QStringLiteral("CompatibilityGameCard { x: 10; y: 10; width: %1;\n"
                                           "  game: ({name: \"Celeste\", status: %2, latestRunSummary: \"Not run\",\n"
                                           "          runCountSummary: \"%3\", artworkURL: \"\"}) }")
                                .arg(ui::LibraryListRules::kGridColumnMinimum)
                                .arg(4)  // Untested, the status of a game with no run
                                .arg(runs),
                            300, 300);
    ASSERT_NE(page, nullptr);
    for (const auto& fault : auditTexts(page)) ADD_FAILURE() << fault;
    QQuickItem* status = find("cardLatestRun");
    ASSERT_NE(status, nullptr);
    const QString whole = QString::fromStdString(localization::L10n::tr("Not run"));
    EXPECT_EQ(status->property("text").toString(), whole);
    QObject* accessible = nullptr;
    for (QObject* child : status->children()) {
      if (child->inherits("QQuickAccessibleAttached")) accessible = child;
    }
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->property("name").toString(), whole);
  }
}

// The advisory card of every kind in every language and both appearances, as the
// gallery lays them out side by side, and the floating panel around a card that asks
// and one that tells: every text whole, inside its card, clear of the others and drawn,
// and the panel as tall as its card. One load of each per language (the cards' own
// texts are looked up as their bindings are made).
TEST_F(LibraryComponents, AdvisoryCardsAndThePanelShowTheirTextsWholeInEveryLanguage) {
  LanguageScope chosen;
  auto& environment = ui::DesignEnvironment::instance();
  const auto name = [](ui::Appearance appearance) { return appearance == ui::Appearance::dark ? "dark" : "light"; };
  for (const std::string& language : everyLanguageID()) {
    SCOPED_TRACE(language);
    chosen.choose(language);
    const QVariantMap cards = cardsOfEveryKind();
    QObject* page = harness.load(advisoryCardsScene(), cards);
    ASSERT_NE(page, nullptr);
    QQuickWindow* shown = harness.show(page);
    ASSERT_NE(shown, nullptr);
    // The texts only: eleven cards side by side repeat their buttons' names, which one
    // panel never does (its accessible tree is read below).
    for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
      environment.setAppearance(appearance);
      harness.processEventsFor(std::chrono::milliseconds(30));
      for (const auto& fault : auditTexts(shown->contentItem()))
        ADD_FAILURE() << language << " advisory cards " << name(appearance) << ": " << fault;
    }
    shown->hide();

    // The launch failure's card (a message, the upper button) and the WebView2 update's
    // (it asks, with the licence link and two buttons).
    const QVariantList contents = cards.value("contents").toList();
    const QVariantList opens = cards.value("showsOpenGame").toList();
    QObject* panel = harness.loadModuleFile(QStringLiteral("library/CompatibilityAdvisoryPanel.qml"),
                                            {{"content", contents.value(1)}, {"showsOpenGame", opens.value(1)}});
    ASSERT_NE(panel, nullptr);
    QQuickWindow* window = harness.show(panel);
    ASSERT_NE(window, nullptr);
    for (const qsizetype i : {qsizetype(1), contents.size() - 1}) {
      panel->setProperty("content", contents.value(i));
      panel->setProperty("showsOpenGame", opens.value(i));
      // The presenter gives the panel its appearance as `dark`.
      for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
        environment.setAppearance(appearance);
        panel->setProperty("dark", appearance == ui::Appearance::dark);
        harness.processEventsFor(std::chrono::milliseconds(30));
        EXPECT_GE(window->height() + 1.0, panel->property("cardHeight").toDouble())
            << "card " << i << ": the panel holds the whole card";
        for (const auto& fault : auditTexts(window->contentItem()))
          ADD_FAILURE() << language << " advisory panel, card " << i << " " << name(appearance) << ": " << fault;
        if (isGalleryLanguage(language)) {
          const std::string picture = std::string("advisory-panel-") + (i == 1 ? "launch-failure" : "webview2-update") +
                                      "-" + language + "-" + name(appearance) + ".png";
          EXPECT_FALSE(grabToPng(*window, binaryDir() / "ui-gallery" / picture).isNull()) << picture;
        }
      }
      if (language == "en")
        for (const auto& fault : auditAccessibleTree(window->contentItem()))
          ADD_FAILURE() << "advisory panel, card " << i << ": " << fault;
    }
    window->hide();
    environment.setAppearance(ui::Appearance::light);
  }
}

}  // namespace
}  // namespace kelmar::testing
