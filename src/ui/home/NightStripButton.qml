import QtQuick
import Kelmar.UI

// The compact button of notice strips and banners on night surfaces. The title is a
// string-table key.
KelmarPressable {
    id: button

    property string title: ""
    property string icon: ""

    signal action()

    focusRadius: 8
    onNightSurface: true
    cursorShape: Qt.PointingHandCursor
    onActivated: button.action()

    implicitWidth: row.implicitWidth + 28
    implicitHeight: 30
    Accessible.name: label.text

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: button.isHovered ? Qt.rgba(1, 1, 1, 0.18) : KelmarDesign.nightSurface
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: 8
        lineWidth: 1
        color: Qt.rgba(1, 1, 1, button.isHovered ? 0.32 : 0.2)
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 7
        KelmarIcon {
            visible: button.icon !== ""
            anchors.verticalCenter: parent.verticalCenter
            kind: button.icon !== "" ? button.icon : "home"
            size: 14
            color: KelmarDesign.nightInk
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            text: KelmarStyle.tr(button.title)
            textFormat: Text.PlainText
            color: KelmarDesign.nightInk
            font.pointSize: KelmarStyle.pointSize(12.5)
            font.weight: KelmarStyle.weight(Font.DemiBold)
        }
    }
}
