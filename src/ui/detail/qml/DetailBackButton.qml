import QtQuick
import Kelmar.UI

// "Library" at the top left of a game's page: a click or Escape without modifiers
// leaves the page. Hovering changes only the fill and the outline.
KelmarPressable {
    id: button

    // True while a sheet or dialog covers the page: its Escape is the overlay's.
    readonly property bool covered: KeyboardOverlay.covered

    signal action()

    focusRadius: 8
    cursorShape: Qt.PointingHandCursor
    onActivated: button.action()

    implicitWidth: row.implicitWidth + 26
    implicitHeight: 30
    // Apart from the sidebar's "Library": a screen reader lists both.
    Accessible.name: KelmarStyle.tr("Back to Library")

    Shortcut {
        sequence: "Escape"
        enabled: button.visible && !button.covered
        onActivated: button.action()
    }
    Rectangle {
        anchors.fill: parent
        radius: 8
        color: button.isHovered ? Qt.rgba(1, 1, 1, 0.18) : KelmarDesign.nightSurface
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: 8
        lineWidth: 1
        color: Qt.rgba(1, 1, 1, button.isHovered ? 0.28 : 0.16)
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5
        KelmarIcon {
            anchors.verticalCenter: parent.verticalCenter
            kind: KelmarStyle.symbol("chevron.left")
            size: 11
            color: KelmarDesign.nightInk
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: KelmarStyle.tr("Library")
            color: KelmarDesign.nightInk
            font.pointSize: KelmarStyle.pointSize(13)
            font.weight: KelmarStyle.weight(Font.DemiBold)
        }
    }
}
