import QtQuick
import Kelmar.UI

// A short caption in white on an accent capsule.
Rectangle {
    id: badge

    property string title: ""

    implicitWidth: caption.implicitWidth + 12
    implicitHeight: caption.implicitHeight + 2
    radius: height / 2
    color: KelmarDesign.accent

    Text {
        id: caption
        anchors.centerIn: parent
        text: KelmarStyle.tr(badge.title)
        textFormat: Text.PlainText
        color: "white"
        font.pointSize: KelmarStyle.pointSize(10)
        font.weight: KelmarStyle.weight(Font.DemiBold)
    }
}
