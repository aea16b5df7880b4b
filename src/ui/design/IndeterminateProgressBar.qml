import QtQuick
import Kelmar.UI

// A thin rounded bar with a soft segment sweeping through it; with reduce motion the
// segment stands still in the middle.
Item {
    id: bar

    property color tint: KelmarDesign.accent
    property color track: KelmarDesign.surface3
    property real offset: -1.0
    readonly property bool reduceMotion: KelmarEnvironment.reduceMotion

    implicitWidth: 200
    implicitHeight: 6
    height: 6

    Rectangle {
        id: trackShape
        anchors.fill: parent
        radius: height / 2
        color: bar.track
        clip: true

        Rectangle {
            objectName: "segment"
            x: KelmarStyle.progressBarOffset(bar.reduceMotion, bar.offset) * bar.width
            width: 0.35 * bar.width
            height: parent.height
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: KelmarTone.transparentOf(bar.tint) }
                GradientStop { position: 0.5; color: bar.tint }
                GradientStop { position: 1.0; color: KelmarTone.transparentOf(bar.tint) }
            }
        }
    }

    NumberAnimation on offset {
        from: -1.0
        to: 1.7
        duration: 1600
        loops: Animation.Infinite
        running: !bar.reduceMotion
    }
}
