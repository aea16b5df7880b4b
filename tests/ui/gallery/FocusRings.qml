import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The keyboard focus ring on a button, a game card, a sidebar item and a sheet's default
// button; the test gives each the focus in turn.
Rectangle {
    width: 900
    height: 390
    color: KelmarDesign.background

    Row {
        x: 30
        y: 30
        spacing: 36

        Column {
            spacing: 20
            KelmarButton { objectName: "button"; title: "Launch Steam"; variant: "primary"; icon: "play" }
            KelmarButton { title: "Neutral"; variant: "neutral" }
        }
        CompatibilityGameCard {
            objectName: "card"
            width: 220
            game: ({name: "Harbor Lights", status: 0, latestRunSummary: "Played today", runCountSummary: "3 runs", artworkURL: ""})
        }
        Rectangle {
            width: 220
            height: 120
            color: KelmarDesign.sidebar
            Column {
                x: 10
                y: 10
                width: 200
                spacing: 2
                GatewaySidebarItem { objectName: "sidebarItem"; width: parent.width; section: "steam"; icon: "home"; title: "Home"; selected: true }
                GatewaySidebarItem { width: parent.width; section: "compatibility"; icon: "compatibility"; title: "Library" }
            }
        }
    }
    ModalSheetContainer {
        x: 30
        y: 300
        width: 400
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 18
            spacing: 8
            Item { Layout.fillWidth: true }
            ModalSheetButton { title: "Cancel"; variant: "ghost" }
            ModalSheetButton { objectName: "sheetDefault"; title: "Change Anyway"; variant: "primary" }
        }
    }
}
