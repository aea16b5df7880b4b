import QtQuick
import Kelmar.UI

// A text of the sign-in forms: a size in points, an optional extra line spacing in
// points (the design's "line spacing") and tracking.
Text {
    id: authText

    property real size: 13.5
    property real lineSpacing: 0
    property real tracking: 0

    font.pointSize: KelmarStyle.pointSize(size)
    font.letterSpacing: tracking
    lineHeightMode: Text.FixedHeight
    lineHeight: Math.round(fontMetrics.height + lineSpacing)
    wrapMode: Text.Wrap
    color: KelmarDesign.ink

    FontMetrics {
        id: fontMetrics
        font.pointSize: KelmarStyle.pointSize(authText.size)
    }
}
