import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// The dialog's fixed-width rounded container; its height follows the content.
Item {
    id: container
    objectName: "modalSheet"

    default property alias content: body.data
    // The corners' radius, for content that fills a corner (a header band).
    readonly property real cornerRadius: 14

    implicitWidth: 420
    implicitHeight: body.implicitHeight

    KelmarShadow {
        anchors.fill: parent
        anchors.margins: -spread
        color: Qt.rgba(0, 0, 0, 0.18)
        radius: 60
        offsetY: 24
        cornerRadius: container.cornerRadius
    }
    Rectangle {
        anchors.fill: parent
        radius: container.cornerRadius
        color: KelmarDesign.surface
    }
    // Rectangular clip (the software renderer's only kind); the stroke covers the edge.
    Item {
        anchors.fill: parent
        clip: true
        ColumnLayout {
            id: body
            width: parent.width
            spacing: 0
        }
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: container.cornerRadius
        lineWidth: 0.5
        color: Qt.rgba(KelmarDesign.lineStrong.r, KelmarDesign.lineStrong.g, KelmarDesign.lineStrong.b,
                       KelmarDesign.lineStrong.a * 0.38)
    }
}
