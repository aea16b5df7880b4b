import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// One settings row of a game's page: a dot, the title with an optional accessory, the
// detail lines (already translated), and the control at its natural width.
Item {
    id: row

    property string dot: "muted"
    property string title: ""
    property var details: []
    // Set when the control is named by the title: the title is then read once, as the
    // control's name.
    property bool controlCarriesTitle: false
    default property alias control: controlHolder.data
    property alias accessory: accessoryHolder.data

    implicitHeight: layout.implicitHeight + 26
    implicitWidth: 600

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 13
        anchors.bottomMargin: 13
        spacing: 12
        Rectangle {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 5
            width: 7
            height: 7
            radius: 3.5
            color: KelmarDesign[row.dot]
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    text: row.title
                    textFormat: Text.PlainText
                    color: KelmarDesign.ink
                    font.pointSize: KelmarStyle.pointSize(12.5)
                    font.weight: KelmarStyle.weight(Font.DemiBold)
                    Accessible.ignored: row.controlCarriesTitle
                }
                Item {
                    id: accessoryHolder
                    implicitWidth: childrenRect.width
                    implicitHeight: childrenRect.height
                }
                Item { Layout.fillWidth: true }
            }
            Repeater {
                model: row.details
                Text {
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.topMargin: 1
                    text: modelData
                    textFormat: Text.PlainText
                    color: KelmarDesign.muted
                    font.pointSize: KelmarStyle.pointSize(11.5)
                    wrapMode: Text.Wrap
                }
            }
        }
        Row {
            id: controlHolder
            Layout.alignment: Qt.AlignVCenter
            spacing: 8
        }
    }
}
