// Snapshot checks of the design system's controls against their numbers: icon
// geometry, button metrics and colours, the segmented control, the toggle, the status
// card and the launch progress line's widths, rendered offscreen.
#include <gtest/gtest.h>

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "ui/ComponentPages.h"
#include "ui/QmlHarness.h"
#include "ui/UiModule.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/design/KelmarDesign.h"

namespace kelmar::testing {
namespace {

// Turns a design colour into the QColor expected on screen. The light default matches what SetUp
// sets, so a test that renders in another appearance must pass it here too. Components are
// fractions from 0 to 1, and alpha is carried along although near() does not compare it.
QColor drawn(const ui::DynamicColor& colour, ui::Appearance appearance = ui::Appearance::light) {
  const ui::Rgba c = colour.resolve(appearance);
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

// Within rounding of 8-bit channels (and of the software renderer's blending).
bool near(QColor a, QColor b, int tolerance = 2) {
  // The channels are compared one by one and alpha is left out. The limit is inclusive: with the
  // default tolerance a red of 250 matches 252 but not 253.
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Each test builds its page with show(), looks controls up by objectName through find(), and then
// reads their properties or the pixels of frame(). The harness is declared before pages_ because
// pages_ is constructed with it, and members are destroyed in reverse order, so pages_ goes first.
class DesignComponents : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment is one shared instance that outlives a test, and some tests here leave
    // reduce motion on. Setting both values before every test keeps the results independent of the
    // order the tests run in.
    ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
    ui::DesignEnvironment::instance().setReduceMotion(false);
  }

  // Creates `body` (QML below "import Kelmar.UI") inside a white page and shows it.
  QQuickItem* show(const QString& body, int width = 400, int height = 200) {
    // The returned page is the QML parent of the controls in `body`, so a test can declare a
    // property there and read it back. `window` is copied afterwards so that it refers to the
    // window this page is shown in.
    QQuickItem* page = pages_.show(body, width, height, QStringLiteral("ComponentProbe.qml"));
    window = pages_.window;
    return page;
  }

  QQuickItem* find(const char* name) { return pages_.find(name); }

  // Needs an earlier show(), since `window` is null until then. The image is a snapshot: after a
  // hover, a click or a property change, call it again to see the result.
  QImage frame() { return grab(*window); }

  QmlHarness harness;
  QQuickWindow* window = nullptr;
  ComponentPages pages_{harness};
};

TEST_F(DesignComponents, IconsDrawOnTheirGridAtSixteenAndThirtyTwo) {
  // Both icons draw the same cross, so the large one has every coordinate doubled: its bars run
  // from 6 to 26 and are 3 pixels wide. Offset by 100 to keep clear of the small one.
  show(QStringLiteral("KelmarIcon { objectName: \"small\"; kind: \"plus\"; size: 16; color: \"black\" }\n"
                      "KelmarIcon { objectName: \"large\"; x: 100; kind: \"plus\"; size: 32; color: \"black\" }"));
  EXPECT_EQ(find("small")->width(), 16);
  EXPECT_EQ(find("large")->width(), 32);
  const QImage image = frame();
  // The cross's bars run from 3 to 13 units; the line is 1.5 units wide.
  EXPECT_LT(image.pixelColor(8, 5).lightness(), 100);
  // At size 16 a bar centred on 8 covers 7.25 to 8.75, so pixel 8 is only three quarters covered.
  // Blended over white that gives a lightness of about 64, which is why the limit is 100 and not
  // near 0.
  EXPECT_LT(image.pixelColor(5, 8).lightness(), 100);
  EXPECT_GT(image.pixelColor(8, 1).lightness(), 240) << "nothing above the bar's end";
  EXPECT_GT(image.pixelColor(5, 5).lightness(), 240) << "the bars are thin";
  EXPECT_LT(image.pixelColor(100 + 16, 10).lightness(), 100);
  EXPECT_GT(image.pixelColor(100 + 16, 3).lightness(), 240);
  EXPECT_GT(image.pixelColor(100 + 10, 10).lightness(), 240);
}

TEST_F(DesignComponents, ButtonHeightsFollowTheirSizeAndMinWidthWidens) {
  // The plain Text at the end uses the font the button title is expected to have. Its implicit
  // width gives the content width at run time, so the check does not depend on which fonts are
  // installed.
  show(QStringLiteral(
      "KelmarButton { objectName: \"large\"; title: \"Go\"; variant: \"primary\"; size: \"large\" }\n"
      "KelmarPrototypeButton { objectName: \"compact\"; y: 50; title: \"Go\"; variant: \"neutral\"; size: \"compact\" }\n"
      "KelmarButton { objectName: \"wide\"; y: 100; title: \"Go\"; variant: \"neutral\"; size: \"regular\"; minWidth: 200 }\n"
      "KelmarButton { objectName: \"narrow\"; y: 150; title: \"Go\"; variant: \"neutral\"; size: \"regular\"; minWidth: 10 }\n"
      "Text { objectName: \"go\"; text: \"Go\"; font.pointSize: KelmarStyle.pointSize(13); font.weight: Font.Medium }"));
  EXPECT_EQ(find("large")->height(), 40);
  EXPECT_EQ(find("compact")->height(), 30);
  // minWidth is a floor, not a fixed width: 200 exceeds what the short title needs and wins, while
  // the 10 given to "narrow" is below its content and changes nothing.
  EXPECT_EQ(find("wide")->width(), 200);
  // Content plus 14 points of padding on each side.
  EXPECT_DOUBLE_EQ(find("narrow")->width(), find("go")->implicitWidth() + 28);
}

TEST_F(DesignComponents, GhostIsInvisibleAtRestAndShowsHoverUnderThePointer) {
  show(QStringLiteral("KelmarButton { objectName: \"ghost\"; x: 20; y: 20; title: \"Ghost\"; variant: \"ghost\"; minWidth: 120 }"));
  QQuickItem* ghost = find("ghost");
  // A spot inside the face, away from the title.
  const QPoint spot(24, 24);
  // Grabbed before the pointer moves, so this is the resting state: with no fill of its own, the
  // button lets the white page through.
  EXPECT_TRUE(near(frame().pixelColor(spot), Qt::white));
  QTest::mouseMove(window, QPoint(int(ghost->x() + ghost->width() / 2), int(ghost->y() + ghost->height() / 2)));
  // Hover arrives through the event loop, so the test waits for the property first and then lets
  // another 30 ms pass for the new fill to be rendered before the grab.
  ASSERT_TRUE(harness.waitFor([&] { return ghost->property("isHovered").toBool(); }));
  harness.processEventsFor(std::chrono::milliseconds(30));
  EXPECT_TRUE(near(frame().pixelColor(spot), drawn(ui::KelmarDesign::hover())));
}

TEST_F(DesignComponents, DisabledPrimaryKeepsBrandAtReducedOpacityAndIgnoresClicks) {
  // The two handlers add different amounts so that the total tells who ran: 10 is the enabled
  // button once, 11 would be both buttons, 20 the enabled one twice.
  QQuickItem* page = show(QStringLiteral(
      "property int clicks: 0\n"
      "KelmarButton { objectName: \"off\"; x: 20; y: 20; title: \"Off\"; variant: \"primary\"; minWidth: 120; isDisabled: true; onAction: parent.clicks += 1 }\n"
      "KelmarButton { objectName: \"on\"; x: 20; y: 80; title: \"On\"; variant: \"primary\"; minWidth: 120; onAction: parent.clicks += 10 }"));
  QQuickItem* off = find("off");
  EXPECT_DOUBLE_EQ(off->opacity(), 0.65);
  const QPoint centre(int(off->x() + off->width() / 2), int(off->y() + off->height() / 2));
  // The pointer rests on the disabled button while its colour is sampled, so the check below also
  // covers that hovering does not change the fill.
  QTest::mouseMove(window, centre);
  harness.processEventsFor(std::chrono::milliseconds(30));
  // brand at 0.65 over white.
  const QColor brand = drawn(ui::KelmarDesign::brand());
  // Blends one channel by hand: a channel of 0.2 becomes 0.2 * 0.65 + 0.35 = 0.48, which is 122 of
  // 255.
  const auto over = [](double c) { return int(std::lround((c * 0.65 + 1.0 * 0.35) * 255)); };
  EXPECT_TRUE(near(frame().pixelColor(int(off->x()) + 4, int(off->y()) + 4),
                   QColor(over(brand.redF()), over(brand.greenF()), over(brand.blueF()))));
  QTest::mouseClick(window, Qt::LeftButton, {}, centre);
  QQuickItem* on = find("on");
  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(int(on->x() + 60), int(on->y() + 16)));
  EXPECT_EQ(page->property("clicks").toInt(), 10) << "the disabled button ran nothing, the enabled one ran once";
}

TEST_F(DesignComponents, SegmentedControlMetricsAndSelection) {
  show(QStringLiteral(
      "KelmarSegmentedControl { objectName: \"control\"; x: 10; y: 10; height: 28; selection: \"b\"\n"
      "  options: [{id: \"a\", title: \"Alpha\"}, {id: \"b\", title: \"Beta\", count: 0}] }\n"
      "KelmarSegmentedControl { objectName: \"empty\"; x: 10; y: 60; height: 28; options: [] }\n"
      "KelmarSegmentedControl { objectName: \"none\"; x: 10; y: 110; height: 28; selection: \"z\"\n"
      "  options: [{id: \"a\", title: \"Alpha\"}] }"));
  QQuickItem* control = find("control");
  EXPECT_EQ(control->height(), 28);
  // Taken once, before any click, so all the pixel checks below see the initial selections.
  const QImage image = frame();
  // Selected "b": a white (surface) segment inset 2 points in the surface3 track.
  const QColor surface3 = drawn(ui::KelmarDesign::surface3());
  QQuickItem* empty = find("empty");
  // 2 points of track padding on each side and no segments between them.
  EXPECT_EQ(empty->width(), 4) << "an empty list draws only the track's padding";
  EXPECT_EQ(empty->height(), 28);
  // "b" is the last option, so its segment ends 2 points before the control's right edge. Sampling
  // 4 points in lands on the segment rather than the track, and 14 is half the height.
  EXPECT_TRUE(near(image.pixelColor(int(control->x() + control->width() - 4), int(control->y() + 14)), Qt::white))
      << "the selected segment's surface fill";
  EXPECT_TRUE(near(image.pixelColor(int(control->x() + 4), int(control->y() + 14)), surface3))
      << "the unselected segment is clear over the track";
  QQuickItem* none = find("none");
  EXPECT_TRUE(near(image.pixelColor(int(none->x() + 5), int(none->y() + 14)), surface3))
      << "a selection no option has selects nothing";

  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(int(control->x() + 8), int(control->y() + 14)));
  EXPECT_EQ(control->property("selection").toString(), QStringLiteral("a"));
  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(int(control->x() + 8), int(control->y() + 14)));
  EXPECT_EQ(control->property("selection").toString(), QStringLiteral("a")) << "clicking the selected segment keeps it";
}

TEST_F(DesignComponents, ToggleFlipsItsBindingAndSitsInItsRow) {
  show(QStringLiteral(
      "Row { spacing: 10\n"
      "  Rectangle { width: 50; height: 15; color: \"gray\" }\n"
      "  KelmarToggle { objectName: \"toggle\"; title: \"Sound\"; isOn: false } }"));
  QQuickItem* toggle = find("toggle");
  // The 50-wide rectangle plus the row's spacing of 10.
  EXPECT_EQ(toggle->x(), 60);
  EXPECT_GT(toggle->width(), 20);
  EXPECT_FALSE(toggle->property("isOn").toBool());
  // The toggle's x is relative to the Row, which sits at the page's origin, so it also serves as
  // the window coordinate. Moving the Row would need its offset added here.
  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(int(toggle->x() + toggle->width() / 2), int(toggle->height() / 2)));
  EXPECT_TRUE(toggle->property("isOn").toBool());
}

TEST_F(DesignComponents, StatusCardShowsTheScenarioIndicator) {
  // The page is made 220 high because the third card only starts at y 140.
  show(QStringLiteral(
      "SidebarStatusCard { objectName: \"running\"; scenario: \"running\" }\n"
      "SidebarStatusCard { objectName: \"stopping\"; y: 70; scenario: \"stopping\" }\n"
      "SidebarStatusCard { objectName: \"ready\"; y: 140; scenario: \"ready\" }"),
       300, 220);
  // Joins the names of all visible indicators, so equality with one name also proves the others
  // are hidden: two at once would read "liveDotspinner", none an empty string. A missing child
  // counts as hidden.
  const auto visibleIndicator = [&](const char* card) {
    QQuickItem* item = find(card);
    std::string shown;
    for (const char* name : {"liveDot", "spinner", "dot"}) {
      auto* child = item->findChild<QQuickItem*>(QString::fromLatin1(name));
      if (child && child->isVisible()) shown += name;
    }
    return shown;
  };
  EXPECT_EQ(visibleIndicator("running"), "liveDot");
  EXPECT_EQ(visibleIndicator("stopping"), "spinner");
  EXPECT_EQ(visibleIndicator("ready"), "dot");
  auto* title = find("ready")->findChild<QQuickItem*>(QStringLiteral("title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->property("text").toString(), QStringLiteral("Ready"));
}

// A 0.5-point stroke covers half of its edge pixel, so it shows about half the contrast
// of the same colours drawn as a Rectangle with a 1-point border; rounded up to a whole
// pixel it would show all of it.
TEST_F(DesignComponents, HalfPointHairlinesAreDrawnAtTheirWidth) {
  struct Case {
    const char* name;
    const char* hairline;  // at x 20, y 20
    const char* fullPoint;  // the same fill and stroke colours, at x 20, y 120
  } cases[] = {
      {"status card", "SidebarStatusCard { x: 20; y: 20; width: 200 }",
       "Rectangle { x: 20; y: 120; width: 200; height: 60; radius: 8; color: KelmarDesign.surface; "
       "border.width: 1; border.color: KelmarDesign.line }"},
      {"keyword pill", "GuideKeywordPill { x: 20; y: 20; text: \"Steam\" }",
       "Rectangle { x: 20; y: 120; width: 80; height: 30; radius: 6; color: KelmarDesign.accentSoft; "
       "border.width: 1; border.color: KelmarDesign.accentBorder }"},
      {"settings card", "SettingsCard { x: 20; y: 20; width: 200; Item { implicitHeight: 60 } }",
       "Rectangle { x: 20; y: 120; width: 200; height: 60; radius: 14; color: KelmarDesign.surface; "
       "border.width: 1; border.color: KelmarDesign.line }"},
      {"neutral button", "KelmarButton { x: 20; y: 20; title: \"OK\"; variant: \"neutral\" }",
       "Rectangle { x: 20; y: 120; width: 80; height: 30; radius: KelmarStyle.buttonMetrics(\"regular\").cornerRadius; "
       "color: KelmarTone.of(KelmarStyle.buttonColors(\"neutral\", false, false).background); border.width: 1; "
       "border.color: KelmarTone.of(KelmarStyle.buttonColors(\"neutral\", false, false).border) }"},
  };
  for (const auto& c : cases) {
    // Names the control in every failure message, since all cases run through the same assertions.
    SCOPED_TRACE(c.name);
    // The background comes first so that both shapes are drawn over it. The two snippets are
    // filled in by a single arg() call.
    show(QStringLiteral("Rectangle { width: 400; height: 240; color: KelmarDesign.background }\n%1\n%2")
             .arg(QString::fromLatin1(c.hairline), QString::fromLatin1(c.fullPoint)),
         400, 240);
    const QImage image = frame();
    // Past the rounded corner, on the straight top edge, against the fill 3 pixels below.
    const auto contrast = [&](int top) {
      // x 36 is 16 pixels in from the shapes' left edge at 20, past the largest corner radius of
      // 14.
      const QColor edge = image.pixelColor(36, top);
      const QColor fill = image.pixelColor(36, top + 3);
      return std::abs(edge.red() - fill.red()) + std::abs(edge.green() - fill.green()) +
             std::abs(edge.blue() - fill.blue());
    };
    const int full = contrast(120);
    // Guards the ratio below: with hardly any contrast in the full stroke, integer bounds could
    // not tell half from whole.
    ASSERT_GE(full, 12) << "the stroke shows";
    const int hairline = contrast(20);
    // With a full contrast of 40 the hairline must lie between 13 and 27. A stroke that is missing
    // gives 0 and one rounded up to a pixel gives 40, so both fail.
    EXPECT_GT(hairline, full * 3 / 10);
    EXPECT_LT(hairline, full * 7 / 10);
  }
}

TEST_F(DesignComponents, LaunchProgressLineWidths) {
  show(QStringLiteral(
      "LaunchProgressLine { objectName: \"zero\"; width: 300; fill: \"determinate\"; fraction: 0 }\n"
      "LaunchProgressLine { objectName: \"half\"; y: 10; width: 300; fill: \"stalled\"; fraction: 0.5 }\n"
      "LaunchProgressLine { objectName: \"stalledZero\"; y: 20; width: 300; fill: \"stalled\"; fraction: 0 }\n"
      "LaunchProgressLine { objectName: \"wide\"; y: 30; width: 800; fill: \"complete\" }\n"
      "LaunchProgressLine { objectName: \"sweep\"; y: 40; width: 300; fill: \"indeterminate\" }"),
       900, 60);
  harness.processEventsFor(std::chrono::milliseconds(300));  // the determinate ease-out
  const auto child = [&](const char* line, const char* name) {
    return find(line)->findChild<QQuickItem*>(QString::fromLatin1(name));
  };
  // A determinate line at fraction 0 still shows a 3-point stub, whereas a stalled one at 0 shows
  // nothing.
  EXPECT_EQ(child("zero", "determinateFill")->width(), 3);
  EXPECT_EQ(child("half", "flatFill")->width(), 150);
  EXPECT_EQ(child("stalledZero", "flatFill")->width(), 0);
  // The track stops growing at 420 although the item is 800 wide, and a complete fill covers that
  // track, not the item.
  EXPECT_EQ(child("wide", "track")->width(), 420);
  EXPECT_EQ(child("wide", "flatFill")->width(), 420);
  EXPECT_EQ(find("zero")->height(), 2);
  auto* highlight = child("sweep", "highlight");
  ASSERT_NE(highlight, nullptr);
  EXPECT_DOUBLE_EQ(highlight->width(), 0.34 * 300);
}

TEST_F(DesignComponents, ReduceMotionStillsTheSweepsButNotTheLiveDot) {
  // Set before the page is created, so the controls start out with motion reduced and never begin
  // their sweep.
  ui::DesignEnvironment::instance().setReduceMotion(true);
  show(QStringLiteral(
      "LaunchProgressLine { objectName: \"sweep\"; width: 300; fill: \"indeterminate\" }\n"
      "IndeterminateProgressBar { objectName: \"bar\"; y: 10; width: 200 }\n"
      "LiveDot { objectName: \"dot\"; y: 30 }"));
  auto* highlight = find("sweep")->findChild<QQuickItem*>(QStringLiteral("highlight"));
  ASSERT_NE(highlight, nullptr);
  auto* segment = find("bar")->findChild<QQuickItem*>(QStringLiteral("segment"));
  ASSERT_NE(segment, nullptr);
  const double sweepAt = highlight->x();
  const double segmentAt = segment->x();
  // The resting places are fractions of the width: 0.33 * 300 = 99 for the highlight, which is 102
  // wide and so sits about mid-line, and 0.325 * 200 = 65 for the bar's segment.
  EXPECT_DOUBLE_EQ(sweepAt, 0.33 * 300);
  EXPECT_DOUBLE_EQ(segmentAt, 0.325 * 200);
  // The dot's ring keeps growing.
  QQuickItem* ring = nullptr;
  // The ring is looked up by size, as the child wider than 8; if several were, the last would be
  // taken.
  for (QQuickItem* child : find("dot")->childItems()) {
    if (child->width() > 8) ring = child;
  }
  ASSERT_NE(ring, nullptr);
  const double scaleBefore = ring->scale();
  // Long enough for a running animation to move. The positions are then compared exactly, because
  // a stilled sweep must not shift at all.
  harness.processEventsFor(std::chrono::milliseconds(200));
  EXPECT_EQ(highlight->x(), sweepAt);
  EXPECT_EQ(segment->x(), segmentAt);
  EXPECT_NE(ring->scale(), scaleBefore);
}

TEST_F(DesignComponents, CrossFadeTextFadesTheOldWordsOutOverTheNew) {
  QQuickItem* item = show(QStringLiteral("CrossFadeText { objectName: \"headline\"; width: 300; text: \"Setting up\" }"));
  ASSERT_NE(item, nullptr);
  QQuickItem* headline = find("headline");
  auto* previous = headline->findChild<QQuickItem*>(QStringLiteral("previousText"));
  auto* current = headline->findChild<QQuickItem*>(QStringLiteral("currentText"));
  ASSERT_TRUE(previous && current);
  EXPECT_EQ(previous->opacity(), 0) << "the first text does not fade in";
  // No events are processed between this change and the checks below, so they see the very start
  // of the fade: the old text nearly opaque, the new one nearly clear.
  headline->setProperty("text", QStringLiteral("Steam is running"));
  // Both texts show while the change runs, the old one over the new one.
  EXPECT_EQ(previous->property("text").toString(), QStringLiteral("Setting up"));
  EXPECT_EQ(current->property("text").toString(), QStringLiteral("Steam is running"));
  EXPECT_GT(previous->opacity(), 0.9);
  EXPECT_LT(current->opacity(), 0.1);
  // Both ends are awaited together, so a fade that finishes for only one of the texts times out
  // and fails.
  EXPECT_TRUE(harness.waitFor([&] { return previous->opacity() == 0 && current->opacity() == 1; }));
  EXPECT_EQ(headline->property("implicitHeight").toReal(), current->implicitHeight());

  // With reduce motion the new words simply replace the old.
  ui::DesignEnvironment::instance().setReduceMotion(true);
  // Checked without waiting: the swap has to be complete when setProperty returns, which a very
  // short fade would not satisfy.
  headline->setProperty("text", QStringLiteral("Steam stopped"));
  EXPECT_EQ(previous->opacity(), 0);
  EXPECT_EQ(current->opacity(), 1);
}

}  // namespace
}  // namespace kelmar::testing
