// The window's root between the sign-in screen and the signed-in window, over a shell
// stand-in: a sign-out by keys puts the keyboard on the sign-in screen's first field, and
// the sign-in after it on a control of the signed-in window once that window is made
// (its host shows the bootstrap overlay first, the gateway's view after it).
#include <gtest/gtest.h>

#include <memory>

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include "SignInTestSupport.h"
#include "support/RecordingReleaseNotes.h"
#include "ui/KeyboardWalk.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/gateway/SteamGatewayViewState.h"

namespace kelmar::testing {
namespace {

// The root model and a signed-in host as the shell gives them, in QML: the host shows
// its overlay until `hasGateway`, then the gateway's view over `view`.
constexpr const char* kRoot = R"QML(
    property alias model: shell
    property var view: null
    property var requests: null
    QtObject {
        id: shell
        property string route: "signedIn"
        property string launchGate: "done"
        property string forcedUpdatePhase: "passed"
        property var host: null
        readonly property var signIn: root.requests
        property string incomingVersion: ""
        property var requiredUpdate: ({})
        function start() {}
        function routeContentShown() {}
    }
    id: root
    function makeHost(hasGateway) {
        return hostMaker.createObject(root, {hasGateway: hasGateway})
    }
    Component {
        id: hostMaker
        QtObject {
            property var bootstrap: null
            property bool hasGateway: false
            readonly property var container: QtObject {
                readonly property var view: root.view
                readonly property var dialogs: []
                readonly property var emailSheet: ({presented: false})
                readonly property var emailFooter: null
                readonly property var reportReview: null
                function shown() {}
                function hidden() {}
            }
            function start() {}
        }
    }
    RuntimeBootstrapView {
        anchors.fill: parent
        model: shell
    }
)QML";

TEST(RouteFocus, ASignInAfterASignOutPutsTheKeyboardOnAControlOfTheSignedInWindow) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
  FakeAuthScreenRequests requests;
  ui::SteamGatewayViewState state(std::make_shared<RecordingReleaseNotes>());
  ui::SteamGatewayViewInputs ready;
  ready.runtimeReportsHydrated = true;
  state.update(ready, {});
  auto page = harness.createPage(QString::fromUtf8(kRoot), 1180, 760, QStringLiteral("shell/RouteFocusProbe.qml"));
  ASSERT_NE(page, nullptr);
  page->setProperty("view", QVariant::fromValue<QObject*>(&state));
  page->setProperty("requests", QVariant::fromValue<QObject*>(static_cast<ui::AuthScreenRequests*>(&requests)));
  QObject* shell = page->property("model").value<QObject*>();
  ASSERT_NE(shell, nullptr);
  const auto newHost = [&](bool hasGateway) {
    QVariant made;
    QMetaObject::invokeMethod(page.get(), "makeHost", Q_RETURN_ARG(QVariant, made), Q_ARG(QVariant, hasGateway));
    return made.value<QObject*>();
  };
  shell->setProperty("host", QVariant::fromValue(newHost(true)));
  QQuickWindow* window = harness.show(page.get());
  ASSERT_NE(window, nullptr);
  window->requestActivate();
  ASSERT_TRUE(harness.waitFor([&] { return window->isActive(); }));
  const auto find = [&](const char* name) {
    return findItem(window->contentItem(), [&](QQuickItem* item) { return item->objectName() == name && item->isVisible(); });
  };
  const auto focused = [&] {
    QQuickItem* item = window->activeFocusItem();
    return item && item->isVisible() && item->activeFocusOnTab() ? keyboardName(item).toStdString() : std::string();
  };
  ASSERT_TRUE(harness.waitFor([&] { return find("sidebarItem-settings") != nullptr; }));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Signing out from the keyboard: the sign-in screen's first field takes it.
    QQuickItem* settings = find("sidebarItem-settings");
    ASSERT_NE(settings, nullptr);
    settings->forceActiveFocus(Qt::TabFocusReason);
    shell->setProperty("route", QStringLiteral("signedOut"));
    shell->setProperty("host", QVariant());
    ASSERT_TRUE(harness.waitFor([&] { return focused() == "Email"; })) << "the focus is on \"" << focused() << "\"";

    // Signing in: a new host, its overlay first, then the gateway's view.
    QObject* host = newHost(false);
    shell->setProperty("host", QVariant::fromValue(host));
    shell->setProperty("route", QStringLiteral("signedIn"));
    ASSERT_TRUE(harness.waitUntilIdle(*window));
    host->setProperty("hasGateway", true);
    ASSERT_TRUE(harness.waitFor([&] { return find("steamGatewayView") != nullptr; }));
    ASSERT_TRUE(harness.waitUntilIdle(*window));
    EXPECT_FALSE(focused().empty()) << "after the sign-in the keyboard is on nothing";
    QQuickItem* view = find("steamGatewayView");
    EXPECT_TRUE(window->activeFocusItem() && view->isAncestorOf(window->activeFocusItem()));
  }
}

}  // namespace
}  // namespace kelmar::testing
