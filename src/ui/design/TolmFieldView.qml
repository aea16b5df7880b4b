import QtQuick
import Kelmar.UI

// The slowly breathing field of tolms: a few glyphs that fade in, drift a short way,
// fade out and come back elsewhere as another glyph. Everything about them comes from
// the process's seed (KelmarTolms), so a rebuilt or resized field shows the same
// arrangement. `layout` is "night", "gate.signIn" or "gate.updateGate". With reduced
// motion every glyph stands still at its first mark.
Item {
    id: field

    property string layout: "night"
    property real opacityLower: 0.08
    property real opacityUpper: 0.16
    property real sizeLower: 24
    property real sizeUpper: 60
    property color color: KelmarDesign.tolmGlow
    readonly property bool reduceMotion: KelmarEnvironment.reduceMotion
    readonly property var slots: KelmarTolms.fieldSlots(layout)

    Accessible.ignored: true

    component TolmFieldSlot: Item {
        id: slotView

        property int slotIndex: 0
        property var slot: ({cell: 0, cycle: 11, startDelay: 0})
        property bool animated: true
        // The pass counter: each pass shows the next mark.
        property int cycle: 0
        property real fade: 0
        property real drift: 0
        property bool drifted: false
        readonly property bool running: life.running
        readonly property var mark: KelmarTolms.fieldMark(field.layout, slotIndex, cycle, field.opacityLower,
                                                          field.opacityUpper, field.sizeLower, field.sizeUpper)

        function restartLife() {
            life.stop()
            if (animated) {
                // Hidden at once; the first pass starts after the slot's delay.
                fade = 0
                drift = 0
                drifted = false
                life.start()
            } else {
                drift = drifted ? 1 : 0
            }
        }

        onAnimatedChanged: restartLife()
        Component.onCompleted: restartLife()

        TolmGlyph {
            objectName: "fieldGlyph"
            x: field.width * slotView.mark.x + slotView.mark.dx * slotView.drift
            y: field.height * slotView.mark.y + slotView.mark.dy * slotView.drift
            tolm: slotView.mark.glyph
            size: slotView.mark.size
            color: field.color
            lineWidth: 1.5
            opacity: slotView.animated ? slotView.mark.opacity * slotView.fade : slotView.mark.opacity
        }

        SequentialAnimation {
            id: life
            PauseAnimation { duration: slotView.slot.startDelay * 1000 }
            SequentialAnimation {
                loops: Animation.Infinite
                ScriptAction { script: slotView.drifted = true }
                ParallelAnimation {
                    // The drift runs the whole pass; the fade-out ends with it.
                    NumberAnimation { target: slotView; property: "drift"; from: 0; to: 1; duration: slotView.slot.cycle * 1000 }
                    SequentialAnimation {
                        NumberAnimation { target: slotView; property: "fade"; to: 1; duration: 2600; easing.type: Easing.InOutQuad }
                        PauseAnimation { duration: (slotView.slot.cycle - 2 * 2.6) * 1000 }
                        NumberAnimation { target: slotView; property: "fade"; to: 0; duration: 2600; easing.type: Easing.InOutQuad }
                    }
                }
                // Invisible now: back to the start without motion, and on to the next mark.
                ScriptAction { script: { slotView.drifted = false; slotView.drift = 0; slotView.cycle += 1 } }
            }
        }
    }

    Repeater {
        model: field.slots.length
        TolmFieldSlot {
            required property int index
            objectName: "tolmFieldSlot" + index
            slotIndex: index
            slot: field.slots[index]
            animated: !field.reduceMotion
        }
    }
}
