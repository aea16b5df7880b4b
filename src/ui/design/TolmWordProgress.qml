import QtQuick
import Kelmar.UI

// The six glyphs of the word in a row, lit from the left as `progress` (a fraction, or
// undefined for none yet) advances; the next glyph pulses. Style "night" or "paper".
Item {
    id: word

    property var progress: undefined
    property bool isDone: false
    property real glyphSize: 22
    property real spacing: 10
    property string style: "night"
    readonly property bool reduceMotion: KelmarEnvironment.reduceMotion
    property real ignition: 0
    readonly property bool igniting: pulse.running
    readonly property var glyphs: KelmarTolms.word()

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    Accessible.ignored: true

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        spacing: word.spacing
        Repeater {
            model: word.glyphs.length
            TolmGlyph {
                id: glyph
                required property int index
                readonly property var rest: KelmarTolms.wordGlyph(word.progress, word.isDone, index, word.style, word.reduceMotion, false)
                readonly property var ignited: KelmarTolms.wordGlyph(word.progress, word.isDone, index, word.style, word.reduceMotion, true)
                readonly property string phase: rest.phase
                // Progress changes ease out over 0.3 s; the pulse moves between the two.
                property real restOpacity: rest.opacity
                property real ignitedOpacity: ignited.opacity
                Behavior on restOpacity { NumberAnimation { duration: 300; easing.type: Easing.OutQuad } }
                Behavior on ignitedOpacity { NumberAnimation { duration: 300; easing.type: Easing.OutQuad } }
                Behavior on color { ColorAnimation { duration: 300; easing.type: Easing.OutQuad } }
                Behavior on glowColor { ColorAnimation { duration: 300; easing.type: Easing.OutQuad } }

                objectName: "wordGlyph" + index
                anchors.verticalCenter: parent.verticalCenter
                tolm: word.glyphs[index]
                size: word.glyphSize
                color: KelmarTone.of(rest.color)
                lineWidth: 1.6
                opacity: restOpacity + (ignitedOpacity - restOpacity) * word.ignition
                glowColor: KelmarTone.of(rest.glow)
                glowRadius: 12
            }
        }
    }

    // The current glyph pulses from the row's appearance on; reduced motion stops it,
    // and it resumes when motion is back.
    SequentialAnimation {
        id: pulse
        running: !word.reduceMotion
        loops: Animation.Infinite
        NumberAnimation { target: word; property: "ignition"; from: 0; to: 1; duration: 2200; easing.type: Easing.InOutQuad }
        NumberAnimation { target: word; property: "ignition"; from: 1; to: 0; duration: 2200; easing.type: Easing.InOutQuad }
        onRunningChanged: if (!running) word.ignition = 0
    }
}
