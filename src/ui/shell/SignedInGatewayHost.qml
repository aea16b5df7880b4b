import QtQuick
import Kelmar.UI

// The signed-in window's content: the component bootstrap overlay until the host has
// its gateway model (made when the bootstrap enters), then the gateway. A local reset
// drops the model, so the overlay shows again and the gateway's view goes with it.
// The overlay hides as the gateway's view is made and is let go of once the first frame
// that holds the view is out, so its teardown is not part of that frame.
Item {
    id: signedInHost

    // The SignedInGatewayHostViewModel, or null.
    property var host: null
    // The gateway's view is made (after the overlay, when the bootstrap entered).
    signal contentShown()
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

    // Whether the overlay shows (none is made where the view shows from the start), and
    // whether a hidden one is still kept until the gateway's view is in a frame that is out.
    property bool overlayShown: !shownContainer
    property bool overlayKept: false

    function showContent() {
        if (shownContainer) {
            overlayKept = overlayShown
            overlayShown = false
            if (overlayKept) viewFrame.start()
            // Its appearance and disappearance drive the gateway model's lifecycle.
            content.setSource(gatewayUrl, { container: shownContainer })
        } else {
            content.source = ""
            // A fresh overlay, even over one still kept.
            viewFrame.stop()
            overlayKept = false
            overlayShown = true
        }
    }

    Loader {
        id: content

        objectName: "signedInContent"
        anchors.fill: parent
        onLoaded: signedInHost.contentShown()
    }

    Loader {
        id: overlay

        anchors.fill: parent
        active: signedInHost.overlayShown || signedInHost.overlayKept
        visible: signedInHost.overlayShown
        sourceComponent: RuntimeComponentBootstrapOverlay {
            objectName: "componentBootstrapOverlay"
            model: signedInHost.bootstrap
        }
    }

    FrameHandOver {
        id: viewFrame
        window: signedInHost.Window.window
        onHandedOver: signedInHost.overlayKept = false
    }

    onShownContainerChanged: showContent()

    // The view task: a start that finds a run in progress, or the phase entered, does nothing.
    Component.onCompleted: {
        showContent()
        if (signedInHost.host) signedInHost.host.start()
        compileGateway()
    }
    onGatewayNearChanged: compileGateway()
    onHostChanged: if (signedInHost.host) signedInHost.host.start()
}
