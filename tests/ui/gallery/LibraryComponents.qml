import QtQuick
import Kelmar.UI

// The Library's components on one page: every status pill in both prominences, every
// report badge state in both settings, game cards and list rows hovered and not, with
// and without quick launch, artwork tiles (decoded, icon, none, on night) and the
// filter bar in two states, for the gallery test to render in both appearances.
Rectangle {
    id: page

    // Artwork files the test writes: a wide header, an icon file.
    property string header: ""
    property string icon: ""
    // The cards' run counts as the application words them (the test formats them).
    property var runCounts: ["12 runs", "1 run", "4 runs", "0 runs"]

    width: 1240
    height: 1240
    color: KelmarDesign.background

    readonly property var statusNames: ["Playable", "Tested", "Warning", "Attention", "Untested"]
    readonly property var cards: [
        {hover: false, quick: true, report: "none", status: 0, art: "header"},
        {hover: true, quick: false, report: "logsReady", status: 3, art: "header"},
        {hover: true, quick: true, report: "uploaded", status: 1, art: "icon"},
        {hover: false, quick: false, report: "logsReady", status: 4, art: ""}]

    component Caption: Text {
        color: KelmarDesign.muted
        font.pointSize: KelmarStyle.pointSize(11)
    }

    function game(i, art) {
        return {name: ["Portal 2", "Half-Life: Alyx with a very long name that does not fit", "Terraria", "Celeste"][i],
                status: page.cards[i].status, latestRunSummary: ["Today", "Yesterday", "3 days ago", "Never run"][i],
                runCountSummary: page.runCounts[i],
                artworkURL: art === "header" ? page.header : art === "icon" ? page.icon : ""}
    }

    Column {
        x: 24
        y: 20
        width: page.width - 48
        spacing: 14

        Caption { text: "Status pills, regular and large; report badges (compact and list)" }
        Row {
            spacing: 10
            Repeater { model: 5; CompatPill { required property int index; status: index } }
            Repeater { model: 5; CompatPill { required property int index; status: index; prominence: "large" } }
        }
        Row {
            spacing: 14
            Repeater {
                model: ["logsReady", "uploaded", "none"]
                Row {
                    required property string modelData
                    spacing: 6
                    CompatibilityListReportView { state: parent.modelData; compact: true }
                    CompatibilityListReportView { state: parent.modelData; compact: false }
                }
            }
        }

        Caption { text: "Artwork: decoded, icon file, none (card), none (on night)" }
        Row {
            spacing: 14
            CompatibilityArtworkView { url: page.header; size: Qt.size(200, 104); cornerRadius: 11 }
            CompatibilityArtworkView { url: page.icon; size: Qt.size(200, 104); cornerRadius: 11 }
            CompatibilityArtworkView { url: ""; size: Qt.size(200, 104); cornerRadius: 11 }
            Rectangle {
                width: 200; height: 130; radius: 12; color: KelmarDesign.night
                CompatibilityArtworkView { anchors.centerIn: parent; url: ""; size: Qt.size(148, 96); cornerRadius: 12; style: "onNight" }
            }
        }

        Caption { text: "Cards: plain; hovered without quick launch; hovered with quick launch; plain without artwork" }
        Row {
            spacing: 16
            Repeater {
                model: page.cards.length
                CompatibilityGameCard {
                    required property int index
                    width: 250
                    game: page.game(index, page.cards[index].art)
                    reportState: page.cards[index].report
                    canQuickLaunch: page.cards[index].quick
                    forceHovered: page.cards[index].hover
                }
            }
        }

        Caption { text: "List: plain row, hovered without quick launch, hovered with quick launch, no artwork" }
        CompatibilityGameList {
            width: parent.width
            games: [0, 1, 2, 3]
            row: CompatibilityGameListRow {
                game: page.game(modelData, page.cards[modelData].art)
                reportState: page.cards[modelData].report
                canQuickLaunch: modelData === 2
                forceHovered: modelData === 1 || modelData === 2
            }
        }

        Caption { text: "Filter bar: All selected, grid; Attention selected, list, refreshing, a search" }
        CompatibilityLibraryControls {
            width: parent.width
            filters: [{filter: "all", title: "All", count: 12345}, {filter: "playable", title: "Playable", count: 7},
                      {filter: "attention", title: "Attention", count: 0}, {filter: "untested", title: "Untested", count: 3}]
        }
        CompatibilityLibraryControls {
            width: parent.width
            selection: "attention"
            layout: "list"
            sortOrder: "oldestFirst"
            isRefreshing: true
            searchText: "portal"
            filters: [{filter: "all", title: "All", count: 4}, {filter: "attention", title: "Attention", count: 1}]
        }
    }
}
