import QtQuick
import Kelmar.UI

// The soft highlight sweeping left to right through a launch progress line; with
// reduce motion it stands still a third of the way along.
Item {
    id: sweep

    property color tint: KelmarDesign.brand
    property real offset: -1.0
    readonly property bool reduceMotion: KelmarEnvironment.reduceMotion

    implicitWidth: 420
    implicitHeight: 2
    clip: true

    Rectangle {
        objectName: "highlight"
        x: KelmarStyle.sweepOffset(sweep.reduceMotion, sweep.offset) * sweep.width
        width: 0.34 * sweep.width
        height: sweep.height
        radius: height / 2
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: KelmarTone.transparentOf(sweep.tint) }
            GradientStop { position: 0.5; color: sweep.tint }
            GradientStop { position: 1.0; color: KelmarTone.transparentOf(sweep.tint) }
        }
    }

    NumberAnimation on offset {
        from: -1.0
        to: 1.7
        duration: 1600
        loops: Animation.Infinite
        running: !sweep.reduceMotion
    }
}
