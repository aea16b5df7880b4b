import QtQuick
import QtQuick.Window
import Kelmar.UI

// The floating panel's window around one advisory card; the presenter places it, sets
// its flags and shows it without activation.
Window {
    id: panel

    property var content
    property bool showsOpenGame: false
    property bool dark: false
    readonly property real cardHeight: card.implicitHeight

    signal confirmed()
    signal openGameRequested()

    title: "Kelmar"
    width: 420
    height: card.implicitHeight
    color: "transparent"
    visible: false

    CompatibilityAdvisoryCard {
        id: card
        content: panel.content
        showsOpenGame: panel.showsOpenGame
        dark: panel.dark
        onConfirmed: panel.confirmed()
        onOpenGameRequested: panel.openGameRequested()
    }
}
