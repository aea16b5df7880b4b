import QtQuick
import Kelmar.UI

// The small back link at the top of a step: arrow.left and the title in muted, its
// padded area reaching 8 points left of the content, 14 below.
Item {
    id: back

    property string title: "Back to sign in"
    signal action()

    implicitWidth: label.implicitWidth + 16 - 8
    implicitHeight: label.implicitHeight + 8 + 14

    KelmarPressable {
        id: area
        x: -8
        width: label.implicitWidth + 16
        height: label.implicitHeight + 8
        Accessible.name: KelmarStyle.tr(back.title)

        Rectangle {
            anchors.fill: parent
            radius: 6
            color: "transparent"
        }
        Row {
            id: label
            x: 8
            y: 4
            spacing: 4
            AuthSymbol {
                anchors.verticalCenter: parent.verticalCenter
                systemImage: "arrow.left"
                size: 13
                color: KelmarDesign.muted
            }
            AuthText {
                anchors.verticalCenter: parent.verticalCenter
                text: KelmarStyle.tr(back.title)
                size: 12
                font.weight: KelmarStyle.weight(Font.Medium)
                color: KelmarDesign.muted
                wrapMode: Text.NoWrap
            }
        }
        focusRadius: 6
        cursorShape: Qt.PointingHandCursor
        onActivated: back.action()
    }
}
