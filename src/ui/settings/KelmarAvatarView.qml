import QtQuick
import Kelmar.UI

// The account's initials in a circle on the accent gradient.
Item {
    id: avatar

    // {initials, ...} (SettingsPageModel.profile)
    property var profile: null
    property real size: 44

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size

    // A vertical gradient turned by -45° runs from the top-leading to the bottom-trailing corner.
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        rotation: -45
        gradient: Gradient {
            GradientStop { position: 0; color: KelmarDesign.accentSoft }
            GradientStop { position: 1; color: KelmarDesign.surface3 }
        }
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: width / 2
        lineWidth: 0.5
        color: KelmarDesign.line
    }
    Text {
        anchors.centerIn: parent
        text: avatar.profile ? avatar.profile.initials : "?"
        textFormat: Text.PlainText
        color: KelmarDesign.accentInk
        font.pointSize: KelmarStyle.pointSize(0.38 * avatar.size)
        font.weight: KelmarStyle.weight(Font.DemiBold)
    }
}
