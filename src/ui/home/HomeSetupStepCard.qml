import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// A light card with a title, an optional detail sentence and free content below.
// Title and detail are string-table keys.
Item {
    id: card

    property string title: ""
    property string detail: ""
    default property alias content: contentColumn.data

    implicitHeight: column.implicitHeight + 36

    KelmarShadow {
        anchors.fill: parent
        anchors.margins: -spread
        color: Qt.rgba(0, 0, 0, 0.035)
        radius: 2
        offsetY: 1
        cornerRadius: 14
    }
    Rectangle {
        anchors.fill: parent
        radius: 14
        color: KelmarDesign.surface
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: 14
        lineWidth: 0.5
        color: KelmarDesign.line
    }
    Column {
        id: column
        x: 20
        y: 18
        width: card.width - 40
        spacing: 14
        Column {
            width: parent.width
            spacing: 6
            Text {
                width: parent.width - 12
                text: KelmarStyle.tr(card.title)
                color: KelmarDesign.ink
                font.pointSize: KelmarStyle.pointSize(15)
                font.weight: Font.DemiBold
                wrapMode: Text.WordWrap
            }
            Text {
                visible: card.detail !== ""
                width: parent.width
                text: KelmarStyle.tr(card.detail)
                color: KelmarDesign.muted
                font.pointSize: KelmarStyle.pointSize(12.5)
                lineHeight: 1.15
                wrapMode: Text.WordWrap
            }
        }
        Column {
            id: contentColumn
            width: parent.width
            spacing: 0
        }
    }
}
