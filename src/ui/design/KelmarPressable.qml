import QtQuick
import Kelmar.UI

// What every clickable control shares: Tab reaches it, a click, Space, Return, Enter or
// the accessibility press action runs its one action (`activated`), and it shows the
// focus ring while it has the keyboard focus. A disabled control is skipped and does
// nothing. A focused control takes its keys before the window's shortcuts.
// The ring shows where the keyboard's focus is. A control that takes the focus on a
// press of the pointer (`focusOnPress`, as the window's Qt Quick controls do with their
// strong focus policy) draws no ring for that focus, until the keyboard moves it.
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
    property bool focusOnPress: false
    // Holding focus the keyboard gave (Tab, Shift+Tab, a page handing it on), not a
    // press of the pointer: what the ring shows.
    readonly property bool visualFocus: activeFocus && !pointerFocus
    // The focus came from a press of the pointer; false again once it leaves.
    property bool pointerFocus: false

    signal activated()

    function press() {
        if (!control.isDisabled) control.activated()
    }
    function isPressKey(event) {
        return (event.modifiers & ~Qt.KeypadModifier) === Qt.NoModifier
            && (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
    }

    activeFocusOnTab: !isDisabled
    onActiveFocusChanged: if (!activeFocus) pointerFocus = false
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
        onPressed: {
            if (!control.focusOnPress) return
            control.pointerFocus = true
            control.forceActiveFocus(Qt.MouseFocusReason)
        }
        onClicked: control.press()
    }
    FocusRing {
        cornerRadius: control.focusRadius
        shown: control.visualFocus
        onNight: control.onNightSurface
    }
}
