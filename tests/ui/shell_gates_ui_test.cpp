// The full-window gate screens' layout and furniture against their numbers: the
// content column spans the window less its side padding, the overlay's buttons on
// paper are brand-filled, and the centre glow passes through its halfway opacity.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include <QColor>
#include <QImage>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/design/KelmarDesign.h"

namespace kelmar::testing {
namespace {

// Each test builds a gate component from inline QML through the harness, shows it in a real
// window, and then checks either an item's geometry or the colours of pixels in a grabbed picture.
// The expected colours come from the same KelmarDesign palette, resolved for the light appearance
// that SetUp selects, so the two sides agree only while that setting holds. Appearance and reduced
// motion live in a DesignEnvironment shared by the whole process, which is why they are set before
// every test.
class ShellGates : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
    ui::DesignEnvironment::instance().setReduceMotion(true);
  }
  // GoogleTest runs this even after a failed ASSERT in the test body, so reduced motion does not
  // stay on for later tests in the process.
  void TearDown() override { ui::DesignEnvironment::instance().setReduceMotion(false); }

  // The overlay at the main window's size over a stand-in model in the fallback phase.
  std::unique_ptr<QObject> fellBackOverlay(const QString& title) {
    // The title is pasted between double quotes in the QML source. An apostrophe, as in "weren't",
    // is fine there, but a double quote or a backslash would change or break the QML.
    return harness.createPage(
        QStringLiteral("RuntimeComponentBootstrapOverlay { anchors.fill: parent\n"
                       "  model: QtObject {\n"
                       "    property string phase: \"fellBack\"; property string title: \"%1\"\n"
                       "    property string subtitle: \"\"; property var overallProgress: 0.8\n"
                       "    property string progressLabel: \"\"; property string slowNetworkHint: \"\"\n"
                       "    function retry() {} function continueAfterFallback() {}\n"
                       "  }\n"
                       "}")
            .arg(title),
        1180, 760, QStringLiteral("shell/OverlayProbe.qml"));
  }

  // The pages are locals of the test bodies, so they are destroyed before this member is.
  QmlHarness harness;
};

TEST_F(ShellGates, OverlayTitleRunsWiderThanTheBackdropsClearColumn) {
  std::unique_ptr<QObject> page = fellBackOverlay(QStringLiteral("Some components weren't updated"));
  ASSERT_NE(page, nullptr);
  ASSERT_NE(harness.show(page.get()), nullptr);
  auto* title = page->findChild<QQuickItem*>(QStringLiteral("title"));
  ASSERT_NE(title, nullptr);
  EXPECT_GT(title->width(), 520);
  // The width alone would not prove the title fits, since a wide item can still wrap; one line at
  // more than 520 points does.
  EXPECT_EQ(title->property("lineCount").toInt(), 1);
}

TEST_F(ShellGates, OverlayButtonsOnPaperAreFilledWithTheBrand) {
  std::unique_ptr<QObject> page = fellBackOverlay(QString());
  ASSERT_NE(page, nullptr);
  QQuickWindow* window = harness.show(page.get());
  ASSERT_NE(window, nullptr);
  const QImage image = grab(*window);
  const ui::Rgba brand = ui::KelmarDesign::brand().resolve(ui::Appearance::light);
  for (const char* name : {"tryAgain", "continue"}) {
    auto* button = page->findChild<QQuickItem*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    EXPECT_GE(button->height(), 44) << name;
    // Inside the fill, clear of the rounded corner and of the title.
    const QPointF inside = button->mapToScene(QPointF(6, button->height() / 2));
    // Scene coordinates serve directly as pixel coordinates, which holds only while the grab has
    // one pixel per scene unit.
    const QColor drawn = image.pixelColor(int(inside.x()), int(inside.y()));
    // Palette channels run from 0 to 1, so 0.5 becomes 128 and anything from 125 to 131 passes.
    EXPECT_NEAR(drawn.red(), int(std::lround(255 * brand.red)), 3) << name;
    EXPECT_NEAR(drawn.green(), int(std::lround(255 * brand.green)), 3) << name;
    EXPECT_NEAR(drawn.blue(), int(std::lround(255 * brand.blue)), 3) << name;
  }
}

TEST_F(ShellGates, CentreGlowPassesThroughItsHalfwayOpacity) {
  struct Case {
    bool onPaper;
    double halfway;
  };
  for (const Case c : {Case{true, 0.07}, Case{false, 0.06}}) {
    std::unique_ptr<QObject> page = harness.createPage(
        QStringLiteral("GateCenterGlow { width: 800; height: 800; onPaper: %1 }").arg(c.onPaper ? "true" : "false"),
        800, 800, QStringLiteral("shell/GlowProbe.qml"));
    ASSERT_NE(page, nullptr);
    QQuickWindow* window = harness.show(page.get());
    ASSERT_NE(window, nullptr);
    const QImage image = grab(*window);
    const ui::Rgba glow =
        (c.onPaper ? ui::KelmarDesign::paperWarmGlow() : ui::KelmarDesign::brand()).resolve(ui::Appearance::light);
    // Halfway out of the 380-point radius, over the white page.
    const QColor drawn = image.pixelColor(400 + 190, 400);
    // Ordinary blending over white: a channel of 0.5 at opacity 0.07 gives 237.15 + 8.925, rounded
    // to 246, so 244 to 248 passes.
    const auto expected = [&](double channel) { return int(std::lround(255 * (1 - c.halfway) + 255 * channel * c.halfway)); };
    EXPECT_NEAR(drawn.red(), expected(glow.red), 2) << (c.onPaper ? "paper" : "night");
    EXPECT_NEAR(drawn.green(), expected(glow.green), 2) << (c.onPaper ? "paper" : "night");
    EXPECT_NEAR(drawn.blue(), expected(glow.blue), 2) << (c.onPaper ? "paper" : "night");
    window->hide();
  }
}

}  // namespace
}  // namespace kelmar::testing
