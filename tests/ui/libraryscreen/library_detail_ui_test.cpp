// A game opened from the Library page shows its own detail page, made for that game
// with the Play flow and installer the composition hands over: the banner, the
// graphics backend row and the back button are found by their accessible names, back
// returns to the list and drops the page, Quick Play's automatic launch reaches the
// Play flow once, one click on a card or row opens its page without playing unless Play
// was on screen under it, and a change of the Play flow reaches the page
// (<build>/ui-gallery/library-screen-detail-{light,dark}.png).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

#include <string>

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
  QQuickItem* back = named(page, "Back to Library");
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

// A game's card or row shows Play under the pointer. One click on the spot where Play
// would show, with the pointer arriving there with the click (a pointer that jumps, a
// tap), opens the game's page and plays nothing: Play takes the pointer only once it has
// been on screen. A Play shown under a resting pointer still starts the game.
TEST_F(LibraryDetailPage, OneClickOnAGameOpensItsPageAndOnlyAPlayOnScreenStartsIt) {
  struct Case {
    const char* layout;
    const char* playDrawing;
    bool pointerRests;  // before the click, until a frame showed Play
    int plays;
  };
  for (const Case& c : {Case{"grid", "cardPlayButton", false, 0}, Case{"list", "rowPlayButton", false, 0},
                        Case{"grid", "cardPlayButton", true, 1}, Case{"list", "rowPlayButton", true, 1}}) {
    SCOPED_TRACE(std::string(c.layout) + (c.pointerRests ? ", pointer resting" : ", pointer arriving"));
    opened.clear();
    lastPlay = nullptr;
    auto screen = makeScreen();
    const auto game = showPlannedGame(harness, *screen);
    ASSERT_FALSE(game.isEmpty());
    screen->setLayout(c.layout);
    settle(harness);
    QQuickItem* tile = named(root, game.value("name").toString());
    ASSERT_NE(tile, nullptr);
    QQuickItem* drawing = kelmar::testing::findItem(tile, [&](QQuickItem* item) { return item->objectName() == c.playDrawing; });
    ASSERT_NE(drawing, nullptr);
    ASSERT_FALSE(drawing->isVisible());
    const QPoint spot = drawing->mapToScene(QPointF(drawing->width() / 2, drawing->height() / 2)).toPoint();
    ASSERT_TRUE(window->contentItem()->contains(spot));

    QTest::mouseMove(window, QPoint(1, 1));
    if (c.pointerRests) {
      QTest::mouseMove(window, spot);
      ASSERT_TRUE(drawing->isVisible());
      // A frame begun after the move has been shown.
      ASSERT_TRUE(harness.waitForAFrameShown(window));
    }
    // Press and release at the spot; Qt moves the pointer there first, as with a mouse.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, spot);
    ASSERT_TRUE(harness.waitFor([&] { return detailPage(game) != nullptr; }));
    settle(harness);
    EXPECT_EQ(opened, (std::vector<std::uint64_t>{game.value("steamAppID").toULongLong()}));
    ASSERT_NE(lastPlay, nullptr);
    EXPECT_EQ(lastPlay->plays, c.plays);
    EXPECT_FALSE(screen->view().value("autoLaunchRequested").toBool());
  }
}


// Play on a game whose WebView2 install awaits the user's answer asks the gateway for
// the confirmation, unless the floating panel over Steam already shows the install card.
TEST_F(LibraryDetailPage, PlayAsksForTheWebView2ConfirmationOnlyWhileThePanelOverSteamDoesNotShowIt) {
  auto screen = makeScreen();
  const auto game = showPlannedGame(harness, *screen);
  ASSERT_FALSE(game.isEmpty());
  const auto appID = game.value("steamAppID").toULongLong();
  screen->open(game.value("steamAppID").toString());
  auto* model = qobject_cast<GameDetailPageModel*>(screen->detailPage());
  ASSERT_NE(model, nullptr);
  ASSERT_NE(lastWebView2, nullptr);
  lastWebView2->phaseValue = webview2::WebView2InstallPhase::AwaitingConfirmation{};

  advisoryPanelShowsWebView2 = true;
  model->bannerAction("play");
  EXPECT_TRUE(webView2Confirmations.empty());

  advisoryPanelShowsWebView2 = false;
  model->bannerAction("play");
  EXPECT_EQ(webView2Confirmations, (std::vector<std::uint64_t>{appID}));
  EXPECT_EQ(lastPlay->plays, 0);
  settle(harness);
}


// "Report this run" on a crashed run asks the gateway's report creation for that run;
// the gateway's report arriving for it opens the gateway's review panel once, and the
// panel closing ends the page's presentation.
TEST_F(LibraryDetailPage, ARunsReportGoesThroughTheGatewaysCreationAndOpensItsReviewPanel) {
  std::vector<std::string> asked;
  std::optional<reports::DiagnosticsFailureReport> pending;
  reportsGateway.pendingFailureReport = [&] { return pending; };
  reportsGateway.onReportRun = [&](const history::LocalCompatibilityRunSession& session,
                                   const CompatibilityGameSummary& game, const std::optional<launch::LaunchSnapshot>&) {
    asked.push_back(std::to_string(game.steamAppID()) + ":" + session.id);
  };
  auto screen = makeScreen();
  window = show(harness, *screen, 30);
  ASSERT_NE(window, nullptr);
  // The stand-in library's first game crashed on its run.
  const auto games = screen->view().value("games").toList();
  QVariantMap game;
  for (const auto& entry : games)
    if (entry.toMap().value("steamAppID").toULongLong() == StandInLibrary::games(30).front().appID) game = entry.toMap();
  ASSERT_FALSE(game.isEmpty());
  click(*window, named(root, game.value("name").toString()), 0.3);
  ASSERT_TRUE(harness.waitFor([&] { return detailPage(game) != nullptr; }));
  QQuickItem* report = nullptr;
  ASSERT_TRUE(harness.waitFor([&] { return (report = named(detailPage(game), "Report this run")) != nullptr; }));
  click(*window, report);
  ASSERT_TRUE(harness.waitFor([&] { return !asked.empty(); }));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked.front().substr(0, asked.front().find(':')), game.value("steamAppID").toString().toStdString());
  auto* reports = screen->state()->failureReports();
  ASSERT_TRUE(reports->preparingReportDedupeKey());

  // The gateway's creation selects the report of that run.
  reports::DiagnosticsFailureReport made;
  made.id = "report-1";
  made.dedupeKey = *reports->preparingReportDedupeKey();
  pending = made;
  screen->gatewayChanged();
  ASSERT_TRUE(harness.waitFor([&] { return reports->activeReport().has_value(); }));
  EXPECT_EQ(reviewsPresented, 1);
  reviewPresented = true;
  screen->gatewayChanged();
  screen->gatewayChanged();
  EXPECT_EQ(reviewsPresented, 1) << "the panel opens once per report";

  // "Later" in the panel.
  reviewPresented = false;
  screen->gatewayChanged();
  EXPECT_FALSE(reports->activeReport());
  EXPECT_EQ(reviewsPresented, 1);
}

}  // namespace
}  // namespace kelmar::ui::testing_library
