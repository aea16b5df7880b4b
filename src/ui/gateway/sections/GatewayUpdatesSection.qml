import QtQuick
import Kelmar.UI

// The Updates page over the gateway view's Updates model.
Item {
    id: updates

    // The SteamGatewayViewState.
    property var gateway: null

    objectName: "sectionPage-updates"

    Loader {
        anchors.fill: parent
        active: updates.gateway !== null && updates.gateway.updates !== null
        sourceComponent: UpdatesScreen { model: updates.gateway.updates }
    }
}
