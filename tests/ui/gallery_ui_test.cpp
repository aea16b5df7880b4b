// The gallery: every control of the design system rendered in the light and the dark
// appearance to PNG files in the build folder (<build>/ui-gallery/), which CI keeps.
// Switching the appearance recolours the page that is already shown. The gate screens
// get one picture per state and appearance (shell-*.png).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include "support/TestSupport.h"
#include "support/WindowAtRest.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/design/KelmarBackgrounds.h"
#include "ui/design/KelmarDesign.h"

namespace kelmar::testing {
namespace {

QColor drawn(ui::Appearance appearance, const ui::DynamicColor& colour) {
  const ui::Rgba c = colour.resolve(appearance);
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

bool nearGalleryColour(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 && std::abs(a.blue() - b.blue()) <= 1;
}

TEST(KelmarGallery, RendersEveryControlInBothAppearances) {
  QmlHarness harness;
  auto& environment = ui::DesignEnvironment::instance();
  // Still sweeps, so the pictures do not depend on when they were taken.
  environment.setReduceMotion(true);
  environment.setAppearance(ui::Appearance::light);

  QObject* page = harness.load(QUrl::fromLocalFile(
      QString::fromStdString((sourceDir() / "tests" / "ui" / "gallery" / "Gallery.qml").string())));
  ASSERT_NE(page, nullptr);
  QQuickWindow* window = harness.show(page);
  ASSERT_NE(window, nullptr);

  // Each picture waits until the fade-ins and the recolouring have settled (grabToPng).
  const auto folder = binaryDir() / "ui-gallery";
  const QImage light = grabToPng(*window, folder / "gallery-light.png");
  ASSERT_FALSE(light.isNull());
  EXPECT_TRUE(nearGalleryColour(light.pixelColor(4, 4), drawn(ui::Appearance::light, ui::KelmarDesign::background())));

  environment.setAppearance(ui::Appearance::dark);
  const QImage dark = grabToPng(*window, folder / "gallery-dark.png");
  ASSERT_FALSE(dark.isNull());
  EXPECT_TRUE(nearGalleryColour(dark.pixelColor(4, 4), drawn(ui::Appearance::dark, ui::KelmarDesign::background())))
      << "the page recolours when the appearance changes";
  EXPECT_GT(std::filesystem::file_size(folder / "gallery-light.png"), 10000u);
  EXPECT_GT(std::filesystem::file_size(folder / "gallery-dark.png"), 10000u);
}

QQuickItem* galleryItem(QQuickItem* root, const QString& name) {
  return findItem(root, [&](QQuickItem* item) { return item->objectName() == name; });
}

// Still pictures that repeat: reduced motion, the light appearance to start with, and
// the tolm field's fixed seed.
void makeStillAndSeeded() {
  auto& environment = ui::DesignEnvironment::instance();
  environment.setReduceMotion(true);
  environment.setAppearance(ui::Appearance::light);
  ui::TolmField::setLaunchSeedForTesting(0x5EEDC0FFEE123457ull);
}

QObject* loadGalleryPage(QmlHarness& harness, const char* file) {
  return harness.load(
      QUrl::fromLocalFile(QString::fromStdString((sourceDir() / "tests" / "ui" / "gallery" / file).string())));
}

// The decorative layer's page: every ring state, the word progress in both styles, the
// night surface and both backdrops, still and with a fixed seed so the pictures repeat.
// The focus ring on a button, a card, a sidebar item and a sheet's default button, each
// given the keyboard focus in turn, in both appearances (focus-<control>-<appearance>.png).
TEST(KelmarGallery, RendersTheFocusRingInBothAppearances) {
  QmlHarness harness;
  auto& environment = ui::DesignEnvironment::instance();
  environment.setReduceMotion(true);
  environment.setAppearance(ui::Appearance::light);
  QObject* page = harness.load(QUrl::fromLocalFile(
      QString::fromStdString((sourceDir() / "tests" / "ui" / "gallery" / "FocusRings.qml").string())));
  ASSERT_NE(page, nullptr);
  QQuickWindow* window = harness.show(page);
  ASSERT_NE(window, nullptr);
  const auto folder = binaryDir() / "ui-gallery";
  for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
    environment.setAppearance(appearance);
    const std::string suffix = appearance == ui::Appearance::light ? "light" : "dark";
    for (const char* name : {"button", "card", "sidebarItem", "sheetDefault"}) {
      auto* control = page->findChild<QQuickItem*>(QString::fromLatin1(name));
      ASSERT_NE(control, nullptr) << name;
      control->forceActiveFocus(Qt::TabFocusReason);
      ASSERT_TRUE(waitUntilAtRest(*window)) << name;
      auto* ring = control->findChild<QQuickItem*>(QStringLiteral("focusRing"));
      ASSERT_NE(ring, nullptr) << name;
      EXPECT_TRUE(ring->isVisible()) << name;
      const QImage image = grabToPng(*window, folder / ("focus-" + std::string(name) + "-" + suffix + ".png"));
      ASSERT_FALSE(image.isNull());
      // The ring's stroke just outside the control's left edge, half-way down, is the
      // ring's own colour.
      const QPointF edge = control->mapToScene(QPointF(-3, control->height() / 2));
      EXPECT_TRUE(nearGalleryColour(image.pixelColor(edge.toPoint()), drawn(appearance, ui::KelmarDesign::focusRing())))
          << name << " " << suffix;
    }
  }
}

TEST(KelmarGallery, RendersTheDecorativeLayerInBothAppearances) {
  QmlHarness harness;
  auto& environment = ui::DesignEnvironment::instance();
  makeStillAndSeeded();

  QObject* page = loadGalleryPage(harness, "Decorations.qml");
  ASSERT_NE(page, nullptr);
  QQuickWindow* window = harness.show(page);
  ASSERT_NE(window, nullptr);

  auto* root = qobject_cast<QQuickItem*>(page);
  for (const char* name : {"ring-progressing-0", "ring-progressing-3", "ring-progressing-6", "ring-idle", "ring-live",
                           "ring-attention", "ring-dormant", "word-night-none", "word-night-0.5", "word-night-0.55",
                           "word-night-1", "word-night-done", "word-paper-none", "word-paper-0.5", "word-paper-0.55",
                           "word-paper-1", "word-paper-done", "nightSurface", "backdrop-signIn",
                           "backdrop-updateGate"}) {
    EXPECT_NE(galleryItem(root, QString::fromLatin1(name)), nullptr) << "the page shows " << name;
  }

  const auto folder = binaryDir() / "ui-gallery";
  const QImage light = grabToPng(*window, folder / "gallery-decorations-light.png");
  ASSERT_FALSE(light.isNull());
  // The attention ring lights its bottom glyph in amber: some pixel there is amber.
  QQuickItem* attention = galleryItem(root, QStringLiteral("ring-attention"));
  ASSERT_NE(attention, nullptr);
  const QPointF bottom = attention->mapToScene(QPointF(98, 98 + 0.4 * 196));
  const QColor amber = drawn(ui::Appearance::light, ui::KelmarDesign::tolmAmber());
  bool foundAmber = false;
  for (int dy = -10; dy <= 10 && !foundAmber; ++dy) {
    for (int dx = -10; dx <= 10 && !foundAmber; ++dx) {
      const QColor c = light.pixelColor(int(bottom.x()) + dx, int(bottom.y()) + dy);
      foundAmber = std::abs(c.red() - amber.red()) <= 24 && std::abs(c.green() - amber.green()) <= 24 &&
                   std::abs(c.blue() - amber.blue()) <= 24;
    }
  }
  EXPECT_TRUE(foundAmber) << "no amber near the attention ring's bottom glyph";

  environment.setAppearance(ui::Appearance::dark);
  const QImage dark = grabToPng(*window, folder / "gallery-decorations-dark.png");
  ASSERT_FALSE(dark.isNull());
  // The backdrops change their ground with the appearance.
  QQuickItem* signIn = galleryItem(root, QStringLiteral("backdrop-signIn"));
  ASSERT_NE(signIn, nullptr);
  const QPointF corner = signIn->mapToScene(QPointF(4, 550));
  EXPECT_LT(dark.pixelColor(int(corner.x()), int(corner.y())).lightness(),
            light.pixelColor(int(corner.x()), int(corner.y())).lightness() - 100);
  EXPECT_GT(std::filesystem::file_size(folder / "gallery-decorations-light.png"), 10000u);
  EXPECT_GT(std::filesystem::file_size(folder / "gallery-decorations-dark.png"), 10000u);
  ui::TolmField::setLaunchSeedForTesting(std::nullopt);
}

// The gate screens at the main window's size: the self-update gate view in each stage
// and the component bootstrap overlay in each phase, one PNG per state and appearance.
TEST(KelmarGallery, RendersTheGateScreensInEveryStateAndBothAppearances) {
  QmlHarness harness;
  auto& environment = ui::DesignEnvironment::instance();
  makeStillAndSeeded();

  QObject* page = loadGalleryPage(harness, "ShellGates.qml");
  ASSERT_NE(page, nullptr);
  QQuickWindow* window = harness.show(page);
  ASSERT_NE(window, nullptr);
  auto* root = qobject_cast<QQuickItem*>(page);

  const QVariant none;
  const QString working = QStringLiteral("Updating components");
  const QString getting = QStringLiteral("Getting the latest components for this computer.");
  struct State {
    const char* name;
    QVariantMap properties;
  };
  const State states[] = {
      {"gate-checking", {{"screen", "gate"}, {"stage", "checking"}, {"incomingVersion", ""}}},
      {"gate-downloading", {{"screen", "gate"}, {"stage", "downloading"}, {"incomingVersion", "1.9.0 (1904)"}}},
      {"gate-restarting", {{"screen", "gate"}, {"stage", "restarting"}, {"incomingVersion", "1.9.0 (1904)"}}},
      {"overlay-working-checking",
       {{"screen", "overlay"}, {"phase", "working"}, {"title", working}, {"subtitle", getting},
        {"overallProgress", none}, {"progressLabel", "Checking"}, {"slowNetworkHint", ""}}},
      {"overlay-working-slow",
       {{"screen", "overlay"}, {"phase", "working"}, {"title", working}, {"subtitle", getting},
        {"overallProgress", 0.42}, {"progressLabel", "42% \u00b7 1.2 MB/s"},
        {"slowNetworkHint", "Slow network \u2014 still downloading"}}},
      {"overlay-done",
       {{"screen", "overlay"}, {"phase", "done"}, {"title", "Components updated"},
        {"subtitle", "This computer now has the latest components."}, {"overallProgress", 1.0}, {"progressLabel", "100%"},
        {"slowNetworkHint", ""}}},
      {"overlay-fellBack",
       {{"screen", "overlay"}, {"phase", "fellBack"}, {"title", "Some components weren't updated"},
        {"subtitle", "The download didn't finish, usually because of an unstable network connection. Kelmar will "
                     "keep using the current version, so some recent fixes won't apply yet. Check your network and "
                     "try again."},
        {"overallProgress", 0.8}, {"progressLabel", ""}, {"slowNetworkHint", ""}}},
      {"overlay-failed",
       {{"screen", "overlay"}, {"phase", "failed"}, {"title", "Update check failed"},
        {"subtitle", "Kelmar could not update its components."}, {"overallProgress", 0.42}, {"progressLabel", "42%"},
        {"slowNetworkHint", ""}}},
  };

  const auto folder = binaryDir() / "ui-gallery";
  for (const State& state : states) {
    environment.setAppearance(ui::Appearance::light);
    for (auto it = state.properties.begin(); it != state.properties.end(); ++it) {
      page->setProperty(it.key().toUtf8().constData(), it.value());
    }
    QMetaObject::invokeMethod(page, "rebuild");
    // The checking stage's status line comes in late; every other screen is still.
    if (QQuickItem* statusLine = galleryItem(root, QStringLiteral("statusLine"))) {
      EXPECT_TRUE(harness.waitFor([&] { return statusLine->opacity() == 1; })) << state.name;
    }
    for (const ui::Appearance appearance : {ui::Appearance::light, ui::Appearance::dark}) {
      environment.setAppearance(appearance);
      const std::string file =
          std::string("shell-") + state.name + (appearance == ui::Appearance::light ? "-light.png" : "-dark.png");
      const QImage image = grabToPng(*window, folder / file);
      ASSERT_FALSE(image.isNull()) << file;
      EXPECT_EQ(image.size(), QSize(1180, 760)) << file;
    }
  }
  environment.setAppearance(ui::Appearance::light);
  ui::TolmField::setLaunchSeedForTesting(std::nullopt);
}

}  // namespace
}  // namespace kelmar::testing
