import QtQuick
import Kelmar.UI

// A 2-point launch progress line, at most 420 points wide. `fill` is determinate,
// stalled (both with `fraction`, used unclamped), indeterminate, complete or failed;
// `onPaper` picks the paper colours over the night ones.
Item {
    id: line

    property string fill: "indeterminate"
    property real fraction: 0
    property bool onPaper: false

    readonly property var colors: KelmarStyle.launchLineColors(onPaper)
    readonly property real trackWidth: KelmarStyle.launchLineTrackWidth(width)
    readonly property var fillState: KelmarStyle.launchLineFill(fill, fraction, onPaper, trackWidth)

    implicitWidth: 420
    implicitHeight: 2
    height: 2

    Rectangle {
        id: track
        objectName: "track"
        width: line.trackWidth
        height: 2
        radius: 1
        color: KelmarTone.of(line.colors.track)

        // determinate: a gradient capsule with a glow on night surfaces.
        KelmarShadow {
            visible: line.fill === "determinate"
            x: -spread
            y: -spread
            width: determinate.width + 2 * spread
            height: 2 + 2 * spread
            color: KelmarTone.of(line.colors.determinateShadow)
            radius: 10
            cornerRadius: 1
        }
        Rectangle {
            id: determinate
            objectName: "determinateFill"
            visible: line.fill === "determinate"
            width: line.fill === "determinate" ? line.fillState.width : 0
            height: 2
            radius: 1
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: KelmarTone.of(line.colors.determinateStart) }
                GradientStop { position: 1.0; color: KelmarTone.of(line.colors.determinateEnd) }
            }
            Behavior on width {
                NumberAnimation { duration: 250; easing.type: Easing.BezierSpline; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
            }
        }
        Rectangle {
            objectName: "flatFill"
            visible: line.fill === "stalled" || line.fill === "complete" || line.fill === "failed"
            width: visible ? line.fillState.width : 0
            height: 2
            radius: 1
            color: KelmarTone.of(line.fillState.flat)
        }
        Loader {
            // A new sweep, starting from the left, each time the line becomes indeterminate.
            active: line.fill === "indeterminate"
            anchors.fill: parent
            sourceComponent: GateSweep {
                objectName: "sweep"
                tint: KelmarTone.of(line.colors.sweepTint)
            }
        }
    }
}
