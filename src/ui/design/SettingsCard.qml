import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// A rounded, bordered card that stacks its rows top to bottom.
Item {
    id: card

    default property alias content: stack.data

    implicitWidth: stack.implicitWidth
    implicitHeight: stack.implicitHeight
    Layout.fillWidth: true

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: KelmarDesign.surface
    }
    // Qt Quick's software renderer clips to rectangles only: what overflows the card
    // is cut at its bounds, and the stroke above covers the edge.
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
        cornerRadius: 14
        lineWidth: 0.5
        color: KelmarDesign.line
    }
}
