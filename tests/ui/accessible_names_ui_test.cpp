// Controls as a person who cannot see the screen finds them: each field's or picker's
// name belongs to it alone, not also to the visible label beside it (the sign-in
// screen's fields, the settings page's language picker), and the sign-in link panel's
// buttons are reached and pressed from the keyboard.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QString>

#include "SignInScreenHarness.h"
#include "SignInTestSupport.h"
#include "ui/AccessibleTreeAudit.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "support/WindowDriver.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"

namespace kelmar::testing {
namespace {

// The accessible-tree audit, run over every screen the text audits show: each fault in a
// small scene that has it, and the scenes it must leave alone.
TEST(AccessibleTreeAudit, FindsEachFaultAndOnlyThose) {
  struct Case {
    const char* name;
    const char* body;
    const char* fault;  // the one fault expected, or "" for none
  };
  const Case cases[] = {
      {"a named heading and a named field",
       R"QML(Column { Text { text: "Library"; Accessible.role: Accessible.Heading; Accessible.name: text }
                      TextInput { width: 200; height: 30; Accessible.name: "Email" } })QML", ""},
      {"a heading named only by its text",
       R"QML(Text { text: "Recent runs"; Accessible.role: Accessible.Heading })QML", "a heading without a name"},
      {"a field without a name",
       R"QML(TextInput { width: 200; height: 30; activeFocusOnTab: true })QML", "an editable text without a name"},
      {"a password field built on a TextField",
       R"QML(Item { width: 200; height: 30
               Component.onCompleted: Qt.createQmlObject('import QtQuick; import QtQuick.Controls.Basic; TextField { width: 200; echoMode: TextInput.Password; Accessible.name: "Password" }', this) })QML",
       "whose name the AT-SPI bridge drops"},
      {"the table's link markup as a name",
       R"QML(Text { text: "Agree"; Accessible.role: Accessible.StaticText; Accessible.name: "You agree to [Terms](kelmar-legal:terms)." })QML",
       "link markup"},
      {"two buttons of one name",
       R"QML(Row { KelmarButton { title: "Open" } KelmarButton { title: "Open" } })QML", "2 controls named \"Open\""},
      {"a button whose label repeats its name, and a hidden twin",
       R"QML(Row { KelmarButton { title: "Open" } KelmarButton { title: "Open"; visible: false } })QML", ""},
      {"a button named after its row, without the word it draws",
       R"QML(KelmarButton { title: "Open"; Accessible.name: "Privacy Policy" })QML", "that draws \"Open\""},
      {"a button whose name holds its words and its row's",
       R"QML(KelmarButton { title: "Open"; Accessible.name: "Open Privacy Policy" })QML", ""},
      {"a notice whose title's full stop is doubled",
       R"QML(Text { text: "Issue"; Accessible.role: Accessible.StaticText; Accessible.name: "Issue detected.. A signal" })QML",
       "doubled full stop"},
      {"a notice that ends on an ellipsis",
       R"QML(Text { text: "Reading"; Accessible.role: Accessible.StaticText; Accessible.name: "Reading local logs..." })QML", ""},
      // An allowed repeat is allowed at its places, not wherever its name turns up.
      {"two Library buttons at places no repeat names",
       R"QML(Row { KelmarButton { objectName: "sidebarItem-compatibility"; title: "Library" }
                   KelmarButton { objectName: "libraryHeader"; title: "Library" } })QML",
       "2 controls named \"Library\""},
      // A screen reader's list of the game page's controls tells the two apart.
      {"the sidebar's Library and the game page's back button",
       R"QML(Row { KelmarButton { objectName: "sidebarItem-compatibility"; title: "Library" }
                   KelmarButton { objectName: "detailBackButton"; title: "Library" } })QML",
       "2 controls named \"Library\""},
  };
  QmlHarness harness;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = harness.createPage(QString::fromUtf8(c.body), 400, 200,
                                   QStringLiteral("signin/AccessibleTreeProbe.qml"));
    ASSERT_NE(page, nullptr);
    QQuickWindow* window = harness.show(page.get());
    ASSERT_NE(window, nullptr);
    const auto faults = auditAccessibleTree(window->contentItem());
    std::string all;
    for (const auto& f : faults) all += f + "\n";
    if (std::string_view(c.fault).empty()) {
      EXPECT_TRUE(faults.empty()) << all;
    } else {
      ASSERT_EQ(faults.size(), 1u) << all;
      EXPECT_NE(faults.front().find(c.fault), std::string::npos) << all;
    }
  }
}

TEST(SignInAccessibleNames, EachFieldsNameIsItsOwn) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  FakeAuthScreenRequests shell;
  ShownSignInScreen shown(harness, shell);
  ASSERT_NE(shown.model, nullptr);
  TempDir shots;
  WindowDriver driver(shots.path());
  struct Step {
    const char* name;
    std::function<void(ui::AuthScreenModel&)> reach;
    std::vector<const char*> fields;
  };
  const std::vector<Step> steps = {
      {"sign-in email", [](ui::AuthScreenModel&) {}, {"Email"}},
      {"create-account password",
       [](ui::AuthScreenModel& m) {
         m.switchMode();
         m.setEmail(QStringLiteral("new@example.com"));
         m.continueToPassword();
       },
       {"Password", "Confirm password"}},
  };
  for (const Step& step : steps) {
    step.reach(*shown.model);
    for (const char* field : step.fields) {
      EXPECT_TRUE(harness.waitFor([&] { return !driver.findAll(QString::fromLatin1(field)).empty(); }))
          << step.name << ": " << field;
      EXPECT_EQ(driver.findAll(QString::fromLatin1(field)).size(), 1u) << step.name << ": " << field;
    }
  }
}

// The Settings page shown over defaults of its own, handed to `check` with a driver.
void onTheSettingsPage(const std::function<void(QQuickItem&, WindowDriver&)>& check) {
  TempDir dir;
  platform::UserDefaults defaults(dir.path() / "defaults.json");
  platform::UserDefaults::setStandardForTesting(&defaults);
  {
    QmlHarness harness;
    auto* page = qobject_cast<QQuickItem*>(harness.loadModuleFile(QStringLiteral("settings/SettingsPage.qml")));
    if (!page || !harness.show(page)) {
      ADD_FAILURE() << "the Settings page did not show";
    } else {
      WindowDriver driver(dir.path() / "shots");
      check(*page, driver);
    }
  }
  platform::UserDefaults::setStandardForTesting(nullptr);
}

TEST(SettingsAccessibleNames, TheLanguagePickersNameIsItsOwn) {
  onTheSettingsPage([](QQuickItem&, WindowDriver& driver) {
    // The picker and the switch carry their rows' titles; a title that names no control
    // stays readable on its own.
    struct Row {
      const char* name;
      const char* control;
    };
    for (const Row& row : {Row{"Language", "QQuickComboBox"}, Row{"Enable Advanced Mode", "QQuickAbstractButton"},
                           Row{"Appearance", "QQuickText"}}) {
      const auto found = driver.findAll(QString::fromLatin1(row.name));
      ASSERT_EQ(found.size(), 1u) << row.name;
      EXPECT_TRUE(found.front().item->inherits(row.control)) << row.name;
    }
  });
}

// The About rows' buttons say "Open" and are named for it and for their page, as the
// audit of the whole page finds.
TEST(SettingsAccessibleNames, TheLegalRowsButtonsSayOpenInTheirNames) {
  onTheSettingsPage([](QQuickItem& page, WindowDriver& driver) {
    for (const auto& fault : auditAccessibleTree(&page)) ADD_FAILURE() << fault;
    EXPECT_EQ(driver.findAll(QStringLiteral("Open Privacy Policy")).size(), 1u);
  });
}

// A game's page in the window: the sidebar's "Library" and the page's back button, read
// side by side by a screen reader, have names of their own.
TEST(GameDetailAccessibleNames, TheBackButtonIsNamedApartFromTheSidebarsLibrary) {
  QmlHarness harness;
  auto page = harness.createPage(QStringLiteral(R"QML(
      Row {
          GatewaySidebar { height: 700 }
          DetailBackButton { objectName: "detailBackButton" }
      })QML"),
                                 600, 700, QStringLiteral("gateway/BackButtonProbe.qml"));
  ASSERT_NE(page, nullptr);
  QQuickWindow* window = harness.show(page.get());
  ASSERT_NE(window, nullptr);
  for (const auto& fault : auditAccessibleTree(window->contentItem())) ADD_FAILURE() << fault;
}

// A game's backend row: the switch carries the row's title as its name, so the title is
// read once; a row whose value is plain text keeps its title readable.
TEST(GameDetailAccessibleNames, TheBackendSwitchCarriesItsRowsTitle) {
  QmlHarness harness;
  TempDir dir;
  for (const bool switchable : {true, false}) {
    auto page = harness.createPage(
        QStringLiteral("GameRuntimeSettingRow { title: KelmarStyle.tr(\"Graphics backend\"); controlCarriesTitle: %1;\n"
                       "  KelmarSegmentedControl { visible: %1; accessibilityLabel: \"Graphics backend\";\n"
                       "    options: [{ id: \"d3dMetal\", title: \"D3DMetal\" }, { id: \"dxmt\", title: \"DXMT\" }] } }")
            .arg(switchable ? QStringLiteral("true") : QStringLiteral("false")),
        700, 120, QStringLiteral("detail/qml/BackendRowProbe.qml"));
    ASSERT_NE(page, nullptr);
    ASSERT_NE(harness.show(page.get()), nullptr);
    WindowDriver driver(dir.path() / "shots");
    const auto found = driver.findAll(QStringLiteral("Graphics backend"));
    ASSERT_EQ(found.size(), 1u) << "switchable " << switchable;
    EXPECT_EQ(found.front().item->inherits("QQuickText"), !switchable) << "switchable " << switchable;
  }
}

// The gateway window's Settings section is the Settings page, its advanced switch the
// view state's.
TEST(SettingsAccessibleNames, TheGatewaysSettingsSectionIsTheSettingsPage) {
  TempDir dir;
  platform::UserDefaults defaults(dir.path() / "defaults.json");
  platform::UserDefaults::setStandardForTesting(&defaults);
  {
    QmlHarness harness;
    auto page = harness.createPage(QStringLiteral("QtObject { id: view; objectName: \"view\"; property bool advancedMode: true;"
                                                  " property bool isSendingEmailVerification: false; property var accountProfile: null }\n"
                                                  "GatewaySettingsSection { anchors.fill: parent; gateway: view }"),
                                   1000, 760, QStringLiteral("gateway/sections/SettingsSectionProbe.qml"));
    ASSERT_NE(page, nullptr);
    ASSERT_NE(harness.show(page.get()), nullptr);
    WindowDriver driver(dir.path() / "shots");
    for (const char* name : {"Appearance", "Language", "Dark"})
      EXPECT_EQ(driver.findAll(QString::fromLatin1(name)).size(), 1u) << name;
    const auto toggle = driver.findAll(QStringLiteral("Enable Advanced Mode"));
    ASSERT_EQ(toggle.size(), 1u);
    EXPECT_TRUE(toggle.front().item->property("checked").toBool()) << "the switch shows the view's advanced mode";
    QObject* view = page->findChild<QObject*>(QStringLiteral("view"));
    ASSERT_NE(view, nullptr);
    toggle.front().item->setProperty("checked", false);
    EXPECT_FALSE(view->property("advancedMode").toBool()) << "the switch writes the view's advanced mode";
  }
  platform::UserDefaults::setStandardForTesting(nullptr);
}

// The link-account panel's Continue and Cancel are reached with Tab and pressed with
// Space or Return, carry their names, and ring the one with the focus. The focus starts
// on Cancel when the link is for another account than the window's.
TEST(SignInScreen, LinkAccountButtonsWorkFromTheKeyboard) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  const auto ringShown = [](QQuickItem* button) {
    QQuickItem* ring = findItem(button, [](QQuickItem* i) { return i->objectName() == QLatin1String("focusRing"); });
    return ring && ring->isVisible();
  };
  struct Row {
    const char* route;
    int key;
    bool continues;  // Shift+Tab to Continue first, else the key on Cancel
    std::vector<std::string> calls;
  } rows[] = {
      {"confirmation", Qt::Key_Space, true, {"acceptLinkAccount"}},
      {"confirmation", Qt::Key_Return, true, {"acceptLinkAccount"}},
      {"recovery", Qt::Key_Return, false, {"recoveryConsumed"}},
      {"confirmation", Qt::Key_Space, false, {"confirmationConsumed"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.route) + (row.continues ? ", Continue" : ", Cancel") + ", key " + std::to_string(row.key));
    const bool recovery = std::string_view(row.route) == "recovery";
    FakeAuthScreenRequests shell;
    shell.signedIn = linkProfile("u-ada", "ada@example.com");
    shell.linkAnswer = linkAnswerFor("u-bo", "bo@example.com");
    const net::URL link = *net::URL::parse(recovery ? recoveryLink("bo@example.com") : confirmationLink("bo@example.com"));
    (recovery ? shell.current.recoveryURL : shell.current.confirmationURL) = link;
    ShownSignInScreen shown(harness, shell, QString::fromLatin1(row.route));
    ASSERT_NE(shown.model, nullptr);
    shown.window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown.window.get()));
    QQuickItem* continueButton = nullptr;
    QQuickItem* cancelButton = nullptr;
    ASSERT_TRUE(harness.waitFor([&] {
      continueButton = shown.item(QStringLiteral("linkAccountContinue"));
      cancelButton = shown.item(QStringLiteral("linkAccountCancel"));
      return continueButton && cancelButton && cancelButton->hasActiveFocus();
    })) << "the focus starts on Cancel";
    // Each button carries its name itself, as a button; its label adds none.
    for (const auto& entry : {std::pair{continueButton, "Continue"}, std::pair{cancelButton, "Cancel"}}) {
      const auto& button = entry.first;
      const auto& name = entry.second;
      const QObject* accessible = nullptr;
      for (QObject* child : button->children())
        if (child->inherits("QQuickAccessibleAttached")) accessible = child;
      ASSERT_TRUE(accessible && accessible->inherits("QQuickAccessibleAttached")) << name;
      EXPECT_EQ(accessible->property("name").toString(), QString::fromLatin1(name));
      EXPECT_EQ(accessible->property("role").toInt(), int(QAccessible::Button)) << name;
      EXPECT_EQ(findItem(button, [&, name = name](QQuickItem* i) {
                  return i != button && WindowDriver::nameOf(i) == QString::fromLatin1(name);
                }),
                nullptr)
          << name << ": the label repeats the name";
    }
    EXPECT_TRUE(ringShown(cancelButton));
    EXPECT_FALSE(ringShown(continueButton));
    if (row.continues) {
      QTest::keyClick(shown.window.get(), Qt::Key_Backtab, Qt::ShiftModifier);
      ASSERT_TRUE(harness.waitFor([&] { return continueButton->hasActiveFocus(); }));
      EXPECT_TRUE(ringShown(continueButton));
      QTest::keyClick(shown.window.get(), Qt::Key_Tab);
      ASSERT_TRUE(harness.waitFor([&] { return cancelButton->hasActiveFocus(); }));
      EXPECT_TRUE(shell.calls.empty()) << "moving the focus presses nothing";
      QTest::keyClick(shown.window.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    }
    QTest::keyClick(shown.window.get(), Qt::Key(row.key));
    EXPECT_EQ(shell.calls, row.calls);
    EXPECT_EQ(shell.sent.size(), row.continues ? 1u : 0u) << "only Continue sends the confirmation";
  }
}

// The account of a link is read from the service, so the panel is often up before it is
// known: the focus then moves to the choice when the account arrives, and Return
// presses it (the safe Cancel when the link is for another account).
TEST(SignInScreen, TheFocusReachesTheLinksChoiceWhenItsAccountArrivesLate) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  for (const bool otherAccount : {false, true}) {
    SCOPED_TRACE(otherAccount ? "signed in as another account" : "signed out");
    FakeAuthScreenRequests shell;
    if (otherAccount) shell.signedIn = linkProfile("u-ada", "ada@example.com");
    shell.current.confirmationURL = *net::URL::parse(confirmationLink("bo@example.com"));
    ShownSignInScreen shown(harness, shell, QStringLiteral("confirmation"));
    ASSERT_NE(shown.model, nullptr);
    shown.window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown.window.get()));
    QQuickItem* cancelButton = nullptr;
    ASSERT_TRUE(harness.waitFor([&] { return (cancelButton = shown.item(QStringLiteral("linkAccountCancel"))); }));
    ASSERT_EQ(shell.linkReads.size(), 1u) << "the panel reads the link's account";
    shell.answerLink(linkAnswerFor("u-bo", "bo@example.com"));
    QQuickItem* continueButton = nullptr;
    ASSERT_TRUE(harness.waitFor([&] {
      continueButton = shown.item(QStringLiteral("linkAccountContinue"));
      cancelButton = shown.item(QStringLiteral("linkAccountCancel"));
      return continueButton && cancelButton && continueButton->isVisible() &&
             (otherAccount ? cancelButton : continueButton)->hasActiveFocus();
    })) << "the focus did not reach the choice once the account was known: Continue "
        << (continueButton && continueButton->hasActiveFocus()) << ", Cancel " << (cancelButton && cancelButton->hasActiveFocus());
    QTest::keyClick(shown.window.get(), Qt::Key_Return);
    EXPECT_EQ(shell.calls, otherAccount ? std::vector<std::string>{"confirmationConsumed"}
                                        : std::vector<std::string>{"acceptLinkAccount"});
  }
}

}  // namespace
}  // namespace kelmar::testing
