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
#include "support/LanguageScope.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/design/KelmarBackgrounds.h"
#include "ui/detail/qml/GameDetailPageModel.h"

namespace kelmar::testing {
namespace {
namespace detail_page_ui_test {

namespace fs = std::filesystem;
using namespace std::chrono;
using history::LocalCompatibilityRunRecord;
using history::LocalCompatibilityRunSession;
using Plan = graphics::plans::GraphicsBackendPlan;
using Time = system_clock::time_point;
using Phase = webview2::WebView2InstallPhase;

const Time kNoon = Time{seconds{1773144000}};  // 2026-03-10 12:00 UTC

LocalCompatibilityRunSession run(int n, Time startedAt, bool failed) {
  LocalCompatibilityRunRecord r;
  r.steamAppID = 620;
  r.processID = 100 + n;
  r.id = "r" + std::to_string(n);
  r.executableName = "portal2.exe";
  r.executablePath = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Portal 2\\portal2.exe";
  r.startedAt = startedAt;
  r.endedAt = startedAt + minutes(3 + n % 50);
  r.durationSeconds = 60.0 * (3 + n % 50) + n % 60;
  r.exitCode = failed ? -1073741819 : 0;
  if (failed) r.failureCategory = history::DiagnosticsFailureCategory::graphicsBackendFailure;
  if (n % 3 == 0) r.highResolution = history::HighResolutionRunMode::on;
  if (n % 4 == 0) r.msync = history::HighResolutionRunMode::on;
  LocalCompatibilityRunSession s;
  s.id = "session-" + std::to_string(1000 + n);
  s.steamAppID = 620;
  s.startedAt = startedAt;
  s.endedAt = r.endedAt;
  s.durationSeconds = r.durationSeconds;
  s.records.push_back(r);
  return s;
}

std::vector<LocalCompatibilityRunSession> runs(int count, int failEvery) {
  std::vector<LocalCompatibilityRunSession> out;
  for (int n = 0; n < count; ++n) out.push_back(run(n, kNoon - hours(1) - hours(9 * n), failEvery > 0 && n % failEvery == 1));
  return out;
}

Plan plan() {
  Plan p;
  p.steamAppID = 620;
  p.gameName = "Portal 2";
  return p;
}

ui::GameDetailPageInputs inputs(std::vector<LocalCompatibilityRunSession> sessions, ui::CompatibilityStatus status,
                                std::optional<Plan> backendPlan, std::optional<fs::path> folder = std::nullopt) {
  std::optional<library::SteamInstalledGame> installed;
  if (folder) {
    library::SteamInstalledGame game;
    game.appID = 620;
    game.name = "Portal 2";
    game.libraryURL = folder->parent_path().parent_path().parent_path();
    game.installDir = folder->filename().string();
    installed = game;
  }
  ui::GameDetailPageInputs in;
  in.game = ui::CompatibilityGameSummary(620, "Portal 2", status, "", "", installed, std::move(sessions), std::nullopt,
                                         std::nullopt, backendPlan);
  in.backendPlan = backendPlan;
  in.steamState = core::SteamGatewaySteamState::running;
  return in;
}

QUrl galleryFile() {
  return QUrl::fromLocalFile(QString::fromStdString((sourceDir() / "tests" / "ui" / "gallery" / "GameDetailGallery.qml").string()));
}

ui::DetailDateEnvironment dates() { return {[] { return kNoon; }, std::string("UTC"), std::string("en_US")}; }

struct Fixture {
  const char* name;
  ui::GameDetailPageInputs in;
  std::optional<Phase> webView2Phase;
  webview2::WebView2Readiness readiness = webview2::WebView2Readiness::notRequired;
  ui::GamePlayPhase playPhase = ui::GamePlayPhase::idle();
};

std::vector<Fixture> fixtures() {
  std::vector<Fixture> out;
  out.push_back({"no-plan", inputs(runs(3, 0), ui::CompatibilityStatus::tested, std::nullopt)});

  auto webView2 = inputs({}, ui::CompatibilityStatus::untested, plan());
  webView2.recipePresentation = ui::CompatibilityRecipePresentation{ui::CompatibilityRecipePresentation::State::pending, {}, false};
  webView2.runtimeProfilePresentation = ui::CompatibilityRuntimeProfilePresentation{
      ui::CompatibilityRuntimeProfilePresentation::State::blocked(ui::RuntimeProfileBlocker::noSteamAccounts), true, false,
      std::nullopt};
  out.push_back({"webview2", webView2, Phase::AwaitingConfirmation{}, webview2::WebView2Readiness::needsInstall});

  auto many = inputs(runs(300, 4), ui::CompatibilityStatus::attention, plan());
  const auto& sessions = many.game->runs();
  many.reportDedupeKeys.uploaded.insert(ui::CompatibilityReportPresentation::dedupeKey(sessions[5], ui::LinkedLaunchSnapshots{}));
  many.preparingReportDedupeKey = ui::CompatibilityReportPresentation::dedupeKey(sessions[9], ui::LinkedLaunchSnapshots{});
  many.recipePresentation = ui::CompatibilityRecipePresentation{ui::CompatibilityRecipePresentation::State::active, {}, false};
  out.push_back({"history", many});

  auto running = inputs(runs(4, 0), ui::CompatibilityStatus::playable, plan());
  out.push_back({"running", running, std::nullopt, webview2::WebView2Readiness::notRequired, ui::GamePlayPhase::running()});
  return out;
}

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
  for (auto& f : fixtures()) {
    SCOPED_TRACE(f.name);
    auto& s = *shown.emplace_back(std::make_unique<Shown>());
    s.webView2.phaseValue = f.webView2Phase;
    s.webView2.readinessValue = f.readiness;
    s.play.phaseValue = f.playPhase;
    s.model = std::make_unique<ui::GameDetailPageModel>(s.play, s.webView2, ui::GameDetailPageCallbacks{});
    s.model->setDateEnvironmentForTesting(dates());
    s.model->setInputs(f.in);
    QObject* page = harness.load(galleryFile(), {{"model", QVariant::fromValue(static_cast<QObject*>(s.model.get()))}});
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

TEST_F(GameDetailPageWindow, JapaneseTextsWrapInsideThePage) {
  LanguageScope language;
  language.choose("ja");
  auto f = fixtures()[1];
  webView2.phaseValue = f.webView2Phase;
  webView2.readinessValue = f.readiness;
  ui::GameDetailPageModel model(play, webView2, {});
  model.setDateEnvironmentForTesting(dates());
  model.setInputs(f.in);
  QObject* page = harness.load(galleryFile(), {{"model", QVariant::fromValue(static_cast<QObject*>(&model))}});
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
  model.setInputs(inputs(runs(2, 0), ui::CompatibilityStatus::tested, plan()));
  QObject* page = harness.load(galleryFile(), {{"model", QVariant::fromValue(static_cast<QObject*>(&model))}});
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
  model.setInputs(inputs(runs(2, 0), ui::CompatibilityStatus::tested, plan()));
  QObject* page = harness.load(galleryFile(), {{"model", QVariant::fromValue(static_cast<QObject*>(&model))},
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
  model.setInputs(inputs({}, ui::CompatibilityStatus::untested, plan(), folder));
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
