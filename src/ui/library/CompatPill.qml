import QtQuick
import Kelmar.UI

// A game's compatibility status as a capsule in the status's own colours; held at its
// ideal size, so a long title makes a wider pill and is never cut.
Item {
    id: pill

    // The CompatibilityStatus by its order (playable, tested, warning, attention, untested).
    property int status: 0
    property string prominence: "regular"

    readonly property var metrics: LibraryComponents.pillMetrics(prominence)
    readonly property var look: LibraryComponents.statusPill(status)
    // The tones resolved through the pill's own palette, read once for its three colours.
    readonly property var tone: KelmarTone.of

    implicitWidth: caption.implicitWidth + 2 * metrics.sidePadding
    implicitHeight: metrics.height
    width: implicitWidth
    height: implicitHeight

    Accessible.role: Accessible.StaticText
    Accessible.name: look.title

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: pill.tone(pill.look.soft)
        border.width: pill.metrics.borderWidth
        border.color: pill.tone(pill.look.border)
    }
    Text {
        id: caption
        anchors.centerIn: parent
        text: pill.look.title
        textFormat: Text.PlainText
        color: pill.tone(pill.look.ink)
        font.pointSize: KelmarStyle.pointSize(pill.metrics.fontSize)
        font.weight: KelmarStyle.weight(pill.metrics.semibold ? Font.DemiBold : Font.Medium)
    }
}
