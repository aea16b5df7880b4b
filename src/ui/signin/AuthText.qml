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
    // Each line keeps the height of the fonts that draw it (a CJK or Thai fallback font
    // is taller than the Latin one) plus the design's extra spacing, scaled from the
    // Latin line.
    lineHeightMode: Text.ProportionalHeight
    lineHeight: 1 + lineSpacing / Math.max(1, fontMetrics.height)
    wrapMode: Text.Wrap
    color: KelmarDesign.ink

    FontMetrics {
        id: fontMetrics
        font.pointSize: KelmarStyle.pointSize(authText.size)
    }
}
