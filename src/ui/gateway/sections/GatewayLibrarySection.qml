import QtQuick
import Kelmar.UI

// The Library page over the gateway view's Library model: the model keeps the data for
// the gateway's life; the page's own state lives while this page shows.
Item {
    id: library

    // The SteamGatewayViewState.
    property var gateway: null
    readonly property var model: gateway !== null ? gateway.library : null

    objectName: "sectionPage-compatibility"

    CompatibilityScreen {
        anchors.fill: parent
        model: library.model
    }

    Component.onCompleted: if (model) model.appeared()
    Component.onDestruction: if (model) model.disappeared()
}
