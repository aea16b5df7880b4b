// The gallery's Home pictures: the screen in each scenario (new user, checking, each
// setup step, ready, Steam starting, Steam running with statistics, a report ready,
// Apple graphics too old), light and dark, at a fixed frame time, and the setup and the
// running screen in the gallery's languages, to <build>/ui-gallery/home-*.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <QFont>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextLayout>
#include <QTextOption>
#include <QUrl>
#include <QVariant>

#include "HomeScenes.h"
#include "support/LanguageScope.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/design/KelmarBackgrounds.h"
#include "ui/home/NightStyleQml.h"

namespace kelmar::testing {
namespace {

constexpr double kFrameSeconds = 819'170'000.8;  // fixed: the engraving mid-trace

QQuickItem* named(QQuickItem* root, const char* name) {
  return findItem(root, [&](QQuickItem* item) { return item->objectName() == QLatin1String(name); });
}

// The wrapped semibold texts (headings and step labels) under `root` whose last line, as
// Qt lays the shown text out at the item's width, holds one kana alone; `checked`
// counts the texts looked at, each laid out in as many lines as the item shows.
std::vector<QString> headingsEndingInALoneKana(QQuickItem* root, std::vector<QString>& checked) {
  std::vector<QString> lone;
  findItem(root, [&](QQuickItem* item) {
    if (!item->inherits("QQuickText") || !item->isVisible() || item->property("lineCount").toInt() < 2) return false;
    const QFont font = item->property("font").value<QFont>();
    if (font.weight() < QFont::DemiBold) return false;
    const QString text = item->property("text").toString();
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(static_cast<QTextOption::WrapMode>(item->property("wrapMode").toInt()));
    layout.setTextOption(option);
    layout.beginLayout();
    QString last;
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine(), ++lines) {
      line.setLineWidth(item->width());
      last = text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    EXPECT_EQ(lines, item->property("lineCount").toInt()) << text.toStdString();
    checked.push_back(item->objectName());
    last.remove(QChar(0x2060));
    last = last.trimmed();
    while (!last.isEmpty() && QStringLiteral("\u3001\u3002\uff01\uff1f").contains(last.back())) last.chop(1);
    if (last.size() == 1 && last[0].unicode() >= 0x3041 && last[0].unicode() <= 0x30FF) lone.push_back(text);
    return false;
  });
  return lone;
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

// The three-step setup (the Apple step card) and the running card with its recently
// played row in each of the gallery's languages, light and dark
// (home-<scene>-<appearance>-<language>.png).
TEST(HomeGallery, RendersTheSetupAndTheRecentGamesInEachGalleryLanguage) {
  QmlHarness harness;
  auto& environment = ui::DesignEnvironment::instance();
  environment.setReduceMotion(true);
  ui::TolmField::setLaunchSeedForTesting(0x5EEDC0FFEE123457ull);
  LanguageScope chosen;
  const auto folder = binaryDir() / "ui-gallery";
  for (const std::string& language : galleryLanguages()) {
    chosen.choose(language);
    for (const auto& scene : homeScenes()) {
      if (std::string(scene.name) != "new-user" && std::string(scene.name) != "steam-running") continue;
      SCOPED_TRACE(language + " " + scene.name);
      environment.setAppearance(ui::Appearance::light);
      auto rendered = render(harness, scene);
      ASSERT_NE(rendered.window, nullptr);
      if (std::string(scene.name) == "new-user" && language == "ja") {
        EXPECT_EQ(rendered.model->view().value(QStringLiteral("heroStatusTitle")).toString(),
                  QString::fromUtf8("セットアップ · ステップ 1 / 2"));
        // "Appleグラフィックスサポート" wraps at the step label's width: its last kana
        // goes along with the one before it, not alone.
        std::vector<QString> checked;
        for (const QString& heading : headingsEndingInALoneKana(rendered.root, checked))
          ADD_FAILURE() << "a lone kana ends the heading " << heading.toStdString();
        EXPECT_NE(std::find(checked.begin(), checked.end(), QStringLiteral("stepTitle")), checked.end())
            << "no wrapped step label was looked at";
      }
      if (std::string(scene.name) == "steam-running") {
        // Each recent game's date stands on its status's baseline, a date of digits
        // beside a Japanese or Thai status too; or, where both do not fit, below it.
        const auto baseline = [](QQuickItem* text) { return text->mapToScene(QPointF(0, text->baselineOffset())).y(); };
        int dates = 0;
        findItem(rendered.root, [&](QQuickItem* item) {
          if (item->objectName() != QLatin1String("recentGameLatestRun")) return false;
          QQuickItem* status = named(item->parentItem(), "recentGameStatus");
          EXPECT_NE(status, nullptr);
          if (status) {
            ++dates;
            const double statusBottom = status->mapToScene(QPointF(0, status->height())).y();
            if (item->mapToScene(QPointF(0, 0)).y() >= statusBottom) {
              EXPECT_FALSE(item->property("truncated").toBool()) << item->property("text").toString().toStdString();
            } else {
              EXPECT_NEAR(baseline(item), baseline(status), 0.5) << item->property("text").toString().toStdString();
            }
          }
          return false;
        });
        EXPECT_GE(dates, 2);
      }
      for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
        environment.setAppearance(appearance);
        const std::string file = "home-" + std::string(scene.name) + "-" +
                                 (appearance == ui::Appearance::dark ? "dark" : "light") + "-" + language + ".png";
        ASSERT_FALSE(grabToPng(*rendered.window, folder / file).isNull()) << file;
      }
      rendered.window->close();
    }
  }
  environment.setAppearance(ui::Appearance::light);
  ui::TolmField::setLaunchSeedForTesting(std::nullopt);
  EXPECT_TRUE(harness.takeWarnings().empty());
}

}  // namespace
}  // namespace kelmar::testing
