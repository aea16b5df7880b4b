import QtQuick
import QtQuick.Controls.Basic
import Kelmar.UI

// The tool tip of the design system. The attached ToolTip is one shared instance that
// draws its text in AutoText, so a log line or name holding markup would be drawn (and
// its pictures fetched); this one is declared per use and draws its text as characters.
// Declared inside the item it describes, which becomes its parent.
ToolTip {
    id: tip

    delay: 600
    padding: 6
    font.pointSize: KelmarStyle.pointSize(11)
    // A long text (a log line of thousands of characters) wraps at a readable measure
    // and shows its first lines, ending in an ellipsis: the whole of it is where the
    // item it describes lets it be read. Within the window, whatever its margins: a
    // narrower window wraps it sooner, and a lower one cuts it sooner (the popup fits
    // its height to the window itself).
    readonly property real measure: 360
    readonly property int shownLines: 4
    width: Math.min(implicitWidth, measure + leftPadding + rightPadding,
                    tipText.Window.window ? tipText.Window.width - 2 * Math.max(0, margins) : implicitWidth)

    contentItem: Text {
        id: tipText
        objectName: "toolTipText"
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        color: KelmarDesign.ink
        wrapMode: Text.Wrap
        elide: Text.ElideRight
        maximumLineCount: tip.shownLines
    }

    background: Rectangle {
        color: KelmarDesign.surface
        border.width: 0.5
        border.color: KelmarDesign.lineStrong
        radius: 5
    }
}
