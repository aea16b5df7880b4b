// The gallery's Diagnostics pictures: the page all good, needing attention and checking,
// and the failure report review sheet in each upload state, in both appearances and the
// longest texts in Japanese, to <build>/ui-gallery/diagnostics-*.png and report-review-*.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QVariant>

#include "localization/KelmarLanguagePreference.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/KeyboardWalk.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/diagnostics/DiagnosticsScreenModel.h"
#include "ui/diagnostics/FailureReportReviewModel.h"
#include "DiagnosticsScenes.h"

namespace kelmar::testing {
namespace {

using namespace diagnosticsscenes;
namespace Upload = reports::DiagnosticsFailureReportUploadState;

// Finds an item by its QML objectName; a null result means no such item, which callers have to
// check.
QQuickItem* named(QQuickItem* root, const QString& name) {
  return findItem(root, [&](QQuickItem* item) { return item->objectName() == name; });
}

class DiagnosticsGallery : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the settings at a file in the test's own temporary folder, so the language chosen
    // here stays out of the user's settings. The language preference is cached, so a written value
    // counts just after the cache is cleared; the tests that change to Japanese repeat that pair.
    platform::UserDefaults::setStandardForTesting(&defaults_);
    defaults_.set("kelmar.language", "en");
    localization::KelmarLanguagePreference::clearCacheForTesting();
    ui::DesignEnvironment::instance().setReduceMotion(true);
  }
  void TearDown() override {
    // The standard settings must let go of defaults_ before the fixture destroys it. The cache is
    // cleared after that, so the next reader doesn't get this test's language.
    platform::UserDefaults::setStandardForTesting(nullptr);
    localization::KelmarLanguagePreference::clearCacheForTesting();
    ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
  }

  // Renders `file` over `model` in both appearances (and Japanese light when asked).
  void render(QmlHarness& harness, const char* file, QObject* model, const std::string& name,
              const std::function<void(QQuickItem*)>& prepare = nullptr) {
    auto& environment = ui::DesignEnvironment::instance();
    // An earlier call leaves the environment dark, so the page is put back to light before it
    // loads.
    environment.setAppearance(ui::Appearance::light);
    QObject* page = harness.load(QUrl::fromLocalFile(QString::fromStdString((sourceDir() / "tests/ui/gallery" / file).string())),
                                 {{QStringLiteral("model"), QVariant::fromValue(model)}});
    ASSERT_NE(page, nullptr);
    QQuickWindow* window = harness.show(page);
    ASSERT_NE(window, nullptr);
    // Runs once the page is shown but before the first picture, so it can look at live items or
    // change them. A failed ASSERT inside it ends the callback alone, and the pictures are still
    // taken.
    if (prepare) prepare(qobject_cast<QQuickItem*>(page));
    harness.processEventsFor(std::chrono::milliseconds(300));
    const auto folder = binaryDir() / "ui-gallery";
    for (const char* appearance : {"light", "dark"}) {
      environment.setAppearance(std::string(appearance) == "dark" ? ui::Appearance::dark : ui::Appearance::light);
      harness.processEventsFor(std::chrono::milliseconds(120));
      const auto path = folder / (name + "-" + appearance + ".png");
      // Leaves render, not the test that called it: the next scene still runs, though the test is
      // marked as failed.
      ASSERT_FALSE(grabToPng(*window, path).isNull());
      // A page that drew nothing compresses to a very small PNG, so the floor on the size catches
      // a grab that worked but shows an empty window.
      EXPECT_GT(std::filesystem::file_size(path), 10000u);
    }
    window->close();
  }

  // Declared before defaults_, whose initializer needs the folder; destruction runs the other way
  // round, so the folder outlasts the settings that live in it.
  TempDir temp_;
  platform::UserDefaults defaults_{temp_ / "defaults.json"};
};

TEST_F(DiagnosticsGallery, RendersThePageAllGoodNeedingAttentionAndChecking) {
  // The models outlive the harness's pages that read them.
  std::vector<std::unique_ptr<ui::DiagnosticsScreenModel>> models;
  QmlHarness harness;
  struct Scene {
    const char* name;
    SteamBaselineRuntimeDoctorReport report;
    QString title;
  };
  const Scene scenes[] = {
      {"all-good", doctorReport(false), QStringLiteral("All good")},
      {"needs-attention", doctorReport(true), QStringLiteral("Needs attention")},
      {"checking", SteamBaselineRuntimeDoctorReport::loading(), QString::fromUtf8("Checking\u2026")},
  };
  for (const auto& scene : scenes) {
    SCOPED_TRACE(scene.name);
    // The checking scene has no package yet, the other two do. The callback then compares the
    // title, so a picture can't be filed under a state the page isn't in.
    auto& model = models.emplace_back(pageModel(scene.report, std::string(scene.name) != "checking"));
    render(harness, "DiagnosticsGallery.qml", model.get(), std::string("diagnostics-") + scene.name, [&](QQuickItem* root) {
      auto* title = named(root, QStringLiteral("healthTitle"));
      ASSERT_NE(title, nullptr);
      EXPECT_EQ(title->property("text").toString(), scene.title);
    });
  }
  // The longest texts, in Japanese.
  defaults_.set("kelmar.language", "ja");
  localization::KelmarLanguagePreference::clearCacheForTesting();
  // Made after the language change, so its texts are built in Japanese. The reference is into the
  // vector and holds just until the next emplace_back.
  auto& model = models.emplace_back(pageModel(doctorReport(true), true));
  render(harness, "DiagnosticsGallery.qml", model.get(), "diagnostics-needs-attention-ja");
  // Looked at once after the last page, so it covers the warnings gathered over the whole test.
  EXPECT_TRUE(harness.takeWarnings().empty());
}

TEST_F(DiagnosticsGallery, RendersTheReviewSheetInEveryState) {
  // Declared before the harness and so destroyed after it: the pages hold plain pointers to these
  // models. Since the vector stores owning pointers, the models themselves stay in place when it
  // grows.
  std::vector<std::unique_ptr<ui::FailureReportReviewModel>> models;
  QmlHarness harness;
  for (const auto& scene : reviewScenes()) {
    SCOPED_TRACE(scene.name);
    auto& model = *models.emplace_back(std::make_unique<ui::FailureReportReviewModel>());
    // The first seam is handed work to run and drops it, so nothing starts in the background and
    // the upload state set below stays put for the picture.
    model.setSeams({[](std::function<void()>) {}, nullptr});
    model.setReport(sampleReport(scene.protectedGame));
    model.setUploadState(scene.state);
    model.setReturnSendsReport(true);
    // A fresh model is collapsed, so one toggle expands it.
    if (scene.expanded) model.toggleExpandedLog();
    render(harness, "ReportReviewGallery.qml", &model, std::string("report-review-") + scene.name);
  }
  defaults_.set("kelmar.language", "ja");
  localization::KelmarLanguagePreference::clearCacheForTesting();
  auto& model = *models.emplace_back(std::make_unique<ui::FailureReportReviewModel>());
  model.setSeams({[](std::function<void()>) {}, nullptr});
  model.setReport(sampleReport(false));
  model.setUploadState(Upload::Failed{"送信できませんでした。"});
  render(harness, "ReportReviewGallery.qml", &model, "report-review-failed-ja");
  EXPECT_TRUE(harness.takeWarnings().empty());
}

// Tab walks the page's checks, calls and actions in reading order, each showing its
// ring in sight (the calls more than their box shows, so the box scrolls inside the
// scrolling page), and the review sheet's controls the same way; Shift+Tab goes back.
TEST_F(DiagnosticsGallery, ThePageAndTheReviewSheetAreWalkedByTabInReadingOrder) {
  // The long snapshot holds 21 calls, enough for the box to scroll, and the attention report adds
  // checks that are not ok.
  auto model = pageModel(doctorReport(true), true, longSnapshot());
  ui::FailureReportReviewModel review;
  review.setSeams({[](std::function<void()>) {}, nullptr});
  review.setReport(sampleReport(false));
  review.setReturnSendsReport(true);
  QmlHarness harness;
  struct Screen {
    const char* file;
    QObject* model;
    std::vector<std::string> expected;
  };
  // The names are accessible names. A call's is put together from its day, time, title and
  // command: the first sample call, dated now and labelled 14:05, reads "Today, 14:05, Launch a
  // game from your library, steam.exe". A change to the sample data has to be followed here.
  const Screen screens[] = {
      {"DiagnosticsGallery.qml", model.get(),
       {"Check again", "Create report", "Copy", "Show in Files", "Today, 14:05, Launch a game from your library, steam.exe",
        "Reveal", "Yesterday, 21:14, Update the Windows environment, wineboot --update"}},
      {"ReportReviewGallery.qml", &review, {"Show all diagnostic lines", "Later", "Agree & send report"}},
  };
  for (const auto& [file, shown, expected] : screens) {
    SCOPED_TRACE(file);
    QObject* page = harness.load(QUrl::fromLocalFile(QString::fromStdString((sourceDir() / "tests/ui/gallery" / file).string())),
                                 {{QStringLiteral("model"), QVariant::fromValue(shown)}});
    ASSERT_NE(page, nullptr);
    QQuickWindow* window = harness.show(page);
    ASSERT_NE(window, nullptr);
    // The page's room in the window at its least size: the page scrolls after the focus.
    if (auto* root = qobject_cast<QQuickItem*>(page)) root->setSize(QSizeF(kLeastPageRoom));
    window->resize(kLeastPageRoom);
    harness.processEventsFor(std::chrono::milliseconds(50));
    const auto run = expectWalkedBothWays(harness, *window, qobject_cast<QQuickItem*>(page));
    // Guards against a walk that stops early; the names below then say which control was left out.
    // The search asks whether a control was reached, not where in the order.
    EXPECT_GE(run.size(), 3u);
    const auto reached = names(run);
    for (const auto& control : expected)
      EXPECT_NE(std::find(reached.begin(), reached.end(), control), reached.end()) << control << " is not on the walk";
    window->close();
  }
}

// A report without excerpts shows its summary as the one row of the excerpt box: in
// the place of the time it has not, wrapped whole to its last word, the exit code.
TEST_F(DiagnosticsGallery, AReportWithoutExcerptsShowsItsSummaryAsTheirRow) {
  ui::FailureReportReviewModel model;  // outlives the page
  QmlHarness harness;
  model.setSeams({[](std::function<void()>) {}, nullptr});
  auto report = sampleReport(false);
  // sampleReport returns a value, so this report can be emptied without touching the other tests'
  // data.
  report.evidence.clear();
  report.summary = "Nothing was logged before the game stopped. Its process ended after 4 seconds with exit code 139.";
  model.setReport(report);
  const QString summary = QString::fromStdString(report.summary);
  // One model serves both passes, so the order matters: it starts collapsed and the single toggle
  // in the second pass expands it. A further pass with true would collapse it again.
  for (const bool expanded : {false, true}) {
    SCOPED_TRACE(expanded ? "expanded" : "collapsed");
    if (expanded) model.toggleExpandedLog();
    QQuickItem* shown = nullptr;
    // The starting values are failing ones: if the callback finds no row, neither -1 nor true can
    // pass for a good result.
    qreal columnLeft = -1;
    bool truncated = true;
    render(harness, "ReportReviewGallery.qml", &model,
           std::string("report-review-no-excerpts") + (expanded ? "-expanded" : ""), [&](QQuickItem* page) {
             // The row is measured in this callback, so the layout needs time to settle first.
             harness.processEventsFor(std::chrono::milliseconds(100));
             shown = findItem(page, [&](QQuickItem* item) {
               return item->isVisible() && item->width() > 0 && item->height() > 0 &&
                      item->property("text").toString() == summary;
             });
             if (!shown) return;
             // The measures are copied out while the page is open. After render has closed the
             // window, shown is just compared with null and not read through.
             columnLeft = shown->parentItem()->x();  // the message's column within its row
             truncated = shown->property("truncated").toBool();
           });
    ASSERT_NE(shown, nullptr) << "no row shows the report's summary";
    // A left edge of 0 means that the message column begins where its row begins, with no room
    // kept for a time.
    EXPECT_EQ(columnLeft, 0) << "the row keeps an empty time column";
    EXPECT_FALSE(truncated) << "the summary is cut";
  }
  EXPECT_TRUE(harness.takeWarnings().empty());
}

}  // namespace
}  // namespace kelmar::testing
