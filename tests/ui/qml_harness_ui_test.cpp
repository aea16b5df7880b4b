// One harness after another in the same process: Qt's animation timers outlive each
// application object, so a harness that ends while an animation runs must leave them
// idle for the next one.
#include <gtest/gtest.h>

#include <memory>

#include <QObject>
#include <QQuickItem>
#include <QString>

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

}  // namespace
}  // namespace kelmar::testing
