import QtQuick
import Kelmar.UI

// The rounded symbol tile of the mail and link panels: a gradient from `topColor`
// (top leading) to surface2, a hairline, a faint shadow and the symbol in the middle.
Item {
    id: tile

    property real side: 64
    property real cornerRadius: 16
    property color topColor: KelmarDesign.brandSoft
    property string symbol: "envelope"
    property real symbolSize: 25
    property color symbolColor: KelmarDesign.brand
    property bool showsBadge: false

    implicitWidth: side
    implicitHeight: side
    Accessible.ignored: true

    KelmarShadow {
        anchors.fill: parent
        anchors.margins: -spread
        color: Qt.rgba(0, 0, 0, 0.04)
        radius: 2
        offsetY: 1
        cornerRadius: tile.cornerRadius
    }
    Rectangle {
        anchors.fill: parent
        radius: tile.cornerRadius
        gradient: Gradient {
            GradientStop { position: 0; color: tile.topColor }
            GradientStop { position: 1; color: KelmarDesign.surface2 }
        }
    }
    KelmarStroke {
        anchors.fill: parent
        cornerRadius: tile.cornerRadius
        lineWidth: 0.5
        color: KelmarDesign.line
    }
    AuthSymbol {
        id: glyph
        anchors.centerIn: parent
        systemImage: tile.symbol
        size: tile.symbolSize
        color: tile.symbolColor
    }
    // The "xmark" badge on the symbol's bottom trailing corner.
    Rectangle {
        visible: tile.showsBadge
        x: glyph.x + glyph.width - 9 + 7 - 4
        y: glyph.y + glyph.height - 9 + 7 - 4
        width: 18
        height: 18
        radius: 9
        color: KelmarDesign.surface
        AuthSymbol {
            anchors.centerIn: parent
            systemImage: "xmark"
            size: 9
            color: KelmarDesign.warnInk
        }
    }
}
