import QtQuick
import Kelmar.UI

// One tolm glyph in a square of `size` points. `lineWidth` is in glyph units (24 to the
// side), so the stroke scales with the glyph. A glow colour other than clear adds a
// soft shadow of that colour around the strokes.
Item {
    id: glyph

    property string tolm: "beak"
    property real size: 24
    property color color: KelmarDesign.ink
    property real lineWidth: 1.6
    property color glowColor: "transparent"
    property real glowRadius: 0

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    KelmarTolmPainter {
        objectName: "tolmPainter"
        x: (glyph.width - glyph.size) / 2 - spread
        y: (glyph.height - glyph.size) / 2 - spread
        width: implicitWidth
        height: implicitHeight
        tolm: glyph.tolm
        glyphSize: glyph.size
        color: glyph.color
        strokeWidth: KelmarTolms.glyphStrokeWidth(glyph.size, glyph.lineWidth)
        glowColor: glyph.glowColor
        glowRadius: glyph.glowRadius
    }
}
