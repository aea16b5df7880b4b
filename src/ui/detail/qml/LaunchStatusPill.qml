import QtQuick
import Kelmar.UI

// The launch status as a capsule: the label as given (already translated), in the
// tone's colours, with a muted dot before it when asked.
Item {
    id: pill

    property string label: ""
    // {fill, border, text}: palette member names.
    property var colors: ({ fill: "surface3", border: "lineStrong", text: "inkSecondary" })
    property bool showsDot: false

    implicitWidth: row.implicitWidth + 18
    implicitHeight: 20
    width: implicitWidth
    height: implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: label

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: KelmarDesign[pill.colors.fill]
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: height / 2
        lineWidth: 0.5
        color: KelmarDesign[pill.colors.border]
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Rectangle {
            visible: pill.showsDot
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: KelmarDesign.muted
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: pill.label
            textFormat: Text.PlainText
            color: KelmarDesign[pill.colors.text]
            font.pointSize: KelmarStyle.pointSize(11.5)
            font.weight: KelmarStyle.weight(Font.Medium)
        }
    }
}
