import QtQuick
import Kelmar.UI

// The signed-in window's content: the component bootstrap overlay until the host has
// its gateway model (made when the bootstrap enters), then the gateway. A local reset
// drops the model, so the overlay shows again and the gateway's view goes with it.
Item {
    id: signedInHost

    // The SignedInGatewayHostViewModel, or null.
    property var host: null
    readonly property var bootstrap: host ? host.bootstrap : null
    readonly property bool hasGateway: host ? host.hasGateway : false

    Loader {
        anchors.fill: parent
        sourceComponent: signedInHost.hasGateway ? gateway : overlay
    }

    Component {
        id: overlay
        RuntimeComponentBootstrapOverlay { model: signedInHost.bootstrap }
    }

    Component {
        id: gateway
        // Its appearance and disappearance drive the gateway model's lifecycle.
        RuntimeGatewayContainerView { container: signedInHost.host ? signedInHost.host.container : null }
    }

    // The view task: a start that finds a run in progress, or the phase entered, does nothing.
    Component.onCompleted: if (signedInHost.host) signedInHost.host.start()
    onHostChanged: if (signedInHost.host) signedInHost.host.start()
}
