import QtQuick
import Kelmar.UI

// A release's standing: "Installed" with a green dot, "Available" with an accent dot,
// "Newer" with none.
Rectangle {
    id: pill

    property string title: ""
    // installed, available or newer
    property string kind: "newer"

    readonly property bool installed: kind === "installed"

    implicitWidth: content.implicitWidth + 18
    implicitHeight: 22
    height: 22
    radius: 11
    color: installed ? KelmarDesign.okSoft : KelmarDesign.accentSoft

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 5
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            visible: pill.kind !== "newer"
            width: 5
            height: 5
            radius: 2.5
            color: pill.installed ? KelmarDesign.ok : KelmarDesign.accent
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: pill.title
            textFormat: Text.PlainText
            color: pill.installed ? KelmarDesign.okInk : KelmarDesign.accentInk
            font.pointSize: KelmarStyle.pointSize(11.5)
            font.weight: KelmarStyle.weight(Font.Medium)
        }
    }

    KelmarStroke {
        anchors.fill: parent
        cornerRadius: pill.radius
        lineWidth: 0.5
        color: pill.installed ? KelmarDesign.okBorder : KelmarDesign.accentBorder
    }
}
