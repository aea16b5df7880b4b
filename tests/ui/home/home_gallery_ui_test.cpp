// The gallery's Home pictures: the screen in each scenario (new user, checking, each
// setup step, ready, Steam starting, Steam running with statistics, a report ready,
// Apple graphics too old), light and dark, and the running screen in Japanese, at a
// fixed frame time, to <build>/ui-gallery/home-*.png.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QVariant>

#include "HomeScenes.h"
#include "localization/KelmarLanguagePreference.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/design/KelmarBackgrounds.h"
#include "platform/UserDefaults.h"
#include "ui/home/NightStyleQml.h"

namespace kelmar::testing {
namespace {

constexpr double kFrameSeconds = 819'170'000.8;  // fixed: the engraving mid-trace

QQuickItem* named(QQuickItem* root, const char* name) {
  return findItem(root, [&](QQuickItem* item) { return item->objectName() == QLatin1String(name); });
}

struct Rendered {
  std::unique_ptr<ui::HomeScreenModel> model;
  QQuickWindow* window = nullptr;
  QQuickItem* root = nullptr;
};

Rendered render(QmlHarness& harness, const HomeScene& scene) {
  Rendered out;
  out.model = std::make_unique<ui::HomeScreenModel>();
  if (scene.withRecentGames) out.model->setRecentGamesModel(recentGamesOver(sampleRecords()));
  out.model->setInputs(scene.inputs());
  QObject* page = harness.load(
      QUrl::fromLocalFile(QString::fromStdString((sourceDir() / "tests/ui/gallery/HomeGallery.qml").string())),
      {{QStringLiteral("model"), QVariant::fromValue(out.model.get())}});
  if (!page) return out;
  out.window = harness.show(page);
  out.root = qobject_cast<QQuickItem*>(page);
  if (scene.withRecentGames) harness.waitFor([&] { return !out.model->recentGamesModel()->games().empty(); });
  harness.processEventsFor(std::chrono::milliseconds(350));
  return out;
}

TEST(HomeGallery, RendersEveryScenarioInBothAppearances) {
  QmlHarness harness;
  auto& environment = ui::DesignEnvironment::instance();
  environment.setReduceMotion(false);
  environment.setAppearance(ui::Appearance::light);
  ui::TolmField::setLaunchSeedForTesting(0x5EEDC0FFEE123457ull);
  ui::NightStyleQml::setFixedFrameSecondsForTesting(kFrameSeconds);
  const auto folder = binaryDir() / "ui-gallery";

  for (const auto& scene : homeScenes()) {
    SCOPED_TRACE(scene.name);
    environment.setAppearance(ui::Appearance::light);
    auto rendered = render(harness, scene);
    ASSERT_NE(rendered.window, nullptr);
    ASSERT_NE(named(rendered.root, "gatewayCard"), nullptr);
    for (const char* appearance : {"light", "dark"}) {
      environment.setAppearance(std::string(appearance) == "dark" ? ui::Appearance::dark : ui::Appearance::light);
      harness.processEventsFor(std::chrono::milliseconds(120));
      const auto path = folder / ("home-" + std::string(scene.name) + "-" + appearance + ".png");
      ASSERT_FALSE(grabToPng(*rendered.window, path).isNull());
      EXPECT_GT(std::filesystem::file_size(path), 10000u);
    }
    rendered.window->close();
  }
  EXPECT_TRUE(harness.takeWarnings().empty());
  ui::NightStyleQml::setFixedFrameSecondsForTesting(std::numeric_limits<double>::quiet_NaN());
  ui::TolmField::setLaunchSeedForTesting(std::nullopt);
}

// The longest texts: the Apple step card and the running card in Japanese, light.
TEST(HomeGallery, RendersTheLongTextsInJapanese) {
  QmlHarness harness;
  auto& environment = ui::DesignEnvironment::instance();
  environment.setReduceMotion(true);
  environment.setAppearance(ui::Appearance::light);
  ui::TolmField::setLaunchSeedForTesting(0x5EEDC0FFEE123457ull);
  const std::string key(localization::KelmarLanguagePreference::kDefaultsKey);
  platform::UserDefaults::standard().set(key, std::string("ja"));
  localization::KelmarLanguagePreference::clearCacheForTesting();
  const auto folder = binaryDir() / "ui-gallery";
  for (const auto& scene : homeScenes()) {
    if (std::string(scene.name) != "new-user" && std::string(scene.name) != "steam-running") continue;
    auto rendered = render(harness, scene);
    ASSERT_NE(rendered.window, nullptr);
    if (std::string(scene.name) == "new-user") {
      EXPECT_EQ(rendered.model->view().value(QStringLiteral("heroStatusTitle")).toString(),
                QString::fromUtf8("セットアップ · ステップ 1 / 2"));
    }
    const auto path = folder / ("home-" + std::string(scene.name) + "-light-ja.png");
    ASSERT_FALSE(grabToPng(*rendered.window, path).isNull());
    rendered.window->close();
  }
  platform::UserDefaults::standard().remove(key);
  localization::KelmarLanguagePreference::clearCacheForTesting();
  ui::TolmField::setLaunchSeedForTesting(std::nullopt);
  EXPECT_TRUE(harness.takeWarnings().empty());
}

}  // namespace
}  // namespace kelmar::testing
