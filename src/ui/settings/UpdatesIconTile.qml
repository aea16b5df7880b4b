import QtQuick
import Kelmar.UI

// A 38-point tile holding the brand mark in a colour, or a spinner while loading.
Item {
    id: tile

    // "mark" or "loading"
    property string content: "mark"
    property color markColor: KelmarDesign.brand
    property bool isProminent: true

    implicitWidth: 38
    implicitHeight: 38

    Rectangle {
        anchors.fill: parent
        radius: 9
        color: tile.isProminent ? KelmarDesign.surface : KelmarDesign.surface2
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: 9
        lineWidth: 0.5
        color: KelmarDesign.line
    }
    KelmarMarkView {
        anchors.centerIn: parent
        visible: tile.content === "mark"
        size: 20
        color: tile.markColor
    }
    KelmarSpinner {
        anchors.centerIn: parent
        visible: tile.content === "loading"
        size: 16
        color: KelmarDesign.inkSecondary
    }
}
