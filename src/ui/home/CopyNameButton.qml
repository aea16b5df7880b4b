import QtQuick
import Kelmar.UI

// Copies the stored (English) name to the pasteboard and says "Copied" for 1.5 s after
// each press; every press keeps its own timer, so an earlier one ends the label first.
SmallKelmarButton {
    id: button

    property string text: ""
    property bool copied: false

    title: copied ? "Copied" : "Copy Name"
    icon: copied ? "check" : "copy"

    onAction: {
        Announcements.copyText(button.text)
        button.copied = true
        Announcements.announce(KelmarStyle.tr("Copied"))
        resetComponent.createObject(button)
    }

    Component {
        id: resetComponent
        Timer {
            interval: 1500
            running: true
            onTriggered: {
                button.copied = false
                destroy()
            }
        }
    }
}
