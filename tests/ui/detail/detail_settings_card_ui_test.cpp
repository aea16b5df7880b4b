// The settings card in the window: the MetalFX row appears once the page's DLSS scan of
// the installed game has answered, in its place between the backend and recipe rows,
// and its switch asks the owner only for a change; the backend switch asks only for one
// of its two segments; the gallery's pictures
// (<build>/ui-gallery/game-detail-metalfx-{available,blocked}-{light,dark}.png, and
// game-detail-metalfx-protected-ja.png for the longest line).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "DetailFakes.h"
#include "graphics/plans/PlanFixtures.h"
#include "support/LanguageScope.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/detail/qml/GameDetailPageModel.h"

namespace kelmar::testing {
namespace {
namespace detail_settings_card_ui_test {

using namespace std::chrono;
using Plan = graphics::plans::GraphicsBackendPlan;

// The path is joined as a std::filesystem path and then turned into a file URL, so the QML is read
// from the source tree at run time.
QUrl galleryFile() {
  return QUrl::fromLocalFile(QString::fromStdString((sourceDir() / "tests" / "ui" / "gallery" / "GameDetailGallery.qml").string()));
}

// An installed D3D11 game whose runtime serves MetalFX, with its recipe row below.
ui::GameDetailPageInputs inputs(bool metalFXOn, bool runtimeReady) {
  // The flags are set just when asked for; otherwise the plan keeps what minimalPlan gave it. The
  // same plan goes into the game summary and into backendPlan. Tests that alter in.backendPlan
  // afterwards do so once in.game has been built, so they don't rebuild the summary.
  Plan plan = graphics::plans::testing::minimalPlan(620, "Portal 2");
  if (runtimeReady) plan.metalFXRuntimeReady = true;
  if (metalFXOn) plan.metalFXRequested = true;
  library::SteamInstalledGame installed;
  installed.appID = 620;
  installed.name = "Portal 2";
  installed.installDir = "Portal 2";
  installed.stateFlags = 4;
  ui::GameDetailPageInputs in;
  in.game = ui::CompatibilityGameSummary(620, "Portal 2", ui::CompatibilityStatus::playable, "", "", installed, {},
                                         std::nullopt, std::nullopt, plan);
  in.backendPlan = plan;
  in.recipePresentation = ui::CompatibilityRecipePresentation{ui::CompatibilityRecipePresentation::State::active, {}, false};
  return in;
}

// Gives an empty string for an item without an accessible interface, so a search by name can pass
// over plain items without a null check of its own.
QString accessibleName(QQuickItem* item) {
  auto* accessible = QAccessible::queryAccessibleInterface(item);
  return accessible ? accessible->text(QAccessible::Name) : QString();
}

// Reads the kinds from the view map that the QML page is fed with, top to bottom. A view without
// rows gives an empty list, not a failure.
QStringList rowOrder(const ui::GameDetailPageModel& model) {
  QStringList kinds;
  for (const auto& row : model.view().value("rows").toList()) kinds << row.toMap().value("kind").toString();
  return kinds;
}

class GameDetailMetalFXWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names are read through the accessibility interface, so it is switched on before a page is
    // loaded. The design environment is one shared instance: motion and appearance are set again
    // here because an earlier test may have left other values.
    QAccessible::setActive(true);
    auto& environment = ui::DesignEnvironment::instance();
    environment.setReduceMotion(true);
    environment.setAppearance(ui::Appearance::light);
  }
  // Builds a model whose scan has already answered, so callers can look at the rows at once. The
  // fake scanner ignores the game and reports shipsDLSS; both callbacks append to the fixture's
  // vectors, which lets a test compare the exact sequence of requests.
  std::unique_ptr<ui::GameDetailPageModel> page(ui::GameDetailPageInputs in, bool shipsDLSS) {
    ui::GameDetailPageCallbacks callbacks;
    callbacks.onSetMetalFX = [this](bool enabled) { requested.push_back(enabled); };
    callbacks.onUseDXMT = [this](bool useDXMT) { backends.push_back(useDXMT); };
    auto model = std::make_unique<ui::GameDetailPageModel>(play, webView2, std::move(callbacks));
    model->setDLSSScanner([shipsDLSS](const library::SteamInstalledGame&) {
      return std::optional<Plan::DLSSScan>(Plan::DLSSScan{std::nullopt, shipsDLSS});
    });
    // The spy must exist before setInputs, which starts the scan. The count is looked at first
    // because wait() sees just later signals: a scan that finished inside setInputs would
    // otherwise cost the full 10 seconds and fail.
    QSignalSpy scanned(model.get(), &ui::GameDetailPageModel::dlssScanFinished);
    model->setInputs(std::move(in));
    EXPECT_TRUE(scanned.count() == 1 || scanned.wait(10000));
    return model;
  }
  QmlHarness harness;
  FakePlay play;
  FakeWebView2 webView2;
  // Requests in the order they came. They add up over a test, so a test that loops over cases
  // clears them before acting.
  std::vector<bool> requested;
  std::vector<bool> backends;
};

// The third case is the subtle one: MetalFX is on, the runtime is not ready and no DLSS was found,
// yet the row stays, so a setting that is on can still be turned off. With the setting off, the
// scan's answer decides.
TEST_F(GameDetailMetalFXWindow, TheRowFollowsTheScanAndItsSwitchAsksOnlyForAChange) {
  struct Case {
    const char* name;
    bool on, runtimeReady, shipsDLSS;
    QStringList rows;
  };
  const Case cases[] = {
      {"off, DLSS found", false, true, true, {"backend", "metalFX", "recipe"}},
      {"off, no DLSS", false, true, false, {"backend", "recipe"}},
      {"on, runtime too old", true, false, false, {"backend", "metalFX", "recipe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = page(inputs(c.on, c.runtimeReady), c.shipsDLSS);
    EXPECT_EQ(rowOrder(*model), c.rows);
    const auto divided = model->view().value("rows").toList();
    // The first row has no divider above it and the following rows do, whichever rows the case
    // shows.
    for (int i = 0; i < divided.size(); ++i) EXPECT_EQ(divided[i].toMap().value("divided").toBool(), i > 0);
    requested.clear();
    model->setMetalFX(c.on);  // what the row already shows
    model->setMetalFX(!c.on);
    // Traced for "on, runtime too old": setMetalFX(true) equals the present state and adds
    // nothing, setMetalFX(false) is a change, so requested is {false}. For "off, no DLSS" there is
    // no row, and even the change to true must leave requested empty.
    const std::vector<bool> expected = c.rows.contains("metalFX") ? std::vector<bool>{!c.on} : std::vector<bool>{};
    EXPECT_EQ(requested, expected);
  }
}

// The hidden switch of another row writes its empty selection; that is no choice.
TEST_F(GameDetailMetalFXWindow, OnlyTheTwoSegmentsChooseABackend) {
  struct Case {
    const char* choice;
    std::vector<bool> expected;
  };
  // On DXMT, where anything read as "not DXMT" would switch the game away from it.
  const Case cases[] = {{"", {}}, {"metalFX", {}}, {"dxmt", {}}, {"d3dMetal", {false}}};
  auto in = inputs(false, true);
  in.backendPlan->recommendedBackend = graphics::plans::GraphicsBackend::dxmt;
  auto model = page(in, true);
  // Makes sure the game really starts on DXMT. Without this, the empty result expected for "dxmt"
  // would not show that choosing the present backend is ignored.
  ASSERT_EQ(model->view().value("rows").toList().value(0).toMap().value("selected").toString(), "dxmt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    backends.clear();
    // Just "d3dMetal" is both a segment and a change, and it arrives as onUseDXMT(false), hence
    // {false}.
    model->selectBackend(QString::fromLatin1(c.choice));
    EXPECT_EQ(backends, c.expected);
  }
}

TEST_F(GameDetailMetalFXWindow, TheSwitchIsNamedAndDisabledWhileSaving) {
  auto in = inputs(false, true);
  auto model = page(in, true);
  QObject* root = harness.load(galleryFile(), {{"model", QVariant::fromValue(static_cast<QObject*>(model.get()))}});
  ASSERT_NE(root, nullptr);
  QQuickWindow* window = harness.show(root);
  ASSERT_NE(window, nullptr);
  auto* item = qobject_cast<QQuickItem*>(root);
  // The page makes its rows anew on every change, so the switch is found again each time.
  const auto findToggle = [item] {
    // Visibility is part of the match, so a hidden item with the same accessible name is not taken
    // for the switch.
    return findItem(item, [](QQuickItem* i) {
      return i->isVisible() && accessibleName(i) == "DLSS Super Resolution (MetalFX)";
    });
  };
  QQuickItem* toggle = findToggle();
  ASSERT_NE(toggle, nullptr);
  // The switch's centre in scene coordinates, which are the window's. The point is kept as a value
  // because the item itself may be replaced; the second click uses it again and counts on the row
  // keeping its place.
  const QPointF at = toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
  EXPECT_EQ(requested, std::vector<bool>{true});
  // The switch shows the plan, not the click, until a new presentation arrives.
  EXPECT_FALSE(toggle->property("checked").toBool());
  // Stands for a save in progress. The events must run before the search, so that the page has
  // made its new rows.
  in.isApplyingBackend = true;
  model->setInputs(in);
  harness.processEventsFor(milliseconds(50));
  toggle = findToggle();
  ASSERT_NE(toggle, nullptr);
  EXPECT_FALSE(toggle->isEnabled());
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
  // Still the single entry of the first click: the disabled switch added nothing.
  EXPECT_EQ(requested, std::vector<bool>{true});
}

TEST_F(GameDetailMetalFXWindow, GalleryRendersTheRowInBothAppearances) {
  struct Fixture {
    const char* name;
    bool on, runtimeReady;
  };
  const Fixture fixtures[] = {{"available", false, true}, {"blocked", true, false}};
  auto& environment = ui::DesignEnvironment::instance();
  // Keeps the first model alive while the second page is loaded, instead of letting it die at the
  // end of its loop turn.
  std::vector<std::unique_ptr<ui::GameDetailPageModel>> shown;
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    auto& model = shown.emplace_back(page(inputs(f.on, f.runtimeReady), true));
    QObject* root = harness.load(galleryFile(), {{"model", QVariant::fromValue(static_cast<QObject*>(model.get()))}});
    ASSERT_NE(root, nullptr);
    QQuickWindow* window = harness.show(root);
    ASSERT_NE(window, nullptr);
    const auto folder = binaryDir() / "ui-gallery";
    harness.processEventsFor(milliseconds(150));
    EXPECT_FALSE(grabToPng(*window, folder / (std::string("game-detail-metalfx-") + f.name + "-light.png")).isNull());
    // The same window is grabbed twice, so it needs time to repaint between the change of
    // appearance and the picture.
    environment.setAppearance(ui::Appearance::dark);
    harness.processEventsFor(milliseconds(150));
    EXPECT_FALSE(grabToPng(*window, folder / (std::string("game-detail-metalfx-") + f.name + "-dark.png")).isNull());
    // Back to light, or the next fixture's "-light" picture would be taken in dark.
    environment.setAppearance(ui::Appearance::light);
    window->hide();
  }
}

TEST_F(GameDetailMetalFXWindow, TheLongestLineWrapsInJapanese) {
  LanguageScope language;
  // Chosen before the model and the page are made, so that their texts are built in Japanese from
  // the start.
  language.choose("ja");
  auto in = inputs(true, true);
  in.backendPlan->overridePolicy = graphics::plans::GraphicsOverridePolicy::blockedProtectedGame;
  auto model = page(in, true);
  QObject* root = harness.load(galleryFile(), {{"model", QVariant::fromValue(static_cast<QObject*>(model.get()))}});
  ASSERT_NE(root, nullptr);
  QQuickWindow* window = harness.show(root);
  ASSERT_NE(window, nullptr);
  harness.processEventsFor(milliseconds(150));
  EXPECT_FALSE(grabToPng(*window, binaryDir() / "ui-gallery" / "game-detail-metalfx-protected-ja.png").isNull());
}

}  // namespace detail_settings_card_ui_test
}  // namespace
}  // namespace kelmar::testing
