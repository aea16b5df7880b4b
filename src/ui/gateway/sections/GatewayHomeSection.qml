import QtQuick
import Kelmar.UI

// The Home page: the Home screen over the gateway view's Home model, whose inputs the
// container keeps current and whose actions the view state carries out.
Item {
    id: home

    // The SteamGatewayViewState.
    property var gateway: null

    objectName: "sectionPage-steam"

    // After the window was rebuilt (another language), unless something took the focus
    // meanwhile.
    function takeFocusAfterRebuild() {
        const window = home.Window.window
        if (!window || !window.homeTakesFocus) return
        window.homeTakesFocus = false
        // What the rebuild left holding it (the window, a loader) is no control.
        const held = window.activeFocusItem
        if (!held || !held.activeFocusOnTab) KelmarFocus.focusFirst(window.contentItem, false)
    }
    Component.onCompleted: Qt.callLater(home.takeFocusAfterRebuild)

    Loader {
        anchors.fill: parent
        active: home.gateway !== null && home.gateway.home !== null
        sourceComponent: HomeScreen { model: home.gateway.home }
    }
}
