import QtQuick
import Kelmar.UI

// The Library's list layout: a rounded card with the column titles and one row per game,
// a hairline above each row. `row` builds the row of one game (modelData); the list
// does not scroll by itself.
Item {
    id: list

    property var games: []
    property Component row

    implicitWidth: 800
    implicitHeight: column.implicitHeight

    KelmarShadow {
        anchors.fill: parent
        anchors.margins: -spread
        color: Qt.rgba(0, 0, 0, 0.03)
        radius: 2
        offsetX: 0
        offsetY: 1
        cornerRadius: 14
    }
    Rectangle {
        id: surface
        anchors.fill: parent
        radius: 14
        color: KelmarDesign.surface
        clip: true
        Column {
            id: column
            width: list.width
            Rectangle {
                width: parent.width
                height: 32
                color: KelmarDesign.background
                radius: 14
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 14; color: parent.color }
                CompatibilityGameListColumns {
                    anchors.fill: parent
                    gameCell: Text { text: KelmarStyle.tr("Game"); color: KelmarDesign.muted; font.pointSize: KelmarStyle.pointSize(11); font.weight: Font.DemiBold }
                    statusCell: Text { text: KelmarStyle.tr("Status"); color: KelmarDesign.muted; font.pointSize: KelmarStyle.pointSize(11); font.weight: Font.DemiBold }
                    lastRunCell: Text { text: KelmarStyle.tr("Last run"); color: KelmarDesign.muted; font.pointSize: KelmarStyle.pointSize(11); font.weight: Font.DemiBold }
                    reportCell: Text { text: KelmarStyle.tr("Report"); color: KelmarDesign.muted; font.pointSize: KelmarStyle.pointSize(11); font.weight: Font.DemiBold }
                }
            }
            Repeater {
                model: list.games
                Column {
                    required property var modelData
                    width: list.width
                    Rectangle { width: parent.width; height: 0.5; color: KelmarDesign.line }
                    Loader {
                        width: parent.width
                        property var modelData: parent.modelData
                        sourceComponent: list.row
                    }
                }
            }
        }
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: 14
        lineWidth: 0.5
        color: KelmarDesign.line
    }
}
