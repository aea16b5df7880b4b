import QtQuick
import Kelmar.UI

// The Diagnostics page over a model of its own, made afresh each time the section shows:
// it reads the gateway view's inputs on every change and carries its actions out through
// the view state (gateway.openHome() returns to Home; the component retry is offered only
// while Steam is stopped).
Item {
    id: diagnostics

    // The SteamGatewayViewState.
    property var gateway: null

    objectName: "sectionPage-diagnostics"

    DiagnosticsScreenModel {
        id: screenModel
        gateway: diagnostics.gateway
    }
    DiagnosticsScreen {
        anchors.fill: parent
        model: screenModel
    }
}
