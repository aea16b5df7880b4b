import QtQuick
import Kelmar.UI

// The keyboard focus ring: the ring's own colour (a night surface's where `onNight`),
// just outside the control's edge, following its corner radius. A control places one
// over itself and shows it while it has focus; it is drawn only while the person uses
// the keyboard (KelmarEnvironment.keyboardFocusShown), so a click anywhere takes it off
// the control the keyboard was on, and the next key puts it back. A field taking text
// keeps its ring after a click: the typing goes there. The ring is drawn above
// everything the window paints, so a neighbour painted after the control never covers
// a side of it; the containers that clip the control cut it as they cut the control.
// Where a clipping container around the control would cut the ring off (a full-width
// row in a clipped list, a control at the window's edge), it is drawn inside the
// control's edge instead. A scrolling
// area cuts only its sides: it follows the focus up and down.
Item {
    id: ring

    property real cornerRadius: 6
    property bool shown: false
    // Shown, and the person is on the keyboard or in a text field. Read only while shown,
    // so a ring that is not shown watches nothing.
    readonly property bool drawn: shown && (KelmarEnvironment.keyboardFocusShown || takesText(Window.activeFocusItem))
    // Drawn on a night surface, which takes a ring of its own.
    property bool onNight: false
    readonly property real reach: 4
    // Set each time the ring shows: whether it fits outside the control's edge.
    property bool outside: true
    readonly property real radius: outside ? cornerRadius + reach : cornerRadius
    // The stroke drawn for the ring, in the window's top layer while the ring shows.
    readonly property alias stroke: stroke
    readonly property alias border: stroke.border

    function takesText(item) {
        return item instanceof TextInput || item instanceof TextEdit
    }

    function fitsOutside() {
        const control = ring.parent
        if (!control) return true
        for (let up = control.parent; up; up = up.parent) {
            // The window's edge cuts as a clip does.
            if (!up.clip && up.parent) continue
            const box = control.mapToItem(up, -reach, -reach, control.width + 2 * reach, control.height + 2 * reach)
            const scrolls = up instanceof Flickable
            if (box.x < -0.5 || box.x + box.width > up.width + 0.5) return false
            if (!scrolls && (box.y < -0.5 || box.y + box.height > up.height + 0.5)) return false
        }
        return true
    }

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: outside ? -reach : 0
    visible: drawn
    onDrawnChanged: if (drawn) outside = fitsOutside()
    Accessible.ignored: true

    FocusRingPlacement {
        ring: ring
        drawing: drawing
        stroke: stroke
        active: ring.visible
    }

    Item {
        id: drawing
        objectName: "focusRingDrawing"
        visible: false
        clip: true
        Rectangle {
            id: stroke
            objectName: "focusRingStroke"
            color: "transparent"
            radius: ring.radius
            border.width: 2.5
            border.color: ring.onNight ? KelmarDesign.nightFocusRing : KelmarDesign.focusRing
            Accessible.ignored: true
        }
    }
}
