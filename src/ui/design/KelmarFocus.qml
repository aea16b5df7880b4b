pragma Singleton
import QtQuick

// Where the keyboard goes when what held it is replaced or hidden: the first stop of
// the Tab order inside a container, so that a page or step that takes the place of the
// focused control keeps the keyboard on itself instead of on nothing.
QtObject {
    function holds(container, item) {
        for (let up = item; up; up = up.parent)
            if (up === container) return true
        return false
    }

    // The keyboard is on nothing a person sees: on no item, on the window itself or a
    // loader (the focus scope left holding it when what it made went), or on a control
    // hidden with what holds it.
    function isLost(window, item) {
        return !item || item === window.contentItem || item instanceof Loader || !item.visible
    }

    // The first text field of `container` in Tab order when `preferField`, else (or when
    // it has none) its first stop. Returns whether something took the focus.
    function focusFirst(container, preferField) {
        if (!container) return false
        let first = null
        const start = container.nextItemInFocusChain(true)
        for (let stop = start; stop && holds(container, stop); ) {
            if (!preferField || (stop instanceof TextInput && stop.visible && stop.enabled)) {
                first = stop
                break
            }
            if (!first) first = stop
            stop = stop.nextItemInFocusChain(true)
            if (stop === start) break
        }
        if (!first) return false
        first.forceActiveFocus(Qt.TabFocusReason)
        return true
    }
}
