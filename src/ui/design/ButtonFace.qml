import QtQuick
import Kelmar.UI

// The face every button of the design system shares: a rounded rectangle with its
// fill, inner stroke and shadow, holding an optional icon, the title and an optional
// progress indicator. The buttons decide the colours and metrics.
KelmarPressable {
    id: face

    property string title: ""
    property string iconKind: ""
    property bool iconLeading: true
    property bool showsProgress: false
    // Where the indicator stands: after the title, or (sheet buttons) before everything.
    property bool progressFirst: false
    property real progressSize: 16
    property real minWidth: 0
    property var colors: KelmarStyle.buttonColors("neutral", isDisabled, isHovered)
    property var metrics: KelmarStyle.buttonMetrics("regular")
    property bool singleLine: false

    readonly property color foreground: KelmarTone.of(colors.foreground)

    signal action()

    implicitHeight: metrics.height
    implicitWidth: Math.max(content.implicitWidth + 2 * metrics.horizontalPadding, minWidth)
    opacity: colors.opacity
    focusRadius: metrics.cornerRadius
    onActivated: face.action()

    Accessible.name: label.text

    KelmarShadow {
        anchors.fill: parent
        anchors.margins: -spread
        color: KelmarTone.of(face.colors.shadow.color)
        radius: face.colors.shadow.radius
        offsetX: face.colors.shadow.x
        offsetY: face.colors.shadow.y
        cornerRadius: face.metrics.cornerRadius
    }

    Rectangle {
        anchors.fill: parent
        radius: face.metrics.cornerRadius
        color: KelmarTone.of(face.colors.background)
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: face.metrics.cornerRadius
        lineWidth: face.colors.borderWidth
        color: KelmarTone.of(face.colors.border)
    }

    Row {
        id: content
        anchors.centerIn: parent
        width: Math.min(implicitWidth, face.width - 2 * face.metrics.horizontalPadding)
        spacing: 7

        KelmarSpinner {
            visible: face.showsProgress && face.progressFirst
            anchors.verticalCenter: parent.verticalCenter
            size: face.progressSize
            color: face.foreground
        }
        KelmarIcon {
            visible: face.iconKind !== "" && face.iconLeading
            anchors.verticalCenter: parent.verticalCenter
            kind: face.iconKind !== "" ? face.iconKind : "home"
            size: face.metrics.iconSize
            color: face.foreground
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: face.singleLine
                   ? Math.min(implicitWidth, face.width - 2 * face.metrics.horizontalPadding
                              - (content.implicitWidth - implicitWidth))
                   : implicitWidth
            text: KelmarStyle.tr(face.title)
            textFormat: Text.PlainText
            color: face.foreground
            font.pointSize: KelmarStyle.pointSize(face.metrics.fontSize)
            font.weight: face.metrics.weight
            elide: face.singleLine ? Text.ElideRight : Text.ElideNone
            maximumLineCount: 1
        }
        KelmarSpinner {
            visible: face.showsProgress && !face.progressFirst
            anchors.verticalCenter: parent.verticalCenter
            size: face.progressSize
            color: face.foreground
        }
        KelmarIcon {
            visible: face.iconKind !== "" && !face.iconLeading
            anchors.verticalCenter: parent.verticalCenter
            kind: face.iconKind !== "" ? face.iconKind : "home"
            size: face.metrics.iconSize
            color: face.foreground
        }
    }
}
