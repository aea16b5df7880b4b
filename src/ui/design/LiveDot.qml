import QtQuick
import Kelmar.UI

// The green dot with a repeating ping ring: Steam is running. It pulses whatever the
// reduce-motion setting.
Item {
    id: dot

    implicitWidth: 8
    implicitHeight: 8

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: KelmarDesign.ok
    }
    // The ring's line is centred on the dot's outline.
    Rectangle {
        id: ring
        anchors.centerIn: parent
        width: dot.width + 5
        height: dot.height + 5
        radius: width / 2
        color: "transparent"
        border.width: 5
        border.color: KelmarDesign.ok
        opacity: 0.45
    }
    ParallelAnimation {
        running: true
        loops: Animation.Infinite
        NumberAnimation {
            target: ring
            property: "scale"
            from: 1.0
            to: 2.2
            duration: 1600
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
        }
        NumberAnimation {
            target: ring
            property: "opacity"
            from: 0.45
            to: 0
            duration: 1600
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
        }
    }
}
