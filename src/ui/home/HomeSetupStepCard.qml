import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// A light card with a title, an optional detail sentence and free content below.
// Title and detail are string-table keys.
Item {
    id: card

    property string title: ""
    property string detail: ""
    // Shown at the end of the title row; none by default.
    property Component trailing: null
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
            Item {
                width: parent.width
                implicitHeight: Math.max(titleText.implicitHeight, trailingSlot.implicitHeight)
                Text {
                    id: titleText
                    width: parent.width - 12 - (trailingSlot.item ? trailingSlot.width + 12 : 0)
                    text: KelmarStyle.heading(KelmarStyle.tr(card.title))
                    textFormat: Text.PlainText
                    color: KelmarDesign.ink
                    font.pointSize: KelmarStyle.pointSize(15)
                    font.weight: KelmarStyle.weight(Font.DemiBold)
                    wrapMode: Text.WordWrap
                }
                Loader {
                    id: trailingSlot
                    objectName: "stepCardTrailing"
                    anchors.right: parent.right
                    anchors.verticalCenter: titleText.verticalCenter
                    sourceComponent: card.trailing
                }
            }
            Text {
                visible: card.detail !== ""
                width: parent.width
                text: KelmarStyle.tr(card.detail)
                textFormat: Text.PlainText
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
