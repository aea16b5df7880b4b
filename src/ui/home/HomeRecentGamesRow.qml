import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// "Recently played": the caption with a link to the Library, and one card per game
// (artwork, name, status line) sharing a quarter of the row each up to four games.
Column {
    id: row

    property var games: []
    property HomeScreenModel model

    spacing: 12

    RowLayout {
        width: row.width
        spacing: 8
        TolmGlyph {
            tolm: "yoke"
            size: 13
            lineWidth: 1.8
            color: KelmarDesign.brand
        }
        Text {
            text: KelmarStyle.tr("Recently played")
            color: KelmarDesign.faint
            font.pointSize: KelmarStyle.pointSize(11)
            font.weight: KelmarStyle.weight(Font.DemiBold)
            font.letterSpacing: 0.6
            font.capitalization: Font.AllUppercase
        }
        Item { Layout.fillWidth: true }
        KelmarPressable {
            implicitWidth: libraryLink.implicitWidth
            implicitHeight: libraryLink.implicitHeight
            Accessible.role: Accessible.Link
            Accessible.name: libraryText.text
            Row {
                id: libraryLink
                spacing: 4
                Text {
                    id: libraryText
                    text: KelmarStyle.tr("Library")
                    color: KelmarDesign.brand
                    font.pointSize: KelmarStyle.pointSize(12)
                    font.weight: KelmarStyle.weight(Font.DemiBold)
                }
                KelmarIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    kind: "arrowRight"
                    size: 9
                    color: KelmarDesign.brand
                }
            }
            focusRadius: 4
            cursorShape: Qt.PointingHandCursor
            onActivated: if (row.model) row.model.openLibrary()
        }
    }

    Row {
        id: cards
        readonly property int slots: Math.max(4, row.games.length)
        readonly property real cardWidth: (row.width - 14 * (slots - 1)) / slots
        width: row.width
        spacing: 14
        Repeater {
            model: row.games
            KelmarPressable {
                id: card
                required property var modelData
                readonly property bool hovered: isHovered
                width: cards.cardWidth
                height: column.implicitHeight
                Accessible.name: modelData.name
                Column {
                    id: column
                    width: parent.width
                    spacing: 8
                    Item {
                        width: parent.width
                        height: 92
                        CompatibilityArtworkView {
                            url: card.modelData.artworkURL
                            size: Qt.size(parent.width, parent.height)
                            cornerRadius: 10
                        }
                        KelmarStroke {
                            anchors.fill: parent
                            cornerRadius: 10
                            lineWidth: 1.5
                            color: KelmarDesign.brand
                            opacity: card.hovered ? 0.55 : 0
                            Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
                        }
                    }
                    Text {
                        // A long name is cut; the card's accessible name is the whole of it.
                        objectName: "recentGameName"
                        width: parent.width
                        text: card.modelData.name
                        textFormat: Text.PlainText
                        color: KelmarDesign.ink
                        font.pointSize: KelmarStyle.pointSize(12.5)
                        font.weight: KelmarStyle.weight(Font.DemiBold)
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Item {
                        id: statusLine
                        // The date beside the status where both fit whole, else on a line
                        // of its own below it: a date is never cut.
                        readonly property bool stacked: statusRow.implicitWidth + 6 + separator.implicitWidth + 6
                                                        + latestRun.implicitWidth > width
                        width: parent.width
                        height: stacked ? statusRow.height + 2 + latestRun.height : statusRow.height
                        Row {
                            id: statusRow
                            spacing: 6
                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 6
                                height: 6
                                radius: 3
                                color: KelmarTone.of({member: card.modelData.statusTint,
                                                      opacity: card.modelData.statusTintOpacity})
                            }
                            Text {
                                id: statusTitle
                                objectName: "recentGameStatus"
                                width: Math.min(implicitWidth, statusLine.width - 12)
                                text: card.modelData.statusTitle
                                textFormat: Text.PlainText
                                color: KelmarDesign.muted
                                font.pointSize: KelmarStyle.pointSize(11)
                                wrapMode: Text.Wrap
                            }
                        }
                        // The dot and the date stand on the status's baseline: a CJK or Thai
                        // status's line is taller than a date of digits alone.
                        Text {
                            id: separator
                            visible: !statusLine.stacked
                            x: statusRow.width + 6
                            y: statusTitle.baselineOffset - baselineOffset
                            text: "\u00B7"
                            color: KelmarDesign.faint
                            font.pointSize: KelmarStyle.pointSize(11)
                        }
                        Text {
                            id: latestRun
                            objectName: "recentGameLatestRun"
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            x: statusLine.stacked ? 12 : separator.x + separator.width + 6
                            y: statusLine.stacked ? statusRow.height + 2 : statusTitle.baselineOffset - baselineOffset
                            width: Math.min(implicitWidth, statusLine.width - x)
                            text: card.modelData.latestRunSummary
                            textFormat: Text.PlainText
                            color: KelmarDesign.faint
                            font.pointSize: KelmarStyle.pointSize(11)
                            wrapMode: Text.Wrap
                        }
                    }
                }
                focusRadius: 10
                cursorShape: Qt.PointingHandCursor
                onActivated: if (row.model) row.model.openGame(card.modelData.steamAppID)
            }
        }
    }
}
