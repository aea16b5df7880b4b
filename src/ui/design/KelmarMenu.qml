import QtQuick
import QtQuick.Controls.Basic
import Kelmar.UI

// The design system's drop-down menu: drawn on the page's surface, so it follows the
// appearance, with KelmarMenuItem rows and KelmarMenuSeparator lines. Whatever held the
// keyboard focus when it opened (its opener) takes it back when it closes, by Return,
// Escape or a click, so the keyboard never lands on nothing.
Menu {
    id: menu

    property Item focusReturn: null

    padding: 4
    onAboutToShow: {
        const window = menu.parent ? menu.parent.Window.window : null
        menu.focusReturn = window ? window.activeFocusItem : null
    }
    onClosed: {
        const opener = menu.focusReturn
        menu.focusReturn = null
        if (opener && opener.visible && opener.enabled) opener.forceActiveFocus(Qt.PopupFocusReason)
    }

    background: Rectangle {
        objectName: "menuBackground"
        implicitWidth: 200
        color: KelmarDesign.surface
        border.width: 0.5
        border.color: KelmarDesign.lineStrong
        radius: 8
    }
}
