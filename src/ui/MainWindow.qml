import QtQuick
import Kelmar.UI

// The application's one main window. Closing it only hides it: the application keeps
// running (Steam and its games may still be up) until it is quit. On X11 the title bar
// is the window manager's, so the design's transparent, hidden-title bar has no
// counterpart here; the content starts below it. A plain window: the controls' module
// and its style are read with the first screen that uses them, off the way to the
// first frame (popups get their overlay in any window).
Window {
    id: mainWindow
    objectName: "KelmarMainWindow"

    // The ShellCompositionRoot, or null (the checking gate alone).
    property var shell: null

    title: "Kelmar"
    width: 1180
    height: 760
    minimumWidth: 1180
    minimumHeight: 760
    color: Qt.rgba(0.9747, 0.9666, 0.9501, 1.0)

    onClosing: (event) => {
        event.accepted = false
        mainWindow.hide()
    }

    // A new refresh identifier (another interface language) rebuilds the whole tree.
    // Sized by the window rather than by its content item, which takes the window's size
    // only when the window system first reports it: the tree is laid out once, at its
    // real size, while it is made, and its full-window pictures are painted from then
    // on rather than from the first frame.
    Loader {
        id: content

        property string refreshID: mainWindow.shell ? mainWindow.shell.refreshID : ""

        width: mainWindow.width
        height: mainWindow.height
        sourceComponent: rootView
        onRefreshIDChanged: {
            active = false
            active = true
            mainWindow.homeTakesFocus = true
        }
    }
    // Set by a rebuild, which lets go of what held the focus: Home, when it next shows,
    // puts the keyboard on the window's first control, where a fresh Tab would start.
    property bool homeTakesFocus: false

    Component {
        id: rootView
        RuntimeBootstrapView { model: mainWindow.shell ? mainWindow.shell.root : null }
    }

    Shortcut {
        // Qt maps Ctrl to Command on macOS.
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: Qt.quit()
    }

    Shortcut {
        // The settings scene: StandardKey.Preferences has no binding on Linux.
        sequence: "Ctrl+,"
        context: Qt.ApplicationShortcut
        onActivated: mainWindow.showSettings()
    }

    // The separate settings window, made the first time it is asked for: a start that
    // never opens it does not build it, nor read its file and the controls' module that
    // file imports.
    property Window settingsWindow: null

    function showSettings() {
        if (!settingsWindow)
            settingsWindow = Qt.createComponent(Qt.resolvedUrl("SettingsWindow.qml")).createObject(mainWindow, { owner: mainWindow })
        settingsWindow.show()
        settingsWindow.raise()
        settingsWindow.requestActivate()
    }
}
