import QtQuick
import Kelmar.UI

// A soft radial glow behind the gate screens' content column; takes no pointer events.
Item {
    id: glow

    property bool onPaper: true
    readonly property color glowColor: onPaper ? KelmarDesign.paperWarmGlow : KelmarDesign.brand

    enabled: false

    KelmarRadialGlow {
        anchors.fill: parent
        circle: true
        radius: 380
        color: Qt.alpha(glow.glowColor, 0.22)
    }
}
