// A game's detail page opened from the Library page saves its graphics settings to the
// real plan document: the MetalFX row appears once the page's scan found DLSS in the
// installed game, and its switch and the backend switch each change the game's plan.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>

#include "LibraryScreenWindow.h"
#include "support/WindowDriver.h"
#include "ui/detail/DetailFakes.h"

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

}  // namespace
}  // namespace kelmar::ui::testing_library
