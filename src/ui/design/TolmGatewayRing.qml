import QtQuick
import Kelmar.UI

// The six glyphs of the word on a circle around the Windows Steam tile. `ringState` is
// "progressing" (with `lit` glyphs done and the next one pulsing), "idle", "live",
// "attention" or "dormant".
Item {
    id: ring

    property string ringState: "idle"
    property int lit: 0
    property real diameter: 196
    property real glyphSize: 21
    readonly property bool reduceMotion: KelmarEnvironment.reduceMotion
    // The pulse's phase: 0 dim, 1 ignited.
    property real ignition: 0
    readonly property bool igniting: pulse.running
    readonly property var word: KelmarTolms.word()

    implicitWidth: diameter
    implicitHeight: diameter
    Accessible.ignored: true

    // The tile in the middle: the icon on white, with its shadow.
    component SteamGatewayMark: Item {
        implicitWidth: 72
        implicitHeight: 72
        Accessible.ignored: true

        KelmarShadow {
            anchors.fill: parent
            anchors.margins: -spread
            color: Qt.rgba(0, 0, 0, 0.45)
            radius: 16
            offsetY: 8
            cornerRadius: 18
        }
        Rectangle {
            anchors.fill: parent
            radius: 18
            color: "white"
        }
        KelmarSteamIcon {
            objectName: "steamIcon"
            anchors.centerIn: parent
            width: 52
            height: 52
        }
        KelmarStroke {
            anchors.fill: parent
            cornerRadius: 18
            lineWidth: 0.5
            color: Qt.rgba(1, 1, 1, 0.4)
        }
    }

    Rectangle {
        anchors.centerIn: parent
        width: 0.8 * ring.diameter
        height: width
        radius: width / 2
        color: "transparent"
        border.width: 1
        border.color: KelmarTone.of({member: "tolmGlow", opacity: 0.12})
    }
    KelmarRadialGlow {
        anchors.centerIn: parent
        width: 0.62 * ring.diameter
        height: width
        circle: true
        radius: 0.34 * ring.diameter
        color: KelmarTone.of({member: "brand", opacity: 0.28})
    }
    Repeater {
        model: ring.word.length
        TolmGlyph {
            required property int index
            readonly property var rest: KelmarTolms.ringGlyph(ring.ringState, ring.lit, index, ring.reduceMotion, false)
            readonly property var ignited: KelmarTolms.ringGlyph(ring.ringState, ring.lit, index, ring.reduceMotion, true)
            readonly property point offset: KelmarTolms.ringOffset(index, ring.diameter)
            objectName: "ringGlyph" + index
            x: ring.width / 2 + offset.x - width / 2
            y: ring.height / 2 + offset.y - height / 2
            tolm: ring.word[index]
            size: ring.glyphSize
            color: KelmarTone.of(rest.color)
            lineWidth: 1.7
            opacity: rest.opacity + (ignited.opacity - rest.opacity) * ring.ignition
            glowColor: KelmarTone.of(rest.glow)
            glowRadius: rest.glow.member === "clear" ? 0 : 10
        }
    }
    SteamGatewayMark {
        anchors.centerIn: parent
    }

    SequentialAnimation {
        id: pulse
        running: KelmarTolms.ringPulses(ring.ringState, ring.reduceMotion)
        loops: Animation.Infinite
        NumberAnimation { target: ring; property: "ignition"; from: 0; to: 1; duration: 2400; easing.type: Easing.InOutQuad }
        NumberAnimation { target: ring; property: "ignition"; from: 1; to: 0; duration: 2400; easing.type: Easing.InOutQuad }
        // Leaving progressing, or reduced motion, drops the pulse without animation.
        onRunningChanged: if (!running) ring.ignition = 0
    }
}
