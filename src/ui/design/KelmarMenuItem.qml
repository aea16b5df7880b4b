import QtQuick
import QtQuick.Controls.Basic
import Kelmar.UI

// A row of KelmarMenu. The highlighted row (the keyboard's place, or the pointer's) is
// filled with the brand colour, which stands out at least 3:1 from the menu in both
// appearances, and carries the focus ring. Its check is one of our vector icons and it
// has no submenu arrow: the style's own are images, whose textures Qt's pixmap cache
// keeps for the life of the process. The text is drawn as characters.
MenuItem {
    id: item

    readonly property color inkColour: !item.enabled ? KelmarDesign.muted
                                       : item.highlighted ? KelmarDesign.onFilled : KelmarDesign.ink

    implicitHeight: 28
    leftPadding: 10
    rightPadding: 10
    font.pointSize: KelmarStyle.pointSize(12)
    arrow: Item {}

    contentItem: Text {
        objectName: "menuItemText"
        leftPadding: item.checkable && item.indicator ? item.indicator.width + item.spacing : 0
        text: item.text
        textFormat: Text.PlainText
        font: item.font
        color: item.inkColour
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: KelmarIcon {
        objectName: "menuItemCheck"
        x: item.leftPadding
        y: (item.height - height) / 2
        visible: item.checked
        kind: KelmarStyle.symbol("checkmark")
        size: 12
        color: item.inkColour
    }
    background: Item {
        implicitWidth: 200
        // Inset so that the ring, drawn at the row's edge, keeps a line of the menu
        // between it and the fill.
        Rectangle {
            objectName: "menuItemHighlight"
            anchors.fill: parent
            anchors.margins: 4
            radius: 4
            color: KelmarDesign.brand
            visible: item.highlighted && item.enabled
        }
        FocusRing {
            cornerRadius: 7
            shown: item.highlighted && item.enabled
        }
    }
}
