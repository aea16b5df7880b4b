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
    // A compositing manager draws the window's see-through corners; without one they
    // would show black, so the card fills its window with square corners.
    property bool composited: true
    readonly property real cardHeight: card.implicitHeight

    signal confirmed()
    signal openGameRequested()

    title: KelmarStyle.tr("Kelmar Compatibility Advisory")
    width: 420
    height: card.implicitHeight
    color: "transparent"
    visible: false

    CompatibilityAdvisoryCard {
        id: card
        objectName: "advisoryCard"
        showsOpenGame: panel.showsOpenGame
        dark: panel.dark
        cornerRadius: panel.composited ? 18 : 0
        onConfirmed: panel.confirmed()
        onOpenGameRequested: panel.openGameRequested()
    }
    // The presenter always gives a content; alone (as the QML tests load it) the card
    // keeps its own empty one.
    Binding {
        target: card
        property: "content"
        value: panel.content
        when: panel.content !== undefined
    }
}
