import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// One row of the sidebar: icon, title, an optional dot and an optional badge. The
// whole rounded row takes clicks; the highlight follows the selection at once. A click
// moves the keyboard's focus to the row, as it does on the window's Qt Quick controls,
// so the ring leaves the row the keyboard was on and Tab goes on from the one chosen.
KelmarPressable {
    id: item

    property string section: ""
    property string icon: "home"
    property string title: ""
    property bool selected: false
    property bool showsDot: false
    // A localisation key, or "" for none.
    property string badge: ""
    readonly property color foreground: selected ? KelmarDesign.ink : KelmarDesign.inkSecondary

    signal clicked()

    focusRadius: 6
    focusOnPress: true
    onActivated: item.clicked()

    objectName: "sidebarItem-" + section
    Layout.fillWidth: true
    implicitHeight: Math.max(28, row.implicitHeight)
    Accessible.name: item.title
    // Which section shows, as a screen reader reads a list of sections.
    Accessible.selectable: true
    Accessible.selected: item.selected

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: item.selected ? KelmarDesign.selected : "transparent"
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 10

        KelmarIcon {
            Layout.preferredWidth: 16
            kind: item.icon
            size: 16
            color: item.foreground
        }
        Text {
            text: item.title
            textFormat: Text.PlainText
            color: item.foreground
            font.pointSize: KelmarStyle.pointSize(13)
            font.weight: KelmarStyle.weight(Font.Medium)
        }
        Item { Layout.fillWidth: true }
        Rectangle {
            objectName: "dot"
            visible: item.showsDot
            width: 6
            height: 6
            radius: 3
            color: KelmarDesign.ok
        }
        KelmarTextBadge {
            objectName: "badge"
            visible: item.badge !== ""
            title: item.badge
        }
    }
}
