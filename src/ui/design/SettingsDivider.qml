import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The thin line between a card's rows, starting in line with the row texts.
Item {
    Layout.fillWidth: true
    implicitWidth: 16
    implicitHeight: 1

    Rectangle {
        x: 16
        width: parent.width - 16
        height: 1
        color: KelmarDesign.line
    }
}
