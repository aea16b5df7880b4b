import QtQuick
import Kelmar.UI

// The dark rounded ground of the night cards and panels, optionally with a night tolm
// field; sized by its parent.
Item {
    id: surface

    property real cornerRadius: 16
    property bool showsField: true
    // With motion the field's glyphs are hidden when it is made and fade in over
    // seconds, so it is made once the first frame that holds the surface is out: the
    // frame shows the same and does not wait for it. Still glyphs show at once, so
    // with reduced motion the field is made with the surface. Once made, it stays.
    property bool fieldDue: false

    Accessible.ignored: true
    Component.onCompleted: {
        if (KelmarEnvironment.reduceMotion) fieldDue = true
        else firstFrame.start()
    }

    FrameHandOver {
        id: firstFrame
        window: surface.Window.window
        onHandedOver: surface.fieldDue = true
    }

    Rectangle {
        anchors.fill: parent
        radius: surface.cornerRadius
        color: KelmarDesign.night
    }
    KelmarRadialGlow {
        anchors.fill: parent
        cornerRadius: surface.cornerRadius
        center: Qt.point(1, 0)
        radius: 520
        color: KelmarTone.of({member: "nightRaised", opacity: 0.9})
    }
    // Rectangular clip (the software renderer's only kind); the field keeps well inside
    // the rounded corners.
    Item {
        anchors.fill: parent
        clip: true
        Loader {
            anchors.fill: parent
            active: surface.showsField && surface.fieldDue
            sourceComponent: TolmFieldView {
                objectName: "nightField"
                layout: "night"
                opacityLower: 0.08
                opacityUpper: 0.16
                sizeLower: 24
                sizeUpper: 60
                color: KelmarDesign.tolmGlow
            }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: surface.cornerRadius
        color: "transparent"
        border.width: 1
        border.color: KelmarDesign.nightEdge
    }
}
