// The sidebar under the pointer and the keyboard together, on a real window of the
// session's display with accessibility on: a click on an item moves the focus there,
// so the ring the keyboard left on another item goes and none is drawn for the click;
// Tab and Shift+Tab then walk on from the clicked item with the ring, and Space and
// Return still choose a section. A screen reader hears the focus where the ring says.
// A click on the page, which takes no focus, takes the ring off the item as well.
// Gallery: <build>/ui-gallery/sidebar-{keyboard-on-home,clicked-updates,tab-on}-light.png.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "GatewayHomeInputs.h"
#include "support/RecordingReleaseNotes.h"
#include "support/TestSupport.h"
#include "ui/KeyboardWalk.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/gateway/SteamGatewayViewState.h"

namespace kelmar::testing {
namespace {

using namespace std::chrono_literals;

class SidebarPointerFocus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "the session fixture provides the display";
    QAccessible::setActive(true);
    ui::DesignEnvironment::instance().setReduceMotion(true);
    ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
    state = std::make_unique<ui::SteamGatewayViewState>(notes);
    auto in = readyInputs();
    in.accountSnapshot = account::KelmarAccountSnapshot::signedIn(account::KelmarAccountProfile(
        "u1", "Ada Lovelace", "ada@example.com", account::KelmarAccountProvider::email, true));
    state->update(in, {});
    window = showGatewayWindow(harness, *state);
    ASSERT_NE(window, nullptr);
    window->requestActivate();
    ASSERT_TRUE(harness.waitFor([&] { return window->isActive(); })) << "the window never became active";
  }
  void TearDown() override { QAccessible::setActive(false); }

  QQuickItem* item(const std::string& section) {
    const QString name = QString::fromStdString("sidebarItem-" + section);
    return findItem(window->contentItem(), [&](QQuickItem* it) { return it->objectName() == name && it->isVisible(); });
  }
  bool showsPage(const std::string& section) {
    const QString name = QString::fromStdString("sectionPage-" + section);
    return findItem(window->contentItem(), [&](QQuickItem* it) { return it->objectName() == name && it->isVisible(); });
  }
  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window, key, modifiers);
    EXPECT_TRUE(harness.waitUntilIdle(*window));
  }
  void click(QQuickItem* target) {
    ASSERT_NE(target, nullptr);
    const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    QTest::mouseMove(window, centre);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
    EXPECT_TRUE(harness.waitUntilIdle(*window));
  }
  // The controls whose focus ring the window draws now.
  std::vector<std::string> ringed() {
    std::vector<std::string> found;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
      if (!at->isVisible()) return;
      if (showsFocusRing(at) && !at->inherits("QQuickTextInput") && !at->inherits("QQuickTextEdit"))
        found.push_back(at->objectName().toStdString());
      for (QQuickItem* child : at->childItems()) walk(child);
    };
    walk(window->contentItem());
    return found;
  }
  // What a screen reader reads as focused among the sidebar's items.
  std::vector<std::string> accessiblyFocused() {
    std::vector<std::string> found;
    for (const char* section : {"steam", "compatibility", "updates", "settings"}) {
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item(section));
      if (accessible && accessible->state().focused) found.push_back(section);
    }
    return found;
  }
  // Tab from wherever the focus is until it reaches the sidebar's `section` item.
  bool tabTo(const std::string& section) {
    for (int i = 0; i < 80; ++i) {
      if (window->activeFocusItem() == item(section)) return true;
      key(Qt::Key_Tab);
    }
    return false;
  }
  std::string focused() { return window->activeFocusItem() ? window->activeFocusItem()->objectName().toStdString() : ""; }

  QmlHarness harness{QmlHarness::Platform::xcb};
  std::shared_ptr<RecordingReleaseNotes> notes = std::make_shared<RecordingReleaseNotes>();
  std::unique_ptr<ui::SteamGatewayViewState> state;
  QQuickWindow* window = nullptr;
};

using Names = std::vector<std::string>;

TEST_F(SidebarPointerFocus, AClickMovesTheFocusAndLeavesNoRingBehind) {
  ASSERT_TRUE(tabTo("steam")) << "Tab reaches Home";
  EXPECT_EQ(ringed(), Names{"sidebarItem-steam"}) << "the keyboard's ring on Home";
  EXPECT_EQ(accessiblyFocused(), Names{"steam"});
  EXPECT_FALSE(grabToPng(*window, binaryDir() / "ui-gallery" / "sidebar-keyboard-on-home-light.png").isNull());

  click(item("updates"));
  EXPECT_TRUE(showsPage("updates"));
  EXPECT_EQ(focused(), "sidebarItem-updates") << "the click moved the focus to Updates";
  EXPECT_EQ(ringed(), Names{}) << "no ring stays on Home, and the click draws none";
  EXPECT_EQ(accessiblyFocused(), Names{"updates"});
  EXPECT_FALSE(grabToPng(*window, binaryDir() / "ui-gallery" / "sidebar-clicked-updates-light.png").isNull());

  // The keyboard goes on from the clicked item, with its ring, both ways.
  key(Qt::Key_Tab);
  EXPECT_EQ(focused(), "sidebarItem-settings");
  EXPECT_EQ(ringed(), Names{"sidebarItem-settings"});
  EXPECT_FALSE(grabToPng(*window, binaryDir() / "ui-gallery" / "sidebar-tab-on-light.png").isNull());
  key(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(focused(), "sidebarItem-updates");
  EXPECT_EQ(ringed(), Names{"sidebarItem-updates"});
  key(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(focused(), "sidebarItem-compatibility");
  EXPECT_EQ(ringed(), Names{"sidebarItem-compatibility"});
  EXPECT_EQ(accessiblyFocused(), Names{"compatibility"});

  // Space and Return still choose the focused item's section.
  key(Qt::Key_Space);
  EXPECT_TRUE(showsPage("compatibility"));
  EXPECT_EQ(ringed(), Names{"sidebarItem-compatibility"});
  key(Qt::Key_Tab, Qt::ShiftModifier);
  key(Qt::Key_Return);
  EXPECT_TRUE(showsPage("steam"));
  EXPECT_EQ(ringed(), Names{"sidebarItem-steam"});

  // A click on the item the keyboard holds takes the ring off it as well.
  click(item("steam"));
  EXPECT_EQ(focused(), "sidebarItem-steam");
  EXPECT_EQ(ringed(), Names{});
  EXPECT_TRUE(harness.takeWarnings().empty());
}

// A click on the page, where nothing takes the focus, leaves it on Home but draws no
// ring there; the next Tab draws it on the control it reaches.
TEST_F(SidebarPointerFocus, AClickOnThePageLeavesTheFocusWithoutItsRing) {
  ASSERT_TRUE(tabTo("steam"));
  EXPECT_EQ(ringed(), Names{"sidebarItem-steam"});
  QQuickItem* headline = findItem(window->contentItem(), [](QQuickItem* it) {
    return it->objectName() == QLatin1String("heroHeadline") && it->isVisible();
  });
  click(headline);
  EXPECT_EQ(focused(), "sidebarItem-steam") << "the click moved no focus";
  EXPECT_EQ(ringed(), Names{}) << "no ring stays on Home";
  EXPECT_EQ(accessiblyFocused(), Names{"steam"}) << "a screen reader still hears the focus on Home";

  key(Qt::Key_Tab);
  ASSERT_NE(focused(), "sidebarItem-steam");
  EXPECT_EQ(ringed(), Names{focused()}) << "Tab draws the ring again, on the control it reached";
  EXPECT_TRUE(harness.takeWarnings().empty());
}

}  // namespace
}  // namespace kelmar::testing
