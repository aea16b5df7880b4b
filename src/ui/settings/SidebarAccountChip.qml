import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The signed-in account at the foot of the sidebar; a click on its row opens Settings.
Item {
    id: chip

    // {name, initials, ...} (SettingsPageModel.profile)
    property var profile: null

    signal open()

    implicitHeight: row.implicitHeight + 16
    implicitWidth: row.implicitWidth + 20
    Layout.fillWidth: true

    KelmarShadow {
        anchors.fill: parent
        anchors.margins: -spread
        color: Qt.rgba(KelmarDesign.ink.r, KelmarDesign.ink.g, KelmarDesign.ink.b, 0.04)
        radius: 2
        offsetX: 0
        offsetY: 1
        cornerRadius: 8
    }
    Rectangle {
        anchors.fill: parent
        radius: 8
        color: KelmarDesign.surface
        border.width: 0.5
        border.color: Qt.rgba(KelmarDesign.ink.r, KelmarDesign.ink.g, KelmarDesign.ink.b, 0.06)
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 10

        KelmarAvatarView {
            profile: chip.profile
            size: 28
        }
        Text {
            Layout.fillWidth: true
            text: chip.profile ? chip.profile.name : ""
            textFormat: Text.PlainText
            color: KelmarDesign.ink
            font.pointSize: KelmarStyle.pointSize(12.5)
            font.weight: KelmarStyle.weight(Font.DemiBold)
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
    // Only the inner row answers a click, not the margin around it.
    KelmarPressable {
        objectName: "chipHitArea"
        x: row.x
        y: row.y
        width: row.width
        height: row.height
        hoverEnabled: false
        focusRadius: 6
        Accessible.name: chip.profile ? chip.profile.name : ""
        onActivated: chip.open()
    }
}
