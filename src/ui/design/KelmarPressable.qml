import QtQuick
import Kelmar.UI

// What every clickable control shares: Tab reaches it, a click, Space, Return, Enter or
// the accessibility press action runs its one action (`activated`), and it shows the
// focus ring while it has the keyboard focus. A disabled control is skipped and does
// nothing. A focused control takes its keys before the window's shortcuts.
Item {
    id: control

    property bool isDisabled: false
    // False leaves the pointer to what lies under the control, the keyboard still on it
    // (a button drawn only while hovered or focused stays on the Tab path).
    property bool pointerEnabled: true
    property real focusRadius: 6
    // The control lies on a night surface: its ring takes the night's colour.
    property bool onNightSurface: false
    property alias cursorShape: pointer.cursorShape
    property alias hoverEnabled: pointer.hoverEnabled
    property bool isHovered: pointer.containsMouse
    readonly property bool isPressed: pointer.pressed

    signal activated()

    function press() {
        if (!control.isDisabled) control.activated()
    }
    function isPressKey(event) {
        return (event.modifiers & ~Qt.KeypadModifier) === Qt.NoModifier
            && (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
    }

    activeFocusOnTab: !isDisabled
    Accessible.role: Accessible.Button
    Accessible.focusable: true
    Accessible.focused: activeFocus
    Accessible.onPressAction: control.press()
    Keys.onShortcutOverride: (event) => { if (!control.isDisabled && control.isPressKey(event)) event.accepted = true }
    Keys.onPressed: (event) => {
        if (control.isDisabled || !control.isPressKey(event)) return
        event.accepted = true
        if (!event.isAutoRepeat) control.press()
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        enabled: !control.isDisabled && control.pointerEnabled
        onClicked: control.press()
    }
    FocusRing {
        cornerRadius: control.focusRadius
        shown: control.activeFocus
        onNight: control.onNightSurface
    }
}
