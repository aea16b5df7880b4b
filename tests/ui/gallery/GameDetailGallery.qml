import QtQuick
import Kelmar.UI

// One game's page at a window's size, for the gallery's pictures; optionally with the
// fix release dialog over it, as the gateway shows it.
Item {
    id: gallery
    property var model: null
    property bool showsFixRelease: false
    signal fixReleaseCancelled()
    width: 1000
    height: 860
    GameDetailPage {
        objectName: "gameDetailPage"
        anchors.fill: parent
        model: gallery.model
    }
    Loader {
        anchors.fill: parent
        active: gallery.showsFixRelease
        sourceComponent: CompatibilityFixReleaseDialog {
            objectName: "fixReleaseDialog"
            appeared: true
            onCancelled: gallery.fixReleaseCancelled()
        }
    }
}
