import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The card of a game's per-game settings: its rows stacked with no spacing on a rounded
// surface with a hairline border and a faint shadow. The page puts the dividers.
Item {
    id: card

    default property alias content: stack.data

    implicitWidth: stack.implicitWidth
    implicitHeight: Math.max(stack.implicitHeight, 12)

    KelmarShadow {
        anchors.fill: parent
        anchors.margins: -spread
        color: Qt.rgba(0, 0, 0, 0.04)
        radius: 6
        offsetY: 1
        cornerRadius: 12
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: KelmarDesign.surface
    }
    // The software renderer clips to rectangles only; the stroke covers the corners.
    Item {
        anchors.fill: parent
        clip: true
        ColumnLayout {
            id: stack
            width: parent.width
            spacing: 0
        }
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: 12
        lineWidth: 0.5
        color: KelmarDesign.line
    }
}
