import QtQuick
import Kelmar.UI

// A game's artwork in a rounded tile: a thumbnail decoded off the main thread at two
// pixels per point of the longer side, scaled to fit; the game glyph (card) or the raido
// tolm (onNight) while there is none. The Home screen's cards use it with a path and a
// size as well.
Item {
    id: tile

    // A file path or file: URL; "" for none.
    property string url: ""
    property size size: Qt.size(96, 45)
    property real cornerRadius: 8
    property string style: "card"

    readonly property bool onNight: style === "onNight"
    readonly property real shorter: Math.min(size.width, size.height)

    implicitWidth: size.width
    implicitHeight: size.height
    width: size.width
    height: size.height

    Accessible.ignored: true
    // The palette is read through the tile (one tracker of the window's appearance for
    // all its drawings): the grid and the list make many tiles at once.

    // The night tile's shadow and glyph are made only for that style: the grid and the
    // list make many card tiles at once, where they would never show.
    Loader {
        active: tile.onNight
        sourceComponent: KelmarShadow {
            x: -spread
            y: -spread
            width: tile.width + 2 * spread
            height: tile.height + 2 * spread
            color: Qt.rgba(0, 0, 0, 0.45)
            radius: 18
            offsetX: 0
            offsetY: 10
            cornerRadius: tile.cornerRadius
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: tile.cornerRadius
        color: tile.onNight ? tile.KelmarDesign.nightRaised : tile.KelmarDesign.surface3
    }
    ArtworkImage {
        id: picture
        anchors.fill: parent
        source: tile.url
        pixelBudget: LibraryComponents.artworkPixelBudget(tile.size.width, tile.size.height)
        inset: LibraryComponents.artworkImagePadding(tile.url, tile.size.width, tile.size.height)
        cornerRadius: tile.cornerRadius
    }
    Loader {
        active: tile.onNight
        anchors.centerIn: parent
        sourceComponent: TolmGlyph {
            visible: !picture.hasImage
            tolm: "beak"
            size: 0.62 * tile.shorter
            color: KelmarDesign.tolmGlow
            lineWidth: 1.4
            opacity: 0.5
        }
    }
    KelmarIcon {
        visible: !picture.hasImage && !tile.onNight
        anchors.centerIn: parent
        kind: "game"
        size: 0.56 * tile.shorter
        color: tile.KelmarDesign.faint
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: tile.cornerRadius
        lineWidth: tile.onNight ? 1 : 0.5
        color: tile.onNight ? Qt.rgba(1, 1, 1, 0.25) : tile.KelmarDesign.line
    }
}
