import QtQuick
import QtQuick.Controls
import Kelmar.UI

// The application's one main window. Closing it only hides it: the application keeps
// running (Steam and its games may still be up) until it is quit. On X11 the title bar
// is the window manager's, so the design's transparent, hidden-title bar has no
// counterpart here; the content starts below it.
ApplicationWindow {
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
    Loader {
        id: content

        property string refreshID: mainWindow.shell ? mainWindow.shell.refreshID : ""

        anchors.fill: parent
        sourceComponent: rootView
        onRefreshIDChanged: {
            active = false
            active = true
        }
    }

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
        onActivated: {
            settingsWindow.show()
            settingsWindow.raise()
            settingsWindow.requestActivate()
        }
    }

    Window {
        id: settingsWindow

        title: KelmarStyle.tr("Settings")
        width: 720
        height: 560
        color: KelmarDesign.windowBackground

        RoutePlaceholder {
            anchors.fill: parent
            routeName: "Settings"
        }
    }
}
