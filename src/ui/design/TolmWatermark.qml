import QtQuick
import Kelmar.UI

// A large, faded tolm: `strokeWidth` points whatever its size, fully drawn over the
// first 30 percent of the way from `fadeFrom` and fading to `tailOpacity` at `fadeTo`
// (unit points of its square). It never takes clicks.
Item {
    id: watermark

    property string tolm: "beak"
    property real size: 420
    property color color: KelmarDesign.ink
    property real strokeWidth: 1.6
    property point fadeFrom: Qt.point(1, 0)
    property point fadeTo: Qt.point(0, 1)
    property real tailOpacity: 0

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    KelmarTolmPainter {
        objectName: "tolmPainter"
        anchors.centerIn: parent
        width: implicitWidth
        height: implicitHeight
        tolm: watermark.tolm
        glyphSize: watermark.size
        color: watermark.color
        strokeWidth: watermark.strokeWidth
        fades: true
        fadeFrom: watermark.fadeFrom
        fadeTo: watermark.fadeTo
        tailOpacity: watermark.tailOpacity
    }
}
