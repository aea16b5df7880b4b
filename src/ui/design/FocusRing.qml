import QtQuick
import Kelmar.UI

// The keyboard focus ring: the accent, just outside the control's edge, following its
// corner radius. A control places one over itself and shows it while it has focus.
Rectangle {
    id: ring

    property real cornerRadius: 6
    property bool shown: false

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -4
    radius: cornerRadius + 4
    color: "transparent"
    border.width: 2.5
    border.color: KelmarDesign.accent
    visible: shown
    z: 100
    Accessible.ignored: true
}
