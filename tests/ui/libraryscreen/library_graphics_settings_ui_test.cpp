// A game's detail page opened from the Library page saves its graphics settings to the
// real plan document: the MetalFX row appears once the page's scan found DLSS in the
// installed game, and its switch and the backend switch each change the game's plan.
// A DXMT choice against a recipe asks through the gateway's fix-release dialog.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>

#include "LibraryScreenWindow.h"
#include "core/AppPaths.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "support/RecordingReleaseNotes.h"
#include "support/WindowDriver.h"
#include "ui/detail/DetailFakes.h"
#include "ui/gateway/SteamGatewayViewState.h"

namespace kelmar::ui::testing_library {
namespace {

using graphics::plans::ForcedBackendPreference;
using graphics::plans::GraphicsBackendPlan;
using kelmar::testing::WindowDriver;

constexpr std::uint64_t kGame = 1000;  // the stand-in library's first game, "Aurora"

class LibraryGraphicsSettingsWindow : public LibraryScreenGallery {
 protected:
  void SetUp() override {
    LibraryScreenGallery::SetUp();
    QAccessible::setActive(true);
    auto served = plan(kGame);
    served.metalFXRuntimeReady = true;
    graphics::plans::GraphicsBackendPlanStore::save({served}, plansURL(), kNoon);
    kelmar::testing::writeFile(bottle.steam / "steamapps/common/Aurora/bin/nvngx_dlss.dll", "MZ");
    detailServices = [](const CompatibilityGameSummary&) -> std::optional<GameDetailServices> {
      GameDetailServices services;
      services.play = std::make_unique<kelmar::testing::FakePlay>();
      services.webView2 = std::make_unique<kelmar::testing::FakeWebView2>();
      return services;
    };
  }
  fs::path plansURL() const { return data / "backend-plans.json"; }
  GraphicsBackendPlan saved() const { return graphics::plans::GraphicsBackendPlanStore::load(plansURL()).at(0); }
  // The control of that accessible name (a row's title may read the same).
  QQuickItem* named(const QString& name) {
    return kelmar::testing::findItem(root, [&](QQuickItem* item) {
      if (!item->isVisible() || !item->isEnabled() || WindowDriver::nameOf(item) != name) return false;
      auto* accessible = QAccessible::queryAccessibleInterface(item);
      const auto role = accessible ? accessible->role() : QAccessible::NoRole;
      return role == QAccessible::Button || role == QAccessible::PushButton || role == QAccessible::CheckBox;
    });
  }
  void click(QQuickWindow& window, QQuickItem* item) {
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
  }
};

TEST_F(LibraryGraphicsSettingsWindow, TheSwitchesSaveToThePlanDocument) {
  auto screen = makeScreen();
  QQuickWindow* window = show(harness, *screen, 30);
  ASSERT_NE(window, nullptr);
  screen->open(QString::number(kGame));

  // The row waits for the scan of the installed game.
  const QString metalFX = QStringLiteral("DLSS Super Resolution (MetalFX)");
  ASSERT_TRUE(harness.waitFor([&] { return named(metalFX) != nullptr; }, std::chrono::seconds(20)));
  click(*window, named(metalFX));
  ASSERT_TRUE(harness.waitFor([&] {
    return saved().metalFXRequested == std::optional<bool>(true) && !screen->libraryModel()->applyingBackendAppID() &&
           named(metalFX) && named(metalFX)->property("checked").toBool();
  }));

  QQuickItem* dxmt = named(QStringLiteral("DXMT"));
  ASSERT_NE(dxmt, nullptr);
  click(*window, dxmt);
  ASSERT_TRUE(harness.waitFor([&] {
    return saved().userBackendPreference == ForcedBackendPreference::dxmt && !screen->libraryModel()->applyingBackendAppID();
  }));
  EXPECT_EQ(saved().metalFXRequested, std::optional<bool>(true));

  // And off again: cleared, not stored as false.
  ASSERT_TRUE(harness.waitFor([&] { return named(metalFX) != nullptr; }));
  click(*window, named(metalFX));
  ASSERT_TRUE(harness.waitFor([&] {
    return saved().metalFXRequested == std::nullopt && !screen->libraryModel()->applyingBackendAppID();
  }));
  EXPECT_FALSE(screen->view().value("errorPresented").toBool());
}

// The Library page inside the gateway view: the release of a recipe is asked for in the
// gateway's dialog, and only "Change Anyway" releases and saves.
class GatewayFixRelease : public LibraryHome {
 protected:
  GatewayFixRelease() : view(std::make_shared<kelmar::testing::RecordingReleaseNotes>()) {
    clearManifest();
    // The catalog's state is unknown: the plan's recipe fields decide.
    governed = plan(620);
    governed.recipeBackendPreference = graphics::plans::GraphicsBackend::d3DMetal;
    governed.recipeBackendExpiresAt = kNoon;
    savePlans({governed});
    view.update({}, {});
    view.library().setLibraryModel(std::make_unique<Model>(environment));
    view.library().setRecipeServices(manifestRecipeServices(unknownCatalogPreferences));
    view.library().appeared();
    view.library().libraryModel()->applyCompatibilityData({}, {}, {governed});
  }
  ~GatewayFixRelease() override { clearManifest(); }
  static void clearManifest() {
    fs::remove(core::AppPaths::compatibilityRecipeManifestURL());
    fs::remove(core::AppPaths::compatibilityRecipeTransactionURL());
  }
  static std::set<std::uint64_t> disabledRecipes() {
    return recipes::CompatibilityRecipeExecutor().loadManifest().disabledAppIDs;
  }
  GraphicsBackendPlan saved() const { return graphics::plans::GraphicsBackendPlanStore::load(plansURL).at(0); }

  SteamGatewayViewState view;
  GraphicsBackendPlan governed;
};

TEST_F(GatewayFixRelease, OnlyChangeAnywayReleasesTheRecipe) {
  struct Case {
    const char* name;
    bool confirm;
  };
  for (const Case c : {Case{"Cancel", false}, Case{"Change Anyway", true}}) {
    SCOPED_TRACE(c.name);
    view.library().state()->setUseDXMT(true, 620);
    ASSERT_TRUE(view.fixReleasePresented());
    EXPECT_EQ(executor.pending(Model::kJobGraphicsSetting), 0u);
    if (!c.confirm) {
      view.cancelFixRelease();
      EXPECT_FALSE(view.fixReleasePresented());
      EXPECT_TRUE(disabledRecipes().empty());
      EXPECT_EQ(executor.pending(Model::kJobGraphicsSetting), 0u);
      EXPECT_EQ(saved(), governed);
      continue;
    }
    view.confirmFixRelease();
    EXPECT_EQ(disabledRecipes(), std::set<std::uint64_t>{620});
    executor.run(Model::kJobGraphicsSetting);
    EXPECT_EQ(saved().userBackendPreference, ForcedBackendPreference::dxmt);
    EXPECT_EQ(saved().recipeBackendPreference, std::nullopt);
  }
}

}  // namespace
}  // namespace kelmar::ui::testing_library
