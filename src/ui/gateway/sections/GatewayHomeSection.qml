import QtQuick
import Kelmar.UI

// The Home page: the Home screen over the gateway view's Home model, whose inputs the
// container keeps current and whose actions the view state carries out.
Item {
    id: home

    // The SteamGatewayViewState.
    property var gateway: null

    objectName: "sectionPage-steam"

    Loader {
        anchors.fill: parent
        active: home.gateway !== null && home.gateway.home !== null
        sourceComponent: HomeScreen { model: home.gateway.home }
    }
}
