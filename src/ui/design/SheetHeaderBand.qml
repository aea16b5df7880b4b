import QtQuick
import QtQuick.Shapes
import Kelmar.UI

// A sheet's header background: it fills its parent and takes the sheet's rounded top
// corners (the sheet's clip is rectangular). Its gradient runs from the top-leading to the
// bottom-trailing corner, as a vertical one turned by -45° over the band's bounding
// square would.
Shape {
    id: band

    // The sheet's corner radius: the sheet's owner passes ModalSheetContainer.cornerRadius.
    property real cornerRadius: 14
    readonly property real reach: Math.hypot(width, height) / (2 * Math.SQRT2)

    anchors.fill: parent
    antialiasing: true

    ShapePath {
        strokeWidth: -1
        fillGradient: LinearGradient {
            x1: band.width / 2 - band.reach
            y1: band.height / 2 - band.reach
            x2: band.width / 2 + band.reach
            y2: band.height / 2 + band.reach
            GradientStop { position: 0; color: KelmarDesign.brandSoft }
            GradientStop { position: 1; color: KelmarDesign.surface }
        }
        startX: 0
        startY: band.height
        PathLine { x: 0; y: band.cornerRadius }
        PathArc { x: band.cornerRadius; y: 0; radiusX: band.cornerRadius; radiusY: band.cornerRadius }
        PathLine { x: band.width - band.cornerRadius; y: 0 }
        PathArc { x: band.width; y: band.cornerRadius; radiusX: band.cornerRadius; radiusY: band.cornerRadius }
        PathLine { x: band.width; y: band.height }
    }
}
