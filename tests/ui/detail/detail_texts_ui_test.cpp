// The game page at the size the window gives it at its smallest (1180 by 760 less the
// sidebar and the toolbar), in every language and both appearances: each fixture (the
// history with failed runs among them) and the fix release dialog over the page, every
// text whole, inside its parent and drawn (pictures of Japanese and German to the gallery).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include "DetailFakes.h"
#include "DetailPageFixtures.h"
#include "support/LanguageScope.h"
#include "ui/QmlHarness.h"
#include "ui/TextAudit.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/design/KelmarBackgrounds.h"
#include "ui/detail/qml/GameDetailPageModel.h"

namespace kelmar::testing {
namespace {


// The section's page in the smallest window: 1180 less the 220 sidebar and its 1 px
// line; 760 less the 48 toolbar and its line.
constexpr int kPageWidth = 959;
constexpr int kPageHeight = 711;

class GameDetailTexts : public ::testing::TestWithParam<std::string> {};

TEST_P(GameDetailTexts, EveryFixtureAndTheFixReleaseDialogShowTheirTextsWhole) {
  const std::string language = GetParam();
  LanguageScope chosen;
  chosen.choose(language);
  ui::DesignEnvironment::instance().setReduceMotion(true);
  ui::TolmField::setLaunchSeedForTesting(0x5EEDC0FFEE123457ull);
  struct Shown {
    FakePlay play;
    FakeWebView2 webView2;
    std::unique_ptr<ui::GameDetailPageModel> model;
  };
  std::vector<std::unique_ptr<Shown>> shown;  // outlive the harness's pages
  TextAuditOptions options;
  QmlHarness harness;
  for (auto& f : detailpage::fixtures()) {
    for (const bool fixRelease : {false, true}) {
      if (fixRelease && std::string(f.name) != "history") continue;
      const std::string scene = std::string(f.name) + (fixRelease ? "-fix-release" : "");
      auto& s = *shown.emplace_back(std::make_unique<Shown>());
      s.webView2.phaseValue = f.webView2Phase;
      s.webView2.readinessValue = f.readiness;
      s.play.phaseValue = f.playPhase;
      s.model = std::make_unique<ui::GameDetailPageModel>(s.play, s.webView2, ui::GameDetailPageCallbacks{});
      s.model->setDateEnvironmentForTesting({[] { return detailpage::kNoon; }, std::string("UTC"), language});
      s.model->setInputs(f.in);
      QObject* page = harness.load(detailpage::galleryFile(), {{"model", QVariant::fromValue(static_cast<QObject*>(s.model.get()))},
                                                   {"showsFixRelease", fixRelease},
                                                   {"width", kPageWidth},
                                                   {"height", kPageHeight}});
      ASSERT_NE(page, nullptr) << scene;
      QQuickWindow* window = harness.show(page);
      ASSERT_NE(window, nullptr) << scene;
      harness.processEventsFor(std::chrono::milliseconds(100));
      auditInBothAppearances(harness, *window, language, scene, options, "texts-game-detail-" + scene);
      window->hide();
    }
  }
  ui::TolmField::setLaunchSeedForTesting(std::nullopt);
}

// A failed run's tinted row stays inside the history card's frame: its row starts inside
// the left hairline and every hairline of its delegate paints above it.
TEST(GameDetailRunHistory, AFailedRunsTintStaysUnderTheCardsHairlines) {
  ui::DesignEnvironment::instance().setReduceMotion(true);
  FakePlay play;
  FakeWebView2 webView2;
  QmlHarness harness;
  ui::GameDetailPageModel model(play, webView2, {});
  model.setDateEnvironmentForTesting(detailpage::dates());
  model.setInputs(detailpage::inputs(detailpage::runs(6, 2), ui::CompatibilityStatus::attention, detailpage::plan()));
  QObject* page = harness.load(detailpage::galleryFile(), {{"model", QVariant::fromValue(static_cast<QObject*>(&model))},
                                               {"width", kPageWidth},
                                               {"height", kPageHeight}});
  ASSERT_NE(page, nullptr);
  QQuickWindow* window = harness.show(page);
  ASSERT_NE(window, nullptr);
  harness.processEventsFor(std::chrono::milliseconds(100));
  int tinted = 0;
  findItem(window->contentItem(), [&](QQuickItem* delegate) {
    if (!delegate->property("tinted").toBool() || delegate->property("dateLabel").isNull()) return false;
    const auto children = delegate->childItems();
    QQuickItem* row = nullptr;
    for (QQuickItem* child : children) {
      if (QString::fromLatin1(child->metaObject()->className()).startsWith("CompatibilityRunRow")) row = child;
    }
    if (!row) return false;
    ++tinted;
    const int rowIndex = int(children.indexOf(row));
    for (int i = 0; i < children.size(); ++i) {
      QQuickItem* line = children[i];
      // The hairlines: the thin rectangles of the frame.
      if (line == row || !line->isVisible() || (line->width() > 0.6 && line->height() > 0.6)) continue;
      const bool above = line->z() > row->z() || (line->z() == row->z() && i > rowIndex);
      EXPECT_TRUE(above) << "a hairline at x " << line->x() << " y " << line->y() << " lies under the tinted row";
      if (line->height() > 0.6 && line->x() < row->x()) { EXPECT_GE(row->x(), line->x() + line->width()); }
    }
    return false;
  });
  EXPECT_GT(tinted, 0) << "no failed run's row shown";
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, GameDetailTexts, ::testing::ValuesIn(everyLanguageID()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return languageTestName(info.param); });

}  // namespace
}  // namespace kelmar::testing
