import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The place of one game's detail page inside the Library: its least form names the
// game and leads back to the list. The game's own page takes this place.
Item {
    id: place

    // The selected game's entry: {id, steamAppID, name, artworkURL, ...}.
    property var game: ({})
    property bool autoLaunchRequested: false
    signal close()
    signal consumeAutoLaunch()

    objectName: "libraryDetail-" + (game.id || "")

    ColumnLayout {
        x: 32
        y: 28
        width: place.width - 64
        spacing: 14

        KelmarButton {
            objectName: "libraryDetailBack"
            title: "Library"
            variant: "ghost"
            size: "small"
            Accessible.name: KelmarStyle.tr("Library")
            onAction: place.close()
        }
        Text {
            text: place.game.name || ""
            color: KelmarDesign.ink
            font.pointSize: KelmarStyle.pointSize(22)
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }
}
