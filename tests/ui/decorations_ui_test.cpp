// The decorative layer rendered offscreen: the ring's and the word's pulses, the tolm
// field's passes, and how all of them stand still while motion is reduced; the
// backdrop's content column and watermark; the pictures workers paint before a frame,
// and only at the sizes frames draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QThreadPool>

#include "ui/QmlHarness.h"
#include "ui/UiModule.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/design/KelmarBackgrounds.h"
#include "ui/design/KelmarDesign.h"
#include "ui/design/KelmarShadow.h"
#include "ui/design/SharedPicture.h"

namespace kelmar::testing {
namespace {

class Decorations : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
    ui::DesignEnvironment::instance().setReduceMotion(false);
    ui::TolmField::setLaunchSeedForTesting(0x0123456789ABCDEFull);
  }
  void TearDown() override {
    ui::DesignEnvironment::instance().setReduceMotion(false);
    ui::TolmField::setLaunchSeedForTesting(std::nullopt);
  }

  QQuickItem* show(const QString& body, int width = 400, int height = 300) {
    auto page = harness.createPage(body, width, height, QStringLiteral("DecorationProbe.qml"));
    if (!page) return nullptr;
    QObject* object = page.get();
    page_ = std::move(page);
    window = harness.show(object);
    harness.processEventsFor(std::chrono::milliseconds(30));
    return qobject_cast<QQuickItem*>(object);
  }

  // Repeaters' items are children of the visual tree only, so the walk follows it.
  static QQuickItem* findIn(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
      if (QQuickItem* found = findIn(child, name)) return found;
    }
    return nullptr;
  }
  QQuickItem* find(const QString& name) {
    QQuickItem* item = findIn(qobject_cast<QQuickItem*>(page_.get()), name);
    EXPECT_NE(item, nullptr) << "no item " << name.toStdString();
    return item;
  }
  double number(const QString& name, const char* property) { return find(name)->property(property).toDouble(); }

  QmlHarness harness;
  QQuickWindow* window = nullptr;
  std::unique_ptr<QObject> page_;
};

TEST_F(Decorations, RingPulsesOnlyWhileProgressingAndMotionIsNotReduced) {
  show(QStringLiteral("TolmGatewayRing { objectName: \"ring\"; ringState: \"progressing\"; lit: 2 }"));
  QQuickItem* ring = find(QStringLiteral("ring"));
  EXPECT_TRUE(ring->property("igniting").toBool());
  // The glyph in progress swings between 0.2 and 0.95; the lit and the off ones stay.
  ASSERT_TRUE(harness.waitFor([&] { return number(QStringLiteral("ringGlyph2"), "opacity") > 0.5; }));
  EXPECT_DOUBLE_EQ(number(QStringLiteral("ringGlyph1"), "opacity"), 0.95);
  EXPECT_DOUBLE_EQ(number(QStringLiteral("ringGlyph3"), "opacity"), 0.16);

  // Another count keeps the pulse going; leaving progressing drops it at once.
  ring->setProperty("lit", 3);
  EXPECT_TRUE(ring->property("igniting").toBool());
  ring->setProperty("ringState", QStringLiteral("attention"));
  EXPECT_FALSE(ring->property("igniting").toBool());
  EXPECT_EQ(ring->property("ignition").toDouble(), 0);
  EXPECT_DOUBLE_EQ(number(QStringLiteral("ringGlyph3"), "opacity"), 0.95);
  EXPECT_DOUBLE_EQ(number(QStringLiteral("ringGlyph0"), "opacity"), 0.16);

  // With reduced motion the glyph in progress stands at 0.55.
  ring->setProperty("ringState", QStringLiteral("progressing"));
  EXPECT_TRUE(ring->property("igniting").toBool());
  ui::DesignEnvironment::instance().setReduceMotion(true);
  EXPECT_FALSE(ring->property("igniting").toBool());
  harness.processEventsFor(std::chrono::milliseconds(200));
  EXPECT_DOUBLE_EQ(number(QStringLiteral("ringGlyph3"), "opacity"), 0.55);
}

TEST_F(Decorations, WordPulsesFromItsAppearanceUnlessMotionIsReduced) {
  show(QStringLiteral("TolmWordProgress { objectName: \"word\"; progress: 0.5; style: \"paper\" }"));
  EXPECT_TRUE(find(QStringLiteral("word"))->property("igniting").toBool());
  ASSERT_TRUE(harness.waitFor([&] { return number(QStringLiteral("wordGlyph3"), "opacity") > 0.5; }));
  EXPECT_DOUBLE_EQ(number(QStringLiteral("wordGlyph0"), "opacity"), 0.95);
  EXPECT_DOUBLE_EQ(number(QStringLiteral("wordGlyph5"), "opacity"), 0.13);

  ui::DesignEnvironment::instance().setReduceMotion(true);
  Decorations::show(QStringLiteral("TolmWordProgress { objectName: \"still\"; style: \"night\" }"));
  QQuickItem* still = find(QStringLiteral("still"));
  EXPECT_FALSE(still->property("igniting").toBool()) << "never pulses with reduced motion";
  harness.processEventsFor(std::chrono::milliseconds(200));
  // Absent progress is 0: glyph 0 is current, at the night style's dim opacity.
  EXPECT_DOUBLE_EQ(number(QStringLiteral("wordGlyph0"), "opacity"), 0.16);
  EXPECT_EQ(find(QStringLiteral("wordGlyph0"))->property("phase").toString(), QStringLiteral("current"));
  // Motion back: the current glyph pulses again; reduced once more, it stands still.
  ui::DesignEnvironment::instance().setReduceMotion(false);
  EXPECT_TRUE(still->property("igniting").toBool());
  ASSERT_TRUE(harness.waitFor([&] { return number(QStringLiteral("wordGlyph0"), "opacity") > 0.5; }));
  ui::DesignEnvironment::instance().setReduceMotion(true);
  EXPECT_FALSE(still->property("igniting").toBool());
  // The look eases over 0.3 s into the still one, and stays there.
  ASSERT_TRUE(harness.waitFor([&] { return number(QStringLiteral("wordGlyph0"), "opacity") == 0.16; }));
  harness.processEventsFor(std::chrono::milliseconds(200));
  EXPECT_DOUBLE_EQ(number(QStringLiteral("wordGlyph0"), "opacity"), 0.16);
  still->setProperty("isDone", true);
  EXPECT_EQ(find(QStringLiteral("wordGlyph5"))->property("phase").toString(), QStringLiteral("lit"));
}

TEST_F(Decorations, FieldStandsStillWithReducedMotionAndFadesInAfterwards) {
  ui::DesignEnvironment::instance().setReduceMotion(true);
  show(QStringLiteral("TolmFieldView { objectName: \"field\"; anchors.fill: parent; layout: \"night\"; "
                      "color: \"black\"; opacityLower: 0.5; opacityUpper: 0.9 }"),
       600, 300);
  const auto fieldSlots = ui::TolmField::slotsFor(ui::TolmField::Layout::night());
  ASSERT_EQ(fieldSlots.size(), 7u);
  const auto glyphOf = [&](int i) {
    return findIn(find(QStringLiteral("tolmFieldSlot%1").arg(i)), QStringLiteral("fieldGlyph"));
  };
  std::vector<std::pair<qreal, qreal>> positions;
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    QQuickItem* slot = find(QStringLiteral("tolmFieldSlot%1").arg(i));
    EXPECT_FALSE(slot->property("running").toBool());
    const auto mark = ui::TolmField::mark(ui::TolmField::Layout::night(), fieldSlots[size_t(i)], i, 0, {0.5, 0.9}, {24, 60});
    QQuickItem* glyph = glyphOf(i);
    ASSERT_NE(glyph, nullptr);
    EXPECT_NEAR(glyph->opacity(), mark.opacity, 1e-6) << "shown at once at its mark's opacity";
    EXPECT_NEAR(glyph->x(), 600 * mark.x, 1e-6);
    EXPECT_NEAR(glyph->y(), 300 * mark.y, 1e-6);
    EXPECT_NEAR(glyph->width(), mark.size, 1e-6);
    positions.emplace_back(glyph->x(), glyph->y());
  }
  harness.processEventsFor(std::chrono::milliseconds(300));
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(glyphOf(i)->x(), positions[size_t(i)].first) << "never moves";
    EXPECT_EQ(find(QStringLiteral("tolmFieldSlot%1").arg(i))->property("cycle").toInt(), 0);
  }

  // Motion back: every glyph hides at once; slot 0, without a delay, fades in first.
  ui::DesignEnvironment::instance().setReduceMotion(false);
  for (int i = 0; i < 7; ++i) {
    EXPECT_TRUE(find(QStringLiteral("tolmFieldSlot%1").arg(i))->property("running").toBool()) << i;
    EXPECT_EQ(glyphOf(i)->opacity(), 0) << i;
  }
  ASSERT_TRUE(harness.waitFor([&] { return glyphOf(0)->opacity() > 0.05; }));
  EXPECT_EQ(glyphOf(1)->opacity(), 0) << "slot 1 waits for its start delay of " << fieldSlots[1].startDelay << " s";
  EXPECT_TRUE(glyphOf(0)->x() != positions[0].first || glyphOf(0)->y() != positions[0].second) << "drifting";

  // Reduced again: still, at the mark's opacity.
  ui::DesignEnvironment::instance().setReduceMotion(true);
  const double x = glyphOf(0)->x();
  const auto mark = ui::TolmField::mark(ui::TolmField::Layout::night(), fieldSlots[0], 0, 0, {0.5, 0.9}, {24, 60});
  EXPECT_NEAR(glyphOf(0)->opacity(), mark.opacity, 1e-6);
  harness.processEventsFor(std::chrono::milliseconds(200));
  EXPECT_EQ(glyphOf(0)->x(), x);
  EXPECT_FALSE(find(QStringLiteral("tolmFieldSlot0"))->property("running").toBool());
}

// A night surface's field: with motion its glyphs are hidden when made and fade in, so
// the surface's first frame is drawn without it and the field follows that frame, hidden
// at first and then fading in; still glyphs show at once, so with reduced motion the
// field is in the surface's first frame, at its marks' opacities.
TEST_F(Decorations, ANightSurfacesFieldFollowsItsFirstFrameUnlessMotionIsReduced) {
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    ui::DesignEnvironment::instance().setReduceMotion(reduced);
    auto page = harness.createPage(QStringLiteral("NightSurface { objectName: \"surface\"; anchors.fill: parent }"),
                                   600, 300, QStringLiteral("DecorationProbe.qml"));
    ASSERT_NE(page, nullptr);
    auto* root = qobject_cast<QQuickItem*>(page.get());
    auto* surface = findIn(root, QStringLiteral("surface"));
    ASSERT_NE(surface, nullptr);
    QQuickWindow frames;
    frames.resize(600, 300);
    root->setParentItem(frames.contentItem());
    // What the first frame's synchronisation finds (the main thread stands still then).
    struct FirstFrame {
      bool synchronised = false;
      bool withField = false;
      double glyphOpacity = -1;
      bool swapped = false;
      bool fieldBeforeSwap = false;
    };
    auto first = std::make_shared<FirstFrame>();
    QObject::connect(
        &frames, &QQuickWindow::beforeSynchronizing, &frames,
        [first, surface] {
          if (first->synchronised) return;
          first->synchronised = true;
          first->withField = findIn(surface, QStringLiteral("nightField")) != nullptr;
          if (QQuickItem* glyph = findIn(surface, QStringLiteral("fieldGlyph"))) first->glyphOpacity = glyph->opacity();
        },
        Qt::DirectConnection);
    QObject::connect(
        &frames, &QQuickWindow::frameSwapped, &frames,
        [first, surface] {
          if (first->swapped) return;
          first->swapped = true;
          first->fieldBeforeSwap = findIn(surface, QStringLiteral("nightField")) != nullptr;
        },
        Qt::DirectConnection);
    ASSERT_EQ(harness.show(&frames), &frames);
    ASSERT_TRUE(harness.waitFor([&] { return first->swapped; }));
    EXPECT_EQ(first->withField, reduced);
    EXPECT_EQ(first->fieldBeforeSwap, reduced);

    const auto glyph = [&] { return findIn(findIn(surface, QStringLiteral("tolmFieldSlot0")), QStringLiteral("fieldGlyph")); };
    ASSERT_TRUE(harness.waitFor([&] { return glyph() != nullptr; })) << "the field follows the first frame";
    QQuickItem* field = findIn(surface, QStringLiteral("nightField"));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(field->size(), surface->size());
    const auto fieldSlots = ui::TolmField::slotsFor(ui::TolmField::Layout::night());
    ASSERT_FALSE(fieldSlots.empty());
    const auto mark = ui::TolmField::mark(ui::TolmField::Layout::night(), fieldSlots[0], 0, 0, {0.08, 0.16}, {24, 60});
    if (reduced) {
      EXPECT_NEAR(first->glyphOpacity, mark.opacity, 1e-6) << "still glyphs in the first frame";
      EXPECT_NEAR(glyph()->opacity(), mark.opacity, 1e-6);
    } else {
      // Slot 0 has no start delay: hidden when made, then fading in.
      EXPECT_LT(glyph()->opacity(), mark.opacity);
      EXPECT_TRUE(findIn(surface, QStringLiteral("tolmFieldSlot0"))->property("running").toBool());
      ASSERT_TRUE(harness.waitFor([&] { return glyph()->opacity() > 0.02; })) << "it fades in";
      EXPECT_LT(glyph()->opacity(), mark.opacity);
    }
    root->setParentItem(nullptr);
  }
}

TEST_F(Decorations, ContentColumnClearsTheGrid) {
  ui::DesignEnvironment::instance().setReduceMotion(true);
  // 608 is a grid line (16 x 38) near the centre; 600 lies between lines.
  const auto lineContrast = [&](int column) {
    show(QStringLiteral("BrandBackdrop { anchors.fill: parent; scope: \"signIn\"; clearsContentColumn: %1 }").arg(column),
         1200, 800);
    harness.processEventsFor(std::chrono::milliseconds(50));
    const QImage image = grab(*window);
    return image.pixelColor(600, 300).lightness() - image.pixelColor(608, 300).lightness();
  };
  EXPECT_GE(lineContrast(0), 3) << "the grid shows without a column";
  EXPECT_LE(std::abs(lineContrast(520)), 1) << "and is gone inside it";
}

// A gradient over the dark ground spans a handful of 8-bit levels. Undithered, it is a
// staircase: averaged over each 1-pixel ring around the glow's centre, the blue level
// jumps by a whole step from one ring to the next at every band's edge. Dithered, the
// ring averages climb smoothly. The flat ground beyond the glow stays exact.
TEST_F(Decorations, DarkGroundGradientsAreDitheredNotBanded) {
  ui::DesignEnvironment::instance().setAppearance(ui::Appearance::dark);
  ui::DesignEnvironment::instance().setReduceMotion(true);
  struct Case {
    const char* item;
    QPointF centre;  // of the glow, in the 700 x 500 window
    int innerRing, outerRing;
  } cases[] = {
      {"KelmarBrandGround { anchors.fill: parent }", {350, 0}, 100, 600},
      {"Rectangle { anchors.fill: parent; color: KelmarDesign.night; KelmarRadialGlow { anchors.fill: parent; "
       "center: Qt.point(1, 0); radius: 520; color: KelmarTone.of({member: \"nightRaised\", opacity: 0.9}) } }",
       {700, 0}, 100, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    show(QString::fromLatin1(c.item), 700, 500);
    const QImage image = grab(*window);
    std::vector<double> sums(size_t(c.outerRing), 0);
    std::vector<int> counts(size_t(c.outerRing), 0);
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const int ring = int(std::hypot(x + 0.5 - c.centre.x(), y + 0.5 - c.centre.y()));
        if (ring < c.innerRing || ring >= c.outerRing) continue;
        sums[size_t(ring)] += image.pixelColor(x, y).blue();
        ++counts[size_t(ring)];
      }
    }
    double largestJump = 0, lowest = 255, highest = 0;
    for (int ring = c.innerRing; ring < c.outerRing; ++ring) {
      const double mean = sums[size_t(ring)] / counts[size_t(ring)];
      lowest = std::min(lowest, mean);
      highest = std::max(highest, mean);
      if (ring > c.innerRing) largestJump = std::max(largestJump, std::abs(mean - sums[size_t(ring - 1)] / counts[size_t(ring - 1)]));
    }
    ASSERT_GE(highest - lowest, 3) << "the rings cross the gradient";
    EXPECT_LT(largestJump, 0.5) << "levels " << lowest << ".." << highest;
  }
  // Beyond the ground's glow, the night colour itself, in every pixel.
  show(QStringLiteral("KelmarBrandGround { anchors.fill: parent }"), 700, 700);
  const QImage ground = grab(*window);
  const ui::Rgba night = ui::KelmarDesign::nightFull().resolve(ui::Appearance::dark);
  const QRgb exact = QColor::fromRgbF(float(night.red), float(night.green), float(night.blue)).rgb();
  for (int y = 692; y < 700; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(ground.pixel(x, y), exact) << x << "," << y;
  }
}

// Screens that follow one another show the same full-window ground: it is painted once
// and shared while any item shows it, never across sizes, stops or appearances, and
// freed with the last item that showed it.
TEST_F(Decorations, GroundsOfOneSizeAndLookShareOnePictureUntilTheLastGoes) {
  const int heldBefore = ui::SharedPicture::heldCount();
  show(QStringLiteral("Item { anchors.fill: parent\n"
                      "  KelmarBrandGround { objectName: \"a\"; width: 300; height: 200 }\n"
                      "  KelmarBrandGround { objectName: \"b\"; y: 200; width: 300; height: 200 }\n"
                      "  KelmarBrandGround { objectName: \"wider\"; x: 300; width: 301; height: 200 }\n"
                      "  KelmarBrandGround { objectName: \"cleared\"; x: 300; y: 200; width: 300; height: 200;\n"
                      "    clearingStops: KelmarTolms.clearingStops(300, 100) } }"),
       601, 400);
  const auto picture = [&](const char* name) {
    auto* item = qobject_cast<ui::SharedPictureItem*>(find(QString::fromLatin1(name)));
    return item ? item->picture() : nullptr;
  };
  ASSERT_TRUE(harness.waitFor([&] { return picture("a") && picture("b") && picture("wider") && picture("cleared"); }));
  EXPECT_EQ(picture("a"), picture("b"));
  EXPECT_NE(picture("a"), picture("wider"));
  EXPECT_NE(picture("a"), picture("cleared"));
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(ui::SharedPicture::heldCount(), heldBefore + 3);
  QImage image = grab(*window);
  EXPECT_EQ(image.copy(0, 0, 300, 200), image.copy(0, 200, 300, 200)) << "one picture, the same pixels";
  EXPECT_GT(qGray(image.pixel(150, 100)), 200) << "paper";

  // Another appearance is another picture, painted in it: night where the paper was.
  // By address: holding the light picture here would keep it.
  const QImage* light = picture("a").get();
  ui::DesignEnvironment::instance().setAppearance(ui::Appearance::dark);
  ASSERT_TRUE(harness.waitFor([&] { return picture("a").get() != light && picture("b").get() != light; }));
  EXPECT_EQ(picture("a"), picture("b"));
  image = grab(*window);
  EXPECT_LT(qGray(image.pixel(150, 100)), 80) << "night";
  EXPECT_EQ(image.copy(0, 0, 300, 200), image.copy(0, 200, 300, 200));
  // A worker that began painting a picture holds it until it ends; the count is read
  // once none is running.
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(ui::SharedPicture::heldCount(), heldBefore + 3) << "the light pictures went with their last item";

  page_.reset();
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(ui::SharedPicture::heldCount(), heldBefore);
}

// The pixels of a large picture are freed on a worker once its last item and the scene's
// node that drew it have both gone, not by the frame that cleans the node up; a small
// picture's go where they are let go of.
TEST_F(Decorations, ALargePicturesPixelsAreFreedOnAWorkerOnceItsNodeHasGone) {
  show(QStringLiteral("Item { anchors.fill: parent\n"
                      "  KelmarBrandGround { objectName: \"large\"; width: 600; height: 400 }\n"
                      "  KelmarBrandGround { objectName: \"small\"; y: 400; width: 60; height: 40 } }"),
       600, 440);
  auto* large = qobject_cast<ui::SharedPictureItem*>(find(QStringLiteral("large")));
  auto* small = qobject_cast<ui::SharedPictureItem*>(find(QStringLiteral("small")));
  ASSERT_TRUE(large && small);
  ASSERT_TRUE(harness.waitFor([&] { return large->picture() && small->picture(); }));
  QThreadPool::globalInstance()->waitForDone();
  const int freedBefore = ui::SharedPicture::freedOnWorkerCount();

  // The items go first: their nodes, and the pixels with them, wait for the next frame.
  delete small;
  delete large;
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(ui::SharedPicture::freedOnWorkerCount(), freedBefore) << "the node still holds the pixels";
  ASSERT_TRUE(harness.waitFor([&] {
    QThreadPool::globalInstance()->waitForDone();
    return ui::SharedPicture::freedOnWorkerCount() > freedBefore;
  }));
  harness.processEventsFor(std::chrono::milliseconds(50));
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(ui::SharedPicture::freedOnWorkerCount(), freedBefore + 1) << "the large one only";
}

// A ground is asked for as soon as it is made, sized and visible, so a worker paints it
// while the rest of the scene is made: before any frame. A hidden one asks for nothing
// until it shows.
TEST_F(Decorations, AGroundIsAskedForOnceMadeAndVisibleBeforeAnyFrame) {
  const int heldBefore = ui::SharedPicture::heldCount();
  const int paintsBefore = ui::SharedPicture::paintCount();
  auto page = harness.createPage(QStringLiteral("KelmarBrandGround { objectName: \"shown\"; width: 320; height: 210 }\n"
                                                "KelmarBrandGround { objectName: \"hidden\"; visible: false; y: 210;\n"
                                                "  width: 330; height: 210 }"),
                                 330, 420, QStringLiteral("DecorationProbe.qml"));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(ui::SharedPicture::heldCount(), heldBefore + 1) << "the shown ground, before any window";

  auto* hidden = findIn(qobject_cast<QQuickItem*>(page.get()), QStringLiteral("hidden"));
  ASSERT_NE(hidden, nullptr);
  hidden->setVisible(true);
  EXPECT_EQ(ui::SharedPicture::heldCount(), heldBefore + 2) << "the other once it shows";

  window = harness.show(page.get());
  ASSERT_NE(window, nullptr);
  auto* shown = qobject_cast<ui::SharedPictureItem*>(findIn(qobject_cast<QQuickItem*>(page.get()), QStringLiteral("shown")));
  auto* later = qobject_cast<ui::SharedPictureItem*>(hidden);
  ASSERT_TRUE(shown && later);
  ASSERT_TRUE(harness.waitFor([&] { return shown->picture() && later->picture(); }));
  EXPECT_EQ(ui::SharedPicture::paintCount(), paintsBefore + 2) << "each painted once: the frame took what was asked for";
  EXPECT_GT(qGray(grab(*window).pixel(160, 100)), 200) << "paper";
  page.reset();
  window = nullptr;
  EXPECT_EQ(ui::SharedPicture::heldCount(), heldBefore);
}

// A backdrop that clears a column asks for its three pictures (the ground, the grid, the
// clearing) and nothing else: not a clearing for the width it had before it was laid
// out, which a worker would paint for nothing while the first frame waits on the rest.
TEST_F(Decorations, ABackdropThatClearsAColumnAsksForItsThreePicturesOnly) {
  const int askedBefore = ui::SharedPicture::askedCount();
  show(QStringLiteral("BrandBackdrop { objectName: \"backdrop\"; anchors.fill: parent; scope: \"updateGate\";"
                      " clearsContentColumn: 520 }"),
       1180, 760);
  auto* clearing = qobject_cast<ui::SharedPictureItem*>(find(QStringLiteral("contentClearing")));
  ASSERT_NE(clearing, nullptr);
  ASSERT_TRUE(harness.waitFor([&] { return clearing->picture() != nullptr; }));
  EXPECT_EQ(ui::SharedPicture::askedCount(), askedBefore + 3);
  EXPECT_EQ(clearing->property("clearingStops").toList().size(), 6) << "the stops for the real width";
}

// The gates and the bootstrap overlay replace one another at once and show the same
// backdrop at the same size: the screen that comes takes the pictures of the one it
// replaces, which is deleted later in the same turn, rather than painting them again.
TEST_F(Decorations, TheScreenThatReplacesAnotherTakesItsBackdropPictures) {
  // The field's glyphs stand still at their first marks, so both screens look the same.
  ui::DesignEnvironment::instance().setReduceMotion(true);
  show(QStringLiteral("Loader { objectName: \"screens\"; anchors.fill: parent; sourceComponent: first }\n"
                      "Component { id: first; BrandBackdrop { objectName: \"first\"; scope: \"updateGate\";"
                      " clearsContentColumn: 520 } }\n"
                      "Component { id: second; Item { objectName: \"second\"\n"
                      "  BrandBackdrop { anchors.fill: parent; scope: \"updateGate\"; clearsContentColumn: 520 } } }"),
       1180, 760);
  const auto drawn = [&](const char* name) {
    QQuickItem* screen = findIn(qobject_cast<QQuickItem*>(page_.get()), QString::fromLatin1(name));
    if (!screen) return false;
    std::vector<QQuickItem*> open{screen};
    int pictures = 0;
    while (!open.empty()) {
      QQuickItem* item = open.back();
      open.pop_back();
      if (auto* picture = qobject_cast<ui::SharedPictureItem*>(item); picture && picture->isVisible()) {
        if (!picture->picture()) return false;
        ++pictures;
      }
      for (QQuickItem* child : item->childItems()) open.push_back(child);
    }
    return pictures == 3;  // the ground, the grid, the clearing
  };
  ASSERT_TRUE(harness.waitFor([&] { return drawn("first"); }));
  const QImage before = grab(*window);
  const int paintsBefore = ui::SharedPicture::paintCount();

  QQuickItem* screens = find(QStringLiteral("screens"));
  ASSERT_NE(screens, nullptr);
  QQmlContext* context = qmlContext(screens);
  screens->setProperty("sourceComponent", QVariant::fromValue(context->objectForName(QStringLiteral("second"))));
  ASSERT_TRUE(harness.waitFor([&] { return drawn("second"); }));
  EXPECT_EQ(ui::SharedPicture::paintCount(), paintsBefore) << "no backdrop picture painted again";
  harness.processEventsFor(std::chrono::milliseconds(30));
  EXPECT_EQ(grab(*window), before) << "the same pixels";
}

TEST_F(Decorations, SignInWatermarkIsTheLaunchGlyph) {
  show(QStringLiteral("BrandBackdrop { anchors.fill: parent; scope: \"signIn\" }"), 1000, 700);
  QQuickItem* watermark = find(QStringLiteral("signInWatermark"));
  EXPECT_EQ(watermark->property("tolm").toString(), QStringLiteral("beak"));
  EXPECT_DOUBLE_EQ(watermark->opacity(), 0.07);
  EXPECT_EQ(watermark->x(), 1000 - 420 + 120);
  EXPECT_EQ(watermark->y(), 700 - 420 + 200);
  ui::DesignEnvironment::instance().setAppearance(ui::Appearance::dark);
  EXPECT_DOUBLE_EQ(watermark->opacity(), 0.13);
}

// A shadow, too, is asked for as soon as it is made, sized and visible: a worker blurs
// it before any frame, and the frame draws that picture rather than blurring its own. A
// shape changed before the frame is asked for anew; a hidden shadow asks for nothing
// until it shows.
TEST_F(Decorations, AShadowIsBlurredByAWorkerBeforeAnyFrame) {
  // Sizes no other test draws, so the shadows' cache holds none of these pictures.
  auto page = harness.createPage(QStringLiteral("KelmarShadow { objectName: \"shown\"; x: 20; y: 20; width: 173; height: 97;\n"
                                                "  color: Qt.rgba(0, 0, 0, 0.4); radius: 9; offsetY: 5; cornerRadius: 11 }\n"
                                                "KelmarShadow { objectName: \"hidden\"; visible: false; x: 20; y: 160;\n"
                                                "  width: 171; height: 95; color: Qt.rgba(0, 0, 0, 0.4); radius: 9 }"),
                                 240, 300, QStringLiteral("DecorationProbe.qml"));
  ASSERT_NE(page, nullptr);
  auto* root = qobject_cast<QQuickItem*>(page.get());
  auto* shown = qobject_cast<ui::KelmarShadow*>(findIn(root, QStringLiteral("shown")));
  auto* hidden = qobject_cast<ui::KelmarShadow*>(findIn(root, QStringLiteral("hidden")));
  ASSERT_TRUE(shown && hidden);
  EXPECT_TRUE(shown->hasPendingPicture()) << "asked for before any window";
  EXPECT_FALSE(hidden->hasPendingPicture());
  QThreadPool::globalInstance()->waitForDone();
  const int paintsBefore = ui::SharedPicture::paintCount();

  // Another shape before the first frame, and the hidden one shown.
  shown->setOffsetY(6);
  hidden->setVisible(true);
  EXPECT_TRUE(shown->hasPendingPicture());
  EXPECT_TRUE(hidden->hasPendingPicture()) << "once it shows";
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(ui::SharedPicture::paintCount(), paintsBefore + 2) << "both blurred by workers, before any frame";
  const int blurs = ui::ShadowPictures::blurCount();

  window = harness.show(page.get());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(harness.waitFor([&] { return !shown->hasPendingPicture() && !hidden->hasPendingPicture(); }))
      << "the frame takes the pictures and the items let them go";
  EXPECT_EQ(ui::ShadowPictures::blurCount(), blurs) << "the frame blurred nothing of its own";
  EXPECT_EQ(ui::SharedPicture::paintCount(), paintsBefore + 2);
  // The shadows' cache keeps the pictures drawn, not the shape passed through on the way.
  const auto shapeOf = [](ui::KelmarShadow* shadow, qreal offsetY) {
    return ui::ShadowPictures::Shape{shadow->width(), shadow->height(), shadow->color(), shadow->radius(),
                                     shadow->cornerRadius(), shadow->offsetX(), offsetY, shadow->spread()};
  };
  EXPECT_TRUE(ui::ShadowPictures::isKept(shapeOf(shown, 6)));
  EXPECT_TRUE(ui::ShadowPictures::isKept(shapeOf(hidden, 0)));
  // (The spread follows the offset: the first shape's was one point less.)
  ui::ShadowPictures::Shape first = shapeOf(shown, 5);
  first.spread = std::ceil(9 * 2 + 5.0);
  EXPECT_FALSE(ui::ShadowPictures::isKept(first)) << "asked for, never drawn";
  page.reset();
  window = nullptr;
}

// Layouts pass an item through sizes on their way to the one a frame draws it at: once
// an item has asked for its picture, a new size is asked for at the frame's polish, and
// the sizes between are never painted.
TEST_F(Decorations, APictureResizedBeforeAFrameIsAskedForOnlyAtTheSizeDrawn) {
  // Sizes no other test draws, so nothing holds these pictures already.
  auto page = harness.createPage(QStringLiteral("KelmarRadialGlow { objectName: \"glow\"; width: 211; height: 97;\n"
                                                "  color: Qt.rgba(0.2, 0.3, 0.4, 0.8); center: Qt.point(1, 0); radius: 150;\n"
                                                "  cornerRadius: 12 }\n"
                                                "KelmarShadow { objectName: \"shadow\"; y: 150; width: 181; height: 93;\n"
                                                "  color: Qt.rgba(0, 0, 0, 0.4); radius: 9; cornerRadius: 11 }"),
                                 400, 400, QStringLiteral("DecorationProbe.qml"));
  ASSERT_NE(page, nullptr);
  auto* root = qobject_cast<QQuickItem*>(page.get());
  auto* glow = qobject_cast<ui::SharedPictureItem*>(findIn(root, QStringLiteral("glow")));
  auto* shadow = qobject_cast<ui::KelmarShadow*>(findIn(root, QStringLiteral("shadow")));
  ASSERT_TRUE(glow && shadow);
  EXPECT_TRUE(shadow->hasPendingPicture()) << "asked for once made";
  QThreadPool::globalInstance()->waitForDone();
  const int asked = ui::SharedPicture::askedCount();
  const int paints = ui::SharedPicture::paintCount();

  for (int step = 1; step <= 3; ++step) {
    glow->setWidth(211 + 10 * step);
    shadow->setHeight(93 + 10 * step);
  }
  EXPECT_FALSE(shadow->hasPendingPicture()) << "the old size let go";
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(ui::SharedPicture::askedCount(), asked) << "no size between asked for";

  window = harness.show(page.get());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(harness.waitFor([&] { return glow->picture() != nullptr; }));
  ASSERT_TRUE(harness.waitFor([&] { return ui::ShadowPictures::isKept({181, 123, shadow->color(), 9, 11, 0, 0, shadow->spread()}); }))
      << "the shadow drawn at its last size";
  EXPECT_EQ(glow->picture()->size(), QSize(241, 97));
  EXPECT_EQ(ui::SharedPicture::askedCount(), asked + 2) << "each asked for once more, at the size drawn";
  EXPECT_EQ(ui::SharedPicture::paintCount(), paints + 2);
  page.reset();
  window = nullptr;
}

// A shadow shows its picture as it is, the one picture every shadow of its shape
// shares while any shows it: the page shows the pixels the picture lays over it where
// each shadow stands, as a painting of the picture there does.
TEST_F(Decorations, ShadowsOfOneShapeShowTheirOneSharedPictureAsItIs) {
  const int heldBefore = ui::SharedPicture::heldCount();
  const QString shape = QStringLiteral("width: 157; height: 83; color: Qt.rgba(0.1, 0.05, 0.2, 0.5); radius: 8;"
                                       " offsetY: 4; cornerRadius: 10 }\n");
  show(QStringLiteral("KelmarShadow { objectName: \"first\"; x: 10; y: 10; ") + shape +
           QStringLiteral("KelmarShadow { objectName: \"second\"; x: 190; y: 120; ") + shape,
       400, 300);
  auto* first = qobject_cast<ui::SharedPictureItem*>(find(QStringLiteral("first")));
  auto* second = qobject_cast<ui::SharedPictureItem*>(find(QStringLiteral("second")));
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(harness.waitFor([&] { return first->picture() && second->picture(); }));
  EXPECT_EQ(first->picture(), second->picture());
  EXPECT_EQ(ui::SharedPicture::heldCount(), heldBefore + 1);

  const QImage picture =
      ui::ShadowPictures::picture({157, 83, QColor::fromRgbF(0.1f, 0.05f, 0.2f, 0.5f), 8, 10, 0, 4, 20});
  ASSERT_FALSE(picture.isNull());
  const QImage shown = grab(*window).convertToFormat(QImage::Format_ARGB32);
  QImage painted(shown.size(), QImage::Format_ARGB32);
  painted.fill(Qt::white);
  {
    QPainter painter(&painted);
    painter.drawImage(QPointF(10, 10), picture);
    painter.drawImage(QPointF(190, 120), picture);
  }
  int worst = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const QRgb a = shown.pixel(x, y);
      const QRgb b = painted.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                        std::abs(qBlue(a) - qBlue(b))});
    }
  EXPECT_LE(worst, 1);
  EXPECT_LT(qGray(shown.pixel(10 + 78, 10 + 45)), 230) << "the shadow under its caster";
  page_.reset();
  window = nullptr;
  EXPECT_EQ(ui::SharedPicture::heldCount(), heldBefore);
}

}  // namespace
}  // namespace kelmar::testing
