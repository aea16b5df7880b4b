import QtQuick
import Kelmar.UI

// Stands in for a screen that is not built yet: names the route it holds.
Rectangle {
    id: placeholder

    // A localisation key: the route's name.
    property string routeName: ""

    color: KelmarDesign.windowBackground
    Accessible.role: Accessible.StaticText
    Accessible.name: KelmarStyle.tr(routeName)

    Text {
        anchors.centerIn: parent
        text: KelmarStyle.tr(placeholder.routeName)
        textFormat: Text.PlainText
        color: KelmarDesign.ink
        font.pointSize: KelmarStyle.pointSize(22)
        font.weight: Font.DemiBold
    }
}
