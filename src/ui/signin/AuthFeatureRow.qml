import QtQuick
import Kelmar.UI

// A feature line of the brand panel: a 32-point glyph tile beside the title over the
// detail.
Item {
    id: feature

    property string tolm: "beak"
    property string title: ""
    property string detail: ""
    readonly property bool onPaper: !KelmarEnvironment.dark

    implicitWidth: 380
    implicitHeight: Math.max(32, column.implicitHeight)

    KelmarShadow {
        x: -spread
        y: -spread
        width: 32 + 2 * spread
        height: 32 + 2 * spread
        visible: feature.onPaper
        color: Qt.alpha(KelmarDesign.ink, 0.07)
        radius: 2
        offsetY: 1
        cornerRadius: 10
    }
    Rectangle {
        id: tile
        width: 32
        height: 32
        radius: 10
        color: feature.onPaper ? KelmarDesign.surface : KelmarDesign.nightSurface
        TolmGlyph {
            anchors.centerIn: parent
            tolm: feature.tolm
            size: 16
            lineWidth: 1.8
            color: feature.onPaper ? KelmarDesign.brand : KelmarDesign.tolmGlow
        }
    }
    KelmarStroke {
        width: 32
        height: 32
        cornerRadius: 10
        lineWidth: 1
        color: feature.onPaper ? Qt.alpha(KelmarDesign.ink, 0.09) : KelmarDesign.nightLine
    }
    Column {
        id: column
        x: 32 + 14
        width: feature.width - x
        spacing: 3
        AuthText {
            width: parent.width
            text: KelmarStyle.tr(feature.title)
            size: 13.5
            tracking: -0.07
            font.weight: KelmarStyle.weight(Font.DemiBold)
            color: feature.onPaper ? KelmarDesign.ink : KelmarDesign.nightInk
        }
        AuthText {
            width: parent.width
            text: KelmarStyle.tr(feature.detail)
            size: 12.5
            lineSpacing: 3
            color: feature.onPaper ? KelmarDesign.muted : KelmarDesign.nightMuted
        }
    }
}
