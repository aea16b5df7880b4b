import QtQuick
import Kelmar.UI

// The full-width main button of a form: brand fill, 42 high, radius 9; progress, the
// title and a trailing symbol. Only a disabled idle button is dimmed.
KelmarPressable {
    id: button

    property string title: ""
    property string icon: ""
    property bool showsProgress: false
    readonly property bool isDimmed: isDisabled && !showsProgress
    signal action()

    focusRadius: 9
    cursorShape: Qt.PointingHandCursor
    onActivated: button.action()

    implicitWidth: 380
    implicitHeight: 42
    enabled: !isDisabled
    Accessible.name: KelmarStyle.tr(title)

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
        color: Qt.alpha(KelmarDesign.brand, button.isDimmed ? 0.55 : 1)
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: 9
        lineWidth: 0.5
        color: Qt.alpha(KelmarDesign.brand, button.isDimmed ? 0.25 : 1)
    }
    Row {
        anchors.centerIn: parent
        spacing: 7
        KelmarSpinner {
            visible: button.showsProgress
            anchors.verticalCenter: parent.verticalCenter
            size: 14
            color: "white"
        }
        AuthText {
            anchors.verticalCenter: parent.verticalCenter
            text: KelmarStyle.tr(button.title)
            size: 13.5
            font.weight: KelmarStyle.weight(Font.DemiBold)
            color: Qt.rgba(0.98, 0.98, 0.98, 1)
            wrapMode: Text.NoWrap
        }
        AuthSymbol {
            visible: button.icon !== "" && !button.showsProgress
            anchors.verticalCenter: parent.verticalCenter
            systemImage: button.icon !== "" ? button.icon : "arrow.right"
            size: 13
            color: Qt.rgba(0.98, 0.98, 0.98, 1)
        }
    }
}
