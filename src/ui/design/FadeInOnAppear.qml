import QtQuick
import Kelmar.UI

// Fades its content in (and lifts it 4 points into place) when first shown; with
// reduce motion it only fades. Later changes of the content do not fade it again.
Item {
    id: fade

    default property alias content: holder.data
    property bool appeared: false
    readonly property bool reduceMotion: KelmarEnvironment.reduceMotion

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        anchors.fill: parent
        opacity: fade.appeared ? 1 : 0
        transform: Translate {
            y: KelmarStyle.fadeInOffset(fade.appeared, fade.reduceMotion)
            Behavior on y {
                NumberAnimation { duration: 240; easing.type: Easing.BezierSpline; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
            }
        }
        Behavior on opacity {
            NumberAnimation { duration: 240; easing.type: Easing.BezierSpline; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
        }
    }

    Component.onCompleted: appeared = true
}
