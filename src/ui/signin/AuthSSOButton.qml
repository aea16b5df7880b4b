import QtQuick
import Kelmar.UI

// A provider sign-in button, at least 42 high: Apple in ink with white text and the
// apple.logo symbol, Google on the surface with its mark. While busy a spinner takes
// the mark's place; disabled and not busy it drops to 0.7.
KelmarPressable {
    id: button

    property string title: ""
    property string kind: "apple"
    property bool isBusy: false
    readonly property bool isApple: kind === "apple"
    readonly property color foreground: isApple ? "white" : KelmarDesign.ink
    // The width the content wants on one line, for the equal-width row.
    readonly property real idealWidth: mark.width + 8 + titleMetrics.advanceWidth + 24 + 2
    signal action()

    focusRadius: 9
    cursorShape: Qt.PointingHandCursor
    onActivated: button.action()

    implicitWidth: idealWidth
    implicitHeight: Math.max(42, content.implicitHeight + 22)
    enabled: !isDisabled
    opacity: isDisabled && !isBusy ? 0.7 : 1
    Accessible.name: KelmarStyle.tr(title)

    TextMetrics {
        id: titleMetrics
        font: titleText.font
        text: titleText.text
    }
    KelmarShadow {
        anchors.fill: parent
        anchors.margins: -spread
        color: Qt.rgba(0, 0, 0, 0.04)
        radius: 2
        offsetY: 1
        cornerRadius: 9
    }
    Rectangle {
        anchors.fill: parent
        radius: 9
        color: button.isApple ? KelmarDesign.ink : KelmarDesign.surface
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: 9
        lineWidth: 0.5
        color: button.isApple ? KelmarDesign.ink : KelmarDesign.lineStrong
    }
    Row {
        id: content
        anchors.centerIn: parent
        width: Math.min(implicitWidth, button.width - 24)
        spacing: 8
        Item {
            id: mark
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            KelmarSpinner {
                objectName: "ssoSpinner"
                anchors.centerIn: parent
                visible: button.isBusy
                size: 14
                color: button.isApple ? "white" : KelmarDesign.ink
            }
            AuthSymbol {
                anchors.centerIn: parent
                visible: !button.isBusy && button.isApple
                systemImage: "apple.logo"
                size: 16
                color: "white"
            }
            GoogleGlyph {
                anchors.fill: parent
                visible: !button.isBusy && !button.isApple
            }
        }
        AuthText {
            id: titleText
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(titleMetrics.advanceWidth + 1, button.width - 24 - 16 - 8)
            text: KelmarStyle.tr(button.title)
            size: 13.5
            font.weight: KelmarStyle.weight(Font.Medium)
            color: button.foreground
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
