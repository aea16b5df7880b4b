import QtQuick
import Kelmar.UI

// Four capsule segments, the first `score` in the style's colour, and the label.
Item {
    id: meter

    // {score, label, style} as AuthScreenModel.passwordStrength gives it.
    property var strength: ({score: 0, label: "Set a password", style: "empty"})
    readonly property color styleColor: {
        switch (strength.style) {
        case "danger": return KelmarDesign.danger
        case "warn": return KelmarDesign.warn
        case "accent": return KelmarDesign.accent
        case "ok": return KelmarDesign.ok
        default: return KelmarDesign.faint
        }
    }

    implicitWidth: 380
    implicitHeight: label.implicitHeight

    Row {
        id: segments
        anchors.verticalCenter: parent.verticalCenter
        width: meter.width - label.width - 10
        spacing: 4
        Repeater {
            model: 4
            Rectangle {
                required property int index
                objectName: "strengthSegment" + index
                width: (segments.width - 12) / 4
                height: 4
                radius: 2
                color: index < meter.strength.score ? meter.styleColor : KelmarDesign.line
            }
        }
    }
    AuthText {
        id: label
        objectName: "strengthLabel"
        anchors.right: parent.right
        text: KelmarStyle.tr(meter.strength.label)
        size: 11.5
        font.weight: KelmarStyle.weight(Font.DemiBold)
        color: meter.styleColor
        wrapMode: Text.NoWrap
    }
}
