// One harness after another in the same process: Qt's animation timers outlive each
// application object, so a harness that ends while an animation runs must leave them
// idle for the next one. And the gallery's pictures hold what the window showed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <QImage>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include "support/TestSupport.h"
#include "ui/QmlHarness.h"

namespace kelmar::testing {
namespace {

TEST(QmlHarness, AnimationsRunInEveryHarnessAfterOneEndedMidAnimation) {
  for (int round = 0; round < 3; ++round) {
    QmlHarness harness;
    std::unique_ptr<QObject> page = harness.createPage(
        QStringLiteral("Rectangle { objectName: \"box\"; width: 10; height: 10\n"
                       "  NumberAnimation on x { from: 0; to: 100; duration: 1000; loops: Animation.Infinite }\n"
                       "}"),
        200, 40, QStringLiteral("HarnessProbe.qml"));
    ASSERT_NE(page, nullptr);
    ASSERT_NE(harness.show(page.get()), nullptr);
    auto* box = page->findChild<QQuickItem*>(QStringLiteral("box"));
    ASSERT_NE(box, nullptr);
    // The page, and with it the running animation, goes before the harness.
    EXPECT_TRUE(harness.waitFor([&] { return box->x() > 0; })) << "the animation never advanced in round " << round;
  }
}

// A picture read back has the window's pixels, each one (an odd width, so that rows do
// not end on a word), and a picture that cannot be written gives no image.
TEST(QmlHarness, APictureReadsBackWithTheWindowsPixels) {
  TempDir dir;
  QmlHarness harness;
  std::unique_ptr<QObject> page = harness.createPage(
      QStringLiteral("Rectangle { x: 3; y: 2; width: 60; height: 20; radius: 6; opacity: 0.6\n"
                     "  gradient: Gradient { GradientStop { position: 0; color: \"#d0206f\" }\n"
                     "                       GradientStop { position: 1; color: \"#20c0a0\" } } }\n"
                     "Text { x: 10; y: 24; text: \"Kelmar 123\" }"),
      101, 45, QStringLiteral("PictureProbe.qml"));
  ASSERT_NE(page, nullptr);
  QQuickWindow* window = harness.show(page.get());
  ASSERT_NE(window, nullptr);
  const std::filesystem::path file = dir / "new" / "folders" / "picture.png";
  const QImage shown = grabToPng(*window, file);
  ASSERT_FALSE(shown.isNull());
  const QImage read(QString::fromStdString(file.string()));
  ASSERT_EQ(read.size(), shown.size());
  int differing = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      if (read.pixel(x, y) != shown.pixel(x, y)) {
        if (differing++ == 0) ADD_FAILURE() << "first at " << x << "," << y << std::hex << ": " << read.pixel(x, y)
                                            << " read, " << shown.pixel(x, y) << " shown";
      }
    }
  }
  EXPECT_EQ(differing, 0);
  writeFile(dir / "blocker", "a file where a folder would go");
  EXPECT_TRUE(grabToPng(*window, dir / "blocker" / "picture.png").isNull());
}

}  // namespace
}  // namespace kelmar::testing
