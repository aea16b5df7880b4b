import QtQuick

// Whether something that `shown` brings on screen has been drawn: true from the first
// frame made while it shows until it hides again. A control that appears under the
// pointer takes the pointer only once drawn: the press that itself brings the pointer
// there (a click where the pointer jumps, a tap) arrives before that frame, and is meant
// for what the person saw there.
Item {
    id: gate

    property bool shown: false
    readonly property bool drawn: seen
    // Set by the frame, cleared by hiding; read `drawn`.
    property bool seen: false

    onShownChanged: if (!shown) seen = false
    Connections {
        // The signal comes on this thread ahead of the frame that shows the change.
        target: gate.shown && !gate.seen ? gate.Window.window : null
        function onAfterAnimating() { gate.seen = true }
    }
}
