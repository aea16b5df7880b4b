import QtQuick
import Kelmar.UI

// A soft radial glow behind the gate screens' content column, out to 380 points;
// takes no pointer events.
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
        middleColor: Qt.alpha(glow.glowColor, glow.onPaper ? 0.07 : 0.06)
    }
}
