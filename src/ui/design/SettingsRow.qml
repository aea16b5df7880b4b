import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// One line of a card: title, optional explanation and machine text on the left, an
// optional value and the trailing control on the right. Empty strings are absent.
Item {
    id: row

    property string title: ""
    property string detail: ""
    property string mono: ""
    property string value: ""
    property color valueColor: KelmarDesign.muted
    // The trailing control is named by the title itself; the title is then read once,
    // as the control's name.
    property bool controlCarriesTitle: false
    default property alias trailing: trailingHolder.data

    Layout.fillWidth: true
    implicitWidth: line.implicitWidth + 32
    implicitHeight: line.implicitHeight + 24

    RowLayout {
        id: line
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 16

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 3

            Text {
                Layout.fillWidth: true
                text: KelmarStyle.tr(row.title)
                textFormat: Text.PlainText
                color: KelmarDesign.ink
                font.pointSize: KelmarStyle.pointSize(13)
                font.weight: KelmarStyle.weight(Font.Medium)
                wrapMode: Text.Wrap
                Accessible.ignored: row.controlCarriesTitle
            }
            Text {
                objectName: "detail"
                Layout.fillWidth: true
                visible: row.detail !== ""
                text: KelmarStyle.tr(row.detail)
                textFormat: Text.PlainText
                color: KelmarDesign.muted
                font.pointSize: KelmarStyle.pointSize(12)
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Text {
                objectName: "mono"
                Layout.fillWidth: true
                visible: row.mono !== ""
                topPadding: 1
                text: row.mono
                textFormat: Text.PlainText
                color: KelmarDesign.faint
                font.pointSize: KelmarStyle.pointSize(11.5)
                font.family: "monospace"
                maximumLineCount: 1
                elide: Text.ElideMiddle
            }
        }
        Text {
            visible: row.value !== ""
            Layout.alignment: Qt.AlignVCenter
            text: row.value
            textFormat: Text.PlainText
            color: row.valueColor
            font.pointSize: KelmarStyle.pointSize(13)
            font.family: "monospace"
        }
        Item {
            id: trailingHolder
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
}
