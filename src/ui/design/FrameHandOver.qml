import QtQuick

// Tells once when the first frame synchronised after start() has been handed over to
// the screen: work that must not be part of that frame (a teardown, a part that is made
// hidden and fades in) runs then. It follows the window only while it waits.
QtObject {
    id: watch

    // The window whose frames count (an item's Window.window).
    property var window: null
    signal handedOver()

    function start() {
        synchronised = false
        waiting = true
    }
    function stop() { waiting = false }

    property bool waiting: false
    // A frame synchronised since start(): the next one handed over holds what changed.
    property bool synchronised: false
    function finish() {
        if (!waiting) return
        waiting = false
        handedOver()
    }

    property Connections frames: Connections {
        target: watch.waiting ? watch.window : null
        function onAfterSynchronizing() { watch.synchronised = true }
        function onFrameSwapped() { if (watch.synchronised) Qt.callLater(watch.finish) }
    }
}
