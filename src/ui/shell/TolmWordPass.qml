import QtQuick
import Kelmar.UI

// The self-update gate's word: six glyphs through which a wave of light passes, every
// glyph 0.18 s behind the one before on a 2.6 s cycle; all lit and still while `isLit`.
Row {
    id: pass

    property bool isLit: false
    // "paper" or "night".
    property string style: "paper"
    readonly property bool reduceMotion: KelmarEnvironment.reduceMotion
    readonly property bool pulses: !isLit && !reduceMotion
    readonly property color dimColor: style === "night" ? KelmarDesign.tolmGlow : KelmarDesign.ink
    readonly property real dimOpacity: style === "night" ? 0.16 : 0.13
    readonly property color litColor: style === "night" ? KelmarDesign.tolmGlow : KelmarDesign.brand
    readonly property color glowColor: style === "night" ? Qt.alpha(KelmarDesign.tolmGlow, 0.5) : "transparent"
    // The clock at creation plus the seconds since, advanced every display frame.
    readonly property real startTime: KelmarShell.referenceTime()
    property real elapsed: 0
    readonly property real time: startTime + elapsed
    // 0 pulsing, 1 lit: eases over 0.35 s when isLit changes.
    property real litBlend: isLit ? 1 : 0

    spacing: 24
    Accessible.ignored: true

    Behavior on litBlend {
        NumberAnimation { duration: 350; easing.type: Easing.OutCubic }
    }

    // A redraw every display frame, only while the word pulses: the cycle repeats
    // every 2.6 s, so advancing 0 to 2.6 s endlessly gives the same opacities.
    NumberAnimation on elapsed {
        from: 0
        to: 2.6
        duration: 2600
        loops: Animation.Infinite
        running: pass.pulses && pass.visible
    }

    Repeater {
        model: KelmarTolms.word()

        Item {
            id: cell

            required property int index
            required property string modelData

            width: 50
            height: 50

            TolmGlyph {
                anchors.fill: parent
                tolm: cell.modelData
                size: 50
                lineWidth: 1.6
                color: pass.dimColor
                opacity: pass.dimOpacity
            }

            TolmGlyph {
                anchors.fill: parent
                tolm: cell.modelData
                size: 50
                lineWidth: 1.6
                color: pass.litColor
                glowColor: pass.glowColor
                glowRadius: 12
                opacity: pass.litBlend * 0.95
                         + (1 - pass.litBlend) * KelmarShell.wordPassLitOpacity(cell.index, pass.time, pass.reduceMotion)
            }
        }
    }
}
