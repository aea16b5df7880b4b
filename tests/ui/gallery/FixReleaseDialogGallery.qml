import QtQuick
import Kelmar.UI

// The fix release dialog over a window-sized area, for the gallery and its test.
Item {
    id: gallery
    width: 640
    height: 520
    signal confirmed()
    signal cancelled()
    Rectangle { anchors.fill: parent; color: KelmarDesign.background }
    CompatibilityFixReleaseDialog {
        objectName: "fixReleaseDialog"
        appeared: true
        onConfirmed: gallery.confirmed()
        onCancelled: gallery.cancelled()
    }
}
