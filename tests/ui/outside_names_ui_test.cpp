// Names from outside shown as their characters: a game name, a log line or a report's
// game title that looks like markup is neither fetched (its <img> points at a loopback
// server that records every request) nor drawn styled, in the game card, the list row,
// the detail banner, Home's recently played and the failure report review sheet.
// Gallery: <build>/ui-gallery/hostile-names-*.png and report-review-hostile-*.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QFont>
#include <QTextLayout>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QVariant>

#include "localization/KelmarLanguagePreference.h"
#include "platform/UserDefaults.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"
#include "ui/LoopbackImages.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/diagnostics/DiagnosticsScreenModel.h"
#include "ui/diagnostics/FailureReportReviewModel.h"
#include "library/SteamLibraryInventory.h"
#include "ui/presentation/DisplayNames.h"
#include "ui/presentation/LocalCompatibilitySummarizer.h"

namespace kelmar::testing {
namespace {

constexpr int kPlainText = 0;  // Text.PlainText

// The text items (Text, TextEdit) that show `shown` somewhere in their text.
std::vector<QQuickItem*> showing(QQuickItem* root, const QString& shown) {
  std::vector<QQuickItem*> found;
  findItem(root, [&](QQuickItem* item) {
    if (item->isVisible() && item->metaObject()->indexOfProperty("textFormat") >= 0 &&
        item->property("text").toString().contains(shown))
      found.push_back(item);
    return false;
  });
  return found;
}

class OutsideNames : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UserDefaults::setStandardForTesting(&defaults);
    defaults.set("kelmar.language", "en");
    localization::KelmarLanguagePreference::clearCacheForTesting();
    ui::DesignEnvironment::instance().setReduceMotion(true);
    ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
    server.start();
  }
  void TearDown() override {
    server.stop();
    ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
    platform::UserDefaults::setStandardForTesting(nullptr);
    localization::KelmarLanguagePreference::clearCacheForTesting();
  }

  QQuickWindow* show(const char* galleryFile, const QVariantMap& properties) {
    QObject* page = harness.load(
        QUrl::fromLocalFile(QString::fromStdString((sourceDir() / "tests/ui/gallery" / galleryFile).string())),
        properties);
    if (!page) return nullptr;
    QQuickWindow* window = harness.show(page);
    harness.processEventsFor(std::chrono::milliseconds(100));
    return window;
  }

  // Both appearances to the gallery folder.
  void picture(QQuickWindow& window, const std::string& name) {
    for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
      ui::DesignEnvironment::instance().setAppearance(appearance);
      harness.processEventsFor(std::chrono::milliseconds(120));
      const auto path =
          binaryDir() / "ui-gallery" / (name + (appearance == ui::Appearance::dark ? "-dark.png" : "-light.png"));
      ASSERT_FALSE(grabToPng(window, path).isNull());
    }
  }

  // Each item showing `shown` draws it as plain text; returns how many there are.
  size_t expectPlain(QQuickItem* root, const std::string& shown) {
    const auto items = showing(root, QString::fromStdString(shown));
    for (QQuickItem* item : items) {
      EXPECT_EQ(item->property("textFormat").toInt(), kPlainText)
          << item->metaObject()->className() << " shows " << shown << " as markup";
    }
    return items.size();
  }

  TempDir temp;
  platform::UserDefaults defaults{temp / "defaults.json"};
  // Outlives the harness's pages that read it.
  std::unique_ptr<ui::FailureReportReviewModel> review;
  QmlHarness harness;
  LoopbackServer server;
  LoopbackImages images{server};
};

TEST_F(OutsideNames, GameNamesThatLookLikeMarkupShowAsTheirCharacters) {
  const std::string image = "Img <img src='" + images.url("x.png") + "'> tail";
  const std::string bold = "<b>Bold</b>";
  // Names as a manifest gives them, one with an override and a line break, through the
  // summaries every list, card and page shows.
  const std::string raw = "Evil \u202Eexe.txt\nsecond line";
  std::vector<library::SteamInstalledGame> inventory;
  for (const std::string& name : {image, bold, raw}) {
    library::SteamInstalledGame installed;
    installed.appID = 570 + inventory.size();
    installed.name = name;
    inventory.push_back(std::move(installed));
  }
  QStringList names(3);
  for (const auto& summary : ui::LocalCompatibilitySummarizer::games({}, inventory, {}, {})) {
    names[static_cast<qsizetype>(summary.steamAppID() - 570)] = QString::fromStdString(summary.name());
  }
  QQuickWindow* window = show("HostileNamesGallery.qml", {{"names", names}});
  ASSERT_NE(window, nullptr);
  images.settle(harness);
  EXPECT_EQ(images.requested(), std::set<std::string>{"control.png"}) << "a game name fetched its image";

  // The card, the row, the banner and Home's card each show the names.
  EXPECT_GE(expectPlain(window->contentItem(), image), 4u);
  EXPECT_GE(expectPlain(window->contentItem(), bold), 4u);
  const auto overriddenItems = showing(window->contentItem(), QStringLiteral("Evil"));
  EXPECT_GE(overriddenItems.size(), 4u);
  for (QQuickItem* item : overriddenItems) {
    const QString shown = item->property("text").toString();
    EXPECT_EQ(item->property("lineCount").toInt(), 1) << "the name shows on one line";
    EXPECT_FALSE(shown.contains(QChar(0x202E))) << "the override reaches the text";
    EXPECT_TRUE(shown.contains(QStringLiteral("exe.txt second line"))) << shown.toStdString();
  }
  picture(*window, "hostile-names");
  EXPECT_TRUE(harness.takeWarnings().empty());
}

TEST_F(OutsideNames, TheReviewSheetShowsATitleAndLogLinesAsTheirCharacters) {
  const std::string title = "Img <img src='" + images.url("title.png") + "'> tail";
  const std::string link = "<a href='javascript:alert(1)'>click</a>";
  const std::string line = "0024:err:module " + link + " <img src='" + images.url("line.png") + "'>";
  reports::DiagnosticsFailureReport report;
  report.id = "A0000000-0000-4000-8000-000000000001";
  report.createdAt = std::chrono::system_clock::now();
  report.trigger = reports::DiagnosticsFailureReportTrigger::gameExitedUnexpectedly;
  report.failureCategory = history::DiagnosticsFailureCategory::graphicsBackendFailure;
  report.summary = "The game stopped.";
  report.includedLogCount = 2;
  reports::DiagnosticsFailureReportGame game;
  game.steamAppID = 570;
  game.title = title;
  game.executableName = "<b>game</b>.exe";
  game.source = reports::DiagnosticsFailureReportGame::Source::steamRun;
  report.game = game;
  reports::DiagnosticsFailureReportEvidence evidence;
  evidence.id = "e1";
  evidence.rule = "crash";
  evidence.line = line;
  report.evidence = {evidence};
  review = std::make_unique<ui::FailureReportReviewModel>();
  review->setSeams({[](std::function<void()>) {}, nullptr});
  review->setReport(report);

  QQuickWindow* window = show("ReportReviewGallery.qml", {{"model", QVariant::fromValue<QObject*>(review.get())}});
  ASSERT_NE(window, nullptr);
  images.settle(harness);
  EXPECT_EQ(images.requested(), std::set<std::string>{"control.png"}) << "the sheet fetched an image of the report";
  EXPECT_GE(expectPlain(window->contentItem(), "<img src='" + images.url("title.png") + "'>"), 1u);
  EXPECT_GE(expectPlain(window->contentItem(), link), 1u) << "the collapsed excerpt shows the log line";
  picture(*window, "report-review-hostile");

  // Hovering the collapsed excerpt shows the whole line in a tool tip, as characters too.
  QQuickItem* excerpt = findItem(window->contentItem(), [](QQuickItem* item) {
    return item->objectName() == "excerptMessage" && item->isVisible();
  });
  ASSERT_NE(excerpt, nullptr);
  auto* toolTip = excerpt->findChild<QObject*>("excerptToolTip");
  ASSERT_NE(toolTip, nullptr);
  toolTip->setProperty("delay", 0);
  toolTip->setProperty("visible", true);
  ASSERT_TRUE(harness.waitFor([&] { return toolTip->property("opened").toBool(); }));
  images.settle(harness);
  EXPECT_EQ(images.requested(), std::set<std::string>{"control.png"}) << "the tool tip fetched an image of the line";
  EXPECT_GE(expectPlain(window->contentItem(), link), 2u) << "the tool tip shows the log line";
  picture(*window, "report-review-hostile-tooltip");
  EXPECT_TRUE(harness.takeWarnings().empty());
}

// A log line shows what it holds: its bidirectional controls go, so "gpj\u202E.exe"
// cannot read as "exe.jpg"; and a line far wider than the window shows whole in a tool
// tip that wraps within the window.
TEST_F(OutsideNames, TheReviewSheetsLogLinesLoseTheirBidiControlsAndTheirToolTipWraps) {
  // Timed lines: each shows on one line, cut, with the whole line as its tool tip.
  const std::string turned = "12:00:01.000 Evil gpj\u202E.exe reversed tail \u2067x\u2069 12\u200F:30\u061C";
  const std::string wide = "12:00:02.000 " + std::string(10000, 'w');
  reports::DiagnosticsFailureReport report;
  report.id = "A0000000-0000-4000-8000-000000000002";
  report.createdAt = std::chrono::system_clock::now();
  report.summary = "The game stopped.";
  report.includedLogCount = 2;
  for (const auto& [id, line] : {std::pair{"e1", turned}, std::pair{"e2", wide}}) {
    reports::DiagnosticsFailureReportEvidence evidence;
    evidence.id = id;
    evidence.rule = id;
    evidence.line = line;
    report.evidence.push_back(evidence);
  }
  review = std::make_unique<ui::FailureReportReviewModel>();
  review->setSeams({[](std::function<void()>) {}, nullptr});
  review->setReport(report);
  QQuickWindow* window = show("ReportReviewGallery.qml", {{"model", QVariant::fromValue<QObject*>(review.get())}});
  ASSERT_NE(window, nullptr);

  const auto excerpt = [&](const QString& part) {
    return findItem(window->contentItem(), [&](QQuickItem* item) {
      return item->objectName() == "excerptMessage" && item->isVisible() && item->property("text").toString().contains(part);
    });
  };
  QQuickItem* evil = excerpt(QStringLiteral("Evil"));
  ASSERT_NE(evil, nullptr);
  const QString shown = evil->property("text").toString();
  for (const char16_t control : {u'\u202E', u'\u2067', u'\u2069', u'\u200F', u'\u061C'}) {
    EXPECT_FALSE(shown.contains(QChar(control))) << "U+" << std::hex << int(control) << " reaches the line";
  }
  EXPECT_TRUE(shown.contains(QStringLiteral(".exe reversed tail"))) << shown.toStdString();
  QObject* evilTip = evil->findChild<QObject*>("excerptToolTip");
  ASSERT_NE(evilTip, nullptr);
  EXPECT_EQ(evilTip->property("text").toString(), shown) << "the tool tip shows the same characters";

  QQuickItem* long_ = excerpt(QStringLiteral("wwww"));
  ASSERT_NE(long_, nullptr);
  auto* toolTip = long_->findChild<QObject*>("excerptToolTip");
  ASSERT_NE(toolTip, nullptr);
  toolTip->setProperty("delay", 0);
  toolTip->setProperty("visible", true);
  ASSERT_TRUE(harness.waitFor([&] { return toolTip->property("opened").toBool(); }));
  harness.processEventsFor(std::chrono::milliseconds(50));
  auto* tipText = findItem(window->contentItem(), [](QQuickItem* item) {
    return item->objectName() == "toolTipText" && item->isVisible();
  });
  ASSERT_NE(tipText, nullptr);
  const QRectF box = tipText->mapRectToScene(QRectF(0, 0, tipText->width(), tipText->height()));
  EXPECT_GE(box.left(), 0);
  EXPECT_LE(box.right(), window->width()) << "the tool tip is " << box.width() << " wide";
  EXPECT_LE(box.bottom(), window->height());
  // A few lines at a readable measure, not the window filled: the whole line is the
  // sheet's "Show all".
  const double measure = toolTip->property("measure").toDouble();
  const int shownLines = toolTip->property("shownLines").toInt();
  ASSERT_GT(measure, 0);
  ASSERT_GT(shownLines, 1);
  EXPECT_LE(box.width(), measure + 0.5) << "the tool tip is " << box.width() << " wide";
  EXPECT_GT(box.width(), measure / 2) << "the tool tip is " << box.width() << " wide";
  EXPECT_GT(tipText->property("lineCount").toInt(), 1) << "the line wraps";
  EXPECT_LE(tipText->property("lineCount").toInt(), shownLines);
  EXPECT_TRUE(tipText->property("truncated").toBool()) << "it ends in an ellipsis";
  EXPECT_LE(box.height(), shownLines * 2 * tipText->property("font").value<QFont>().pointSizeF() + 1);
  picture(*window, "report-review-wide-tooltip");
  EXPECT_TRUE(harness.takeWarnings().empty());

  // In a window narrower and lower than that, and with no margins for the popup to fit
  // it by, the tip's own size keeps it within the window.
  auto probe = harness.createPage(QStringLiteral(R"QML(
    Item {
        property alias tip: tip
        anchors.fill: parent
        KelmarToolTip { id: tip; objectName: "probeToolTip"; margins: -1; delay: 0; x: 0; y: 0 }
    })QML"),
                                  200, 40, QStringLiteral("design/ToolTipInASmallWindowProbe.qml"));
  ASSERT_NE(probe, nullptr);
  QQuickWindow* small = harness.show(probe.get());
  ASSERT_NE(small, nullptr);
  auto* probeTip = probe->findChild<QObject*>(QStringLiteral("probeToolTip"));
  ASSERT_NE(probeTip, nullptr);
  probeTip->setProperty("text", QString::fromStdString(wide));
  probeTip->setProperty("visible", true);
  ASSERT_TRUE(harness.waitFor([&] { return probeTip->property("opened").toBool(); }));
  harness.processEventsFor(std::chrono::milliseconds(50));
  EXPECT_LE(probeTip->property("width").toDouble(), small->width());
  EXPECT_LE(probeTip->property("height").toDouble(), small->height())
      << "implicit " << probeTip->property("implicitHeight").toDouble() << ", window " << small->width() << "x"
      << small->height();
  EXPECT_TRUE(harness.takeWarnings().empty());
}

// The Diagnostics page's Wine calls: the run's output and its command are technical text
// of outside origin, drawn as a log line is, so no mark moves their digits about.
TEST_F(OutsideNames, TheDiagnosticsPagesWineCallsLoseEveryBidirectionalControl) {
  ui::diagnostics::DiagnosticsLocalSnapshot snapshot;
  snapshot.isLoading = false;
  ui::diagnostics::DiagnosticsWineCall call;
  call.id = "run-1.log";
  call.title = "Windows command";
  call.time = "12:00";
  call.command = "setup.exe /v 1\u200F.\u200F5 \u202Eexe";
  call.lines = {{"1", "", "", "err:module 12\u200F:30\u061C failed"},
                {"2", "", "", "version=1\u200E.\u200F2\u2067x\u2069"}};
  snapshot.calls.push_back(call);
  ui::DiagnosticsScreenModel model;
  model.setSnapshotForTesting(snapshot);
  const QVariantList calls =
      model.view().value(QStringLiteral("slot")).toMap().value(QStringLiteral("calls")).toList();
  ASSERT_EQ(calls.size(), 1);
  const QVariantMap shown = calls.front().toMap();
  QStringList texts{shown.value(QStringLiteral("command")).toString(), shown.value(QStringLiteral("name")).toString()};
  for (const QVariant& line : shown.value(QStringLiteral("lines")).toList()) {
    texts.append(line.toMap().value(QStringLiteral("key")).toString() + line.toMap().value(QStringLiteral("rest")).toString());
  }
  ASSERT_EQ(texts.size(), 4);
  for (const QString& text : texts) {
    for (const char16_t control : {u'\u200E', u'\u200F', u'\u061C', u'\u202E', u'\u2067', u'\u2069'}) {
      EXPECT_FALSE(text.contains(QChar(control))) << "U+" << std::hex << int(control) << " in " << text.toStdString();
    }
  }
  EXPECT_EQ(texts[0].toStdString(), "setup.exe /v 1\uFFFD.\uFFFD5 \uFFFDexe");
  EXPECT_TRUE(texts[1].endsWith(QString::fromUtf8("setup.exe /v 1\uFFFD.\uFFFD5 \uFFFDexe"))) << texts[1].toStdString();
  EXPECT_EQ(texts[2].toStdString(), "err:module 12\uFFFD:30\uFFFD failed");
  EXPECT_EQ(texts[3].toStdString(), "version=1\uFFFD.\uFFFD2\uFFFDx\uFFFD");
  EXPECT_EQ(shown.value(QStringLiteral("lines")).toList()[1].toMap().value(QStringLiteral("key")).toString(),
            QStringLiteral("version"));
}

// A game's name of right-to-left letters, drawn by Qt in a sentence, keeps the
// sentence's digits where the sentence has them: after the name, not pulled into it.
TEST_F(OutsideNames, ARightToLeftNameTurnsNoDigitOfTheSentenceAroundIt) {
  for (const std::string& game : {std::string("\u05E9\u05DC\u05D5\u05DD 3"),
                                   std::string("\u05E9\u05DC\u05D5\u05DD\u200F 1\u200F.\u200F5")}) {
    SCOPED_TRACE(game);
    const QString name = QString::fromStdString(ui::DisplayNames::singleLine(game));
    const QString sentence = QStringLiteral("Run of ") + name + QStringLiteral(" 12 ended");
    QTextLayout layout(sentence, QFont());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(100000);
    layout.endLayout();
    ASSERT_TRUE(line.isValid());
    const int nameStart = int(sentence.indexOf(name));
    const int digits = int(sentence.indexOf(QStringLiteral("12 ended")));
    qreal nameRight = 0;
    for (int i = nameStart; i < nameStart + name.size(); ++i) {
      nameRight = std::max({nameRight, line.cursorToX(i), line.cursorToX(i + 1)});
    }
    EXPECT_GE(line.cursorToX(digits) + 0.5, nameRight) << "the sentence's 12 is drawn inside the name";
    EXPECT_LT(line.cursorToX(digits), line.cursorToX(digits + 1)) << "12 reads left to right";
  }
}

}  // namespace
}  // namespace kelmar::testing
