import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The sidebar's account chip in its least form: the account's initial and name on a
// rounded card; a click opens Settings.
Rectangle {
    id: chip

    property string name: ""

    signal opened()

    objectName: "accountChip"
    implicitHeight: row.implicitHeight + 16
    radius: 8
    color: KelmarDesign.surface
    Accessible.role: Accessible.Button
    Accessible.name: chip.name

    KelmarStroke {
        anchors.fill: parent
        cornerRadius: 8
        lineWidth: 0.5
        color: KelmarDesign.line
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 8
        Rectangle {
            implicitWidth: 22
            implicitHeight: 22
            radius: 11
            color: KelmarDesign.accentSoft
            Text {
                anchors.centerIn: parent
                text: chip.name.length > 0 ? chip.name.charAt(0).toUpperCase() : ""
                color: KelmarDesign.accentInk
                font.pointSize: KelmarStyle.pointSize(11)
                font.weight: Font.DemiBold
            }
        }
        Text {
            Layout.fillWidth: true
            text: chip.name
            elide: Text.ElideRight
            maximumLineCount: 1
            color: KelmarDesign.ink
            font.pointSize: KelmarStyle.pointSize(12.5)
            font.weight: Font.DemiBold
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: chip.opened()
    }
}
