import QtQuick
import Kelmar.UI

// The Library's list layout: a rounded card with the column titles and one row per game,
// a hairline above each row. `row` builds the row of one game (modelData); the list
// does not scroll by itself. Given the page's scroll area as `viewport`, a row (and with
// it its thumbnail's decode) is made only while it lies in the visible part; every row
// is 64 high, so the places of those not made are known.
Item {
    id: list

    property var games: []
    property Component row
    property Flickable viewport: null

    readonly property real rowPitch: 64.5
    // The rows' top in the viewport's content, read again whenever the viewport scrolls.
    function shows(index, contentY, viewHeight) {
        if (!viewport)
            return true
        const top = list.mapToItem(viewport.contentItem, 0, 32 + index * rowPitch).y
        return top + rowPitch >= contentY && top <= contentY + viewHeight
    }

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
                    id: entry
                    required property var modelData
                    required property int index
                    width: list.width
                    Rectangle { width: parent.width; height: 0.5; color: KelmarDesign.line }
                    Loader {
                        width: parent.width
                        height: 64
                        property var modelData: entry.modelData
                        active: list.shows(entry.index, list.viewport ? list.viewport.contentY : 0,
                                           list.viewport ? list.viewport.height : 0)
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
