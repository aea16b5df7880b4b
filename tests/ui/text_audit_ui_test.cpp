// The text audit itself: each fault it looks for, in a small scene that has it, and the
// layouts it must leave alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include "support/TestSupport.h"
#include "support/WindowAtRest.h"
#include "ui/QmlHarness.h"
#include "ui/TextAudit.h"

namespace kelmar::testing {
namespace {

// Every scene is built as a page of its own, shown, given a moment to lay out and then handed to
// auditTexts, which returns its findings as strings. A clean scene must return an empty list and a
// faulty one exactly one entry, so a scene that trips a second check fails even when the expected
// fault is among the findings.
TEST(TextAudit, FindsEachFaultAndOnlyThose) {
  struct Case {
    const char* name;
    const char* body;
    // Matched as a substring of the reported fault, so a short fragment such as "cut by" leaves
    // the rest of the wording open.
    const char* fault;  // the one fault expected, or "" for none
  };
  const Case cases[] = {
      {"a column of texts", R"QML(Column { Text { text: "Hello" } Text { text: "World" } })QML", ""},
      {"Thai lines in a box of Latin lines",
       R"QML(Text { width: 280; wrapMode: Text.Wrap; font.pointSize: 14; lineHeightMode: Text.FixedHeight; lineHeight: 9
                    text: "\u0e04\u0e38\u0e13\u0e2a\u0e23\u0e49\u0e32\u0e07\u0e1a\u0e31\u0e0d\u0e0a\u0e35" })QML",
       "taller than its line box"},
      {"the same lines at their own height",
       R"QML(Text { width: 280; wrapMode: Text.Wrap; font.pointSize: 14; lineHeightMode: Text.ProportionalHeight; lineHeight: 1.2
                    text: "\u0e04\u0e38\u0e13\u0e2a\u0e23\u0e49\u0e32\u0e07\u0e1a\u0e31\u0e0d\u0e0a\u0e35" })QML",
       ""},
      {"a title painting over the row below it",
       R"QML(Item { width: 280; height: 100
               Text { id: title; text: "Create your account"; font.pointSize: 16 }
               Row { y: title.height / 2; Text { text: "Continue" } } })QML",
       "over its sibling"},
      {"a text below its clipping parent",
       R"QML(Item { width: 280; height: 20; clip: true; Text { y: 10; text: "Half shown"; font.pointSize: 14 } })QML",
       "cut by its parent vertically"},
      {"a text above the card that clips it",
       R"QML(Item { y: 50; width: 280; height: 20; clip: true; Item { Text { y: -15; text: "Risen"; font.pointSize: 14 } } })QML",
       "cut by"},
      {"a badge hanging over an edge that does not clip",
       R"QML(Item { y: 50; width: 280; height: 20; Text { y: -8; text: "!"; font.pointSize: 14 } })QML", ""},
      {"rows scrolled past a view",
       R"QML(Flickable { width: 280; height: 40; contentHeight: rows.height; clip: true
               Column { id: rows; Repeater { model: 8; Text { text: "Row " + index } } } })QML",
       ""},
      {"a text on a backdrop and under a pressable area",
       R"QML(Item { width: 280; height: 40
               Item { anchors.fill: parent; Text { anchors.right: parent.right; text: "Badge" } }
               Text { text: "On the backdrop" } })QML",
       ""},
      // A word too long for its line breaks at a hyphenation point, never inside.
      {"a long word broken where it has no hyphen",
       R"QML(Text { width: 100; wrapMode: Text.Wrap; font.pixelSize: 12; text: "Grafikunterst\u00fctzung" })QML",
       "broken inside a word without a hyphen"},
      {"the same word with its hyphenation point",
       R"QML(Text { width: 100; wrapMode: Text.Wrap; font.pixelSize: 12; text: "Grafik\u00adunterst\u00fctzung" })QML", ""},
      {"words wrapped at their spaces",
       R"QML(Text { width: 100; wrapMode: Text.Wrap; font.pixelSize: 12; text: "Graphics support for games" })QML", ""},
      // What is painted over a text hides it, wherever it stands in the tree.
      {"a text under a panel painted over it",
       R"QML(Item { width: 280; height: 60; Text { text: "Under the panel" } Rectangle { anchors.fill: parent; color: "white" } })QML",
       "covered by its sibling"},
      {"a text under a fill of its cousin",
       R"QML(Item { width: 280; height: 60
               Item { width: 280; height: 20; Text { text: "Under a cousin" } }
               Item { width: 280; height: 60; Rectangle { x: 10; width: 100; height: 20; color: "black" } } })QML",
       "covered by its cousin"},
      {"a text under its cousin's text",
       R"QML(Item { width: 280; height: 60
               Item { width: 280; height: 20; Text { text: "Left words here" } }
               Item { width: 280; height: 20; Text { x: 20; text: "Over" } } })QML",
       "covered by its cousin's text"},
      {"a text on its pill and a veil beside it",
       R"QML(Item { width: 280; height: 60
               Item { width: 120; height: 20; Rectangle { anchors.fill: parent; color: "gray" } Text { x: 6; text: "Pill" } }
               Item { x: 140; width: 100; height: 20; Rectangle { anchors.fill: parent; color: Qt.rgba(0, 0, 0, 0.3) } } })QML",
       ""},
  };
  QmlHarness harness;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = harness.createPage(QString::fromUtf8(c.body), 300, 200, QStringLiteral("TextAuditProbe.qml"));
    // A failed ASSERT leaves the whole test, so the cases after it do not run; the EXPECTs further
    // down let the loop go on to the next scene.
    ASSERT_NE(page, nullptr);
    ASSERT_NE(harness.show(page.get()), nullptr);
    // The audit reads geometry, so the event loop gets time to settle positioners, wrapped lines
    // and the scrolling view first.
    harness.processEventsFor(std::chrono::milliseconds(20));
    const std::vector<std::string> faults = auditTexts(qobject_cast<QQuickItem*>(page.get()));
    if (std::string(c.fault).empty()) {
      // The streamed message is evaluated only when the expectation fails, that is, when the list
      // has an entry, so front() is never called on an empty vector here.
      EXPECT_TRUE(faults.empty()) << faults.front();
    } else {
      // This expectation also fails on zero faults, and then front() would have nothing to return,
      // hence the check inside the message.
      EXPECT_EQ(faults.size(), 1u) << (faults.empty() ? std::string() : faults.front());
      // EXPECT_EQ does not stop the test, so an empty list can still arrive here.
      if (!faults.empty()) {
        EXPECT_NE(faults.front().find(c.fault), std::string::npos) << faults.front();
      }
    }
  }
}

// A picture waits for the scene to come to rest: a fade that runs, a behaviour still on
// its way, a transition of a state change; a spinner that turns for ever beside each
// does not hold it, nor a drift whose endless loop starts after a pause in a group.
TEST(WindowAtRest, WaitsUntilTheSceneIsAtRest) {
  struct Case {
    const char* name;
    // Has to carry the objectName "mover", by which the item is looked up after the wait, and
    // reaches the page's switch as parent.moved.
    const char* mover;
    const char* property;
    // Differs from the value the property starts with (opacity 0 to 1, x 0 to 200, width 20 to
    // 120), so a wait that returns too early shows up as a wrong number.
    double atRest;
  };
  // The fade starts by itself with the page; the other two stay still until moved turns true.
  const Case cases[] = {
      {"a fade", R"QML(Rectangle { objectName: "mover"; width: 40; height: 40; color: "red"
                        NumberAnimation on opacity { from: 0; to: 1; duration: 300 } })QML",
       "opacity", 1.0},
      {"a behaviour", R"QML(Rectangle { objectName: "mover"; width: 40; height: 40; color: "blue"; x: parent.moved ? 200 : 0
                             Behavior on x { NumberAnimation { duration: 300 } } })QML",
       "x", 200.0},
      {"a transition", R"QML(Rectangle { id: box; objectName: "mover"; width: 20; height: 20; color: "black"
                              states: State { name: "wide"; when: box.parent.moved; PropertyChanges { target: box; width: 120 } }
                              transitions: Transition { NumberAnimation { property: "width"; duration: 300 } } })QML",
       "width", 120.0},
  };
  QmlHarness harness;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The property is declared ahead of the items because the mover binds to it. In the drifter
    // only the inner sequence loops: the outer one runs once, pausing 10 ms before it enters the
    // endless part, so the loop count of the outermost animation alone does not reveal that it
    // never ends.
    auto page = harness.createPage(QStringLiteral("property bool moved: false\n") + QString::fromUtf8(c.mover) +
                                       QStringLiteral(R"QML(
        Rectangle { y: 100; width: 20; height: 20; color: "green"
                    RotationAnimation on rotation { from: 0; to: 360; duration: 500; loops: Animation.Infinite } }
        Rectangle { id: drifter; x: 100; y: 100; width: 20; height: 20; color: "gray"
                    SequentialAnimation { running: true
                                          PauseAnimation { duration: 10 }
                                          SequentialAnimation { loops: Animation.Infinite
                                                                NumberAnimation { target: drifter; property: "y"; from: 100; to: 150; duration: 400 } } } })QML"),
                                   300, 200, QStringLiteral("TextAuditProbe.qml"));
    ASSERT_NE(page, nullptr);
    QQuickWindow* window = harness.show(page.get());
    ASSERT_NE(window, nullptr);
    // Set only once the page is shown, so that x and width have a starting value to animate from.
    // The fade does not read it.
    page->setProperty("moved", true);
    // The endless animations are still running here, so a wait that counted them could not
    // succeed.
    ASSERT_TRUE(waitUntilAtRest(*window));
    QQuickItem* mover = findItem(qobject_cast<QQuickItem*>(page.get()), [](QQuickItem* i) { return i->objectName() == "mover"; });
    ASSERT_NE(mover, nullptr);
    // Compared exactly: a picture taken one frame early, with x at 199 for example, fails.
    EXPECT_EQ(mover->property(c.property).toDouble(), c.atRest);
  }
}

// A gallery picture taken as its page appears shows the page faded in, not the first
// frames of the fade.
TEST(WindowAtRest, AGalleryPictureShowsTheFadeInEnded) {
  // The test does no waiting of its own between show and grabToPng, so the finished fade has to
  // come from those calls.
  QmlHarness harness;
  auto page = harness.createPage(QStringLiteral(R"QML(
      FadeInOnAppear { Rectangle { width: 100; height: 100; color: "#ff0000" } })QML"),
                                 200, 200, QStringLiteral("FadeProbe.qml"));
  ASSERT_NE(page, nullptr);
  QQuickWindow* window = harness.show(page.get());
  ASSERT_NE(window, nullptr);
  const QImage picture = grabToPng(*window, binaryDir() / "ui-gallery" / "test-fade-in.png");
  // The checks look at the returned image, not at the file written under ui-gallery.
  ASSERT_FALSE(picture.isNull());
  // The point lies well inside the 100 by 100 square, clear of its edges. At partial opacity the
  // red would mix with what is behind it and no longer equal pure red.
  EXPECT_EQ(picture.pixelColor(50, 50), QColor(255, 0, 0)) << "still fading in";
}

}  // namespace
}  // namespace kelmar::testing
