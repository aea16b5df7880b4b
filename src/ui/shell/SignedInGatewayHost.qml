import QtQuick
import Kelmar.UI

// The signed-in window's content: the component bootstrap overlay until the bootstrap
// has entered, then the gateway. Leaving `entered` (a local reset) shows the overlay
// again and discards the gateway.
Item {
    id: host

    // The host's ComponentBootstrapViewModel, or null.
    property var bootstrap: null
    readonly property bool isReady: bootstrap ? bootstrap.isReady : false

    Loader {
        anchors.fill: parent
        sourceComponent: host.isReady ? gateway : overlay
    }

    Component {
        id: overlay
        RuntimeComponentBootstrapOverlay { model: host.bootstrap }
    }

    Component {
        id: gateway
        RoutePlaceholder { routeName: "Steam gateway" }
    }

    // The view task: a start that finds a run in progress, or the phase entered, does nothing.
    Component.onCompleted: if (bootstrap) bootstrap.start()
    onBootstrapChanged: if (bootstrap) bootstrap.start()
}
