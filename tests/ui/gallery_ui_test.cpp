// The gallery: every control of the design system rendered in the light and the dark
// appearance to PNG files in the build folder (<build>/ui-gallery/), which CI keeps.
// Switching the appearance recolours the page that is already shown.
#include <gtest/gtest.h>

#include <filesystem>

#include <QQuickWindow>
#include <QUrl>

#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/design/KelmarDesign.h"

namespace kelmar::testing {
namespace {

QColor drawn(ui::Appearance appearance, const ui::DynamicColor& colour) {
  const ui::Rgba c = colour.resolve(appearance);
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

bool near(QColor a, QColor b) {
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
  harness.processEventsFor(std::chrono::milliseconds(400));  // fade-ins settle

  const auto folder = binaryDir() / "ui-gallery";
  const QImage light = grabToPng(*window, folder / "gallery-light.png");
  ASSERT_FALSE(light.isNull());
  EXPECT_TRUE(near(light.pixelColor(4, 4), drawn(ui::Appearance::light, ui::KelmarDesign::background())));

  environment.setAppearance(ui::Appearance::dark);
  harness.processEventsFor(std::chrono::milliseconds(100));
  const QImage dark = grabToPng(*window, folder / "gallery-dark.png");
  ASSERT_FALSE(dark.isNull());
  EXPECT_TRUE(near(dark.pixelColor(4, 4), drawn(ui::Appearance::dark, ui::KelmarDesign::background())))
      << "the page recolours when the appearance changes";
  EXPECT_GT(std::filesystem::file_size(folder / "gallery-light.png"), 10000u);
  EXPECT_GT(std::filesystem::file_size(folder / "gallery-dark.png"), 10000u);
}

}  // namespace
}  // namespace kelmar::testing
