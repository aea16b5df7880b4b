import QtQuick
import Kelmar.UI

// A rounded card on the night surface with a soft lift shadow; its children stack in
// one column.
Item {
    id: card

    property real cornerRadius: 20
    default property alias content: column.data

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    KelmarShadow {
        anchors.fill: parent
        anchors.margins: -spread
        color: KelmarDesign.nightLift
        radius: 24
        offsetY: 14
        cornerRadius: card.cornerRadius
    }
    NightSurface {
        anchors.fill: parent
        cornerRadius: card.cornerRadius
    }
    Column {
        id: column
        width: card.width
        spacing: 0
    }
}
