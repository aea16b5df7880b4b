import QtQuick
import Kelmar.UI

// Names that look like markup, or that hold bidirectional overrides and line breaks,
// where the window shows game names: a game card, a list row, the detail banner and
// Home's recently played. Each must show its characters as they are.
Rectangle {
    id: page

    // [markup with an image, bold markup, the display form of a name with an override
    // and a line break]
    required property var names

    width: 1100
    height: 900
    color: KelmarDesign.background

    function game(i) {
        return {name: page.names[i], status: i, steamAppID: 570 + i, latestRunSummary: "Today",
                runCountSummary: "2 runs", artworkURL: "", statusTitle: "Playable", statusTint: "ok",
                statusTintOpacity: 1}
    }

    Column {
        x: 24
        y: 20
        width: page.width - 48
        spacing: 18

        Row {
            spacing: 16
            Repeater {
                model: 3
                CompatibilityGameCard {
                    required property int index
                    width: 250
                    game: page.game(index)
                }
            }
        }
        Column {
            width: parent.width
            Repeater {
                model: 3
                CompatibilityGameListRow {
                    required property int index
                    width: parent.width
                    game: page.game(index)
                }
            }
        }
        CompatibilityDetailBanner {
            width: parent.width
            view: ({name: page.names[0], status: 0, timestamp: page.names[2], headerSummary: page.names[1], actions: []})
        }
        HomeRecentGamesRow {
            width: parent.width
            games: [page.game(0), page.game(1), page.game(2)]
        }
    }
}
