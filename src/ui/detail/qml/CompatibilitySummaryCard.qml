import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// One fact of the game's page: its title (a key, shown upper-case) over its value.
Item {
    id: card

    property string title: ""
    property string value: ""

    implicitWidth: 200
    implicitHeight: column.implicitHeight + 20
    Accessible.role: Accessible.StaticText
    Accessible.name: KelmarStyle.tr(title) + ", " + value

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: KelmarDesign.surface2
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: 8
        lineWidth: 0.5
        color: KelmarDesign.line
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 7
        Text {
            objectName: "summaryTitle"
            Layout.fillWidth: true
            text: KelmarStyle.tr(card.title).toUpperCase()
            textFormat: Text.PlainText
            color: KelmarDesign.faint
            font.pointSize: KelmarStyle.pointSize(10.5)
            font.weight: KelmarStyle.weight(Font.DemiBold)
            font.letterSpacing: 0.65
            // A long title takes a second line rather than be cut.
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "summaryValue"
            Layout.fillWidth: true
            text: card.value
            textFormat: Text.PlainText
            color: KelmarDesign.ink
            font.pointSize: KelmarStyle.pointSize(13)
            font.weight: KelmarStyle.weight(Font.Medium)
            fontSizeMode: Text.HorizontalFit
            minimumPointSize: KelmarStyle.pointSize(13) * 0.75
            elide: Text.ElideRight
        }
    }
}
