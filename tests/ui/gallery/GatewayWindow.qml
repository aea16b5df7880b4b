import QtQuick
import Kelmar.UI

// The signed-in window at the main window's size, over a gateway view state the test
// fills with one scenario.
Item {
    id: page

    property var view: null

    width: 1180
    height: 760

    SteamGatewayView {
        anchors.fill: parent
        view: page.view
    }
}
