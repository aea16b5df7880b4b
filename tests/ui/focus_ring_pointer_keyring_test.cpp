// The focus ring is the keyboard's, on a real window of the session's display: with the
// ring on a control reached by Tab, a click on a control that takes no focus, or on a
// plain part of the page, leaves the focus where it was and no ring drawn anywhere; the
// next Tab draws it again, on the next control. A modifier pressed alone (the Shift of a
// Shift-click) brings none back; a field that takes text keeps its ring after a click.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "KeyboardWalk.h"
#include "ui/ComponentPages.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"

namespace kelmar::testing {
namespace {

const char* kControls = R"(
Column {
  x: 20
  y: 20
  spacing: 16
  Row {
    spacing: 10
    KelmarButton { objectName: "first"; title: "First" }
    KelmarButton { objectName: "second"; title: "Second" }
    KelmarButton { objectName: "third"; title: "Third" }
  }
  Rectangle {
    objectName: "field"
    width: 160
    height: 30
    border.width: 1
    FocusRing { cornerRadius: 7; shown: input.activeFocus }
    TextInput {
      id: input
      objectName: "input"
      anchors.fill: parent
      anchors.margins: 6
      activeFocusOnTab: true
      Accessible.name: "Search"
    }
  }
  Text { objectName: "plain"; text: "Nothing to press here"; width: 300 }
}
)";

using Names = std::vector<std::string>;

class PointerHidesFocusRing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "the session fixture provides the display";
    ui::DesignEnvironment::instance().setReduceMotion(true);
    ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
    ASSERT_NE(pages.show(QString::fromLatin1(kControls), 480, 240, QStringLiteral("FocusRingProbe.qml")), nullptr);
    window = pages.window;
    ASSERT_NE(window, nullptr);
    window->requestActivate();
    ASSERT_TRUE(harness.waitFor([&] { return window->isActive(); })) << "the window never became active";
  }

  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window, key, modifiers);
    EXPECT_TRUE(harness.waitUntilIdle(*window));
  }
  void click(const char* name) {
    QQuickItem* target = pages.find(name);
    ASSERT_NE(target, nullptr);
    const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    QTest::mouseMove(window, centre);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
    EXPECT_TRUE(harness.waitUntilIdle(*window));
  }
  // The controls whose ring the window draws now: a ring shown and its stroke drawn.
  Names ringed() {
    Names found;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
      if (!at->isVisible()) return;
      if (at->objectName() == QLatin1String("focusRing")) {
        auto* stroke = at->property("stroke").value<QQuickItem*>();
        if (stroke && stroke->isVisible() && at->parentItem()) found.push_back(at->parentItem()->objectName().toStdString());
      }
      for (QQuickItem* child : at->childItems()) walk(child);
    };
    walk(window->contentItem());
    return found;
  }
  std::string focused() { return window->activeFocusItem() ? window->activeFocusItem()->objectName().toStdString() : ""; }
  bool tabTo(const std::string& name) {
    for (int i = 0; i < 10; ++i) {
      if (focused() == name) return true;
      key(Qt::Key_Tab);
    }
    return false;
  }

  QmlHarness harness{QmlHarness::Platform::xcb};
  ComponentPages pages{harness};
  QQuickWindow* window = nullptr;
};

TEST_F(PointerHidesFocusRing, AClickElsewhereLeavesNoRingAndTheNextTabDrawsItAgain) {
  // A button (a pressable that takes no focus on a press) and a plain part of the page.
  for (const char* target : {"third", "plain"}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(tabTo("first"));
    EXPECT_EQ(ringed(), Names{"first"}) << "Tab drew the ring";
    EXPECT_TRUE(showsFocusRing(window->activeFocusItem()));

    click(target);
    EXPECT_EQ(focused(), "first") << "the click moved no focus";
    EXPECT_EQ(ringed(), Names{}) << "no ring stays on the control the pointer left";
    key(Qt::Key_Shift);
    EXPECT_EQ(ringed(), Names{}) << "a modifier alone brings no ring back";

    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), "second");
    EXPECT_EQ(ringed(), Names{"second"}) << "the keyboard's ring is back, on the next control";
    EXPECT_TRUE(showsFocusRing(window->activeFocusItem()));
  }

  // Shift+Tab shows it as well, after a click.
  click("plain");
  key(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(focused(), "first");
  EXPECT_EQ(ringed(), Names{"first"});
  EXPECT_TRUE(harness.takeWarnings().empty());
}

TEST_F(PointerHidesFocusRing, AFieldClickedIntoKeepsItsRing) {
  ASSERT_TRUE(tabTo("first"));
  click("input");
  EXPECT_EQ(focused(), "input") << "a field takes the focus on a click";
  EXPECT_EQ(ringed(), Names{"field"}) << "the typing goes there, and the ring says so";
  click("plain");
  EXPECT_EQ(ringed(), Names{"field"}) << "the field keeps the focus and its ring";
  EXPECT_TRUE(harness.takeWarnings().empty());
}

}  // namespace
}  // namespace kelmar::testing
