import QtQuick
import QtQuick.Controls.Basic
import Kelmar.UI

// A compact switch in the accent colour without a visible label. `title` is its
// accessible name, already translated by the caller.
// A button made checkable here, not Qt's Switch: Switch makes itself checkable in its
// constructor, which, with accessibility active, attaches accessibility data to the
// object before the engine takes it, and that data is never freed.
AbstractButton {
    id: toggle

    property string title: ""
    property alias isOn: toggle.checked

    checkable: true
    focusPolicy: Qt.StrongFocus
    text: title
    implicitWidth: 26
    implicitHeight: 15
    padding: 0
    spacing: 0
    Accessible.role: Accessible.CheckBox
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
