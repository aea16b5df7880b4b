import QtQuick
import Kelmar.UI

// A hairline, "OR WITH EMAIL", a hairline, 12 apart.
Item {
    implicitWidth: 380
    implicitHeight: label.implicitHeight

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: (parent.width - label.width) / 2 - 12
        height: 0.5
        color: KelmarDesign.line
    }
    AuthText {
        id: label
        anchors.horizontalCenter: parent.horizontalCenter
        text: KelmarStyle.tr("OR WITH EMAIL")
        size: 11.5
        tracking: 0.69
        font.weight: KelmarStyle.weight(Font.DemiBold)
        color: KelmarDesign.faint
        wrapMode: Text.NoWrap
    }
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        anchors.right: parent.right
        width: (parent.width - label.width) / 2 - 12
        height: 0.5
        color: KelmarDesign.line
    }
}
