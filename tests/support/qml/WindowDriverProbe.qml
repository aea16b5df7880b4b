// A small window for the window driver's own test: a named button, a control named
// explicitly, a field under an ignored label of its name, two controls of one name, a hidden and a disabled control, a list longer than its view, a popup in
// the overlay and a second top-level window.
import QtQuick
import QtQuick.Controls
import QtQuick.Window

Window {
    id: root
    width: 480
    height: 360
    visible: true
    color: "#ffffff"
    title: "Window driver probe"

    property int clicks: 0
    property alias typed: field.text
    property bool twinsShown: false
    property bool panelShown: false
    property bool rebuilt: false
    property int lastRow: -1

    Column {
        spacing: 8
        padding: 8

        Button {
            id: count
            text: "Count"
            onClicked: root.clicks += 1
        }
        // A control named only through the attached property.
        Rectangle {
            width: 120
            height: 30
            color: hover.hovered ? "#00aa00" : "#aaaaaa"
            Accessible.role: Accessible.Button
            Accessible.name: "Hover target"
            HoverHandler { id: hover }
        }
        // A label a field's own name repeats, left out of accessibility.
        Text {
            text: "Entry"
            Accessible.ignored: true
        }
        TextField {
            id: field
            width: 240
            Accessible.name: "Entry"
        }
        Row {
            spacing: 8
            visible: root.twinsShown
            Button { text: "Twin" }
            Button { text: "Twin" }
        }
        Button { text: "Hidden"; visible: false }
        Button { text: "Disabled"; enabled: false }
        Button {
            text: "Open popup"
            onClicked: popup.open()
        }
        Button {
            text: "Rebuild"
            onClicked: { root.rebuilt = true; loader.active = false; loader.active = true }
        }
        Loader {
            id: loader
            sourceComponent: Button { text: root.rebuilt ? "Rebuilt" : "Original" }
        }
    }

    // A list longer than its view at the window's foot: its later rows lie outside the
    // window until scrolled to.
    Flickable {
        x: 300
        y: 320
        width: 160
        height: 40
        clip: true
        contentHeight: rows.height
        Column {
            id: rows
            Repeater {
                model: 10
                Button {
                    text: "Row " + modelData
                    onClicked: root.lastRow = modelData
                }
            }
        }
    }

    // A control that fades in once asked for, as pages do when they appear.
    property bool fadeShown: false
    Item {
        x: 300
        y: 200
        width: 160
        height: 30
        opacity: root.fadeShown ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 400 } }
        Button { text: "Fading in" }
    }
    // A small caption that follows it in later, as a page's subtitle does.
    Text {
        objectName: "lateCaption"
        x: 300
        y: 240
        text: "Shown late"
        opacity: root.fadeShown ? 1 : 0
        Behavior on opacity { SequentialAnimation { PauseAnimation { duration: 400 } NumberAnimation { duration: 400 } } }
    }

    Popup {
        id: popup
        x: 260
        y: 20
        width: 180
        height: 80
        Button {
            text: "Close popup"
            onClicked: popup.close()
        }
    }

    Window {
        width: 200
        height: 120
        x: 600
        visible: root.panelShown
        color: "#202020"
        title: "Probe panel"
        Button { text: "Panel action"; onClicked: root.clicks += 100 }
    }
}
