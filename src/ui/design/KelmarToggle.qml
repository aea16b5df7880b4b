import QtQuick
import QtQuick.Controls.Basic
import Kelmar.UI

// A compact switch in the accent colour without a visible label. `title` is its
// accessible name, already translated by the caller.
Switch {
    id: toggle

    property string title: ""
    property alias isOn: toggle.checked

    text: title
    implicitWidth: 26
    implicitHeight: 15
    padding: 0
    spacing: 0
    Accessible.name: title

    indicator: Rectangle {
        implicitWidth: 26
        implicitHeight: 15
        x: 0
        y: (toggle.height - height) / 2
        radius: height / 2
        color: toggle.checked ? KelmarDesign.accent : KelmarDesign.lineStrong

        Rectangle {
            width: parent.height - 2
            height: width
            radius: width / 2
            x: toggle.checked ? parent.width - width - 1 : 1
            y: 1
            color: "white"
        }
    }
    contentItem: Item {}

    FocusRing {
        cornerRadius: toggle.height / 2
        shown: toggle.visualFocus
    }
}
