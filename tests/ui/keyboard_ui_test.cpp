// The keyboard on the design system's controls and overlays: Tab reaches every control
// (a disabled one is skipped) and the reached one shows its ring; Space, Return and
// Enter press it before any window shortcut; an open overlay holds Return, Escape and
// Tab, the page's shortcuts give way under it, and the focus comes back once it closes;
// of two overlays, the one drawn in front holds the keys, whichever came last.
// Then the sign-in screen walked by Tab in reading order, its agreement links opened by
// keys, and signed into by keys alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "KeyboardWalk.h"
#include "account/KelmarServiceConfiguration.h"
#include "platform/Workspace.h"
#include "SignInScreenHarness.h"
#include "SignInSteps.h"
#include "ui/ComponentPages.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"

namespace kelmar::testing {
namespace {

using namespace std::chrono_literals;

class KeyboardControls : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
    ui::DesignEnvironment::instance().setReduceMotion(true);
  }
  QQuickItem* show(const QString& body) {
    QQuickItem* page = pages.show(body, 600, 400, QStringLiteral("KeyboardProbe.qml"));
    window = pages.window;
    return page;
  }
  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window, key, modifiers);
    harness.processEventsFor(10ms);
  }
  int count(QQuickItem* page, const char* property) { return page->property(property).toInt(); }

  QmlHarness harness;
  ComponentPages pages{harness};
  QQuickWindow* window = nullptr;
};

// The page's Return shortcut stands for Home's and the game page's window-wide keys.
const char* kButtons = R"(
property int pressedA: 0
property int pressedC: 0
property int shortcuts: 0
Shortcut { sequences: ["Return", "Enter", "Space"]; onActivated: parent.shortcuts++ }
Row {
  spacing: 10
  KelmarButton { objectName: "a"; title: "Alpha"; onAction: pressedA++ }
  KelmarButton { objectName: "b"; title: "Beta"; isDisabled: true }
  NightButton { objectName: "c"; title: "Gamma"; onAction: pressedC++ }
}
)";

TEST_F(KeyboardControls, TabReachesEachEnabledControlWhichShowsItsRingAndTakesItsKeys) {
  QQuickItem* page = show(QString::fromLatin1(kButtons));
  ASSERT_NE(page, nullptr);
  const auto stops = tabWalk(harness, *window);
  EXPECT_EQ(names(stops), (std::vector<std::string>{"Alpha", "Gamma"})) << "the disabled button is skipped";
  expectNamedAndRinged(stops);
  // Backward, the same controls the other way round.
  EXPECT_EQ(names(tabWalk(harness, *window, true)), (std::vector<std::string>{"Gamma", "Alpha"}));

  key(Qt::Key_Tab);
  ASSERT_EQ(window->activeFocusItem(), pages.find("a"));
  for (Qt::Key press : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) key(press);
  EXPECT_EQ(count(page, "pressedA"), 3);
  EXPECT_EQ(count(page, "shortcuts"), 0) << "the focused control takes its keys before the window's shortcut";
  // The ring shows only on the focused control.
  key(Qt::Key_Tab);
  EXPECT_FALSE(showsFocusRing(pages.find("a")));
  EXPECT_TRUE(showsFocusRing(pages.find("c")));
  key(Qt::Key_Space);
  EXPECT_EQ(count(page, "pressedC"), 1);
  // With modifiers, a key is not a press.
  key(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(count(page, "pressedC"), 1);
}

// An overlay over a page whose Return shortcut runs only while nothing covers it.
const char* kOverlay = R"(
id: root
property bool open: false
property int pageReturns: 0
property int overlayReturns: 0
property int overlayEscapes: 0
property int firstPresses: 0
readonly property bool covered: KeyboardOverlay.covered
Shortcut { sequences: ["Return", "Escape"]; enabled: !root.covered; onActivated: root.pageReturns++ }
KelmarButton { objectName: "under"; title: "Under" }
Loader {
  anchors.fill: parent
  active: root.open
  sourceComponent: Rectangle {
    objectName: "overlay"
    color: "#80000000"
    KeyboardOverlay.open: true
    Keys.onReturnPressed: root.overlayReturns++
    Keys.onEscapePressed: root.overlayEscapes++
    Row {
      anchors.centerIn: parent
      spacing: 10
      KelmarButton { objectName: "first"; title: "First"; onAction: root.firstPresses++ }
      KelmarButton { objectName: "second"; title: "Second" }
    }
  }
}
)";

TEST_F(KeyboardControls, AnOpenOverlayHoldsReturnEscapeAndTabThenGivesTheFocusBack) {
  QQuickItem* page = show(QString::fromLatin1(kOverlay));
  ASSERT_NE(page, nullptr);
  key(Qt::Key_Tab);
  QQuickItem* under = pages.find("under");
  ASSERT_EQ(window->activeFocusItem(), under);
  EXPECT_FALSE(page->property("covered").toBool());

  page->setProperty("open", true);
  harness.processEventsFor(20ms);
  QQuickItem* overlay = page->findChild<QQuickItem*>(QStringLiteral("overlay"));
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(page->property("covered").toBool());
  EXPECT_EQ(window->activeFocusItem(), overlay) << "the keyboard goes to the overlay";
  key(Qt::Key_Return);
  key(Qt::Key_Escape);
  EXPECT_EQ(count(page, "overlayReturns"), 1);
  EXPECT_EQ(count(page, "overlayEscapes"), 1);
  EXPECT_EQ(count(page, "pageReturns"), 0) << "the page's shortcut acted under the overlay";

  // Tab goes round the overlay's controls only, either way.
  EXPECT_EQ(names(tabWalk(harness, *window)), (std::vector<std::string>{"First", "Second"}));
  EXPECT_EQ(names(tabWalk(harness, *window, true)), (std::vector<std::string>{"Second", "First"}));
  // From a control inside, Escape still reaches the overlay; Return presses the control.
  ASSERT_EQ(keyboardName(window->activeFocusItem()), "Second");
  key(Qt::Key_Tab);
  ASSERT_EQ(keyboardName(window->activeFocusItem()), "First");
  key(Qt::Key_Escape);
  key(Qt::Key_Return);
  EXPECT_EQ(count(page, "overlayEscapes"), 2);
  EXPECT_EQ(count(page, "firstPresses"), 1);
  EXPECT_EQ(count(page, "pageReturns"), 0);

  page->setProperty("open", false);
  harness.waitFor([&] { return window->activeFocusItem() == under; }, 2s);
  EXPECT_EQ(window->activeFocusItem(), under) << "the focus goes back where it was";
  EXPECT_FALSE(page->property("covered").toBool());
  under->setFocus(false);
  harness.processEventsFor(10ms);
  key(Qt::Key_Escape);
  EXPECT_EQ(count(page, "pageReturns"), 1) << "with the overlay gone the page's shortcut is back";
}

// Two overlays over a page: "back" drawn behind "front" (a sheet under an alert), each
// counting the Return and Escape that reach it and the presses of its buttons. The
// page's shortcut holds Return and Escape whether covered or not, so only the overlay's
// own claim on those keys keeps them from it.
const char* kTwoOverlays = R"(
id: root
property bool backOpen: false
property bool frontOpen: false
property int pageKeys: 0
Shortcut { sequences: ["Return", "Escape"]; onActivated: root.pageKeys++ }
KelmarButton { objectName: "pageButton"; title: "Page" }
component Layer: Rectangle {
  id: layer
  property string name
  property int returns: 0
  property int escapes: 0
  property int presses: 0
  objectName: name
  color: "#40000000"
  KeyboardOverlay.open: true
  Keys.onReturnPressed: returns++
  Keys.onEscapePressed: escapes++
  Row {
    anchors.centerIn: parent
    spacing: 10
    KelmarButton { objectName: layer.name + "One"; title: layer.name + " one"; onAction: layer.presses++ }
    KelmarButton { objectName: layer.name + "Two"; title: layer.name + " two"; onAction: layer.presses++ }
  }
}
Loader { anchors.fill: parent; z: 10; active: root.frontOpen; sourceComponent: Layer { name: "front" } }
Loader { anchors.fill: parent; active: root.backOpen; sourceComponent: Layer { name: "back" } }
)";

// Whichever arrives last and wherever the focus was left, Return, Escape and Tab reach
// the overlay drawn in front.
TEST_F(KeyboardControls, KeysReachTheOverlayDrawnInFrontWhicheverArrivedLast) {
  enum class Focus { asLeft, pageRoot, pageButton, backRoot, insideBack, insideFront };
  struct Row {
    const char* name;
    bool backOpens;
    bool backLast;
    Focus focus;
    // Where the focus is before the first key: the front overlay's root or a button of it.
    const char* expectFocus;
  };
  const Row rows[] = {
      {"front alone, on its root", false, false, Focus::asLeft, "front"},
      {"back first, front on top of it", true, false, Focus::asLeft, "front"},
      // The back one arrives under the open front one and takes no focus.
      {"front first, back arrives behind", true, true, Focus::asLeft, "front"},
      // A sheet arriving behind an alert forces the focus into itself.
      {"back arrives and takes the focus", true, true, Focus::insideBack, "front"},
      {"focus put on the back one's root", true, false, Focus::backRoot, "front"},
      {"focus on the page's root", true, true, Focus::pageRoot, nullptr},
      {"focus on a control of the page", true, false, Focus::pageButton, nullptr},
      {"focus on a button in front", true, true, Focus::insideFront, "frontTwo"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QQuickItem* page = show(QString::fromLatin1(kTwoOverlays));
    ASSERT_NE(page, nullptr);
    key(Qt::Key_Tab);
    ASSERT_EQ(window->activeFocusItem(), pages.find("pageButton"));
    const auto open = [&](const char* which) {
      page->setProperty(which, true);
      harness.processEventsFor(20ms);
    };
    if (row.backOpens && !row.backLast) open("backOpen");
    open("frontOpen");
    if (row.backOpens && row.backLast) open("backOpen");
    QQuickItem* front = pages.find("front");
    QQuickItem* back = row.backOpens ? pages.find("back") : nullptr;
    ASSERT_NE(front, nullptr);
    ASSERT_EQ(back == nullptr, !row.backOpens);
    switch (row.focus) {
      case Focus::asLeft: break;
      case Focus::pageButton: pages.find("pageButton")->forceActiveFocus(); break;
      case Focus::pageRoot:
        page->forceActiveFocus();
        ASSERT_EQ(window->activeFocusItem(), page);
        break;
      case Focus::backRoot: back->forceActiveFocus(); break;
      case Focus::insideBack: pages.find("backOne")->forceActiveFocus(); break;
      case Focus::insideFront: pages.find("frontTwo")->forceActiveFocus(); break;
    }
    // The focus left in the back overlay goes to the front one once the change is done;
    // the page keeps it until a key comes.
    harness.processEventsFor(10ms);
    if (row.expectFocus != nullptr) {
      EXPECT_EQ(window->activeFocusItem(), pages.find(row.expectFocus));
    }

    const bool onButton = row.focus == Focus::insideFront;
    key(Qt::Key_Escape);
    key(Qt::Key_Return);
    EXPECT_EQ(front->property("escapes").toInt(), 1);
    EXPECT_EQ(front->property("returns").toInt() + front->property("presses").toInt(), 1);
    EXPECT_EQ(front->property("presses").toInt(), onButton ? 1 : 0) << "Return presses the focused button";
    EXPECT_EQ(page->property("pageKeys").toInt(), 0) << "the page's shortcut took a key under the overlays";
    if (back != nullptr) {
      EXPECT_EQ(back->property("escapes").toInt() + back->property("returns").toInt() + back->property("presses").toInt(), 0)
          << "a key reached the overlay drawn behind";
    }
    // Tab, either way, goes round the front overlay's buttons only.
    const auto forward = names(tabWalk(harness, *window));
    const auto backward = names(tabWalk(harness, *window, true));
    EXPECT_EQ(std::set<std::string>(forward.begin(), forward.end()), (std::set<std::string>{"front one", "front two"}));
    EXPECT_EQ(forward.size(), 2u);
    EXPECT_EQ(std::set<std::string>(backward.begin(), backward.end()), (std::set<std::string>{"front one", "front two"}));

    // The front one gone, the back one (if any) holds the keyboard; then the page again.
    page->setProperty("frontOpen", false);
    if (back != nullptr) {
      harness.waitFor([&] { return back->isAncestorOf(window->activeFocusItem()) || window->activeFocusItem() == back; }, 2s);
      EXPECT_TRUE(back->isAncestorOf(window->activeFocusItem()) || window->activeFocusItem() == back)
          << "the overlay left open does not hold the keyboard";
      key(Qt::Key_Escape);
      EXPECT_EQ(back->property("escapes").toInt(), 1);
      page->setProperty("backOpen", false);
    }
    harness.waitFor([&] { return window->activeFocusItem() == pages.find("pageButton"); }, 2s);
    EXPECT_EQ(window->activeFocusItem(), pages.find("pageButton")) << "the focus goes back to the page";
    EXPECT_EQ(page->property("pageKeys").toInt(), 0);
  }
}

// The sign-in screen walked by Tab: every control of each step once, in reading order,
// each with its ring; and a keyboard alone signs in.
// Records the pages the links would open.
class LinkRecordingWorkspace final : public platform::Workspace {
 public:
  bool openURL(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
  void openApplication(const std::filesystem::path&, const OpenConfiguration&, OpenCompletion completion) override {
    if (completion) completion(nullptr);
  }
  std::vector<std::string> opened;
};

TEST(SignInKeyboard, EachStepIsWalkedInReadingOrderAndSignsInByKeys) {
  ui::DesignEnvironment::instance().setReduceMotion(true);
  QmlHarness harness;
  FakeAuthScreenRequests shell;
  ShownSignInScreen shown(harness, shell);
  ASSERT_NE(shown.model, nullptr);
  const auto email = tabWalk(harness, *shown.window);
  expectNamedAndRinged(email);
  // Continue waits, disabled and so skipped, until the address is valid.
  // The agreement sentence's two links come after the field, in reading order.
  EXPECT_EQ(names(email), (std::vector<std::string>{"Sign in with Apple", "Sign in with Google", "Email", "Terms",
                                                    "Privacy Policy", "Create account"}));

  // Space on a link opens its page, Return the other's.
  {
    auto workspace = std::make_shared<LinkRecordingWorkspace>();
    platform::Workspace::setSharedForTesting(workspace);
    const auto configuration = account::KelmarServiceConfiguration::current();
    for (const auto& [name, key, page] :
         {std::tuple{"Terms", Qt::Key_Space, configuration.termsOfServiceURL().absoluteString()},
          std::tuple{"Privacy Policy", Qt::Key_Return, configuration.privacyPolicyURL().absoluteString()}}) {
      for (const auto& stop : email)
        if (stop.name == name) stop.item->forceActiveFocus(Qt::TabFocusReason);
      ASSERT_EQ(keyboardName(shown.window->activeFocusItem()), name);
      QTest::keyClick(shown.window.get(), key);
      ASSERT_FALSE(workspace->opened.empty()) << name;
      EXPECT_EQ(workspace->opened.back(), page) << name;
    }
    EXPECT_EQ(workspace->opened.size(), 2u);
    platform::Workspace::setSharedForTesting(nullptr);
  }

  // Focus on the e-mail field: type, then Tab to Continue (enabled now) and press Space.
  for (const auto& stop : email)
    if (stop.name == "Email") stop.item->forceActiveFocus(Qt::TabFocusReason);
  typeKeys(*shown.window, QStringLiteral("road@example.com"));
  QTest::keyClick(shown.window.get(), Qt::Key_Tab);
  QTest::keyClick(shown.window.get(), Qt::Key_Space);
  harness.processEventsFor(50ms);
  ASSERT_NE(shown.item(QStringLiteral("passwordInput")), nullptr) << "Space on Continue goes to the password step";
  EXPECT_EQ(shown.model->property("email").toString(), "road@example.com") << "no Space typed into the address";

  // The new step's field has the focus, so the walk goes on from it and round again.
  EXPECT_EQ(keyboardName(shown.window->activeFocusItem()), "Password");
  const auto password = tabWalk(harness, *shown.window);
  expectNamedAndRinged(password);
  // "Sign in" waits for a password the same way.
  EXPECT_EQ(names(password),
            (std::vector<std::string>{"Show password", "Forgot your password?", "Create account", "Back", "Edit", "Password"}));

  // Type the password into its field, Tab past the eye and the link to "Sign in", Return.
  for (const auto& stop : password)
    if (stop.name == "Password") stop.item->forceActiveFocus(Qt::TabFocusReason);
  typeKeys(*shown.window, QStringLiteral("A-long-road-7"));
  for (int i = 0; i < 3; ++i) QTest::keyClick(shown.window.get(), Qt::Key_Tab);
  ASSERT_EQ(keyboardName(shown.window->activeFocusItem()), "Sign in");
  QTest::keyClick(shown.window.get(), Qt::Key_Return);
  harness.processEventsFor(20ms);
  ASSERT_EQ(shell.sent.size(), 1u) << "Return on Sign in sends the request";
}

// Every mode and step of the sign-in screen, at the window's least size, walked by Tab
// and Shift+Tab from where the step leaves the focus: each control once, in reading
// order, named, in sight and showing its ring.
TEST(SignInKeyboard, EveryStepIsWalkedBothWaysAtTheLeastWindowSize) {
  ui::DesignEnvironment::instance().setReduceMotion(true);
  ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
  QmlHarness harness;
  // What each step's walk reaches, from its first control in reading order (a button
  // waiting for valid input is skipped); a step that only shows progress or an outcome
  // has nothing to press.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"sign-in-email", {"Create account", "Sign in with Apple", "Sign in with Google", "Email", "Terms", "Privacy Policy"}},
      {"sign-in-password", {"Create account", "Back", "Edit", "Password", "Show password", "Forgot your password?", "Sign in"}},
      {"create-email", {"Sign in", "Sign up with Apple", "Sign up with Google", "Email", "Terms", "Privacy Policy"}},
      {"create-password", {"Sign in", "Back", "Edit", "Password", "Show password", "Confirm password", "Terms", "Privacy Policy"}},
      {"forgot-forgot-request", {"Back to sign in", "Email", "Send reset link"}},
      {"forgot-forgot-sent", {"Back to sign in", "Try a different one"}},
      {"reset-link-account-checking", {"Cancel"}},
      {"reset-link-account", {"Continue", "Cancel"}},
      {"reset-reset-form", {"Back to sign in", "New password", "Show password", "Confirm password"}},
      {"reset-reset-done", {}},
      {"recovery-invalid-recovery-invalid", {"Back to sign in"}},
      {"email-confirmation-confirmation-sent", {"Back to sign in", "I've confirmed, sign in"}},
      {"email-confirmation-link-account", {"Continue", "Cancel"}},
      {"email-confirmation-confirmation-checking", {}},
      {"email-confirmation-confirmation-done", {}},
      {"confirmation-invalid-confirmation-invalid", {"Back to sign in"}},
  };
  ASSERT_EQ(expected.size(), signinsteps::states().size());
  for (const signinsteps::State& state : signinsteps::states()) {
    SCOPED_TRACE(state.name);
    FakeAuthScreenRequests shell;
    shell.current = state.links;
    {
      ShownSignInScreen shown(harness, shell, QString::fromLatin1(state.route));
      ASSERT_NE(shown.model, nullptr);
      state.reach(*shown.model, shell);
      ASSERT_EQ(shown.model->formTransitionIDText().toStdString(), state.name);
      harness.processEventsFor(50ms);
      const auto& wanted = expected.at(state.name);
      if (wanted.empty()) {
        for (const auto& stop : tabWalk(harness, *shown.window, false, 8))
          EXPECT_FALSE(stop.item && stop.item->activeFocusOnTab()) << names({stop}).front() << " takes Tab";
      } else {
        EXPECT_EQ(names(expectWalkedBothWays(harness, *shown.window)), wanted);
      }
    }
    harness.processEventsFor(20ms);
  }
}

}  // namespace
}  // namespace kelmar::testing
