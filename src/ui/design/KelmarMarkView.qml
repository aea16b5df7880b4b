import QtQuick
import Kelmar.UI

// The brand mark, tinted with `color`, fitted into a square of `size` points.
Item {
    id: view

    property real size: 16
    property color color: KelmarDesign.brand

    implicitWidth: size
    implicitHeight: size

    KelmarMark {
        anchors.centerIn: parent
        width: view.size
        height: view.size
        color: view.color
    }
}
