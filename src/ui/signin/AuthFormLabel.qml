import QtQuick
import Kelmar.UI

// The label above an input: 11.5 semibold, tracking -0.06, in inkSecondary, 6 below.
Item {
    property string key: ""

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight + 6

    AuthText {
        id: label
        text: KelmarStyle.tr(parent.key)
        size: 11.5
        tracking: -0.06
        font.weight: KelmarStyle.weight(Font.DemiBold)
        color: KelmarDesign.inkSecondary
        wrapMode: Text.NoWrap
        // The field below carries the same name; read once, not twice.
        Accessible.ignored: true
    }
}
