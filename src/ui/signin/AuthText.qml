import QtQuick
import Kelmar.UI

// A text of the sign-in forms: a size in points, an optional extra line spacing in
// points (the design's "line spacing") and tracking.
Text {
    id: authText

    property real size: 13.5
    property real lineSpacing: 0
    property real tracking: 0

    // Names and e-mails pass through here: markup only where a form asks for it.
    textFormat: Text.PlainText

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
