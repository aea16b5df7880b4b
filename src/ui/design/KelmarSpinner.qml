import QtQuick
import QtQuick.Shapes
import Kelmar.UI

// The small indeterminate progress indicator, tinted: a turning three-quarter ring.
Item {
    id: spinner

    property color color: KelmarDesign.ink
    property real size: 16

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Indicator

    Shape {
        id: ring
        anchors.centerIn: parent
        width: spinner.size
        height: spinner.size
        antialiasing: true

        ShapePath {
            strokeWidth: Math.max(1.5, spinner.size / 9)
            strokeColor: spinner.color
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: spinner.size / 2
                centerY: spinner.size / 2
                radiusX: spinner.size / 2 - 1.5
                radiusY: spinner.size / 2 - 1.5
                startAngle: -90
                sweepAngle: 270
            }
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.visible
        }
    }
}
