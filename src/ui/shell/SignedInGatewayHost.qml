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

    // The container the gateway's view shows, or null while the overlay shows.
    readonly property var shownContainer: host && host.hasGateway ? host.container : null
    // The gateway's view comes from its file rather than by its type's name: its types
    // (every section's) are compiled on the engine's loader thread, nothing of them made,
    // once the component check has ended and the bootstrap holds its pause before it
    // enters. Home then follows the pause without reading a file, and neither the
    // window's first frame nor the check shares the processors with the compile.
    readonly property url gatewayUrl: Qt.resolvedUrl("../gateway/RuntimeGatewayContainerView.qml")
    property Component gatewayTypes: null
    readonly property bool gatewayNear: bootstrap !== null
                                        && ["done", "doneClean", "fellBack", "entered"].indexOf(bootstrap.phase) >= 0

    function compileGateway() {
        if (gatewayNear && !gatewayTypes)
            gatewayTypes = Qt.createComponent(gatewayUrl, Component.Asynchronous)
    }

    Loader {
        id: content

        objectName: "signedInContent"
        anchors.fill: parent

        function showContent() {
            // Its appearance and disappearance drive the gateway model's lifecycle.
            if (signedInHost.shownContainer)
                setSource(signedInHost.gatewayUrl, { container: signedInHost.shownContainer })
            else if (sourceComponent !== overlay)
                sourceComponent = overlay
        }
    }

    Component {
        id: overlay
        RuntimeComponentBootstrapOverlay { model: signedInHost.bootstrap }
    }

    onShownContainerChanged: content.showContent()

    // The view task: a start that finds a run in progress, or the phase entered, does nothing.
    Component.onCompleted: {
        content.showContent()
        if (signedInHost.host) signedInHost.host.start()
        compileGateway()
    }
    onGatewayNearChanged: compileGateway()
    onHostChanged: if (signedInHost.host) signedInHost.host.start()
}
