import QtQuick
import Kelmar.UI

// A small capsule with a coloured dot and a caption, tinted by a health state
// (ok, warn, danger, accent, idle).
Rectangle {
    id: pill

    property string title: ""
    // The health state: ok, warn, danger, accent or idle. (Items already have a "state".)
    property string healthState: "idle"

    readonly property var tones: KelmarStyle.healthColors(healthState)

    implicitWidth: content.implicitWidth + 18
    implicitHeight: 22
    height: 22
    radius: 11
    color: KelmarTone.of(tones.soft)

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 6
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: KelmarTone.of(pill.tones.color)
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: KelmarStyle.tr(pill.title)
            textFormat: Text.PlainText
            color: KelmarTone.of(pill.tones.ink)
            font.pointSize: KelmarStyle.pointSize(11.5)
            font.weight: KelmarStyle.weight(Font.Medium)
        }
    }

    KelmarStroke {
        anchors.fill: parent
        cornerRadius: pill.radius
        lineWidth: 0.5
        color: KelmarTone.of(pill.tones.border)
    }
}
