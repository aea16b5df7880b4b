import QtQuick
import Kelmar.UI

// The application's icon on the full-window gate screens: the brand mark on a rounded
// tile, 76 points, with its drop shadow.
Item {
    id: icon

    property bool onPaper: true

    implicitWidth: 76
    implicitHeight: 76

    KelmarShadow {
        anchors.fill: parent
        anchors.margins: -spread
        color: icon.onPaper ? Qt.alpha(KelmarDesign.ink, 0.2) : Qt.rgba(0, 0, 0, 0.45)
        radius: 22
        offsetX: 0
        offsetY: 12
        cornerRadius: 17
    }

    Rectangle {
        anchors.fill: parent
        radius: 17
        color: KelmarDesign.night

        KelmarMarkView {
            anchors.centerIn: parent
            size: 44
            color: KelmarDesign.tolmGlow
        }
    }
}
