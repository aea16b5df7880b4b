import QtQuick
import QtQuick.Shapes
import Kelmar.UI

// One of the line icons in a square of `size` points, in `color`.
Item {
    id: icon

    property string kind: "home"
    property real size: 16
    property color color: KelmarDesign.ink

    implicitWidth: size
    implicitHeight: size

    readonly property var drawing: KelmarStyle.icon(kind, size)
    readonly property var first: drawing.paths.length > 0 ? drawing.paths[0] : null
    readonly property var second: drawing.paths.length > 1 ? drawing.paths[1] : null

    function paint(path) {
        return path ? Qt.rgba(icon.color.r, icon.color.g, icon.color.b, icon.color.a * path.opacity) : "transparent"
    }

    Shape {
        anchors.centerIn: parent
        width: icon.size
        height: icon.size
        antialiasing: true

        ShapePath {
            strokeWidth: icon.first && !icon.first.filled ? icon.drawing.lineWidth : -1
            strokeColor: icon.first && !icon.first.filled ? icon.paint(icon.first) : "transparent"
            fillColor: icon.first && icon.first.filled ? icon.paint(icon.first) : "transparent"
            fillRule: ShapePath.WindingFill
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            miterLimit: 10
            PathSvg { path: icon.first ? icon.first.svg : "" }
        }
        ShapePath {
            strokeWidth: icon.second && !icon.second.filled ? icon.drawing.lineWidth : -1
            strokeColor: icon.second && !icon.second.filled ? icon.paint(icon.second) : "transparent"
            fillColor: icon.second && icon.second.filled ? icon.paint(icon.second) : "transparent"
            fillRule: ShapePath.WindingFill
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            miterLimit: 10
            PathSvg { path: icon.second ? icon.second.svg : "" }
        }
    }
}
