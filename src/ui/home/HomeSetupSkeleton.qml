import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The light placeholder card that pulses softly while the setup state is not known.
Item {
    id: skeleton

    readonly property bool reduceMotion: KelmarEnvironment.reduceMotion

    implicitHeight: 26 + 24
    Accessible.role: Accessible.StaticText
    Accessible.name: KelmarStyle.tr("Checking setup")

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: KelmarDesign.surface
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: 12
        lineWidth: 0.5
        color: KelmarDesign.line
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        spacing: 14
        Rectangle {
            width: 26
            height: 26
            radius: 13
            color: KelmarDesign.line
        }
        Column {
            spacing: 6
            Rectangle { width: 120; height: 10; radius: 5; color: KelmarDesign.line }
            Rectangle { width: 220; height: 8; radius: 4; color: KelmarDesign.line }
        }
        Item { Layout.fillWidth: true }
    }
    SequentialAnimation on opacity {
        running: !skeleton.reduceMotion
        loops: Animation.Infinite
        NumberAnimation { from: 1; to: 0.55; duration: 900; easing.type: Easing.InOutQuad }
        NumberAnimation { from: 0.55; to: 1; duration: 900; easing.type: Easing.InOutQuad }
    }
}
