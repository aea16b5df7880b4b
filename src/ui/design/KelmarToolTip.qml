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
    // Within the window: a long text wraps to its width, and what does not fit its
    // height ends in an ellipsis.
    width: tipText.Window.window ? Math.min(implicitWidth, tipText.Window.width - 2 * Math.max(0, margins)) : implicitWidth
    height: tipText.Window.window ? Math.min(implicitHeight, tipText.Window.height - 2 * Math.max(0, margins)) : implicitHeight

    contentItem: Text {
        id: tipText
        objectName: "toolTipText"
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        color: KelmarDesign.ink
        wrapMode: Text.Wrap
        elide: Text.ElideRight
    }

    background: Rectangle {
        color: KelmarDesign.surface
        border.width: 0.5
        border.color: KelmarDesign.lineStrong
        radius: 5
    }
}
