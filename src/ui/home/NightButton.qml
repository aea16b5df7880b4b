import QtQuick
import Kelmar.UI

// The main action button on night surfaces, in the variants light, glass, quiet and
// paper. The title is a string-table key.
KelmarPressable {
    id: button

    property string title: ""
    // A KelmarPrototypeIconKind name, or "" for none.
    property string icon: ""
    property string variant: "light"
    property bool showsProgress: false
    property bool wrapsTitle: false

    readonly property var colors: NightStyle.buttonColors(variant, isDisabled, isHovered)
    readonly property color foreground: KelmarTone.of(colors.foreground)

    signal action()

    focusRadius: 11
    onNightSurface: true
    cursorShape: button.isDisabled ? Qt.ArrowCursor : Qt.PointingHandCursor
    onActivated: button.action()

    implicitWidth: row.implicitWidth + 44
    implicitHeight: Math.max(44, row.implicitHeight + (wrapsTitle ? 24 : 0))
    opacity: colors.opacity

    Accessible.name: label.text

    KelmarShadow {
        anchors.fill: parent
        anchors.margins: -spread
        color: KelmarTone.of(button.colors.shadow)
        radius: 14
        offsetY: 8
        cornerRadius: 11
    }
    Rectangle {
        anchors.fill: parent
        radius: 11
        color: KelmarTone.of(button.colors.background)
    }
    KelmarStroke {
        visible: button.colors.borderWidth > 0
        anchors.fill: parent
        cornerRadius: 11
        lineWidth: button.colors.borderWidth
        color: KelmarTone.of(button.colors.border)
    }
    Row {
        id: row
        anchors.centerIn: parent
        width: Math.min(implicitWidth, button.width - 44)
        spacing: 8
        KelmarIcon {
            visible: button.icon !== ""
            anchors.verticalCenter: parent.verticalCenter
            kind: button.icon !== "" ? button.icon : "home"
            size: 15
            color: button.foreground
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            text: KelmarStyle.tr(button.title)
            textFormat: Text.PlainText
            color: button.foreground
            font.pointSize: KelmarStyle.pointSize(14)
            font.weight: KelmarStyle.weight(Font.DemiBold)
            wrapMode: button.wrapsTitle ? Text.WordWrap : Text.NoWrap
            maximumLineCount: button.wrapsTitle ? 100 : 1
            fontSizeMode: button.wrapsTitle ? Text.FixedSize : Text.HorizontalFit
            minimumPointSize: KelmarStyle.pointSize(14 * 0.85)
            elide: button.wrapsTitle ? Text.ElideNone : Text.ElideRight
        }
        // Made while it shows.
        Loader {
            active: button.showsProgress
            visible: active
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: KelmarSpinner {
                size: 16
                color: button.foreground
            }
        }
    }
}
