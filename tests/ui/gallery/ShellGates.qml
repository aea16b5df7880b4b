import QtQuick
import Kelmar.UI

// The full-window gate screens at the main window's size, for the gallery test to
// render in each state and both appearances: the self-update gate view in one of its
// stages, or the component bootstrap overlay over a stand-in model in one phase.
Item {
    id: page

    width: 1180
    height: 760

    // "gate" or "overlay".
    property string screen: "gate"
    property string stage: "checking"
    property string incomingVersion: ""

    property alias phase: bootstrap.phase
    property alias title: bootstrap.title
    property alias subtitle: bootstrap.subtitle
    property alias overallProgress: bootstrap.overallProgress
    property alias progressLabel: bootstrap.progressLabel
    property alias slowNetworkHint: bootstrap.slowNetworkHint

    QtObject {
        id: bootstrap

        property string phase: "idle"
        property string title: ""
        property string subtitle: ""
        property var overallProgress: undefined
        property string progressLabel: ""
        property string slowNetworkHint: ""

        function retry() {}
        function continueAfterFallback() {}
    }

    // A new screen, as the routing view makes for every stage it shows.
    function rebuild() {
        screenLoader.active = false
        screenLoader.active = true
    }

    Loader {
        id: screenLoader

        anchors.fill: parent
        sourceComponent: page.screen === "gate" ? gateView : overlayView
    }

    Component {
        id: gateView
        AppUpdateGateView {
            stage: page.stage
            incomingVersion: page.incomingVersion
        }
    }

    Component {
        id: overlayView
        RuntimeComponentBootstrapOverlay { model: bootstrap }
    }
}
