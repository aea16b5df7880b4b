// The game detail page in the window: the gallery's pictures for the fixtures (no plan,
// a WebView2 game asking to install, 300 sessions with failures, a running game) in both
// appearances and in Japanese; the history list makes only its visible rows; the back
// button and Escape close; the folder button on a folder swapped for a file opens
// nothing and logs.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "DetailFakes.h"
#include "DetailPageFixtures.h"
#include "support/LanguageScope.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"
#include "ui/KeyboardWalk.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/design/KelmarBackgrounds.h"
#include "ui/detail/qml/GameDetailPageModel.h"

namespace kelmar::testing {
namespace {
namespace detail_page_ui_test {

namespace fs = std::filesystem;
using namespace std::chrono;

// Counts the history rows that exist as items.
int madeRows(QQuickItem* root) {
  int rows = 0;
  findItem(root, [&](QQuickItem* item) {
    if (QString::fromLatin1(item->metaObject()->className()).startsWith("CompatibilityRunRow")) ++rows;
    return false;
  });
  return rows;
}

class GameDetailPageWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& environment = ui::DesignEnvironment::instance();
    environment.setReduceMotion(true);
    environment.setAppearance(ui::Appearance::light);
    ui::TolmField::setLaunchSeedForTesting(0x5EEDC0FFEE123457ull);
  }
  QmlHarness harness;
  FakePlay play;
  FakeWebView2 webView2;
};

// While Play waits for the game the page asks for a run-history import every 2 s; the
// import's run of the game, begun after the request, ends the wait once, enables Play
// and stops the imports.
TEST_F(GameDetailPageWindow, WhilePlayWaitsImportsFindTheShortRunAndEnablePlay) {
  int imports = 0, finished = 0;
  ui::GameDetailPageCallbacks callbacks;
  callbacks.onImportRuns = [&] { ++imports; };
  callbacks.onRunFinished = [&] { ++finished; };
  ui::GameDetailPageModel model(play, webView2, callbacks);
  model.setDateEnvironmentForTesting(detailpage::dates());
  const auto request = detailpage::kNoon - minutes(1);
  model.setInputs(detailpage::inputs(detailpage::runs(2, 0), ui::CompatibilityStatus::tested, detailpage::plan()));
  // Play offered and enabled, or not.
  const auto playEnabled = [&] {
    for (const auto& button : model.view().value("banner").toMap().value("actions").toList()) {
      const auto map = button.toMap();
      if (map.value("kind").toString() == "play") return !map.value("isDisabled").toBool();
    }
    return false;
  };
  play.phaseValue = ui::GamePlayPhase::requested();
  play.requestedAtValue = request;
  model.refresh();
  EXPECT_FALSE(playEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return imports >= 2; }, 10000));
  EXPECT_EQ(finished, 0) << "older runs do not end the wait";
  auto sessions = detailpage::runs(2, 0);
  auto shortRun = detailpage::run(7, request + seconds(1), true);
  shortRun.endedAt = shortRun.startedAt;
  shortRun.durationSeconds = 0;
  sessions.insert(sessions.begin(), shortRun);
  model.setInputs(detailpage::inputs(sessions, ui::CompatibilityStatus::attention, detailpage::plan()));
  EXPECT_EQ(play.phaseValue, ui::GamePlayPhase::idle());
  EXPECT_EQ(play.recorded, 1);
  EXPECT_EQ(finished, 1);
  model.refresh();
  EXPECT_TRUE(playEnabled());
  EXPECT_EQ(static_cast<ui::GameDetailRunsModel*>(model.runs())->rowCount({}), 3);
}

TEST_F(GameDetailPageWindow, GalleryRendersEachFixtureInBothAppearances) {
  const auto folder = binaryDir() / "ui-gallery";
  auto& environment = ui::DesignEnvironment::instance();
  // Each fixture's objects live as long as its page, which the harness keeps.
  struct Shown {
    FakePlay play;
    FakeWebView2 webView2;
    std::unique_ptr<ui::GameDetailPageModel> model;
  };
  std::vector<std::unique_ptr<Shown>> shown;
  for (auto& f : detailpage::fixtures()) {
    SCOPED_TRACE(f.name);
    auto& s = *shown.emplace_back(std::make_unique<Shown>());
    s.webView2.phaseValue = f.webView2Phase;
    s.webView2.readinessValue = f.readiness;
    s.play.phaseValue = f.playPhase;
    s.model = std::make_unique<ui::GameDetailPageModel>(s.play, s.webView2, ui::GameDetailPageCallbacks{});
    s.model->setDateEnvironmentForTesting(detailpage::dates());
    s.model->setInputs(f.in);
    QObject* page = harness.load(detailpage::galleryFile(), {{"model", QVariant::fromValue(static_cast<QObject*>(s.model.get()))}});
    ASSERT_NE(page, nullptr);
    QQuickWindow* window = harness.show(page);
    ASSERT_NE(window, nullptr);
    harness.processEventsFor(milliseconds(150));
    EXPECT_FALSE(grabToPng(*window, folder / (std::string("game-detail-") + f.name + "-light.png")).isNull());
    environment.setAppearance(ui::Appearance::dark);
    harness.processEventsFor(milliseconds(150));
    EXPECT_FALSE(grabToPng(*window, folder / (std::string("game-detail-") + f.name + "-dark.png")).isNull());
    environment.setAppearance(ui::Appearance::light);
    if (std::string(f.name) == "history") {
      // All 300 sessions are in the list, but only the rows on screen exist.
      auto* list = findItem(qobject_cast<QQuickItem*>(page), [](QQuickItem* i) { return i->objectName() == "runHistoryList"; });
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list->property("count").toInt(), 300);
      const int made = madeRows(qobject_cast<QQuickItem*>(page));
      EXPECT_GT(made, 0);
      EXPECT_LT(made, 60);
    }
    window->hide();
  }
}

// A history of 300 runs, of which only the rows in sight are made: Tab goes from the
// back button through the banner and the settings down to the oldest run's report
// button, the list scrolling along.
TEST_F(GameDetailPageWindow, EveryRunOfALongHistoryIsReachedByTab) {
  detailpage::Fixture history{};
  for (auto& f : detailpage::fixtures())
    if (std::string(f.name) == "history") history = f;
  ASSERT_TRUE(history.in.game.has_value());
  ui::GameDetailPageModel model(play, webView2, ui::GameDetailPageCallbacks{});
  model.setDateEnvironmentForTesting(detailpage::dates());
  model.setInputs(history.in);
  QObject* page = harness.load(detailpage::galleryFile(), {{"model", QVariant::fromValue(static_cast<QObject*>(&model))}});
  ASSERT_NE(page, nullptr);
  QQuickWindow* window = harness.show(page);
  ASSERT_NE(window, nullptr);
  harness.processEventsFor(milliseconds(100));
  ASSERT_LT(madeRows(qobject_cast<QQuickItem*>(page)), 60);
  const auto walk = tabWalk(harness, *window, false, 400);
  ASSERT_LT(walk.size(), 400u) << "Tab never came back to where it started";
  expectNamedAndRinged(walk);
  expectOnceInReadingOrder(walk);
  ASSERT_FALSE(walk.empty());
  EXPECT_EQ(walk.front().name, "Back to Library");
  // One failed run in four has its report button, but the one sent and the one being
  // prepared.
  std::size_t reports = 0;
  for (const auto& stop : walk) reports += stop.name == "Report this run" ? 1 : 0;
  EXPECT_EQ(reports, 73u);
}

TEST_F(GameDetailPageWindow, JapaneseTextsWrapInsideThePage) {
  LanguageScope language;
  language.choose("ja");
  auto f = detailpage::fixtures()[1];
  webView2.phaseValue = f.webView2Phase;
  webView2.readinessValue = f.readiness;
  ui::GameDetailPageModel model(play, webView2, {});
  model.setDateEnvironmentForTesting(detailpage::dates());
  model.setInputs(f.in);
  QObject* page = harness.load(detailpage::galleryFile(), {{"model", QVariant::fromValue(static_cast<QObject*>(&model))}});
  ASSERT_NE(page, nullptr);
  QQuickWindow* window = harness.show(page);
  ASSERT_NE(window, nullptr);
  harness.processEventsFor(milliseconds(150));
  EXPECT_FALSE(grabToPng(*window, binaryDir() / "ui-gallery" / "game-detail-webview2-ja.png").isNull());
}

TEST_F(GameDetailPageWindow, BackButtonAndEscapeCloseThePage) {
  int closes = 0;
  ui::GameDetailPageCallbacks callbacks;
  callbacks.onClose = [&] { ++closes; };
  ui::GameDetailPageModel model(play, webView2, callbacks);
  model.setInputs(detailpage::inputs(detailpage::runs(2, 0), ui::CompatibilityStatus::tested, detailpage::plan()));
  QObject* page = harness.load(detailpage::galleryFile(), {{"model", QVariant::fromValue(static_cast<QObject*>(&model))}});
  ASSERT_NE(page, nullptr);
  QQuickWindow* window = harness.show(page);
  ASSERT_NE(window, nullptr);
  auto* back = findItem(qobject_cast<QQuickItem*>(page), [](QQuickItem* i) { return i->objectName() == "detailBackButton"; });
  ASSERT_NE(back, nullptr);
  // A click in the margin, inside the rounded rectangle.
  QTest::mouseClick(window, Qt::LeftButton, {}, back->mapToScene(QPointF(3, 3)).toPoint());
  EXPECT_EQ(closes, 1);
  QTest::keyClick(window, Qt::Key_Escape);
  EXPECT_EQ(closes, 2);
  QTest::keyClick(window, Qt::Key_Escape, Qt::ShiftModifier);
  EXPECT_EQ(closes, 2);
}

TEST_F(GameDetailPageWindow, EscapeOverTheFixReleaseDialogCancelsTheDialogOnly) {
  int closes = 0;
  ui::GameDetailPageCallbacks callbacks;
  callbacks.onClose = [&] { ++closes; };
  ui::GameDetailPageModel model(play, webView2, callbacks);
  model.setInputs(detailpage::inputs(detailpage::runs(2, 0), ui::CompatibilityStatus::tested, detailpage::plan()));
  QObject* page = harness.load(detailpage::galleryFile(), {{"model", QVariant::fromValue(static_cast<QObject*>(&model))},
                                               {"showsFixRelease", true}});
  ASSERT_NE(page, nullptr);
  QQuickWindow* window = harness.show(page);
  ASSERT_NE(window, nullptr);
  QSignalSpy cancelled(page, SIGNAL(fixReleaseCancelled()));
  auto* dialog = findItem(qobject_cast<QQuickItem*>(page), [](QQuickItem* i) { return i->objectName() == "fixReleaseDialog"; });
  ASSERT_NE(dialog, nullptr);
  dialog->forceActiveFocus();
  QTest::keyClick(window, Qt::Key_Escape);
  EXPECT_EQ(cancelled.count(), 1);
  EXPECT_EQ(closes, 0);
}

TEST_F(GameDetailPageWindow, OpenGameFolderOnAFolderSwappedForAFileOpensNothing) {
  TempDir temp;
  const fs::path folder = temp / "steamapps" / "common" / "Portal 2";
  fs::create_directories(folder);
  ui::GameDetailPageModel model(play, webView2, {});
  QSignalSpy resolved(&model, &ui::GameDetailPageModel::gameFolderResolved);
  model.setInputs(detailpage::inputs({}, ui::CompatibilityStatus::untested, detailpage::plan(), folder));
  ASSERT_TRUE(harness.waitFor([&] { return resolved.count() > 0; }));
  ASSERT_EQ(model.gameFolder(), folder);
  EXPECT_TRUE(model.view().value("banner").toMap().value("hasFolder").toBool());
  // Steam's library now names a file where the folder was.
  fs::remove_all(folder);
  std::ofstream(folder) << "#!/bin/sh\necho opened\n";
  LogLines log;
  EXPECT_FALSE(model.openGameFolder());
  EXPECT_TRUE(log.contains("Open game folder: Finder refused Portal 2"));
}

}  // namespace detail_page_ui_test
}  // namespace
}  // namespace kelmar::testing
