// Diagnostics at the window's smallest size, in every language and both appearances: the
// page all good, needing attention and checking (each check's state on its title's first
// line), and the failure report review sheet over the whole window in each state; every
// text whole, inside its parent and drawn (pictures of Japanese and German to the gallery).
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <QFont>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include "DiagnosticsScenes.h"
#include "support/LanguageScope.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/TextAudit.h"
#include "ui/design/DesignEnvironment.h"

namespace kelmar::testing {
namespace {

using namespace diagnosticsscenes;

// The section's page in the smallest window (1180 by 760 less sidebar and toolbar).
constexpr int kPageWidth = 959;
constexpr int kPageHeight = 711;

// The texts the design lets cut at the tail.
TextAuditOptions elidable() {
  TextAuditOptions options;
  options.mayElide = {{QStringLiteral("excerptMessage"), "a collapsed excerpt line keeps to one line"}};
  return options;
}

QUrl galleryPage(const char* file) {
  return QUrl::fromLocalFile(QString::fromStdString((sourceDir() / "tests/ui/gallery" / file).string()));
}

// Each check row's state label against its title: the same baseline, the first line's.
void expectStatesOnTheirTitlesFirstLine(QQuickItem* root, const std::string& language) {
  int rows = 0;
  findItem(root, [&](QQuickItem* row) {
    // A check's row: its model entry names a title and a state label.
    const QVariantMap check = row->property("modelData").toMap();
    if (!row->inherits("QQuickRowLayout") || !row->isVisible() || !check.contains(QStringLiteral("label")) ||
        !check.contains(QStringLiteral("title")))
      return false;
    QQuickItem* title = nullptr;
    QQuickItem* label = nullptr;
    for (QQuickItem* child : row->childItems()) {
      if (!child->inherits("QQuickText")) continue;
      const QString text = child->property("text").toString();
      if (text == check.value(QStringLiteral("title")).toString()) title = child;
      else if (text == check.value(QStringLiteral("label")).toString()) label = child;
    }
    if (!title || !label) return false;
    ++rows;
    const double titleBaseline = title->mapToScene(QPointF(0, title->baselineOffset())).y();
    const double labelBaseline = label->mapToScene(QPointF(0, label->baselineOffset())).y();
    EXPECT_LE(std::abs(titleBaseline - labelBaseline), 1.0)
        << language << " \"" << label->property("text").toString().toStdString() << "\" of \""
        << title->property("text").toString().toStdString() << "\"";
    return false;
  });
  EXPECT_GT(rows, 0) << language << " no check rows found";
}

// Each maintenance button stands in the middle of its row's texts, clear of the lines
// between the rows, however many lines the row's explanation takes in the language.
void expectMaintenanceButtonsCentredInTheirRows(QQuickItem* root, const std::string& language) {
  int buttons = 0;
  findItem(root, [&](QQuickItem* button) {
    if (button->objectName() != QLatin1String("maintenanceButton") || !button->isVisible()) return false;
    QQuickItem* row = button->parentItem();
    while (row && row->objectName() != QLatin1String("removeSteamRuntime") &&
           row->objectName() != QLatin1String("removeAppleGraphicsSupport"))
      row = row->parentItem();
    if (!row) return false;
    ++buttons;
    double top = 1e9, bottom = -1e9;
    findItem(row, [&](QQuickItem* text) {
      if (text->inherits("QQuickText") && text->isVisible() && !button->isAncestorOf(text)) {
        const QRectF drawn = text->mapRectToScene(QRectF(0, 0, text->width(), text->property("contentHeight").toDouble()));
        top = std::min(top, drawn.top());
        bottom = std::max(bottom, drawn.bottom());
      }
      return false;
    });
    const QRectF drawn = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
    EXPECT_NEAR(drawn.center().y(), (top + bottom) / 2, 1.5)
        << language << " " << row->objectName().toStdString() << ": the button from " << drawn.top() << " to "
        << drawn.bottom() << " beside texts from " << top << " to " << bottom;
    return false;
  });
  EXPECT_EQ(buttons, 2) << language;
}

class DiagnosticsTexts : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    chosen_.choose(GetParam());
    ui::DesignEnvironment::instance().setReduceMotion(true);
  }
  LanguageScope chosen_;
};

TEST_P(DiagnosticsTexts, ThePageInEachStateShowsItsTextsWhole) {
  const std::string language = GetParam();
  std::vector<std::unique_ptr<ui::DiagnosticsScreenModel>> models;  // outlive the pages
  QmlHarness harness;
  const std::pair<const char*, SteamBaselineRuntimeDoctorReport> scenes[] = {
      {"all-good", doctorReport(false)},
      {"needs-attention", doctorReport(true)},
      {"checking", SteamBaselineRuntimeDoctorReport::loading()},
  };
  for (const auto& [scene, report] : scenes) {
    auto& model = models.emplace_back(pageModel(report, std::string(scene) != "checking"));
    QObject* page = harness.load(galleryPage("DiagnosticsGallery.qml"),
                                 {{"model", QVariant::fromValue<QObject*>(model.get())},
                                  {"width", kPageWidth},
                                  {"height", kPageHeight}});
    ASSERT_NE(page, nullptr) << scene;
    QQuickWindow* window = harness.show(page);
    ASSERT_NE(window, nullptr) << scene;
    harness.processEventsFor(std::chrono::milliseconds(100));
    if (std::string(scene) != "checking") expectStatesOnTheirTitlesFirstLine(window->contentItem(), language);
    expectMaintenanceButtonsCentredInTheirRows(window->contentItem(), language);
    auditInBothAppearances(harness, *window, language, scene, elidable(), std::string("texts-diagnostics-") + scene);
    window->hide();
  }
}

TEST_P(DiagnosticsTexts, TheReviewSheetInEachStateShowsItsTextsWhole) {
  const std::string language = GetParam();
  std::vector<std::unique_ptr<ui::FailureReportReviewModel>> models;
  QmlHarness harness;
  for (const auto& scene : reviewScenes()) {
    auto& model = *models.emplace_back(std::make_unique<ui::FailureReportReviewModel>());
    model.setSeams({[](std::function<void()>) {}, nullptr});
    model.setReport(sampleReport(scene.protectedGame));
    model.setUploadState(scene.state);
    model.setReturnSendsReport(true);
    if (scene.expanded) model.toggleExpandedLog();
    QObject* page = harness.load(galleryPage("ReportReviewGallery.qml"),
                                 {{"model", QVariant::fromValue<QObject*>(&model)}, {"width", 1180}, {"height", 760}});
    ASSERT_NE(page, nullptr) << scene.name;
    QQuickWindow* window = harness.show(page);
    ASSERT_NE(window, nullptr) << scene.name;
    harness.processEventsFor(std::chrono::milliseconds(100));
    // However long the counts read, the spinner above them stays in the sheet's middle.
    const auto named = [&](const char* name) {
      return findItem(window->contentItem(), [&](QQuickItem* item) { return item->objectName() == name && item->isVisible(); });
    };
    if (QQuickItem* spinner = named("sendingSpinner")) {
      QQuickItem* card = named("reportCard");
      ASSERT_NE(card, nullptr);
      EXPECT_NEAR(spinner->mapToScene(QPointF(spinner->width() / 2, 0)).x(), card->mapToScene(QPointF(card->width() / 2, 0)).x(), 1)
          << scene.name << ": the spinner is pushed aside";
    }
    auditInBothAppearances(harness, *window, language, scene.name, elidable(), std::string("texts-report-review-") + scene.name);
    window->hide();
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, DiagnosticsTexts, ::testing::ValuesIn(everyLanguageID()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return languageTestName(info.param); });

}  // namespace
}  // namespace kelmar::testing
