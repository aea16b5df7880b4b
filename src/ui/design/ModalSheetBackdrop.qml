import QtQuick
import Kelmar.UI

// The full-window dimming behind an in-window dialog. A tap on the dimmed area emits
// backgroundTapped(); with no handler it does nothing, and the tap never reaches what
// lies beneath. While shown it is its window's topmost overlay: it holds the keyboard
// (Return, Escape and Tab stay inside it) until it goes.
Item {
    id: backdrop

    default property alias content: holder.data
    property bool appeared: false

    signal backgroundTapped()

    anchors.fill: parent ? parent : undefined
    implicitWidth: 640
    implicitHeight: 480
    KeyboardOverlay.open: visible

    // The material: Qt Quick's software renderer has no blur, so a flat surface layer.
    Rectangle {
        anchors.fill: parent
        color: KelmarDesign.surface
        opacity: 0.16
    }
    Rectangle {
        objectName: "dimming"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.32)
        MouseArea {
            anchors.fill: parent
            onClicked: backdrop.backgroundTapped()
        }
    }
    Item {
        id: holder
        anchors.centerIn: parent
        width: childrenRect.width
        height: childrenRect.height
        opacity: backdrop.appeared ? 1 : 0
        scale: backdrop.appeared ? 1 : 0.98
        Behavior on opacity { NumberAnimation { duration: 200 } }
        Behavior on scale { NumberAnimation { duration: 200 } }
    }

    Component.onCompleted: appeared = true
}
