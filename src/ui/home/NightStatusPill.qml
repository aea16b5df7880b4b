import QtQuick
import Kelmar.UI

// A capsule with a glowing status dot (or a spinner) and a short text.
Item {
    id: pill

    // Translated by the caller.
    property string title: ""
    property color tint: KelmarDesign.ok
    property bool showsProgress: false

    implicitWidth: row.implicitWidth + 20
    implicitHeight: 24
    Accessible.role: Accessible.StaticText
    Accessible.name: title

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: KelmarDesign.nightSurface
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: height / 2
        lineWidth: 0.5
        color: KelmarDesign.nightLine
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 7
        // Only the one of the spinner and the dot that shows is made.
        Loader {
            active: pill.showsProgress
            visible: active
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: KelmarSpinner {
                size: 10
                color: KelmarDesign.nightInk
            }
        }
        Loader {
            active: !pill.showsProgress
            visible: active
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: Item {
                width: 7
                height: 7
                KelmarShadow {
                    anchors.fill: parent
                    anchors.margins: -spread
                    color: Qt.rgba(pill.tint.r, pill.tint.g, pill.tint.b, pill.tint.a * 0.8)
                    radius: 5
                    cornerRadius: 3.5
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 3.5
                    color: pill.tint
                }
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: pill.title
            textFormat: Text.PlainText
            color: KelmarDesign.nightInk
            font.pointSize: KelmarStyle.pointSize(11.5)
            font.weight: KelmarStyle.weight(Font.Medium)
        }
    }
}
